// Work done in parts, each in a turn of its own: how long the longest part of one whole run takes.
#pragma once

#include <algorithm>
#include <chrono>

// Calls `part` until it returns true (the work is done); returns the longest call, in seconds.
template <typename Part> double longestPartSeconds(Part part) {
    double longest = 0;
    for (bool done = false; !done;) {
        const auto started = std::chrono::steady_clock::now();
        done = part();
        longest = std::max(longest,
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    return longest;
}
