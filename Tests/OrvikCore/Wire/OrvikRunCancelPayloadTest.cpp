/*
 * Checks how the JSON text of a cancel payload becomes its three fields, and which error sentence
 * a bad text produces. The helper reduces a decode to one string, so the error table can compare
 * whole sentences.
 */
#include "OrvikRunCancelPayload.hpp"

#include <gtest/gtest.h>

namespace OrvikRunCancelPayloadTestFile {

namespace {

std::string failureOf(const std::string& text) {
    try {
        OrvikRunCancelPayload::decode(text);
        return "decoded";
    } catch (const OrvikRunCancelPayload::DecodingError& error) {
        return error.what();
    }
}

} // namespace

// 255 is no MIDI note but fits uint8_t, and decoding keeps it. "version" and "legato" are accepted
// and dropped, even though "legato" holds a text here.
TEST(OrvikRunCancelPayload, DecodesItsThreeKeysAndIgnoresOthers) {
    OrvikRunCancelPayload payload = OrvikRunCancelPayload::decode(
        R"({"runID":"run-7","channelOneBased":17,"notes":[255,60],"version":1,"legato":"yes"})");
    EXPECT_EQ(payload.runID, "run-7");
    EXPECT_EQ(payload.channelOneBased, 17);
    EXPECT_EQ(payload.notes, (std::vector<uint8_t>{255, 60}));
    EXPECT_EQ(OrvikRunCancelPayload::fromJson(payload.toJson()), payload);
}

// A whole number written as 1.0 is refused because its spelling, not its value, makes it an
// integer. The last text is 13 bytes long, so the parser reports its early end at byte 14,
// counting from 1.
TEST(OrvikRunCancelPayload, UnusedKeysMustStillBePresentAndWellTyped) {
    struct Row {
        const char* text;
        const char* error;
    } rows[] = {
        {R"({"runID":"r","channelOneBased":1})",
         "The note-run cancel payload is not valid: \"notes\" is missing."},
        {R"({"runID":"r","notes":[60]})",
         "The note-run cancel payload is not valid: \"channelOneBased\" is missing."},
        {R"({"channelOneBased":1,"notes":[60]})",
         "The note-run cancel payload is not valid: \"runID\" is missing."},
        {R"({"runID":"r","channelOneBased":1.0,"notes":[60]})",
         "The note-run cancel payload is not valid: \"channelOneBased\" must be an integer from "
         "-9223372036854775808 to 9223372036854775807."},
        {R"({"runID":"r","channelOneBased":1,"notes":[300]})",
         "The note-run cancel payload is not valid: \"notes\"[0] must be an integer from 0 to 255."},
        {R"({"runID":"r","channelOneBased":1,"notes":null})",
         "The note-run cancel payload is not valid: \"notes\" must be an array."},
        {R"({"runID":["r"],"channelOneBased":1,"notes":[]})",
         "The note-run cancel payload is not valid: \"runID\" must be a string."},
        {R"("r")", "The note-run cancel payload is not valid: the top level must be a JSON object."},
        {R"({"runID":"r",)", "The note-run cancel payload is not valid JSON (at byte 14)."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(failureOf(row.text), row.error);
    }
}

} // namespace OrvikRunCancelPayloadTestFile
