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

    // Pretty form for files people read: the compact form's keys, numbers and strings, with each array
    // element and object member on its own line, indented by two spaces per level, ": " between a key
    // and its value, "," at the end of every line but a container's last, empty containers as {} and [],
    // line feeds only (never CR LF) and no line break after the last character. Python's
    // json.dumps(value, indent=2, sort_keys=True, ensure_ascii=False) gives the same layout.
    static std::string pretty(const nlohmann::json& value);

    // The form used for a double, shared with callers that format numbers themselves.
    static std::string number(double value);
};
