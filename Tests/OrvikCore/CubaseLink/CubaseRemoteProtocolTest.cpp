/*
 * Checks how messages exchanged with a Cubase remote script are accepted, read and written. Most
 * tests run a table of small JSON messages through one function and compare the result with the
 * value written in the row. The others build whole wire frames, feed a byte stream in pieces, or
 * generate messages at random. Three routes to the same content must agree: parse gives the full
 * JSON tree, read gives the message with its track rows taken out, and a TrackListReader does the
 * same while holding rows from earlier messages. The stateless routes serve as the reference for
 * the reader, so a change to one has to be matched in the others.
 */
#include "CubaseRemoteProtocol.hpp"
#include "IndexMap.hpp"
#include "OrvikSysExStream.hpp"
#include "OrvikWire.hpp"
#include "Json/JsonWriter.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace CubaseRemoteProtocolTestFile {

namespace {

using nlohmann::json;
namespace Protocol = CubaseRemoteProtocol;

// Throws on malformed text, so a slip in a fixture fails the test. It goes round Protocol::parse
// on purpose: the rows can then leave out "version" or "event", which parse would insist on.
json object(const char* text) {
    return json::parse(text);
}

// The object itself is the first level and the arrays supply the rest, so nested(64) is one object
// around 63 arrays. Needs at least 2 levels: with 1 there would be no value after "extra", and
// with 0 the unsigned subtraction wraps to a huge length.
std::string nested(size_t levels) {
    return R"({"event":"pulse","version":1,"extra":)" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
}

// What a reader that has read other messages before gives for this one, against what `read` gives.
void expectReadAlike(Protocol::TrackListReader& reader, const std::string& text) {
    // Generated messages can carry about a thousand tracks, so the trace shows only their
    // beginning.
    SCOPED_TRACE(text.size() < 400 ? text : text.substr(0, 400));
    std::optional<Protocol::Message> expected = Protocol::read(text);
    std::optional<Protocol::Message> read = reader.read(text);
    // An ASSERT here leaves only this helper, and the calling test goes on. It has to come before
    // the values are dereferenced, since the two sides may disagree on whether there is a message
    // at all.
    ASSERT_EQ(read.has_value(), expected.has_value());
    if (!read) return;
    EXPECT_EQ(read->value, expected->value);
    // A message that is accepted but is no snapshot has no rows, so both sides being empty here is
    // agreement too.
    ASSERT_EQ(read->tracks.has_value(), expected->tracks.has_value());
    if (!read->tracks) return;
    EXPECT_EQ(read->tracks->rows, expected->tracks->rows);
    EXPECT_EQ(read->tracks->complete, expected->tracks->complete);
}

} // namespace

TEST(CubaseRemoteProtocol, ParseKeepsOnlyVersionedObjectsWithAnEvent) {
    // The payload is a std::string because two rows hold a NUL byte, where a C string would end.
    // The two rows about texts guard the count of levels: an escaped quote must not end a text, or
    // the 70 braces after it would count, while the quote after an escaped backslash must end it,
    // or the 65 arrays behind it, 66 levels with the object, would pass as text.
    struct Row {
        const char* name;
        std::string payload;
        bool accepted;
    } rows[] = {
        {"minimal", R"({"event":"hello","version":1})", true},
        {"unknown keys and event", R"({"event":"other","version":1,"more":{"a":[1,{"b":null}]}})", true},
        {"keys in any order", R"({"version":1,"epoch":"E","event":"pulse"})", true},
        {"not JSON", "hello", false},
        {"empty", "", false},
        {"something after the object", R"({"event":"hello","version":1} {})", false},
        // Were taken as the object before the NUL: the library's reader ends its input at a NUL byte.
        {"a NUL and more after the object", std::string(R"({"event":"hello","version":1})") + '\0' + "junk",
         false},
        {"a NUL after the object", std::string(R"({"event":"hello","version":1})") + '\0', false},
        {"array", R"([{"event":"hello","version":1}])", false},
        {"no event", R"({"version":1})", false},
        {"event not a string", R"({"event":1,"version":1})", false},
        {"no version", R"({"event":"hello"})", false},
        {"version 2", R"({"event":"hello","version":2})", false},
        {"version 0", R"({"event":"hello","version":0})", false},
        {"version as text", R"({"event":"hello","version":"1"})", false},
        {"version with a fraction", R"({"event":"hello","version":1.0})", false},
        {"version true", R"({"event":"hello","version":true})", false},
        {"version -1", R"({"event":"hello","version":-1})", false},
        {"number beyond a double", R"({"event":"tempo","version":1,"bpm":1e400})", false},
        {"invalid UTF-8 in a text", "{\"event\":\"hello\",\"version\":1,\"epoch\":\"\xC3\x28\"}", false},
        {"64 levels", nested(64), true},
        {"65 levels", nested(65), false},
        {"brackets inside texts do not nest",
         R"({"event":"hello","version":1,"epoch":")" + std::string(70, '[') + R"(\")" + std::string(70, '{') +
             R"("})",
         true},
        {"a text ending in an escaped backslash ends before the brackets",
         R"({"event":"hello","version":1,"epoch":"x\\","deep":)" + std::string(65, '[') +
             std::string(65, ']') + "}",
         false},
    };
    // Each payload goes through parse as text, parse as bytes, and read. All three must give the
    // same verdict, so a rule added to one of them shows up here when the others lack it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<json> message = Protocol::parse(row.payload);
        EXPECT_EQ(message.has_value(), row.accepted);
        std::vector<uint8_t> bytes(row.payload.begin(), row.payload.end());
        EXPECT_EQ(Protocol::parse(bytes).has_value(), row.accepted);
        EXPECT_EQ(Protocol::read(row.payload).has_value(), row.accepted);
    }
}

