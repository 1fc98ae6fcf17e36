#include "ReferenceDate.hpp"

#include <chrono>

double ReferenceDate::now() {
    // C++20 fixes the system clock's epoch at the Unix epoch.
    auto sinceUnix = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
    return sinceUnix.count() - unixOffset;
}
