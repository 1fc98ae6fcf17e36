// Writes JSON values in the one fixed form that every build produces byte for byte: object keys in
// ascending byte order at every depth, no insignificant white space, whole numbers without a fraction,
// other doubles in their shortest round-trip form. Values are nlohmann::json; the library's own dump
// is not used because it writes NaN as null and differs in number forms.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

class JsonWriter {
public:
    // A value that JSON cannot carry: a non-finite number, text that is not valid UTF-8, or a binary
    // or discarded value. Nothing is written when it is thrown.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Compact form on one line.
    static std::string compact(const nlohmann::json& value);

    // Appends the compact form to out; on Error, out is left as it was.
    static void appendCompact(std::string& out, const nlohmann::json& value);

    // The form used for a double, shared with callers that format numbers themselves.
    static std::string number(double value);
};