// A frame within the size limit can nest deeply enough to overflow the stack of whoever copies, compares
// or writes the message (20,000 levels suffice on Windows); such a message is refused before the JSON
// reader builds it. The decoder takes the body unescaped, so one frame can nest 500,000 levels.
TEST(CubaseRemoteProtocol, DeeplyNestedFrameIsRefusedQuickly) {
    // About a million bytes, two for each array level. The frame is put together by hand from the
    // header, the plain body and the closing F7.
    std::string deep = nested(500000);
    std::vector<uint8_t> frame(OrvikWire::header.begin(), OrvikWire::header.end());
    frame.insert(frame.end(), deep.begin(), deep.end());
    frame.push_back(0xF7);
    // Without this the refusal below could come from the size of the frame, and the limit on
    // nesting would go untested.
    ASSERT_LE(frame.size(), OrvikWire::maximumFrameBytes);
    // The steady clock is not moved by changes to the system time. The five seconds cover both
    // decodes and both refusals together, a wide margin meant to catch work that grows out of hand
    // with depth, not to measure speed.
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(Protocol::parse(OrvikWire::decode(frame)).has_value());
    EXPECT_FALSE(Protocol::read(OrvikWire::decode(frame)).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(CubaseRemoteProtocol, ValuesCountOnlyWithTheirOwnJsonType) {
    // "max" is the largest int64_t and "over" is one more, which the JSON library stores as
    // unsigned; it must give no integer instead of wrapping to a negative one. "whole" is written
    // 3.0 and so is a floating-point value, refused as an integer although nothing is lost in it.
    json message = object(R"({"i":3,"neg":-4,"max":9223372036854775807,"over":9223372036854775808,
        "s":"3","f":2.5,"whole":3.0,"t":true,"z":0,"list":[1]})");
    struct Row {
        const char* key;
        std::optional<int64_t> integer;
        std::optional<std::string> text;
        std::optional<bool> boolean;
    } rows[] = {
        {"i", 3, std::nullopt, std::nullopt},
        {"neg", -4, std::nullopt, std::nullopt},
        {"max", INT64_MAX, std::nullopt, std::nullopt},
        {"over", std::nullopt, std::nullopt, std::nullopt},
        {"s", std::nullopt, "3", std::nullopt},
        {"f", std::nullopt, std::nullopt, std::nullopt},
        {"whole", std::nullopt, std::nullopt, std::nullopt},
        {"t", std::nullopt, std::nullopt, true},
        {"z", 0, std::nullopt, std::nullopt},
        {"list", std::nullopt, std::nullopt, std::nullopt},
        {"missing", std::nullopt, std::nullopt, std::nullopt},
    };
    // Every value is asked for as all three types, so a conversion between them fails the row: 0
    // must not read as false, nor "3" as 3.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(Protocol::integer(message, row.key), row.integer);
        EXPECT_EQ(Protocol::text(message, row.key), row.text);
        EXPECT_EQ(Protocol::boolean(message, row.key), row.boolean);
    }
    // Lookups in something that is no object must give nothing and not throw. The text "i" equals
    // the key itself, and json() is null.
    for (const json& notObject : {json::array({1}), json("i"), json(3), json()}) {
        EXPECT_EQ(Protocol::integer(notObject, "i"), std::nullopt);
        EXPECT_EQ(Protocol::text(notObject, "i"), std::nullopt);
    }
}

