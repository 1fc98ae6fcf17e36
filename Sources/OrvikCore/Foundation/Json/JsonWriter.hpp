// Writes JSON values in the one fixed form that every build produces byte for byte: object keys in
// ascending byte order at every depth, no insignificant white space, whole numbers without a fraction,
// other doubles in their shortest round-trip form. Values are nlohmann::json; the library's own dump
// is not used because it writes NaN as null and differs in number forms.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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
    // The compact form of a text, appended to out. Throws Error for text that is not valid UTF-8.
    static void appendString(std::string& out, std::string_view text);
    // Whether the text is printable ASCII without '"' or '\\', which a JSON string holds as it stands: most
    // texts are, and writers append them whole without the UTF-8 check.
    static bool needsNoEscape(std::string_view text) {
        // Every byte is looked at, without an early exit, so that the compiler checks many at once: a full
        // project's document and state hold some hundred thousand bytes of such texts.
        unsigned char escaped = 0;
        for (char c : text) {
            auto byte = static_cast<unsigned char>(c);
            // Below 0x20 or from 0x80 on, both outside 0x20-0x7F.
            escaped |= static_cast<unsigned char>(static_cast<unsigned char>(byte - 0x20) >= 0x60) |
                       static_cast<unsigned char>(byte == '"') | static_cast<unsigned char>(byte == '\\');
        }
        return escaped == 0;
    }

    // Writes one object straight into out, member by member, in the compact form, for large values that
    // would otherwise be built as a tree only to be written once. The caller gives the keys in ascending
    // byte order, as the compact form has them; close() (or the destructor) ends the object.
    class Object {
    public:
        explicit Object(std::string& out) : out_(out) { out_.push_back('{'); }
        // Also notes in memberStarts where each member's key begins in out (for EventLog::lineFromText).
        Object(std::string& out, std::vector<size_t>* memberStarts) : Object(out) {
            memberStarts_ = memberStarts;
        }
        ~Object() { close(); }
        Object(const Object&) = delete;
        Object& operator=(const Object&) = delete;

        // Writes the key and its colon and gives out, for the caller to append the value.
        std::string& key(std::string_view name);
        void text(std::string_view name, std::string_view value) { appendString(key(name), value); }
        void integer(std::string_view name, int64_t value);
        void integer(std::string_view name, uint64_t value);
        void boolean(std::string_view name, bool value) { key(name).append(value ? "true" : "false"); }
        void number(std::string_view name, double value) { key(name).append(JsonWriter::number(value)); }
        void close();

    private:
        std::string& out_;
        std::vector<size_t>* memberStarts_ = nullptr;
        bool first_ = true;
        bool closed_ = false;
    };
};
