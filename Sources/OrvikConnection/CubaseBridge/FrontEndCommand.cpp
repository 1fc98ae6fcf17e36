/*
 * Every typed getter looks its key up through find() and then checks the JSON type itself, so a
 * caller cannot tell a missing key from a mistyped one. Scalars and lists come back as copies,
 * while objects() hands out a pointer into the viewed object.
 */
#include "FrontEndCommand.hpp"

#include "Json/JsonReader.hpp"

const nlohmann::json* FrontEndCommand::find(const char* key) const {
    if (!object_.is_object()) return nullptr;
    auto found = object_.find(key);
    return found == object_.end() ? nullptr : &*found;
}

// The type check must precede get(), which throws on a number or null instead of reporting the key
// as absent.
std::optional<std::string> FrontEndCommand::text(const char* key) const {
    const nlohmann::json* value = find(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Only true and false count: 0, 1 or "true" give nullopt.
std::optional<bool> FrontEndCommand::flag(const char* key) const {
    const nlohmann::json* value = find(key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<int64_t> FrontEndCommand::integer(const nlohmann::json& value) {
    return JsonReader::integer(value);
}

std::optional<int64_t> FrontEndCommand::integer(const char* key) const {
    const nlohmann::json* value = find(key);
    return value ? integer(*value) : std::nullopt;
}

// All or nothing: [1, 2] gives both numbers, [1, "x"] gives nullopt, and [] gives an empty list,
// which stays distinct from an absent one.
std::optional<std::vector<int64_t>> FrontEndCommand::integers(const char* key) const {
    const nlohmann::json* value = find(key);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<int64_t> numbers;
    numbers.reserve(value->size());
    for (const nlohmann::json& entry : *value) {
        std::optional<int64_t> number = integer(entry);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    return numbers;
}

std::optional<std::vector<std::string>> FrontEndCommand::texts(const char* key) const {
    const nlohmann::json* value = find(key);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(value->size());
    for (const nlohmann::json& entry : *value) {
        if (!entry.is_string()) return std::nullopt;
        strings.push_back(entry.get<std::string>());
    }
    return strings;
}

// An empty array passes the loop and returns a non-null pointer, so null means absent or
// malformed.
const nlohmann::json* FrontEndCommand::objects(const char* key) const {
    const nlohmann::json* value = find(key);
    if (!value || !value->is_array()) return nullptr;
    for (const nlohmann::json& entry : *value)
        if (!entry.is_object()) return nullptr;
    return value;
}
