// SHA-256 (FIPS 180-4) in portable C++, so that digests are the same on every build. Incremental:
// update any number of times, then finish once. `hash` computes the digest through the native layer's
// ow_sha256 instead (CNG on Windows).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class PortableSHA256 {
public:
    using Digest = std::array<uint8_t, 32>;

    PortableSHA256();

    void update(const uint8_t* bytes, size_t length);
    void update(std::string_view text) { update(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
    // Pads and returns the digest; the object must not be updated afterwards.
    Digest finish();

    static Digest digest(const uint8_t* bytes, size_t length);
    static Digest digest(std::string_view text);
    // Lower-case hexadecimal form of a digest.
    static std::string hex(const Digest& digest);

    // The digest computed by ow_sha256. Defined in the core library (PortableSHA256Hash.cpp), which links
    // the native layer: the layer's Linux stand-in itself links this digest library. When the native call
    // fails, the program stops with "Windows SHA-256 provider is unavailable": there is no fallback digest.
    // Throws std::length_error for 4 GiB or more, which ow_sha256's 32-bit length cannot carry.
    static Digest hash(const uint8_t* bytes, size_t length);
    static Digest hash(std::string_view text);

private:
    void compress(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> block_{};
    size_t blockLength_ = 0;
    uint64_t totalLength_ = 0;
};
