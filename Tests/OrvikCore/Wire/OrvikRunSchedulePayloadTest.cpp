/*
 * Checks the decoding of a schedule payload from JSON text: the fields it fills, the kinds and
 * integer widths it insists on, the error sentences, and how payloads compare. payloadWith builds
 * a valid text and swaps, adds or drops single keys, and failureOf turns the outcome of a decode
 * into a string, so most rows need just one key with its raw JSON. Decoding accepts values that
 * the timeline compiler refuses, such as velocity 0 or an empty note list; those limits are tested
 * with the compiler.
 */
#include "OrvikRunSchedulePayload.hpp"

#include "Unicode/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace OrvikRunSchedulePayloadTestFile {

namespace {

using DecodingError = OrvikRunSchedulePayload::DecodingError;

// A valid payload whose fields are raw JSON; a change with a null value leaves the key out.
std::string payloadWith(std::vector<std::pair<std::string, const char*>> changes = {}) {
    // A vector of pairs keeps the keys in this order, which the truncation test relies on when it
    // cuts the text at a fixed byte. The values are JSON source, so a string value carries its own
    // quotes.
    std::vector<std::pair<std::string, std::string>> fields = {
        {"version", "1"},
        {"runID", R"("run-7")"},
        {"startDelayNanoseconds", "500000000"},
        {"intervalNanoseconds", "100000000"},
        {"gateNanoseconds", "50000000"},
        {"overlapNanoseconds", "20000000"},
        {"legato", "true"},
        {"channelOneBased", "3"},
        {"velocity", "100"},
        {"notes", "[60,60,64]"},
    };
    // An existing key is removed and its new value goes to the end, so no key appears twice. A key
    // that is not in the list is simply added, which is how the tests insert unknown keys.
    for (const auto& [key, value] : changes) {
        auto found =
            std::find_if(fields.begin(), fields.end(), [&](const auto& field) { return field.first == key; });
        if (found != fields.end()) fields.erase(found);
        if (value) fields.emplace_back(key, value);
    }
    std::string text;
    // The opening brace comes with the first field and a comma with the later ones, so at least
    // one field has to remain.
    for (const auto& [key, value] : fields)
        text += (text.empty() ? "{\"" : ",\"") + key + "\":" + value;
    return text + "}";
}

// The error sentence, or "decoded".
std::string failureOf(const std::string& text) {
    try {
        // The payload itself is dropped, as only the outcome matters here. Exceptions other than
        // DecodingError escape and fail the test.
        OrvikRunSchedulePayload::decode(text);
        return "decoded";
    } catch (const DecodingError& error) {
        return error.what();
    }
}

} // namespace

TEST(OrvikRunSchedulePayload, DecodesEveryFieldAndIgnoresUnknownKeys) {
    // The unknown key holds a nested object with a fraction and a null, so skipping it must work
    // for values that no known field would accept.
    OrvikRunSchedulePayload payload =
        OrvikRunSchedulePayload::decode(payloadWith({{"comment", R"({"nested":[1,2.5,null]})"}}));
    EXPECT_EQ(payload.version, 1);
    EXPECT_EQ(payload.runID, "run-7");
    EXPECT_EQ(payload.startDelayNanoseconds, 500'000'000u);
    EXPECT_EQ(payload.intervalNanoseconds, 100'000'000u);
    EXPECT_EQ(payload.gateNanoseconds, 50'000'000u);
    EXPECT_EQ(payload.overlapNanoseconds, 20'000'000u);
    EXPECT_TRUE(payload.legato);
    EXPECT_EQ(payload.channelOneBased, 3);
    EXPECT_EQ(payload.velocity, 100);
    EXPECT_EQ(payload.notes, (std::vector<uint8_t>{60, 60, 64}));

    // Two ways back: through the JSON value alone, then through its text as well, which also
    // covers writing and parsing.
    EXPECT_EQ(OrvikRunSchedulePayload::fromJson(payload.toJson()), payload);
    EXPECT_EQ(OrvikRunSchedulePayload::decode(payload.toJson().dump()), payload);
}

