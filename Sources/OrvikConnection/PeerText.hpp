// Text that came from the tablet (an OSC address, its device name) on its way into an event line. One
// datagram can carry 64 KiB of it, and the front end reads every line, so it is cut to a small bound at
// a UTF-8 code point boundary; a cut text is named in the event's "truncated" list.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace PeerText {

// Longest peer text in an event, in UTF-8 bytes; well above any device name or address the tablet uses.
inline constexpr size_t maximumBytes = 256;

// Sets details[key] to text, cut to at most maximumBytes without splitting a code point; when cut, key
// is appended to the array details["truncated"].
void put(nlohmann::json& details, const std::string& key, std::string_view text);

} // namespace PeerText
