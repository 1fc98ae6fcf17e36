/*
 * Checks the encoder, which turns the text of a JSON object into a SysEx frame, and the decoder,
 * which turns it back into the same bytes. Both report failure by throwing WireError, and two
 * helpers turn that into an int so that tables of cases can compare codes. Many frames are put
 * together by hand from header, body and F7, which lets the tests reach bodies the encoder would
 * not produce. The cases also fix which error wins when an input is wrong in more than one way.
 */
#include "OrvikWire.hpp"

#include "Json/JsonWriter.hpp"

#include "ByteLists.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace OrvikWireTestFile {

namespace {

using WireError = OrvikWire::WireError;

const Bytes header = bytesOf({0xF0, 0x7D, 0x51, 0x57, 0x24});
const Bytes end = bytesOf({0xF7});

// A frame around a body taken as it stands, unescaped or not.
Bytes frameAround(std::string_view body) {
    // Nothing is checked or escaped here, so a body may hold broken escapes or bytes of 0x80 and
    // above.
    return join({header, bytesOf(body), end});
}

int encodeFailure(std::string_view json) {
    try {
        OrvikWire::encode(json);
        // -1 stands for success and must stay distinct from the WireError codes. Only WireError is
        // caught, so another type of exception leaves the helper and fails the test.
        return -1;
    } catch (const WireError& error) {
        return error.value();
    }
}

int decodeFailure(const Bytes& frame) {
    try {
        OrvikWire::decode(frame);
        return -1;
    } catch (const WireError& error) {
        return error.value();
    }
}

// {"a":"xxx...x"} with count x's; its escaped body is 22 bytes plus one per x.
std::string objectWithText(size_t count, char filler = 'x') {
    return "{\"a\":\"" + std::string(count, filler) + "\"}";
}

} // namespace

TEST(OrvikWire, EncodesTheFrameLayoutAndDecodesItBack) {
    Bytes wire = bytesOf({
        0xF0, 0x7D, 0x51, 0x57, 0x24,           // SysEx start, manufacturer 7D, then 51 57 24
        '%',  '7',  'B',                        // {
        '%',  '2',  '2',  'a',  '%',  '2', '2', // "a"
        '%',  '3',  'A',  '1',                  // :1
        '%',  '7',  'D',                        // }
        0xF7,                                   // end of exclusive
    });
    // Five header bytes, 17 body bytes (3 + 7 + 4 + 3) and F7.
    EXPECT_EQ(wire.size(), 23u);
    EXPECT_EQ(OrvikWire::encode(R"({"a":1})"), wire);
    EXPECT_EQ(OrvikWire::decode(wire), bytesOf(R"({"a":1})"));
}

