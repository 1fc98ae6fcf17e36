// The host's only report: one event per line of standard output, a compact JSON object with sorted
// keys plus "event" (the name) and "time" (Unix seconds with fraction). Only the main-loop thread logs,
// so lines never interleave.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace EventLog {

// The bytes of one event line, line feed included, or nothing when the details hold a value JSON
// cannot carry (a non-finite number, invalid UTF-8). "event" and "time" override detail keys.
std::optional<std::string> line(const std::string& event, const nlohmann::json& details, double unixTime);

// line() for details already written as text: one JSON object in JsonWriter's compact form, taken as it
// is, with "event" and "time" merged in at their sorted places (a detail member of either name dropped).
// Nothing when the event's name is not UTF-8. memberStarts, when given, are the offsets in objectText at
// which its members' keys begin (as JsonWriter::Object notes them): the values are then not scanned.
std::optional<std::string> lineFromText(const std::string& event, std::string_view objectText,
                                        double unixTime, const std::vector<size_t>* memberStarts = nullptr);

// lineFromText made of the text itself: where the text is JsonWriter's compact form as it stands (its
// members follow one another between its braces and none is named "event" or "time"), the two members
// are put into it in place, so that a large state is not copied once more; any other text gives
// lineFromText's line.
std::optional<std::string> lineInPlace(const std::string& event, std::string objectText, double unixTime,
                                       const std::vector<size_t>* memberStarts = nullptr);

// Seconds since 1970-01-01 00:00:00 UTC, with the fraction kept.
double unixTimeNow();

// Where log() sends each event. The programs keep the default (one line on standard output); tests put
// a recorder in its place. Set it before any other thread logs; only the main thread logs.
using Sink = std::function<void(const std::string& event, const nlohmann::json& details)>;
void setSink(Sink sink);
// Takes each finished line, line feed included, in place of standard output, while no Sink is set (for
// benchmarks of the whole writing path). Reset by resetSink.
using LineSink = std::function<void(std::string_view line)>;
void setLineSink(LineSink sink);
void resetSink();

// Returns once every line logged so far to standard output has been written there (or its write failed).
void flushOutput();

} // namespace EventLog

// Writes one event line to standard output unbuffered and whole (lines never interleave), through
// EventLogWriter, so that a slow reader never holds the caller (see EventLog::flushOutput). An event that
// cannot be written is dropped whole and silently; a failed write is not reported.
void log(const std::string& event, const nlohmann::json& details = nlohmann::json::object());
// log() for details already written as one compact JSON object (see EventLog::lineFromText).
void logText(const std::string& event, const std::string& objectText,
             const std::vector<size_t>* memberStarts = nullptr);
// The same for a text of the caller's that becomes the line (see EventLog::lineInPlace).
void logText(const std::string& event, std::string&& objectText,
             const std::vector<size_t>* memberStarts = nullptr);
