// One OSC 1.0 message, the unit of every datagram exchanged with the tablet, and its binary codec.
// The codec is a strict subset of OSC: single messages (no bundles) with int32, float32 and string
// arguments only. Nothing is checked at construction; encoding and decoding check everything and
// either return a whole result or throw a CodecError.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <variant>
#include <vector>

class OSCMessage {
public:
    // One argument; the alternatives are in tag order: int32 ("i"), float32 ("f"), string ("s").
    using Argument = std::variant<int32_t, float, std::string>;

    // The codec's failure: only the case, no words; callers decide what to report.
    class CodecError : public std::exception {
    public:
        enum Case { malformed, unsupportedType, tooLarge };
        explicit CodecError(Case value) : value_(value) {}
        Case value() const { return value_; }
        bool operator==(Case other) const { return value_ == other; }
        const char* what() const noexcept override;

    private:
        Case value_;
    };

    // A datagram may carry at most this many bytes; as every field is whole words, the largest
    // message that can actually be encoded or decoded is 65,504 bytes.
    static constexpr size_t maximumSize = 65507;

    OSCMessage() = default;
    explicit OSCMessage(std::string address, std::vector<Argument> arguments = {})
        : address(std::move(address)), arguments(std::move(arguments)) {}

    // The datagram bytes. Throws malformed (address without a leading "/", a NUL inside a text) or
    // tooLarge (over 65,507 bytes).
    std::vector<uint8_t> encoded() const;

    // Parses one datagram. Throws tooLarge (before looking at the content), malformed or unsupportedType.
    static OSCMessage decode(std::span<const uint8_t> bytes);

    // Same address and arguments: ints by value, floats numerically (NaN equals nothing), texts as
    // canonically equivalent Unicode; an int32 never equals a float32.
    friend bool operator==(const OSCMessage& a, const OSCMessage& b);
    static bool argumentsEqual(const Argument& a, const Argument& b);

    std::string address;
    std::vector<Argument> arguments;
};
