/*
 * Reads environment variables and the host name; an unset variable gives nullopt, a failed host
 * name lookup an empty string.
 */
#include "SystemInfo.hpp"

#include <cstdlib>
#include <unistd.h>

namespace SystemInfo {

std::optional<std::string> environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string hostName() {
    char buffer[256] = {};
    // The byte held back stays zero, so the name is always terminated.
    if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
    return buffer;
}

} // namespace SystemInfo
