// A UUID as 16 bytes, with the standard 36-character text form (8-4-4-4-12 hexadecimal digits).
// Written in upper case, as the profile files and the preserved-file names store it; read in either case.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class Uuid {
public:
    // A version 4 (random) UUID from the operating system's generator. Throws std::runtime_error when the
    // generator fails, which leaves nothing to make a unique name from.
    static Uuid random();

    // The text form in either case; nothing for anything else (no braces, no URN prefix, no spaces).
    static std::optional<Uuid> parse(std::string_view text);

    explicit Uuid(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

    std::string upperText() const;
    std::string lowerText() const;
    const std::array<uint8_t, 16>& bytes() const { return bytes_; }

    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<uint8_t, 16> bytes_;
};