TEST(CubaseRemoteProtocol, SameIntegerComparesNumbersNotRepresentations) {
    // The library stores a parsed integer without a minus sign as unsigned and one with it as
    // signed. The 5 parsed here and json(int64_t(5)) therefore have different types, though they
    // are the same number.
    json values = object(R"([5, -1, 18446744073709551615, 5.0, "5", true, 1])");
    EXPECT_TRUE(Protocol::sameInteger(values[0], json(int64_t(5)))); // unsigned token, signed value
    EXPECT_TRUE(Protocol::sameInteger(values[0], values[0]));
    EXPECT_TRUE(Protocol::sameInteger(values[1], json(int64_t(-1))));
    // 18446744073709551615 is 2^64 - 1, which becomes -1 when converted to a signed 64-bit
    // integer, and the library converts that way to compare. Both orders are checked because
    // either operand can be the signed one.
    EXPECT_FALSE(Protocol::sameInteger(values[1], values[2])); // the library alone calls these equal
    EXPECT_FALSE(Protocol::sameInteger(values[2], values[1]));
    EXPECT_FALSE(Protocol::sameInteger(values[0], values[3]));
    EXPECT_FALSE(Protocol::sameInteger(values[0], values[4]));
    // A boolean is not a number here, so true and 1 differ.
    EXPECT_FALSE(Protocol::sameInteger(values[5], values[6]));
}

TEST(CubaseRemoteProtocol, ActivationAndDeactivationFollowTheHeldEpoch) {
    const std::optional<std::string> none;
    // The same word in two Unicode forms: in UTF-8 the first ends in C3 A9, the second in 65 CC
    // 81. Comparing bytes would call them different epochs, and a repeated hello would then look
    // like a new one.
    const std::string composed = "Caf\u00E9", decomposed = "Cafe\u0301";
    // `held` is the epoch in force before the message and `activates` the one to take up, or none
    // when nothing changes. In these rows hello counts only with an epoch that differs from the
    // held one, activate counts even with the same one, and pulse only while none is held. An
    // empty or numeric epoch activates nothing.
    struct Row {
        const char* name;
        json message;
        std::optional<std::string> held;
        std::optional<std::string> activates;
    } rows[] = {
        {"hello with a new epoch", object(R"({"event":"hello","epoch":"E2"})"), "E1", "E2"},
        {"hello while none is held", object(R"({"event":"hello","epoch":"E1"})"), none, "E1"},
        {"hello with the current epoch", object(R"({"event":"hello","epoch":"E1"})"), "E1", none},
        {"hello with an equivalent epoch", json{{"event", "hello"}, {"epoch", decomposed}}, composed, none},
        {"activate with the current epoch", object(R"({"event":"activate","epoch":"E1"})"), "E1", "E1"},
        {"pulse while none is held", object(R"({"event":"pulse","epoch":"E2","scope":"S"})"), none, "E2"},
        {"pulse while one is held", object(R"({"event":"pulse","epoch":"E2","scope":"S"})"), "E1", none},
        {"hello with an empty epoch", object(R"({"event":"hello","epoch":""})"), none, none},
        {"hello with a numeric epoch", object(R"({"event":"hello","epoch":7})"), none, none},
        {"activate without epoch", object(R"({"event":"activate"})"), none, none},
        {"snapshot while none is held", object(R"({"event":"snapshot","epoch":"E1"})"), none, none},
        {"deactivate", object(R"({"event":"deactivate","epoch":"E2"})"), "E1", none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Protocol::activationEpoch(row.message, row.held), row.activates);
    }

    // A deactivation counts when its epoch matches the held one. An epoch that is missing or not a
    // text is taken as none, and none matches none; against a held "E1" it does not match, so a
    // message without an epoch cannot end a conversation that has one.
    struct Deactivation {
        const char* name;
        json message;
        std::optional<std::string> held;
        bool deactivates;
    } deactivations[] = {
        {"current epoch", object(R"({"event":"deactivate","epoch":"E1"})"), "E1", true},
        {"equivalent epoch", json{{"event", "deactivate"}, {"epoch", decomposed}}, composed, true},
        {"other epoch", object(R"({"event":"deactivate","epoch":"E2"})"), "E1", false},
        {"no epoch on either side", object(R"({"event":"deactivate"})"), none, true},
        {"numeric epoch counts as none", object(R"({"event":"deactivate","epoch":1})"), none, true},
        {"no epoch in the message", object(R"({"event":"deactivate"})"), "E1", false},
        {"another event", object(R"({"event":"hello","epoch":"E1"})"), "E1", false},
    };
    for (const Deactivation& row : deactivations) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Protocol::isDeactivation(row.message, row.held), row.deactivates);
    }
}

