// Code points written as "0041 0301", the way the Unicode data files write them, for test messages.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

inline std::string hex(std::u32string_view text) {
    std::string out;
    char buffer[16];
    for (const char32_t c : text) {
        std::snprintf(buffer, sizeof buffer, "%s%04X", out.empty() ? "" : " ", unsigned(c));
        out += buffer;
    }
    return out;
}
