// The host's only report: one event per line of standard output, a compact JSON object with sorted
// keys plus "event" (the name) and "time" (Unix seconds with fraction). Only the main-loop thread logs,
// so lines never interleave and no lock is taken.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace EventLog {

// The bytes of one event line, line feed included, or nothing when the details hold a value JSON
// cannot carry (a non-finite number, invalid UTF-8). "event" and "time" override detail keys.
std::optional<std::string> line(const std::string& event, const nlohmann::json& details, double unixTime);

// Seconds since 1970-01-01 00:00:00 UTC, with the fraction kept.
double unixTimeNow();

// Where log() sends each event. The programs keep the default (one line on standard output); tests put
// a recorder in its place. Set it before any other thread logs; only the main thread logs.
using Sink = std::function<void(const std::string& event, const nlohmann::json& details)>;
void setSink(Sink sink);
void resetSink();

} // namespace EventLog

// Writes one event line to standard output in one unbuffered write. An event that cannot be written
// is dropped whole and silently; a failed write is not reported.
void log(const std::string& event, const nlohmann::json& details = nlohmann::json::object());
