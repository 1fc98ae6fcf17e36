/*
 * Pins the byte layout that OSCMessage writes and reads, the error cases it reports for bytes and
 * texts it refuses, its size limit and its equality. The two failure helpers turn a thrown
 * CodecError into its integer value, with -1 for success, so a table row can state the outcome as
 * a plain number. The first test compares against literal bytes; some later tests build their
 * input with encoded() and then damage it, so they rest on the layout that the first one fixes.
 */
#include "OSCMessage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace OSCMessageTestFile {

namespace {

using Bytes = std::vector<uint8_t>;
using CodecError = OSCMessage::CodecError;

// Takes ints so that hex values, character literals and the char variable of the tag loop fit in
// one list; the cast keeps the low eight bits.
Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Decoding failure case, or -1 when the bytes decode.
int decodeFailure(const Bytes& bytes) {
    try {
        OSCMessage::decode(bytes);
        return -1;
    } catch (const CodecError& error) {
        return error.value();
    }
}

// Catches only CodecError, as decodeFailure does, so an exception of another type fails the test
// instead of passing for a refusal.
int encodeFailure(const OSCMessage& message) {
    try {
        message.encoded();
        return -1;
    } catch (const CodecError& error) {
        return error.value();
    }
}

} // namespace

TEST(OSCMessage, EncodesTheWireLayoutAndDecodesItBack) {
    struct Row {
        const char* name;
        OSCMessage message;
        Bytes wire;
    } rows[] = {
        {"ping with its port", OSCMessage("/ping", {int32_t(12111)}),
         //  /    p     i     n     g   pad         ,     i   pad         12111
         bytesOf({0x2F, 0x70, 0x69, 0x6E, 0x67, 0, 0, 0, 0x2C, 0x69, 0, 0, 0, 0, 0x2F, 0x4F})},
        {"no arguments", OSCMessage("/ab"),
         //  /    a     b   NUL    ,   pad
         bytesOf({0x2F, 0x61, 0x62, 0, 0x2C, 0, 0, 0})},
        {"address of one word takes a whole word of zeros", OSCMessage("/abc"),
         bytesOf({0x2F, 0x61, 0x62, 0x63, 0, 0, 0, 0, 0x2C, 0, 0, 0})},
        {"int -1, float 1.0 and a text", OSCMessage("/x", {int32_t(-1), 1.0f, std::string("hi")}),
         //  /    x   pad    ,     i     f     s   pad   -1                      1.0                   h     i   pad
         bytesOf({0x2F, 0x78, 0, 0, 0x2C, 0x69, 0x66, 0x73, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0x80, 0, 0,
                  0x68, 0x69, 0, 0})},
        {"UTF-8 text", OSCMessage("/n", {std::string("\xC3\xA9t\xC3\xA9")}),
         bytesOf({0x2F, 0x6E, 0, 0, 0x2C, 0x73, 0, 0, 0xC3, 0xA9, 0x74, 0xC3, 0xA9, 0, 0, 0})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both directions are held against the literal bytes, so a mistake shared by encoder and
        // decoder cannot cancel out. In the first row 12111 is 0x2F4F, sent high byte first.
        EXPECT_EQ(row.message.encoded(), row.wire);
        EXPECT_EQ(OSCMessage::decode(row.wire), row.message);
    }
}

TEST(OSCMessage, FloatBitPatternsSurviveTheRoundTrip) {
    // A NaN with extra low bits: 0x1234 would be lost if the codec replaced NaNs by a standard
    // one.
    uint32_t quietNaN = 0x7FC01234;
    float nan;
    std::memcpy(&nan, &quietNaN, 4);
    for (float value : {nan, -0.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min()}) {
        Bytes wire = OSCMessage("/f", {value}).encoded();
        OSCMessage back = OSCMessage::decode(wire);
        float decoded = std::get<float>(back.arguments.at(0));
        // Compares bits, because == on floats would fail for the NaN and would accept 0.0 in place
        // of -0.0.
        EXPECT_EQ(std::memcmp(&decoded, &value, 4), 0);
    }
}

TEST(OSCMessage, RejectsWhatTheSubsetDoesNotCarry) {
    Bytes valid = OSCMessage("/ok", {int32_t(1), std::string("abc")}).encoded();
    Bytes trailing = valid;
    // Four bytes keep the length a multiple of four, so an alignment check alone would not notice
    // them.
    trailing.insert(trailing.end(), 4, 0);
    // The address and the tags take four bytes each and "abcde" takes eight, three of them zeros.
    // Dropping the last byte, or setting it to 1, leaves the text's terminator in place, so only
    // the padding is wrong.
    Bytes cutPadding = OSCMessage("/ok", {std::string("abcde")}).encoded();
    cutPadding.pop_back();
    Bytes dirtyPadding = OSCMessage("/ok", {std::string("abcde")}).encoded();
    dirtyPadding.back() = 1;

    // In the row with tags 'i' and 'b' just two bytes follow the tags. The cut integer has to
    // decide the error, so the unknown tag behind it must not turn the result into
    // unsupportedType.
    struct Row {
        const char* name;
        Bytes bytes;
        int expected;
    } rows[] = {
        {"address without slash", bytesOf({'p', 'i', 'n', 'g', 0, 0, 0, 0, ',', 0, 0, 0}), CodecError::malformed},
        {"bundle", bytesOf({'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1}), CodecError::malformed},
        {"no type tags", bytesOf({'/', 'a', 0, 0}), CodecError::malformed},
        {"tags without comma", bytesOf({'/', 'a', 0, 0, 'i', 0, 0, 0, 0, 0, 0, 1}), CodecError::malformed},
        {"empty datagram", Bytes{}, CodecError::malformed},
        {"no terminator", bytesOf({'/', 'a', 'b', 'c'}), CodecError::malformed},
        {"truncated integer", bytesOf({'/', 'a', 0, 0, ',', 'i', 0, 0, 0, 0}), CodecError::malformed},
        {"truncated integer before an unknown tag", bytesOf({'/', 'a', 0, 0, ',', 'i', 'b', 0, 0, 0}),
         CodecError::malformed},
        {"invalid UTF-8 text", bytesOf({'/', 'a', 0, 0, ',', 's', 0, 0, 0xC3, 0x28, 0, 0}), CodecError::malformed},
        {"overlong UTF-8 address", bytesOf({'/', 0xC0, 0xAF, 0, ',', 0, 0, 0}), CodecError::malformed},
        {"four extra zero bytes", trailing, CodecError::malformed},
        {"padding cut off", cutPadding, CodecError::malformed},
        {"non-zero padding", dirtyPadding, CodecError::malformed},
        {"valid message", valid, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decodeFailure(row.bytes), row.expected);
    }
    // Eight data bytes follow the tags, so even a 64-bit argument would not be cut short and the
    // tag itself must cause the error. Looping over a std::string leaves out the literal's closing
    // NUL.
    for (char tag : std::string("btTFNIdh[")) {
        SCOPED_TRACE(std::string("tag ") + tag);
        EXPECT_EQ(decodeFailure(bytesOf({'/', 'a', 0, 0, ',', tag, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})),
                  CodecError::unsupportedType);
    }
}

TEST(OSCMessage, EncodingChecksAddressAndTexts) {
    EXPECT_EQ(encodeFailure(OSCMessage("ping")), CodecError::malformed);
    EXPECT_EQ(encodeFailure(OSCMessage("")), CodecError::malformed);
    // The explicit length keeps the NUL inside the string. On the wire that NUL would end the text
    // early, so the encoder has to refuse it.
    EXPECT_EQ(encodeFailure(OSCMessage("/a", {std::string("x\0y", 3)})), CodecError::malformed);
    EXPECT_EQ(encodeFailure(OSCMessage(std::string("/a\0b", 4))), CodecError::malformed);
}

TEST(OSCMessage, SizeLimitHoldsInBothDirections) {
    // "/s" (4) + ",s" (4) + text field: 65,504 bytes in all with a text of 65,495 bytes.
    OSCMessage largest("/s", {std::string(65495, 'x')});
    // 65,495 characters and one NUL fill 65,496 bytes, a multiple of four, so no more padding is
    // added. The next possible message size is 65,508.
    Bytes wire = largest.encoded();
    EXPECT_EQ(wire.size(), 65504u);
    EXPECT_EQ(OSCMessage::decode(wire), largest);

    OSCMessage tooLarge("/s", {std::string(65499, 'x')}); // 65,508 bytes
    EXPECT_EQ(encodeFailure(tooLarge), CodecError::tooLarge);
    EXPECT_EQ(decodeFailure(Bytes(65508, 0xFF)), CodecError::tooLarge); // checked before the content
    // One byte less than the line above is within the limit, so the zeros are examined and fail as
    // content. The two lines together fix the limit at 65,507 bytes.
    EXPECT_EQ(decodeFailure(Bytes(65507, 0)), CodecError::malformed);
}

TEST(OSCMessage, EqualityFollowsArgumentKindsAndUnicode) {
    float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* name;
        OSCMessage a, b;
        bool equal;
    } rows[] = {
        {"int is never float", OSCMessage("/a", {int32_t(1)}), OSCMessage("/a", {1.0f}), false},
        {"zero equals negative zero", OSCMessage("/a", {0.0f}), OSCMessage("/a", {-0.0f}), true},
        {"NaN equals nothing", OSCMessage("/a", {nan}), OSCMessage("/a", {nan}), false},
        {"argument order matters", OSCMessage("/a", {int32_t(1), std::string("x")}),
         OSCMessage("/a", {std::string("x"), int32_t(1)}), false},
        {"canonically equivalent texts", OSCMessage("/a", {std::string("caf\xC3\xA9")}),
         OSCMessage("/a", {std::string("cafe\xCC\x81")}), true},
        {"canonically equivalent addresses", OSCMessage("/caf\xC3\xA9"), OSCMessage("/cafe\xCC\x81"), true},
        {"different lengths", OSCMessage("/a", {int32_t(1)}), OSCMessage("/a"), false},
        {"different addresses", OSCMessage("/a"), OSCMessage("/b"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Uses == itself so that rows expecting false are checked too. Equal messages may still
        // encode differently, as 0.0 and -0.0 do.
        EXPECT_EQ(row.a == row.b, row.equal);
    }
}

} // namespace OSCMessageTestFile