TEST(CubaseRemoteProtocol, TrackListStopsAtTheFirstBadTrack) {
    using Rows = IndexMap<std::string>;
    // Builds 1,025 valid tracks, then a copy without the last, so that the final two rows of the
    // table stand on either side of the limit of 1,024.
    json full = json::array();
    for (int i = 1; i <= 1025; ++i)
        full.push_back({{"index", i}, {"name", "T" + std::to_string(i)}});
    json limit = full;
    limit.erase(limit.size() - 1);
    // Two kinds of failure end differently. A track object that breaks a rule stops the reading
    // there, keeps the rows before it and makes the list incomplete: with indexes 1, 0, 2 only row
    // 1 remains. A "tracks" that is absent, not an array, or holds an element that is no object
    // gives no rows but leaves "complete" as the message has it. Over the limit, all 1,025 rows
    // are still there, yet the list is not complete.
    struct Row {
        const char* name;
        json snapshot;
        size_t rowCount;
        Rows firstRows; // compared when not empty
        bool complete;
    } rows[] = {
        {"whole list",
         object(R"({"complete":true,"tracks":[{"index":1,"name":"Flute"},{"index":2,"name":"Oboe"}]})"),
         2,
         {{1, "Flute"}, {2, "Oboe"}},
         true},
        {"rows in any order",
         object(R"({"complete":true,"tracks":[{"index":2,"name":"Oboe"},{"index":1,"name":"Flute"}]})"),
         2,
         {{1, "Flute"}, {2, "Oboe"}},
         true},
        {"complete false",
         object(R"({"complete":false,"tracks":[{"index":1,"name":"Flute"}]})"),
         1,
         {{1, "Flute"}},
         false},
        {"complete as text",
         object(R"({"complete":"true","tracks":[{"index":1,"name":"Flute"}]})"),
         1,
         {{1, "Flute"}},
         false},
        {"no complete", object(R"({"tracks":[{"index":1,"name":"Flute"}]})"), 1, {}, false},
        {"no tracks", object(R"({"complete":true})"), 0, {}, true},
        {"tracks not an array",
         object(R"({"complete":true,"tracks":{"index":1,"name":"Flute"}})"),
         0,
         {},
         true},
        {"one track not an object",
         object(R"({"complete":true,"tracks":[{"index":1,"name":"Flute"},2]})"),
         0,
         {},
         true},
        {"index 0 second",
         object(R"({"complete":true,"tracks":[{"index":1,"name":"Flute"},{"index":0,"name":"Oboe"},
                    {"index":2,"name":"Horn"}]})"),
         1,
         {{1, "Flute"}},
         false},
        {"repeated row",
         object(R"({"complete":true,"tracks":[{"index":1,"name":"Flute"},{"index":1,"name":"Oboe"}]})"),
         1,
         {{1, "Flute"}},
         false},
        {"empty name", object(R"({"complete":true,"tracks":[{"index":1,"name":""}]})"), 0, {}, false},
        {"name not a text", object(R"({"complete":true,"tracks":[{"index":1,"name":5}]})"), 0, {}, false},
        {"index as text",
         object(R"({"complete":true,"tracks":[{"index":"1","name":"Flute"}]})"),
         0,
         {},
         false},
        {"index with a fraction",
         object(R"({"complete":true,"tracks":[{"index":1.0,"name":"Flute"}]})"),
         0,
         {},
         false},
        {"name of spaces passes here",
         object(R"({"complete":true,"tracks":[{"index":1,"name":"  "}]})"),
         1,
         {{1, "  "}},
         true},
        {"1,024 tracks", json{{"complete", true}, {"tracks", limit}}, 1024, {}, true},
        {"1,025 tracks", json{{"complete", true}, {"tracks", full}}, 1025, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Protocol::TrackList list = Protocol::trackList(row.snapshot);
        EXPECT_EQ(list.rows.size(), row.rowCount);
        // An empty firstRows leaves the contents unchecked, so rows such as "no complete" and the
        // two at the limit rely on the count alone.
        if (!row.firstRows.empty()) {
            EXPECT_EQ(list.rows, row.firstRows);
        }
        EXPECT_EQ(list.complete, row.complete);
    }
}