// The rows hold the ends of the integer ranges and values that make no playable run, such as
// version 2 or note 255. They must decode, because judging them is left to the compiler.
TEST(OrvikRunSchedulePayload, DecodingChecksOnlyKindsAndWidths) {
    struct Row {
        const char* key;
        const char* json;
    } rows[] = {
        {"version", "2"},
        {"version", "-9223372036854775808"},
        {"version", "9223372036854775807"},
        {"runID", R"("")"},
        {"startDelayNanoseconds", "18446744073709551615"},
        {"intervalNanoseconds", "0"},
        {"channelOneBased", "-9223372036854775808"},
        {"velocity", "0"},
        {"velocity", "255"},
        {"notes", "[]"},
        {"notes", "[255,0]"},
        {"legato", "false"},
        // A minus zero is an integer token.
        {"gateNanoseconds", "-0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " " + row.json);
        EXPECT_EQ(failureOf(payloadWith({{row.key, row.json}})), "decoded");
    }
    // Decoding without an error does not show that the value survived, so the largest ones are
    // read back. 18446744073709551615 does not fit a signed 64-bit integer and would be damaged on
    // a detour through one.
    OrvikRunSchedulePayload wide = OrvikRunSchedulePayload::decode(
        payloadWith({{"startDelayNanoseconds", "18446744073709551615"}, {"notes", "[255,0]"}}));
    EXPECT_EQ(wide.startDelayNanoseconds, UINT64_MAX);
    EXPECT_EQ(wide.notes, (std::vector<uint8_t>{255, 0}));
}

TEST(OrvikRunSchedulePayload, EveryKeyIsRequired) {
    for (const char* key :
         {"version", "runID", "startDelayNanoseconds", "intervalNanoseconds", "gateNanoseconds",
          "overlapNanoseconds", "legato", "channelOneBased", "velocity", "notes"}) {
        SCOPED_TRACE(key);
        // The null value makes payloadWith leave the key out, while the other nine stay valid, so
        // the sentence can only be about this key.
        EXPECT_EQ(failureOf(payloadWith({{key, nullptr}})),
                  "The note-run schedule payload is not valid: \"" + std::string(key) + "\" is missing.");
    }
}

TEST(OrvikRunSchedulePayload, WrongKindsAndOutOfRangeIntegersFailWithTheKeyNamed) {
    // The width rows need the range check to come before any narrowing: a bare cast to uint8_t
    // would turn 256 into 0, 300 into 44 and -1 into 255, all of which would then pass. In the
    // errors for notes the index counts from 0, so [60,256] names element 1.
    struct Row {
        const char* key;
        const char* json;
        const char* problem;
    } rows[] = {
        // Integer fields take integer tokens only, whatever their value.
        {"version", "1.0", "\"version\" must be an integer from -9223372036854775808 to 9223372036854775807"},
        {"velocity", "60.0", "\"velocity\" must be an integer from 0 to 255"},
        {"gateNanoseconds", "6e1", "\"gateNanoseconds\" must be an integer from 0 to 18446744073709551615"},
        {"channelOneBased", "1.5",
         "\"channelOneBased\" must be an integer from -9223372036854775808 to "
         "9223372036854775807"},
        {"notes", "[60,62.0]", "\"notes\"[1] must be an integer from 0 to 255"},
        // Widths: one past each end.
        {"velocity", "256", "\"velocity\" must be an integer from 0 to 255"},
        {"velocity", "300", "\"velocity\" must be an integer from 0 to 255"},
        {"velocity", "-1", "\"velocity\" must be an integer from 0 to 255"},
        {"notes", "[60,256]", "\"notes\"[1] must be an integer from 0 to 255"},
        {"notes", "[-1]", "\"notes\"[0] must be an integer from 0 to 255"},
        {"startDelayNanoseconds", "-1",
         "\"startDelayNanoseconds\" must be an integer from 0 to 18446744073709551615"},
        {"overlapNanoseconds", "18446744073709551616",
         "\"overlapNanoseconds\" must be an integer from 0 to 18446744073709551615"},
        {"version", "9223372036854775808",
         "\"version\" must be an integer from -9223372036854775808 to 9223372036854775807"},
        {"channelOneBased", "-9223372036854775809",
         "\"channelOneBased\" must be an integer from -9223372036854775808 to 9223372036854775807"},
        // Other kinds.
        {"version", R"("1")",
         "\"version\" must be an integer from -9223372036854775808 to 9223372036854775807"},
        {"velocity", "true", "\"velocity\" must be an integer from 0 to 255"},
        {"intervalNanoseconds", "null",
         "\"intervalNanoseconds\" must be an integer from 0 to 18446744073709551615"},
        {"runID", "7", "\"runID\" must be a string"},
        {"runID", "null", "\"runID\" must be a string"},
        {"legato", "1", "\"legato\" must be true or false"},
        {"legato", R"("true")", "\"legato\" must be true or false"},
        {"notes", "60", "\"notes\" must be an array"},
        {"notes", R"({"0":60})", "\"notes\" must be an array"},
        {"notes", R"([60,"62"])", "\"notes\"[1] must be an integer from 0 to 255"},
        {"notes", "[[60]]", "\"notes\"[0] must be an integer from 0 to 255"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " " + row.json);
        // Rows hold just the middle of the sentence; the common opening and the full stop are
        // added here.
        EXPECT_EQ(failureOf(payloadWith({{row.key, row.json}})),
                  "The note-run schedule payload is not valid: " + std::string(row.problem) + ".");
    }
}

TEST(OrvikRunSchedulePayload, TextThatIsNotOneJsonObjectFails) {
    // The first 20 bytes of the valid text end right after the key "runID", before its colon, so
    // the error is at byte 21. Rows for trailing text, the comment and bad UTF-8 give only the
    // start of the sentence and leave the position open. An array or a null is valid JSON and
    // fails later, at the check for an object.
    struct Row {
        const char* name;
        std::string text;
        const char* error;
    } rows[] = {
        {"empty", "", "The note-run schedule payload is not valid JSON (at byte 1)."},
        {"truncated", payloadWith().substr(0, 20),
         "The note-run schedule payload is not valid JSON (at byte 21)."},
        {"trailing text", payloadWith() + " x", "The note-run schedule payload is not valid JSON"},
        {"comment", "/* run */" + payloadWith(), "The note-run schedule payload is not valid JSON"},
        {"invalid UTF-8 in a text", payloadWith({{"runID", "\"r\xFF\""}}),
         "The note-run schedule payload is not valid JSON"},
        {"a number beyond the range of a double", payloadWith({{"ignored", "1e400"}}),
         "The note-run schedule payload is not valid JSON (a number is out of range)."},
        {"array", "[" + payloadWith() + "]",
         "The note-run schedule payload is not valid: the top level must be a JSON object."},
        {"null", "null", "The note-run schedule payload is not valid: the top level must be a JSON object."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error = failureOf(row.text);
        // rfind with position 0 can match only at the very start, so this tests for a prefix and
        // allows a byte position to follow.
        EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
        // One input contains the byte 0xFF, so an error sentence that quoted the input unchanged
        // would not be valid UTF-8.
        EXPECT_TRUE(UnicodeText::isValidUtf8(error));
    }
}

TEST(OrvikRunSchedulePayload, RunIDsCompareAsUnicodeText) {
    OrvikRunSchedulePayload composed =
        OrvikRunSchedulePayload::decode(payloadWith({{"runID", "\"caf\xC3\xA9\""}}));
    // The doubled backslash leaves the escape for the JSON parser, which yields e followed by the
    // combining accent U+0301. The other payload holds the single character U+00E9, so the two
    // strings differ in bytes but are canonically equal.
    OrvikRunSchedulePayload decomposed =
        OrvikRunSchedulePayload::decode(payloadWith({{"runID", "\"cafe\\u0301\""}}));
    EXPECT_EQ(composed, decomposed);
    // One more note has to break the equality, which shows that it does not rest on runID alone.
    decomposed.notes.push_back(1);
    EXPECT_FALSE(composed == decomposed);
}

} // namespace OrvikRunSchedulePayloadTestFile
