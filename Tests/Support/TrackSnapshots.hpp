// Track lists written inline in tests: rows numbered from 1 in the order given.
#pragma once

#include "IndexMap.hpp"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>

inline IndexMap<std::string> rows(std::initializer_list<std::string> names) {
    IndexMap<std::string> snapshot;
    int64_t row = 1;
    for (const std::string& name : names) snapshot[row++] = name;
    return snapshot;
}
