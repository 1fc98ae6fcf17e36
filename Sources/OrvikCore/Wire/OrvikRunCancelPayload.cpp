/*
 * Converts a cancel request between JSON and its struct, leaving the field checks to
 * OrvikRunPayloadReader, whose exceptions pass through to the caller.
 */
#include "OrvikRunCancelPayload.hpp"

#include "Unicode/UnicodeText.hpp"

namespace {

constexpr std::string_view payloadName = "note-run cancel payload";

} // namespace

OrvikRunCancelPayload OrvikRunCancelPayload::decode(std::string_view json) {
    return fromJson(OrvikRunPayloadReader::parse(json, payloadName));
}

OrvikRunCancelPayload OrvikRunCancelPayload::fromJson(const nlohmann::json& value) {
    OrvikRunPayloadReader reader(value, payloadName);
    OrvikRunCancelPayload payload;
    // Fields are read in this order and the first bad one throws, so a missing runID is reported
    // before a bad note.
    payload.runID = reader.text("runID");
    payload.channelOneBased = reader.signed64("channelOneBased");
    payload.notes = reader.unsigned8Array("notes");
    return payload;
}

nlohmann::json OrvikRunCancelPayload::toJson() const {
    nlohmann::json noteValues = nlohmann::json::array();
    for (uint8_t note : notes)
        noteValues.push_back(unsigned(note));
    return {{"runID", runID}, {"channelOneBased", channelOneBased}, {"notes", std::move(noteValues)}};
}

bool operator==(const OrvikRunCancelPayload& a, const OrvikRunCancelPayload& b) {
    // Notes compare in order and with repeats: {60, 64} differs from {64, 60}.
    return UnicodeText::canonicallyEqual(a.runID, b.runID) && a.channelOneBased == b.channelOneBased &&
           a.notes == b.notes;
}
