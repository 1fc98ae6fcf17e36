// Checked reading of the JSON values that bank links and profile documents are made of, shared by their
// decoders. Every function checks the JSON type and range before it trusts a value and throws
// MappingDecodingError naming the member's path; nlohmann's own conversions, which wrap or truncate
// numbers of the wrong kind, are never used unchecked.
#pragma once

#include "MappingDecodingError.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace MappingJsonReading {

inline std::string place(const std::string& parent, const std::string& key) {
    return parent.empty() ? key : parent + "." + key;
}

[[noreturn]] inline void fail(const std::string& where, const std::string& problem) {
    throw MappingDecodingError("Member " + where + " " + problem);
}

inline const nlohmann::json& object(const nlohmann::json& value, const std::string& where) {
    if (value.is_object()) return value;
    if (where.empty()) throw MappingDecodingError("The document is not a JSON object");
    fail(where, "must be an object");
}

// The value under a required key; missing and null are both refused.
inline const nlohmann::json& required(const nlohmann::json& parent, const std::string& where,
                                      const char* key) {
    auto found = parent.find(key);
    if (found == parent.end()) fail(place(where, key), "is missing");
    if (found->is_null()) fail(place(where, key), "is null");
    return *found;
}

// The value under an optional key, or null when it is missing or null.
inline const nlohmann::json* optional(const nlohmann::json& parent, const char* key) {
    auto found = parent.find(key);
    if (found == parent.end() || found->is_null()) return nullptr;
    return &*found;
}

inline std::string text(const nlohmann::json& value, const std::string& where) {
    if (!value.is_string()) fail(where, "must be a string");
    return value.get<std::string>();
}

inline std::optional<std::string> optionalText(const nlohmann::json& parent, const std::string& where,
                                               const char* key) {
    const nlohmann::json* value = optional(parent, key);
    if (value == nullptr) return std::nullopt;
    return text(*value, place(where, key));
}

// Integer tokens within the signed 64-bit range only: 3.0 and 3e0 are refused like 3.5, because JSON
// readers disagree on whether they are integers, and 2^63 would wrap.
inline int64_t integer(const nlohmann::json& value, const std::string& where) {
    if (value.is_number_unsigned()) {
        uint64_t unsignedValue = value.get<uint64_t>();
        if (unsignedValue > uint64_t(std::numeric_limits<int64_t>::max()))
            fail(where, "is outside the signed 64-bit range");
        return static_cast<int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    fail(where, "must be an integer");
}

// Any JSON number as a 64-bit float; large integers round to the nearest float.
inline double number(const nlohmann::json& value, const std::string& where) {
    double result = 0;
    if (value.is_number_unsigned()) {
        result = static_cast<double>(value.get<uint64_t>());
    } else if (value.is_number_integer()) {
        result = static_cast<double>(value.get<int64_t>());
    } else if (value.is_number_float()) {
        result = value.get<double>();
    } else {
        fail(where, "must be a number");
    }
    // The parser refuses overflowing numbers, but a value built in memory may hold anything.
    if (!std::isfinite(result)) fail(where, "must be a finite number");
    return result;
}

// A row table's member name: a decimal integer with an optional sign, within the signed 64-bit range.
inline std::optional<int64_t> row(const std::string& name) {
    size_t i = 0;
    bool negative = false;
    if (i < name.size() && (name[i] == '-' || name[i] == '+')) negative = name[i++] == '-';
    if (i == name.size()) return std::nullopt;
    // Accumulate negatively so that the most negative value fits.
    int64_t value = 0;
    for (; i < name.size(); ++i) {
        char c = name[i];
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace MappingJsonReading