// The body is compared with its escaped spelling and then decoded, so an error made alike in both
// directions would still show up. Escapes are written with upper-case hex digits, and a character
// beyond ASCII takes one escape per UTF-8 byte. The percent sign itself becomes %25, without which
// decoding would be ambiguous.
TEST(OrvikWire, EscapesEveryByteButLettersAndDigits) {
    struct Row {
        const char* name;
        std::string json;
        std::string body;
    } rows[] = {
        {"UTF-8 letter", "{\"\xC3\xA9\":0}", "%7B%22%C3%A9%22%3A0%7D"},
        {"space and percent sign", R"({"a b":"%"})", "%7B%22a%20b%22%3A%22%25%22%7D"},
        {"white space around the object is carried as given", "\t{ }\n", "%09%7B%20%7D%0A"},
        {"letters and digits as themselves", R"({"AZaz09":[]})", "%7B%22AZaz09%22%3A%5B%5D%7D"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes frame = OrvikWire::encode(row.json);
        EXPECT_EQ(frame, frameAround(row.body));
        EXPECT_EQ(OrvikWire::decode(frame), bytesOf(row.json));
    }
}

// The whole text has to be one JSON object in valid UTF-8, with nothing but white space around it.
// The rows with NUL pass an explicit length, because a string built from the bare literal would
// end at the NUL and hold a valid object. There 12 is seven bytes of object, the NUL and "junk".
TEST(OrvikWire, EncodingTakesOnlyAJsonObject) {
    struct Row {
        const char* name;
        std::string json;
    } rows[] = {
        {"array", "[1]"},
        {"number", "42"},
        {"null", "null"},
        {"string", "\"{}\""},
        {"empty", ""},
        {"white space only", " \n"},
        {"unclosed object", "{\"a\":1"},
        {"two values", "{}{}"},
        {"trailing text", "{} x"},
        {"NUL and text after the object", std::string("{\"a\":1}\0junk", 12)},
        {"NUL after the object", std::string("{}\0", 3)},
        {"number out of range", R"({"a":1e400})"},
        {"invalid UTF-8 in a string", "{\"a\":\"\xFF\"}"},
        {"lone surrogate escape", R"({"a":"\ud800"})"},
        {"comment", "{} // note"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(encodeFailure(row.json), WireError::invalidJSON);
    }
}

// Decoding is wider than encoding: lower-case hex digits, unescaped punctuation and escaped digits
// such as %31 for 1 are taken too. Different frames can therefore carry the same text, so frames
// should not be compared to find out whether their texts are equal.
TEST(OrvikWire, DecodingAcceptsAnyEscapingOfTheSameText) {
    Bytes expected = bytesOf(R"({"a":1})");
    for (const char* body : {R"({"a":1})", "%7b%22a%22%3a1%7d", "%7B%22a%22%3A1%7D", "{%22a\":%31}"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(OrvikWire::decode(frameAround(body)), expected);
    }
    // An escaped percent sign is unescaped once, not read again as the start of an escape.
    EXPECT_EQ(OrvikWire::decode(frameAround(R"({"a":"%2541"})")), bytesOf(R"({"a":"%41"})"));
}

// The code shows how far decoding got. Faults in the header, the final F7, the escapes or the
// UTF-8 give invalidFrame, and only text that decodes cleanly but is not a JSON object gives
// invalidJSON. NUL is valid UTF-8, so it passes the first stage and fails in the second, whether
// escaped or raw. A raw C3 A9 fails although %C3%A9 is accepted, because data bytes in SysEx stay
// below 0x80.
TEST(OrvikWire, DecodingRejectsMalformedFrames) {
    Bytes valid = OrvikWire::encode(R"({"a":1})");
    Bytes noEnd(valid.begin(), valid.end() - 1);
    Bytes otherHeader = valid;
    // Only the last header byte changes, so a decoder that compared fewer than five bytes would
    // let this frame through.
    otherHeader[4] = 0x25;
    Bytes noStart = valid;
    noStart[0] = 0xF1;

    struct Row {
        const char* name;
        Bytes frame;
        int expected;
    } rows[] = {
        {"valid frame", valid, -1},
        {"empty input", Bytes{}, WireError::invalidFrame},
        {"header and F7 without body", join({header, end}), WireError::invalidFrame},
        {"header alone", header, WireError::invalidFrame},
        {"other header", otherHeader, WireError::invalidFrame},
        {"no F0", noStart, WireError::invalidFrame},
        {"no final F7", noEnd, WireError::invalidFrame},
        {"lone percent sign at the end", frameAround("{}%"), WireError::invalidFrame},
        {"percent sign and one digit at the end", frameAround("{}%2"), WireError::invalidFrame},
        {"percent sign before a non-hex letter", frameAround("{%G0}"), WireError::invalidFrame},
        {"percent sign before a non-hex second digit", frameAround("{%2G}"), WireError::invalidFrame},
        {"body byte 0x80", join({header, bytesOf({'{', 0x80, '}'}), end}), WireError::invalidFrame},
        {"body byte F7 before the end", join({header, bytesOf({'{', 0xF7, '}'}), end}),
         WireError::invalidFrame},
        {"raw UTF-8 letter", frameAround("{\"\xC3\xA9\":0}"), WireError::invalidFrame},
        {"escape giving FF", frameAround("{\"%FF\":0}"), WireError::invalidFrame},
        {"truncated UTF-8 sequence", frameAround("{\"%C3\":0}"), WireError::invalidFrame},
        {"UTF-8 surrogate", frameAround("{\"%ED%A0%80\":0}"), WireError::invalidFrame},
        {"overlong UTF-8", frameAround("{\"%C0%AF\":0}"), WireError::invalidFrame},
        {"empty array", frameAround("%5B%5D"), WireError::invalidJSON},
        {"text that is not JSON", frameAround("hello"), WireError::invalidJSON},
        {"unclosed object", frameAround("%7B"), WireError::invalidJSON},
        {"escaped NUL and text after the object", frameAround("{}%00junk"), WireError::invalidJSON},
        {"raw NUL after the object", join({header, bytesOf({'{', '}', 0}), end}), WireError::invalidJSON},
        {"raw control byte inside a string", join({header, bytesOf({'{', '"', 1, '"', ':', '0', '}'}), end}),
         WireError::invalidJSON},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decodeFailure(row.frame), row.expected);
    }
}

TEST(OrvikWire, FrameLimitHoldsInBothDirections) {
    // Header (5) + body + F7 (1) = 1,048,576 at most: a body of 1,048,570 escaped bytes.
    std::string largest = objectWithText(1048548);
    Bytes frame = OrvikWire::encode(largest);
    ASSERT_EQ(frame.size(), OrvikWire::maximumFrameBytes);
    EXPECT_EQ(OrvikWire::decode(frame), bytesOf(largest));

    // One x more makes 1,048,571 body bytes and a frame of 1,048,577.
    EXPECT_EQ(encodeFailure(objectWithText(1048549)), WireError::oversizedFrame);
    // A triple that crosses the limit fails as well: 1,048,546 x's and one space escape to 1,048,571.
    EXPECT_EQ(encodeFailure(objectWithText(1048546) + " "), WireError::oversizedFrame);
    // With one x fewer the space fits exactly: 22 + 1,048,545 + 3 = 1,048,570 body bytes.
    EXPECT_EQ(OrvikWire::encode(objectWithText(1048545) + " ").size(), OrvikWire::maximumFrameBytes);
    // Checking the JSON comes first, so a huge text that is not an object is invalidJSON.
    EXPECT_EQ(encodeFailure("[" + std::string(2000000, ' ') + "]"), WireError::invalidJSON);

    Bytes tooLong = frame;
    // The extra x stands before the object, so the text is no longer JSON either. The expected
    // oversizedFrame shows that decoding looks at the size before the content, while encoding
    // checks the JSON first.
    tooLong.insert(tooLong.begin() + 5, 'x');
    EXPECT_EQ(decodeFailure(tooLong), WireError::oversizedFrame);
    // A run of FF has neither header nor F7. One byte over the limit its size is reported, and at
    // exactly the limit its missing layout is.
    EXPECT_EQ(decodeFailure(Bytes(OrvikWire::maximumFrameBytes + 1, 0xFF)), WireError::oversizedFrame);
    EXPECT_EQ(decodeFailure(Bytes(OrvikWire::maximumFrameBytes, 0xFF)), WireError::invalidFrame);
}

TEST(OrvikWire, ObjectsWrittenByTheJsonWriterSurviveTheRoundTrip) {
    // The values are ones that a careless round trip would change. The first big number is the
    // largest unsigned 64-bit integer, and -9007199254740993 is -(2^53 + 1), which a double cannot
    // hold exactly. The control string has an explicit length of six, one for each of its
    // characters.
    nlohmann::json objects[] = {
        nlohmann::json::object(),
        {{"event", "tracks"}, {"tracks", {{{"index", 1}, {"name", "Violins \xC3\xA9 \xF0\x9F\x8E\xBB"}}}}},
        {{"controls", std::string("\x01\t\n\"\\/", 6)},
         {"tempo", 120.5},
         {"big", 18446744073709551615ull},
         {"negative", -9007199254740993ll},
         {"flags", {true, false, nullptr}}},
    };
    for (const nlohmann::json& object : objects) {
        std::string text = JsonWriter::compact(object);
        SCOPED_TRACE(text);
        Bytes frame = OrvikWire::encode(text);
        // Runs over the body alone, from after the five header bytes to before F7. Writing i + 1 <
        // size() avoids a subtraction that would wrap on an empty frame.
        for (size_t i = 5; i + 1 < frame.size(); ++i) {
            uint8_t byte = frame[i];
            bool plain =
                (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9');
            ASSERT_TRUE(plain || byte == '%') << "byte " << i;
        }
        Bytes json = OrvikWire::decode(frame);
        EXPECT_EQ(json, bytesOf(text));
        // Equal bytes show that the wire kept the text, and equal values show that the writer's
        // text still means the same object.
        EXPECT_EQ(nlohmann::json::parse(json), object);
    }
}

} // namespace OrvikWireTestFile
