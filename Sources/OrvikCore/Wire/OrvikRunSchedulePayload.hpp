// A note run as the tablet schedules it: the JSON object in the text argument of
// "/quillweave/midi/run/schedule". Decoding checks only that every key is present with the right JSON
// kind and within its field's type (a velocity of 200 or a note of 255 decodes); the musical limits are
// applied by OrvikRunTimelineCompiler::compile. A plain value: two are equal when all fields are equal,
// runID compared as Unicode text.
#pragma once

#include "OrvikRunPayloadReader.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct OrvikRunSchedulePayload {
    using DecodingError = OrvikRunPayloadReader::DecodingError;

    static constexpr std::string_view address = "/quillweave/midi/run/schedule";

    int64_t version = 0;
    // Names the run for cancel and in the bridge's events.
    std::string runID;
    // From scheduling to the run's time zero; no event offset includes it.
    uint64_t startDelayNanoseconds = 0;
    // From one note's onset to the next.
    uint64_t intervalNanoseconds = 0;
    // How long each note sounds when not legato.
    uint64_t gateNanoseconds = 0;
    // How long a legato note keeps sounding after the next note's onset.
    uint64_t overlapNanoseconds = 0;
    bool legato = false;
    int64_t channelOneBased = 0;
    uint8_t velocity = 0;
    // Note numbers in playing order; repeats allowed.
    std::vector<uint8_t> notes;

    // Parses the UTF-8 JSON text and decodes it; keys that are not fields are ignored. Integer fields
    // take integer tokens only (60.0 is refused). Throws DecodingError.
    static OrvikRunSchedulePayload decode(std::string_view json);
    // The same checks on a value that has already been parsed. Throws DecodingError.
    static OrvikRunSchedulePayload fromJson(const nlohmann::json& value);

    nlohmann::json toJson() const;

    friend bool operator==(const OrvikRunSchedulePayload& a, const OrvikRunSchedulePayload& b);
};
