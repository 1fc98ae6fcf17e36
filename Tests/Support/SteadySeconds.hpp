// The steady clock in seconds, for the deadlines that the saves' waits are given in tests.
#pragma once

#include <chrono>

inline double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The moment `seconds` from now on steadySeconds.
inline double secondsFromNow(double seconds) { return steadySeconds() + seconds; }
