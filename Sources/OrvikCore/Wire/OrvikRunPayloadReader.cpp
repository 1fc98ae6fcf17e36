/*
 * Checks and extracts typed fields from a JSON object and words the errors. A caller with raw text
 * runs the static parse first, then builds a reader on the resulting value and asks for fields by
 * key. Each accessor goes through required for presence, then tests the kind and range, and hands
 * failures to fail, which throws.
 */
#include "OrvikRunPayloadReader.hpp"

#include "Json/JsonReader.hpp"

#include <limits>
#include <optional>

namespace {

using nlohmann::json;

// Integer tokens only. The reader keeps a non-negative token as an unsigned value and a negative one (or
// "-0") as a signed value; a value built in code may be signed and non-negative.
std::optional<uint64_t> unsignedValue(const json& value, uint64_t high) {
    uint64_t number;
    // The unsigned test must come first, because is_number_integer is also true for unsigned
    // values, and reading one of 2^63 or more as int64_t would turn it negative.
    if (value.is_number_unsigned())
        number = value.get<uint64_t>();
    else if (value.is_number_integer() && value.get<int64_t>() >= 0)
        number = static_cast<uint64_t>(value.get<int64_t>());
    else
        return std::nullopt;
    if (number > high) return std::nullopt;
    return number;
}

std::string quoted(const char* key) {
    return std::string("\"") + key + "\"";
}

} // namespace

nlohmann::json OrvikRunPayloadReader::parse(std::string_view text, std::string_view payloadName) {
    try {
        return JsonReader::parse(text);
    } catch (const JsonReader::Error& error) {
        // "The text is not valid JSON (...)." names the payload instead; only the position is given,
        // never the offending bytes, which need not be UTF-8.
        std::string detail = error.what();
        // Keeps the reader's sentence from " is not valid JSON" onwards and puts the payload name
        // before it. That phrase must stay in the reader's message, as substr throws
        // std::out_of_range when find returns npos.
        throw DecodingError("The " + std::string(payloadName) + detail.substr(detail.find(" is not valid JSON")));
    }
}

// Only the name is copied; the JSON value is held by reference.
OrvikRunPayloadReader::OrvikRunPayloadReader(const nlohmann::json& value, std::string_view payloadName)
    : value_(value), payloadName_(payloadName) {
    if (!value_.is_object())
        throw DecodingError("The " + payloadName_ + " is not valid: the top level must be a JSON object.");
}

std::string OrvikRunPayloadReader::text(const char* key) const {
    const json& value = required(key);
    if (!value.is_string()) fail(quoted(key), "must be a string");
    return value.get<std::string>();
}

bool OrvikRunPayloadReader::boolean(const char* key) const {
    const json& value = required(key);
    if (!value.is_boolean()) fail(quoted(key), "must be true or false");
    return value.get<bool>();
}

int64_t OrvikRunPayloadReader::signed64(const char* key) const {
    auto number = JsonReader::integer(required(key));
    if (!number) fail(quoted(key), "must be an integer from -9223372036854775808 to 9223372036854775807");
    // Since fail does not return, number holds a value here.
    return *number;
}

uint64_t OrvikRunPayloadReader::unsigned64(const char* key) const {
    auto number = unsignedValue(required(key), std::numeric_limits<uint64_t>::max());
    if (!number) fail(quoted(key), "must be an integer from 0 to 18446744073709551615");
    return *number;
}

uint8_t OrvikRunPayloadReader::unsigned8(const char* key) const {
    auto number = unsignedValue(required(key), 255);
    if (!number) fail(quoted(key), "must be an integer from 0 to 255");
    // The limit of 255 was applied before this narrowing, so no bits are lost: 255 passes and 256
    // has already been refused.
    return static_cast<uint8_t>(*number);
}

std::vector<uint8_t> OrvikRunPayloadReader::unsigned8Array(const char* key) const {
    const json& value = required(key);
    if (!value.is_array()) fail(quoted(key), "must be an array");
    std::vector<uint8_t> out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        auto number = unsignedValue(value[i], 255);
        // The index tells which element is wrong: for [60, 300] the error names "notes"[1]. One
        // bad element refuses the whole array.
        if (!number) fail(quoted(key) + "[" + std::to_string(i) + "]", "must be an integer from 0 to 255");
        out.push_back(static_cast<uint8_t>(*number));
    }
    return out;
}

// The reference points into the caller's JSON. A key whose value is null counts as present and is
// refused later by the accessor's kind check.
const nlohmann::json& OrvikRunPayloadReader::required(const char* key) const {
    auto found = value_.find(key);
    if (found == value_.end()) fail(quoted(key), "is missing");
    return *found;
}

void OrvikRunPayloadReader::fail(const std::string& where, const char* problem) const {
    throw DecodingError("The " + payloadName_ + " is not valid: " + where + " " + problem + ".");
}
