// Event lines as the host writes them, kept whole for tests.
#pragma once

#include "EventLog.hpp"

#include <string>
#include <string_view>
#include <vector>

// A line sink that keeps each line.
inline EventLog::LineSink keepLines(std::vector<std::string>& lines) {
    return [&lines](std::string_view line) { lines.emplace_back(line); };
}
