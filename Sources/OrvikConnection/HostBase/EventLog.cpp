#include "EventLog.hpp"

#include "EventLogWriter.hpp"
#include "Json/JsonWriter.hpp"

#include <algorithm>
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
            // Straight to the closing quote, the first one after an even run of backslashes: a large state
            // is mostly the texts of its rows.
            size_t quote = i;
            for (;; ++quote) {
                quote = text.find('"', quote);
                if (quote == std::string_view::npos) return text.size();
                size_t slashes = 0;
                while (quote - slashes > i && text[quote - slashes - 1] == '\\')
                    ++slashes;
                if (slashes % 2 == 0) break;
            }
            i = quote;
            inString = false;
            if (depth == 0) return i + 1;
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

namespace {

// One member of a compact object's text: its key, quotes included, from `start` to `keyEnd`; its value from
// keyEnd + 1 to `end`, where a comma or the closing brace follows.
struct Member {
    size_t start;
    size_t keyEnd;
    size_t end;
};

std::vector<Member> membersOf(std::string_view objectText, const std::vector<size_t>* memberStarts) {
    std::vector<Member> members;
    // Members of the compact form: "key":value, separated by commas, keys in ascending byte order.
    size_t at = objectText.empty() ? 0 : 1;
    size_t index = 0;
    while (at < objectText.size() && objectText[at] == '"') {
        size_t keyEnd = valueEnd(objectText, at);
        // A value ends where the next member starts, or at the closing brace: a large value (a full
        // project's rows) is then not scanned. Offsets that do not fall there are not trusted.
        size_t end = objectText.size() - 1;
        if (memberStarts && ++index < memberStarts->size()) end = (*memberStarts)[index] - 1;
        if (!memberStarts || end <= keyEnd || end >= objectText.size() ||
            (objectText[end] != ',' && objectText[end] != '}'))
            end = valueEnd(objectText, keyEnd + 1);
        members.push_back({at, keyEnd, end});
        at = end + 1;
    }
    return members;
}

// The key as written orders against "event" and "time" as its text does: an escape's backslash and the
// characters escaped all sort below their lower-case letters.
std::string_view keyOf(std::string_view objectText, const Member& member) {
    return objectText.substr(member.start + 1, member.keyEnd - member.start - 2);
}

// The values of the two members every line has, or nothing when the event's name is not UTF-8.
std::optional<std::pair<std::string, std::string>> eventAndTime(const std::string& event, double unixTime) {
    try {
        return std::pair(JsonWriter::compact(event), JsonWriter::compact(unixTime));
    } catch (const JsonWriter::Error&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> lineFromText(const std::string& event, std::string_view objectText,
                                        double unixTime, const std::vector<size_t>* memberStarts) {
    std::optional<std::pair<std::string, std::string>> values = eventAndTime(event, unixTime);
    if (!values) return std::nullopt;
    const auto& [eventValue, timeValue] = *values;
    std::string text = "{";
    auto member = [&text](std::string_view key, std::string_view value) {
        if (text.size() > 1) text.push_back(',');
        text.append(key);
        text.push_back(':');
        text.append(value);
    };
    text.reserve(objectText.size() + eventValue.size() + timeValue.size() + 20);
    bool eventWritten = false;
    bool timeWritten = false;
    for (const Member& item : membersOf(objectText, memberStarts)) {
        std::string_view key = keyOf(objectText, item);
        if (!eventWritten && key >= "event") {
            member("\"event\"", eventValue);
            eventWritten = true;
        }
        if (!timeWritten && key >= "time") {
            member("\"time\"", timeValue);
            timeWritten = true;
        }
        if (key != "event" && key != "time")
            member(objectText.substr(item.start, item.keyEnd - item.start),
                   objectText.substr(item.keyEnd + 1, item.end - item.keyEnd - 1));
    }
    if (!eventWritten) member("\"event\"", eventValue);
    if (!timeWritten) member("\"time\"", timeValue);
    text += "}\n";
    return text;
}

std::optional<std::string> lineInPlace(const std::string& event, std::string objectText, double unixTime,
                                       const std::vector<size_t>* memberStarts) {
    std::vector<Member> members = membersOf(objectText, memberStarts);
    // In place only when the line is the text as it stands with the two members put in: its members
    // follow one another from its opening brace to its closing one, a comma between each two, and none
    // of them is replaced.
    bool whole = objectText.size() >= 2 && objectText.front() == '{' && objectText.back() == '}' &&
                 (members.empty() ? objectText.size() == 2 : members.back().end == objectText.size() - 1);
    for (size_t i = 0; whole && i < members.size(); ++i) {
        std::string_view key = keyOf(objectText, members[i]);
        whole = objectText[members[i].end] == (i + 1 < members.size() ? ',' : '}') && key != "event" &&
                key != "time";
    }
    if (!whole) return lineFromText(event, objectText, unixTime, memberStarts);

    std::optional<std::pair<std::string, std::string>> values = eventAndTime(event, unixTime);
    if (!values) return std::nullopt;
    auto placeOf = [&](std::string_view name) {
        auto after = std::find_if(members.begin(), members.end(),
                                  [&](const Member& member) { return keyOf(objectText, member) >= name; });
        return after == members.end() ? objectText.size() - 1 : after->start;
    };
    const size_t eventAt = placeOf("event");
    const size_t timeAt = placeOf("time");
    std::string eventMember = "\"event\":" + values->first;
    std::string timeMember = "\"time\":" + values->second;
    // Before a member each is followed by a comma, before the closing brace preceded by one unless the
    // object is empty; the later one goes in first, so that the earlier place stays where it is.
    auto put = [&](size_t at, std::string text) {
        if (at < objectText.size() - 1)
            text.push_back(',');
        else if (objectText.size() > 2)
            text.insert(text.begin(), ',');
        objectText.insert(at, text);
    };
    if (eventAt == timeAt) {
        put(eventAt, eventMember + "," + timeMember);
    } else {
        put(timeAt, std::move(timeMember));
        put(eventAt, std::move(eventMember));
    }
    objectText.push_back('\n');
    return objectText;
}

double unixTimeNow() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

namespace {

Sink sink;
LineSink lineSink;

void write(std::string line) {
    if (lineSink)
        lineSink(line);
    else
        EventLogWriter::instance().write(std::move(line));
}

} // namespace

void flushOutput() { EventLogWriter::instance().flush(); }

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
    if (auto text = EventLog::line(event, details, EventLog::unixTimeNow())) EventLog::write(std::move(*text));
}

void logText(const std::string& event, const std::string& objectText,
             const std::vector<size_t>* memberStarts) {
    if (EventLog::sink) {
        EventLog::sink(event, nlohmann::json::parse(objectText));
        return;
    }
    if (auto text = EventLog::lineFromText(event, objectText, EventLog::unixTimeNow(), memberStarts))
        EventLog::write(std::move(*text));
}

void logText(const std::string& event, std::string&& objectText, const std::vector<size_t>* memberStarts) {
    if (EventLog::sink) {
        EventLog::sink(event, nlohmann::json::parse(objectText));
        return;
    }
    // In place: copied into a line of its own, Auto Assign of 1,024 tracks takes twice as long, over 50 ms.
    if (auto text = EventLog::lineInPlace(event, std::move(objectText), EventLog::unixTimeNow(), memberStarts))
        EventLog::write(std::move(*text));
}
