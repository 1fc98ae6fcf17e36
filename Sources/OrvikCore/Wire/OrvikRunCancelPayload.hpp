// The tablet's request to stop a note run: the JSON object in the text argument of
// "/quillweave/midi/run/cancel". Only runID has an effect (it selects the run to stop); channelOneBased
// and notes must still be present and well-typed for the payload to decode. A plain value: two are equal
// when all fields are equal, runID compared as Unicode text.
#pragma once

#include "OrvikRunPayloadReader.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct OrvikRunCancelPayload {
    using DecodingError = OrvikRunPayloadReader::DecodingError;

    static constexpr std::string_view address = "/quillweave/midi/run/cancel";

    std::string runID;
    int64_t channelOneBased = 0;
    std::vector<uint8_t> notes;

    // Parses the UTF-8 JSON text and decodes it; keys that are not fields are ignored. Integer fields
    // take integer tokens only (5.0 is refused). Throws DecodingError.
    static OrvikRunCancelPayload decode(std::string_view json);
    // The same checks on a value that has already been parsed. Throws DecodingError.
    static OrvikRunCancelPayload fromJson(const nlohmann::json& value);

    nlohmann::json toJson() const;

    friend bool operator==(const OrvikRunCancelPayload& a, const OrvikRunCancelPayload& b);
};
