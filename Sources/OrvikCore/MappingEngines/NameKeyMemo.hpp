// What a track name compares as, remembered: one decision reads the same names in several stages, and a
// project's names recur from one decision to the next. Per thread, and forgotten as a whole once it holds
// more names than a project could show.
#pragma once

#include "TextHash.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

template <typename Value>
class NameKeyMemo {
public:
    template <typename Make>
    Value get(std::string_view name, const Make& make) {
        const auto found = values_.find(name);
        if (found != values_.end()) return found->second;
        if (values_.size() >= capacity) values_.clear();
        return values_.emplace(std::string(name), make(name)).first->second;
    }

private:
    static constexpr size_t capacity = 16384;
    std::unordered_map<std::string, Value, TextHash, std::equal_to<>> values_;
};
