/*
 * Converts a schedule request between JSON and its struct. Decoding parses the text and passes the
 * value to fromJson, which pulls out the fields through OrvikRunPayloadReader and lets its
 * exceptions through. Only presence, kind and integer range are checked here; no field is weighed
 * against another.
 */
#include "OrvikRunSchedulePayload.hpp"

#include "Unicode/UnicodeText.hpp"

namespace {

constexpr std::string_view payloadName = "note-run schedule payload";

} // namespace

OrvikRunSchedulePayload OrvikRunSchedulePayload::decode(std::string_view json) {
    return fromJson(OrvikRunPayloadReader::parse(json, payloadName));
}

OrvikRunSchedulePayload OrvikRunSchedulePayload::fromJson(const nlohmann::json& value) {
    OrvikRunPayloadReader reader(value, payloadName);
    OrvikRunSchedulePayload payload;
    // Any signed 64-bit version is accepted and stored as it came.
    payload.version = reader.signed64("version");
    payload.runID = reader.text("runID");
    payload.startDelayNanoseconds = reader.unsigned64("startDelayNanoseconds");
    payload.intervalNanoseconds = reader.unsigned64("intervalNanoseconds");
    payload.gateNanoseconds = reader.unsigned64("gateNanoseconds");
    payload.overlapNanoseconds = reader.unsigned64("overlapNanoseconds");
    payload.legato = reader.boolean("legato");
    // Not limited to 1 to 16 here: 0 or 17 decodes and is kept unchanged.
    payload.channelOneBased = reader.signed64("channelOneBased");
    payload.velocity = reader.unsigned8("velocity");
    payload.notes = reader.unsigned8Array("notes");
    return payload;
}

nlohmann::json OrvikRunSchedulePayload::toJson() const {
    nlohmann::json noteValues = nlohmann::json::array();
    for (uint8_t note : notes)
        noteValues.push_back(unsigned(note));
    // The JSON library makes an object of a list whose elements are all pairs starting with a
    // string. The keys must match those in fromJson, or the output could not be decoded again.
    return {{"version", version},
            {"runID", runID},
            {"startDelayNanoseconds", startDelayNanoseconds},
            {"intervalNanoseconds", intervalNanoseconds},
            {"gateNanoseconds", gateNanoseconds},
            {"overlapNanoseconds", overlapNanoseconds},
            {"legato", legato},
            {"channelOneBased", channelOneBased},
            {"velocity", unsigned(velocity)},
            {"notes", std::move(noteValues)}};
}

bool operator==(const OrvikRunSchedulePayload& a, const OrvikRunSchedulePayload& b) {
    // A field added to the struct must be added here too, or payloads differing only in it would
    // compare equal.
    return a.version == b.version && UnicodeText::canonicallyEqual(a.runID, b.runID) &&
           a.startDelayNanoseconds == b.startDelayNanoseconds &&
           a.intervalNanoseconds == b.intervalNanoseconds && a.gateNanoseconds == b.gateNanoseconds &&
           a.overlapNanoseconds == b.overlapNanoseconds && a.legato == b.legato &&
           a.channelOneBased == b.channelOneBased && a.velocity == b.velocity && a.notes == b.notes;
}
