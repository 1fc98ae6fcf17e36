// Event lines as the host writes them, kept whole for tests.
#pragma once

#include "EventLog.hpp"

#include <string>
#include <string_view>
#include <vector>

// A line sink that keeps each line whole, its parts put together.
inline EventLog::LineSink keepLines(std::vector<std::string>& lines) {
    return [&lines](const std::vector<std::string_view>& parts) {
        std::string line;
        for (std::string_view part : parts)
            line.append(part);
        lines.push_back(line);
    };
}