TEST(CubaseRemoteProtocol, SelectionTempoAndNavigationReadTheirKeys) {
    using Track = Protocol::Track;
    // A selection gives a track only with "valid" as the boolean true, an index of at least 1 and
    // a name that is not empty. Any other combination gives none, including the number 1 for
    // "valid".
    struct SelectionRow {
        const char* text;
        std::optional<Track> track;
    } selections[] = {
        {R"({"valid":true,"index":3,"name":"Horn"})", Track{3, "Horn"}},
        {R"({"valid":false,"index":3,"name":"Horn"})", std::nullopt},
        {R"({"valid":1,"index":3,"name":"Horn"})", std::nullopt},
        {R"({"valid":true,"index":0,"name":"Horn"})", std::nullopt},
        {R"({"valid":true,"index":"3","name":"Horn"})", std::nullopt},
        {R"({"valid":true,"index":3,"name":""})", std::nullopt},
        {R"({"valid":true,"index":3})", std::nullopt},
    };
    for (const SelectionRow& row : selections) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Protocol::selectedTrack(object(row.text)), row.track);
    }
    // Tracks compare their names by Unicode equivalence, not by bytes, while the index must be the
    // same. The comparison in the loop above uses this same equality.
    EXPECT_EQ((Track{3, "Caf\u00E9"}), (Track{3, "Cafe\u0301"}));
    EXPECT_NE((Track{3, "Horn"}), (Track{4, "Horn"}));

    // The range from 1 to 1000 includes both ends, with 0.999 and 1000.001 just outside. Whole
    // numbers and fractions both count as a tempo, but a number in a text does not.
    struct TempoRow {
        const char* text;
        std::optional<double> bpm;
    } tempi[] = {
        {R"({"bpm":120})", 120.0},
        {R"({"bpm":92.5})", 92.5},
        {R"({"bpm":1})", 1.0},
        {R"({"bpm":1000})", 1000.0},
        {R"({"bpm":0.999})", std::nullopt},
        {R"({"bpm":1000.001})", std::nullopt},
        {R"({"bpm":-120})", std::nullopt},
        {R"({"bpm":"120"})", std::nullopt},
        {R"({"bpm":true})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const TempoRow& row : tempi) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Protocol::tempo(object(row.text)), row.bpm);
    }
    // JSON text has no way to write NaN, so the value is built directly. NaN is neither below 1
    // nor above 1000, so a check that only looks for values outside the range would let it
    // through.
    EXPECT_EQ(Protocol::tempo(json{{"bpm", std::nan("")}}), std::nullopt);

    const std::optional<std::string> none;
    // `pending` is the request still waiting for an answer. A reason comes back only when the
    // message names that request and "accepted" is the boolean false; if its "reason" is missing
    // or no text, the standard one stands in. Unlike a deactivation, an absent request does not
    // match when none is pending, as the row with none on both sides shows.
    struct NavigationRow {
        const char* text;
        std::optional<std::string> pending;
        std::optional<std::string> reason;
    } navigations[] = {
        {R"({"request":"R1","accepted":false,"reason":"Track is hidden."})", "R1", "Track is hidden."},
        {R"({"request":"R1","accepted":false})", "R1", Protocol::rejectedSelection},
        {R"({"request":"R1","accepted":false,"reason":7})", "R1", Protocol::rejectedSelection},
        {R"({"request":"R1","accepted":true})", "R1", none},
        {R"({"request":"R1","accepted":"false"})", "R1", none},
        {R"({"request":"R1"})", "R1", none},
        {R"({"request":"R2","accepted":false})", "R1", none},
        {R"({"accepted":false})", "R1", none},
        {R"({"accepted":false})", none, none},
        {R"({"request":"R1","accepted":false})", none, none},
    };
    for (const NavigationRow& row : navigations) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Protocol::rejection(object(row.text), row.pending), row.reason);
    }
}

TEST(CubaseRemoteProtocol, HostMessagesCarryExactlyTheirKeys) {
    // Keys come out in alphabetical order because the library keeps objects sorted, so whole texts
    // can be compared. That also shows any key added by mistake.
    EXPECT_EQ(JsonWriter::compact(Protocol::bindMessage("E1", "S1")),
              R"({"epoch":"E1","event":"bind","scope":"S1"})");
    EXPECT_EQ(JsonWriter::compact(Protocol::refreshMessage("E1", "S1")),
              R"({"epoch":"E1","event":"refresh","scope":"S1"})");
    json select = Protocol::selectMessage("E1", "S1", 3, "Horn \u00E9", "R1");
    EXPECT_EQ(
        JsonWriter::compact(select),
        "{\"epoch\":\"E1\",\"event\":\"select\",\"index\":3,\"name\":\"Horn \u00E9\",\"request\":\"R1\","
        "\"scope\":\"S1\"}");

    // Read back with the library's own parser, since these messages carry no "version" and
    // Protocol::parse would refuse them.
    std::vector<uint8_t> bytes = Protocol::frame(select);
    EXPECT_EQ(json::parse(OrvikWire::decode(bytes)), select);
    // Data bytes inside a SysEx frame must stay below 0x80, as higher values are status bytes. The
    // é of the name, written as it is by compact, therefore has to travel escaped. The skipped
    // bytes at both ends include the F0 and F7 that mark the frame.
    for (uint8_t byte : std::vector<uint8_t>(bytes.begin() + 5, bytes.end() - 1))
        EXPECT_LT(byte, 0x80);

    // C3 opens a two-byte UTF-8 sequence and 28 cannot continue it. The error comes from the JSON
    // writer, before there is a text to put in a frame.
    EXPECT_THROW(Protocol::frame(Protocol::selectMessage("E1", "S1", 1, "\xC3\x28", "R1")),
                 JsonWriter::Error);
    // Unescaped, 400,000 spaces would fit, as the frame of about a million bytes in the nesting
    // test does; the limit applies to the encoded frame. The catch checks which error it was, and
    // ADD_FAILURE is needed because without an exception the catch would never run and the test
    // would pass.
    try {
        Protocol::frame(Protocol::selectMessage("E1", "S1", 1, std::string(400000, ' '), "R1"));
        ADD_FAILURE() << "a message larger than a frame was encoded";
    } catch (const OrvikWire::WireError& error) {
        EXPECT_EQ(error, OrvikWire::WireError::oversizedFrame);
    }
}

