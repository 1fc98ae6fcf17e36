// Facts about the machine and the process that the host reads once: environment variables (as UTF-8,
// read through the wide API on Windows so non-ASCII values survive) and the system's host name.
#pragma once

#include <optional>
#include <string>

namespace SystemInfo {

// The variable's value, also when it is set to the empty text; nothing when it is not set.
std::optional<std::string> environment(const std::string& name);

// The system's host name (the DNS host name on Windows); empty when it cannot be read.
std::string hostName();

} // namespace SystemInfo
