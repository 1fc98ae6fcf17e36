// Hashes a text held as a string or looked up as a view, for maps keyed by text that are searched without
// making a string of the key (with std::equal_to<>).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