// The feedback port as the host reads it: frames split across buffers, a clock byte inside a frame, and
// among the script's messages a few that must be ignored without harm.
TEST(CubaseRemoteProtocol, FeedbackStreamYieldsOnlyConversationMessages) {
    // Six messages, some written as two adjacent literals that the compiler joins. Three are to
    // come out as events; the pulse has version 2, one selection has its version as text, and the
    // array is no object.
    const char* fixture[] = {
        R"({"event":"hello","version":1,"epoch":"E1","driverRevision":"2.1"})",
        R"({"event":"pulse","version":2,"epoch":"E1","scope":"S1","versions":{"snapshot":1,"selection":1}})",
        R"({"event":"snapshot","version":1,"epoch":"E1","scope":"S1","sequence":1,"complete":true,)"
        R"("tracks":[{"index":1,"name":"Fl\u00FBte"},{"index":2,"name":"Horn"}]})",
        R"(["not","an","object"])",
        R"({"event":"selection","version":"1","epoch":"E1","scope":"S1","valid":true,"index":2,"name":"Horn"})",
        R"({"event":"selection","version":1,"epoch":"E1","scope":"S1","sequence":1,"valid":true,"index":2,)"
        R"("name":"Horn"})",
    };
    std::vector<uint8_t> stream{0xFE}; // active sensing before the first frame
    // A well-formed frame that decodes but nests too deeply to be parsed. Coming first, it also
    // shows that a refused message does not disturb the frames after it.
    std::vector<uint8_t> deep = OrvikWire::encode(nested(20000));
    stream.insert(stream.end(), deep.begin(), deep.end());
    for (std::string_view message : fixture) {
        // The encoder refuses the array, so its frame carries the text unescaped, as the decoder allows.
        std::vector<uint8_t> frame;
        if (message.starts_with("[")) {
            frame.assign(OrvikWire::header.begin(), OrvikWire::header.end());
            frame.insert(frame.end(), message.begin(), message.end());
            frame.push_back(0xF7);
        } else {
            frame = OrvikWire::encode(message);
        }
        // MIDI lets real-time bytes such as F8 appear in the middle of a SysEx message. The reader
        // has to drop the byte without ending the frame or leaving it in the payload.
        frame.insert(frame.begin() + 9, 0xF8); // timing clock inside the frame
        stream.insert(stream.end(), frame.begin(), frame.end());
    }

    OrvikSysExStream reader;
    std::vector<std::string> events;
    size_t payloads = 0;
    // Seven bytes are fewer than any frame here, so every frame is spread over several buffers,
    // and one buffer can hold the end of a frame and the start of the next. The reader must keep
    // the unfinished part between calls, which is why a single one serves the whole stream.
    for (size_t offset = 0; offset < stream.size(); offset += 7) {
        size_t length = std::min<size_t>(7, stream.size() - offset);
        for (const std::vector<uint8_t>& payload :
             reader.receive(std::span<const uint8_t>(stream).subspan(offset, length))) {
            ++payloads;
            // The event can be dereferenced at once because parse accepts only messages whose
            // "event" is a text. Of the six payloads it refuses three: the deep one, the pulse and
            // the first selection.
            if (std::optional<json> message = Protocol::parse(payload))
                events.push_back(*Protocol::text(*message, "event"));
        }
    }
    EXPECT_EQ(payloads, 6u); // the array is no frame; every other frame decodes
    EXPECT_EQ(events, (std::vector<std::string>{"hello", "snapshot", "selection"}));
}

