#include "EventLog.hpp"

#include "Json/JsonWriter.hpp"
#include "StandardStreams.hpp"

#include <chrono>

namespace EventLog {

std::optional<std::string> line(const std::string& event, const nlohmann::json& details, double unixTime) {
    // The details can be large (a full project's mapping state), so they are written where they are, with
    // the two keys of every event merged in at their sorted places, instead of being copied to add them.
    static const nlohmann::json none = nlohmann::json::object();
    const nlohmann::json& members = details.is_object() ? details : none;
    const nlohmann::json eventValue = event;
    const nlohmann::json timeValue = unixTime;
    std::string text = "{";
    auto member = [&](const std::string& key, const nlohmann::json& value) {
        if (text.size() > 1) text.push_back(',');
        JsonWriter::appendCompact(text, nlohmann::json(key));
        text.push_back(':');
        JsonWriter::appendCompact(text, value);
    };
    try {
        bool eventWritten = false;
        bool timeWritten = false;
        for (auto item = members.begin(); item != members.end(); ++item) {
            const std::string& key = item.key();
            if (!eventWritten && key >= "event") {
                member("event", eventValue);
                eventWritten = true;
            }
            if (!timeWritten && key >= "time") {
                member("time", timeValue);
                timeWritten = true;
            }
            if (key != "event" && key != "time") member(key, item.value());
        }
        if (!eventWritten) member("event", eventValue);
        if (!timeWritten) member("time", timeValue);
    } catch (const JsonWriter::Error&) {
        return std::nullopt;
    }
    text += "}\n";
    return text;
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
