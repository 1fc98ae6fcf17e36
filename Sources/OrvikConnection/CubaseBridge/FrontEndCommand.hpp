// One front-end command object as the host's JSON reader produced it, read key by key with one expected
// JSON type each: a key that is absent or holds another type counts as absent, so the caller applies its
// default. A view: it refers to the object it was made from, which must outlive it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class FrontEndCommand {
public:
    // Anything but a JSON object reads as an object without keys.
    explicit FrontEndCommand(const nlohmann::json& object) : object_(object) {}

    std::optional<std::string> text(const char* key) const;
    std::optional<bool> flag(const char* key) const;
    // A whole number that fits a signed 64-bit integer; 3.0 and 2^63 are not.
    std::optional<int64_t> integer(const char* key) const;
    // A list whose every entry is such an integer; one entry of another type makes the list absent.
    std::optional<std::vector<int64_t>> integers(const char* key) const;
    // A list whose every entry is a string.
    std::optional<std::vector<std::string>> texts(const char* key) const;
    // A list whose every entry is an object.
    const nlohmann::json* objects(const char* key) const;

    // The same rule for a value inside the command (an entry of a list).
    static std::optional<int64_t> integer(const nlohmann::json& value);

private:
    const nlohmann::json* find(const char* key) const;

    const nlohmann::json& object_;
};