// What the session reads must be what the tree gives: the message without its "tracks" array, and for a
// snapshot the rows trackList takes from the whole message. Compared on generated messages whose tracks
// break every rule of a row, nest values where rows are read, repeat keys (the last one counts) and pass
// the limit of tracks, and on bytes that are no message.
TEST(CubaseRemoteProtocol, ReadingRowsOnTheWayGivesWhatTheTreeGives) {
    // The fixed seed makes a failing round come back on the next run. Choices use the engine's
    // output with a remainder, since the results of the standard distributions may differ between
    // libraries.
    std::mt19937 random(20261215);
    auto pick = [&](std::initializer_list<const char*> choices) {
        return std::string(choices.begin()[random() % choices.size()]);
    };
    auto chance = [&](int percent) { return int(random() % 100) < percent; };
    // Valid JSON values that are mostly wrong where they land: the largest unsigned 64-bit number,
    // one more than the largest signed one, a whole number with a fraction, empty texts, and an
    // object that looks like a track itself.
    auto value = [&] {
        return pick({"1", "0", "-3", "18446744073709551615", "9223372036854775808", "2.0", "\"7\"", "\"\"",
                     "\"Horn\"", "null", "true", "{}", "[]", "{\"index\":1,\"name\":\"X\"}", "[1,[2]]"});
    };
    // Gives the text of one track. A key may be missing or appear twice, and the shuffle decides
    // which of the two comes last and so counts. Names repeat after seven rows, which is allowed;
    // only indexes must be unique.
    auto track = [&](int row) {
        if (chance(3)) return value(); // not an object
        std::vector<std::string> members;
        if (!chance(3)) members.push_back("\"index\":" + (chance(90) ? std::to_string(row) : value()));
        if (!chance(3))
            members.push_back("\"name\":" + (chance(90) ? "\"T" + std::to_string(row % 7) + "\"" : value()));
        if (chance(5)) members.push_back("\"index\":" + value());
        if (chance(5)) members.push_back("\"name\":" + value());
        if (chance(10)) members.push_back("\"muted\":" + value());
        std::shuffle(members.begin(), members.end(), random);
        std::string text = "{";
        for (const std::string& member : members)
            text += (text.size() > 1 ? "," : "") + member;
        return text + "}";
    };
    auto tracks = [&] {
        if (chance(5)) return value();
        bool full = chance(3); // about the limit of tracks, mostly without a bad track
        // A full list has 1,023 to 1,026 tracks, on both sides of the limit.
        size_t count = full ? 1023 + random() % 4 : random() % 12;
        // About one index in ten made by `track` is replaced, so a list of a thousand such tracks
        // would almost surely stop long before the limit. Clean lists are what actually reach it.
        bool clean = full ? chance(60) : chance(20);
        std::string text = "[";
        for (size_t row = 1; row <= count; ++row) {
            text += row > 1 ? "," : "";
            // In a list that is not clean, a few rows get an index from 0 to 3 instead of their
            // own, which gives zeros and repeated rows.
            if (clean)
                text += "{\"index\":" + std::to_string(row) + ",\"name\":\"T\"}";
            else
                text += track(chance(97) ? int(row) : int(random() % 4));
        }
        return text + "]";
    };
    // Lives through all rounds, so each message meets whatever the reader holds from the ones
    // before, including refused ones.
    Protocol::TrackListReader reader;
    for (int round = 0; round < 2000; ++round) {
        // Half the messages are snapshots. An event of 7 or a version of 2 makes the whole message
        // refused, so that case keeps occurring too.
        std::vector<std::string> members{
            "\"event\":" + pick({"\"snapshot\"", "\"selection\"", "\"snapshot\"", "7"}),
            "\"version\":" + pick({"1", "1", "1", "2"}), "\"epoch\":\"E1\"", "\"sequence\":4"};
        if (!chance(10)) members.push_back("\"complete\":" + pick({"true", "true", "false", "\"true\""}));
        if (!chance(5)) members.push_back("\"tracks\":" + tracks());
        // A second "tracks" replaces the first, whichever of them was read already. The one inside
        // "extra" belongs to another object and must not be taken for the list of the message.
        if (chance(10)) members.push_back("\"tracks\":" + tracks());
        if (chance(10)) members.push_back("\"extra\":{\"tracks\":" + tracks() + "}");
        std::shuffle(members.begin(), members.end(), random);
        std::string text = "{";
        for (const std::string& member : members)
            text += (text.size() > 1 ? "," : "") + member;
        text += "}";
        // The new length is always shorter than the old, so at least the closing brace is lost and
        // the text cannot be a whole object. It may even become empty.
        if (chance(3)) text.resize(random() % text.size()); // no JSON
        SCOPED_TRACE(text.size() < 400 ? text : text.substr(0, 400));

        // A reader that read the round before, given this text, then the same under a new sequence.
        expectReadAlike(reader, text);
        std::string again = text;
        // The digit stands 11 characters after the start of the match, so "sequence":4 becomes
        // "sequence":5 at the same length. If the cut above removed it, the same text is simply
        // read twice.
        if (size_t at = again.find("\"sequence\":4"); at != std::string::npos) again[at + 11] = '5';
        expectReadAlike(reader, again);

        std::optional<json> tree = Protocol::parse(text);
        std::optional<Protocol::Message> read = Protocol::read(text);
        ASSERT_EQ(read.has_value(), tree.has_value());
        if (!tree) continue;
        std::optional<Protocol::TrackList> rows;
        // The rows have to be taken before "tracks" is erased below. Only an array is erased; a
        // "tracks" of another type stays in the value that read gives.
        if (Protocol::isEvent(*tree, "snapshot")) rows = Protocol::trackList(*tree);
        if (tree->contains("tracks") && (*tree)["tracks"].is_array()) tree->erase("tracks");
        EXPECT_EQ(read->value, *tree);
        ASSERT_EQ(read->tracks.has_value(), rows.has_value());
        if (!rows) continue;
        EXPECT_EQ(read->tracks->rows, rows->rows);
        EXPECT_EQ(read->tracks->complete, rows->complete);
    }
}

