#include "EventLog.hpp"

#include "Json/JsonWriter.hpp"
#include "StandardStreams.hpp"

#include <chrono>

namespace EventLog {

std::optional<std::string> line(const std::string& event, const nlohmann::json& details, double unixTime) {
    nlohmann::json object = details.is_object() ? details : nlohmann::json::object();
    object["event"] = event;
    object["time"] = unixTime;
    try {
        std::string text = JsonWriter::compact(object);
        text.push_back('\n');
        return text;
    } catch (const JsonWriter::Error&) {
        return std::nullopt;
    }
}

double unixTimeNow() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

namespace {
Sink sink;
} // namespace

void setSink(Sink replacement) { sink = std::move(replacement); }

void resetSink() { sink = nullptr; }

} // namespace EventLog

void log(const std::string& event, const nlohmann::json& details) {
    if (EventLog::sink) {
        EventLog::sink(event, details);
        return;
    }
    if (auto text = EventLog::line(event, details, EventLog::unixTimeNow())) StandardStreams::writeOutput(*text);
}
