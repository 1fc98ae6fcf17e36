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

namespace {

// The end of the JSON value that starts at `at` in compact text: its closing bracket, brace or quote, or
// the last character of a number or literal, plus one.
size_t valueEnd(std::string_view text, size_t at) {
    int depth = 0;
    bool inString = false;
    for (size_t i = at; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            if (!inString && depth == 0) return i + 1;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '{' || c == '[') ++depth;
        else if (c == '}' || c == ']') {
            if (depth == 0) return i; // the end of the enclosing object: a scalar ended before it
            if (--depth == 0) return i + 1;
        } else if (c == ',' && depth == 0) return i;
    }
    return text.size();
}

} // namespace

std::optional<std::string> lineFromText(const std::string& event, std::string_view objectText, double unixTime) {
    std::string text = "{";
    auto member = [&text](std::string_view key, std::string_view value) {
        if (text.size() > 1) text.push_back(',');
        text.append(key);
        text.push_back(':');
        text.append(value);
    };
    std::string eventValue;
    std::string timeValue;
    try {
        eventValue = JsonWriter::compact(event);
        timeValue = JsonWriter::compact(unixTime);
    } catch (const JsonWriter::Error&) {
        return std::nullopt;
    }
    text.reserve(objectText.size() + eventValue.size() + timeValue.size() + 20);
    bool eventWritten = false;
    bool timeWritten = false;
    // Members of the compact form: "key":value, separated by commas, keys in ascending byte order.
    size_t at = objectText.empty() ? 0 : 1;
    while (at < objectText.size() && objectText[at] == '"') {
        size_t keyEnd = valueEnd(objectText, at);
        std::string_view rawKey = objectText.substr(at, keyEnd - at);
        // The key as written orders against "event" and "time" as its text does: an escape's backslash
        // and the characters escaped all sort below their lower-case letters.
        std::string_view key = rawKey.substr(1, rawKey.size() - 2);
        size_t end = valueEnd(objectText, keyEnd + 1);
        if (!eventWritten && key >= "event") {
            member("\"event\"", eventValue);
            eventWritten = true;
        }
        if (!timeWritten && key >= "time") {
            member("\"time\"", timeValue);
            timeWritten = true;
        }
        if (key != "event" && key != "time") member(rawKey, objectText.substr(keyEnd + 1, end - keyEnd - 1));
        at = end + 1;
    }
    if (!eventWritten) member("\"event\"", eventValue);
    if (!timeWritten) member("\"time\"", timeValue);
    text += "}\n";
    return text;
}

double unixTimeNow() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

namespace {

Sink sink;
LineSink lineSink;

void write(const std::string& line) {
    if (lineSink)
        lineSink(line);
    else
        StandardStreams::writeOutput(line);
}

} // namespace

void setSink(Sink replacement) { sink = std::move(replacement); }

void setLineSink(LineSink replacement) { lineSink = std::move(replacement); }

void resetSink() {
    sink = nullptr;
    lineSink = nullptr;
}

} // namespace EventLog

void log(const std::string& event, const nlohmann::json& details) {
    if (EventLog::sink) {
        EventLog::sink(event, details);
        return;
    }
    if (auto text = EventLog::line(event, details, EventLog::unixTimeNow())) EventLog::write(*text);
}

void logText(const std::string& event, const std::string& objectText) {
    if (EventLog::sink) {
        EventLog::sink(event, nlohmann::json::parse(objectText));
        return;
    }
    if (auto text = EventLog::lineFromText(event, objectText, EventLog::unixTimeNow())) EventLog::write(*text);
}