TEST(CubaseRemoteProtocol, AReaderTakesTheLastListsRowsAgainOnlyWhereTheyStand) {
    // A list as the script sends it, with a track that is not taken (its row repeats), so that the list is
    // not whole however "complete" reads; its every track was read.
    const std::string tracks =
        R"([{"index":1,"name":"Horn \"F\""},{"index":2,"name":"Flöte"},{"index":2,"name":"Oboe"}])";
    // Everything from the list to the end of the message. Most cases keep these bytes and change
    // only what comes before them, which decides whether they still are the list of the message.
    // The member after the list makes sure that the list is not simply the end of the text.
    const std::string tail = tracks + R"(,"after":[1,{"a":2}]})";
    auto snapshot = [&](const std::string& head) {
        return R"({"event":"snapshot","version":1,)" + head + tail;
    };
    const std::string first = snapshot(R"("sequence":1,"complete":true,"tracks":)");
    const std::string cleanTracks = R"([{"index":1,"name":"A"}])";

    // `tookRows` says whether the second message should reuse the held rows. The bytes must be the
    // same and must stand as the value of the message's own "tracks": under "other", or behind the
    // quote that opens "note", they do not count. The changed name has the same length as the old
    // one, so comparing lengths would not be enough.
    struct Case {
        const char* what;
        std::string text;
        bool tookRows;
    };
    const std::vector<Case> cases{
        {"the same list under a new sequence", snapshot(R"("sequence":2,"complete":true,"tracks":)"), true},
        {"the same bytes again", first, true},
        {"the same list, not complete now", snapshot(R"("sequence":2,"complete":false,"tracks":)"), true},
        {"a list before it that it replaces",
         snapshot(R"("sequence":2,"complete":true,"tracks":)" + cleanTracks + R"(,"tracks":)"), true},
        {"another event ending alike", R"({"event":"selection","version":1,"valid":false,"tracks":)" + tail,
         true},
        {"a broken beginning",
         R"({"event":"snapshot","version":1,"sequence":2,"complete":true,,"tracks":)" + tail, false},
        {"the same bytes under another key, with no list",
         snapshot(R"("sequence":2,"complete":true,"other":)"), false},
        {"the same bytes under another key after a list of its own",
         snapshot(R"("sequence":2,"complete":true,"tracks":)" + cleanTracks + R"(,"other":)"), false},
        {"the same bytes inside a text", snapshot(R"("sequence":2,"complete":true,"note":")"), false},
        {"a name changed in the list",
         R"({"event":"snapshot","version":1,"sequence":2,"complete":true,"tracks":)" +
             std::string(tracks).replace(tracks.find("Oboe"), 4, "Obue") + R"(,"after":[1,{"a":2}]})",
         false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        // A new reader for each case, so the first message finds nothing held and must be read in
        // full.
        Protocol::TrackListReader reader;
        expectReadAlike(reader, first);
        EXPECT_FALSE(reader.tookHeldRows());
        expectReadAlike(reader, row.text);
        // Reused and freshly read rows are equal when all is well, so comparing results cannot
        // tell them apart; this asks the reader which it did in its last read.
        EXPECT_EQ(reader.tookHeldRows(), row.tookRows);
        // And the list of the first message still stands for the next repetition.
        expectReadAlike(reader, snapshot(R"("sequence":3,"complete":true,"tracks":)"));
    }
}

} // namespace CubaseRemoteProtocolTestFile
