#include "FrontEndCommand.hpp"

#include <limits>

const nlohmann::json* FrontEndCommand::find(const char* key) const {
    if (!object_.is_object()) return nullptr;
    auto found = object_.find(key);
    return found == object_.end() ? nullptr : &*found;
}

std::optional<std::string> FrontEndCommand::text(const char* key) const {
    const nlohmann::json* value = find(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> FrontEndCommand::flag(const char* key) const {
    const nlohmann::json* value = find(key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<int64_t> FrontEndCommand::integer(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        // The reader keeps every non-negative whole number unsigned; beyond int64 it would wrap.
        uint64_t number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    return std::nullopt;
}

std::optional<int64_t> FrontEndCommand::integer(const char* key) const {
    const nlohmann::json* value = find(key);
    return value ? integer(*value) : std::nullopt;
}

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

const nlohmann::json* FrontEndCommand::objects(const char* key) const {
    const nlohmann::json* value = find(key);
    if (!value || !value->is_array()) return nullptr;
    for (const nlohmann::json& entry : *value)
        if (!entry.is_object()) return nullptr;
    return value;
}
