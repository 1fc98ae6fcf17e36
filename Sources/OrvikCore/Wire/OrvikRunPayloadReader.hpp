// Reads the fields of one note-run payload (the JSON object carried by "/quillweave/midi/run/schedule" or
// "/quillweave/midi/run/cancel") with every check made before a value is trusted: the key is present, the
// JSON kind is right and an integer fits its field's type. Integers must be integer tokens: 60.0 and 6e1
// are refused like 60.5, since the JSON reader keeps them as floating-point numbers. Each failure is one
// DecodingError whose sentence names the payload and the key.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class OrvikRunPayloadReader {
public:
    class DecodingError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Parses UTF-8 JSON text with the reader's default settings (no comments, nothing after the value).
    // `payloadName` names the payload in the error sentence, e.g. "note-run schedule payload".
    static nlohmann::json parse(std::string_view text, std::string_view payloadName);

    // `value` must be a JSON object and must outlive the reader.
    OrvikRunPayloadReader(const nlohmann::json& value, std::string_view payloadName);

    std::string text(const char* key) const;
    bool boolean(const char* key) const;
    int64_t signed64(const char* key) const;
    uint64_t unsigned64(const char* key) const;
    uint8_t unsigned8(const char* key) const;
    std::vector<uint8_t> unsigned8Array(const char* key) const;

private:
    const nlohmann::json& required(const char* key) const;
    [[noreturn]] void fail(const std::string& where, const char* problem) const;

    const nlohmann::json& value_;
    std::string payloadName_;
};
