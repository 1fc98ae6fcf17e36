#include "EventLog.hpp"

#include "Json/JsonWriter.hpp"
#include "StandardStreams.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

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

namespace {

// lineInPlace, with the places of the text's borrowed bytes moved past the two members put in before
// them; a text that is not edited in place has them put in first.
std::optional<std::string> inPlace(const std::string& event, std::string objectText, double unixTime,
                                   const std::vector<size_t>* memberStarts,
                                   std::vector<JsonWriter::Borrowed>& borrowed) {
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
    if (!whole) {
        if (borrowed.empty()) return lineFromText(event, objectText, unixTime, memberStarts);
        std::vector<size_t> starts = memberStarts ? *memberStarts : std::vector<size_t>();
        std::string text = JsonWriter::withBorrowed(std::move(objectText), borrowed, &starts);
        borrowed.clear();
        return lineFromText(event, text, unixTime, memberStarts ? &starts : nullptr);
    }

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
        for (JsonWriter::Borrowed& part : borrowed)
            if (part.at >= at) part.at += text.size();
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

} // namespace

std::optional<std::string> lineInPlace(const std::string& event, std::string objectText, double unixTime,
                                       const std::vector<size_t>* memberStarts) {
    std::vector<JsonWriter::Borrowed> none;
    return inPlace(event, std::move(objectText), unixTime, memberStarts, none);
}

double unixTimeNow() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

namespace {

Sink sink;
LineSink lineSink;

// Standard output is written by a thread of its own: a front end that reads a full project's mapping state
// slowly would otherwise hold the main loop in write() for as long as the pipe stays full, and every live
// note waits behind it. Lines go out whole and in the order they were logged. When more than
// `queuedLimit` bytes wait, the logger waits for room, as a plain blocking write would. At exit the
// queue is written out and later lines are written directly.
class OutputWriter {
public:
    void write(std::string line, std::vector<JsonWriter::Borrowed> borrowed = {}) {
        enqueue(Line{std::move(line), nullptr, std::move(borrowed)});
    }
    // A line its caller keeps too; its room is not kept for spareText.
    void write(std::shared_ptr<const std::string> line) { enqueue(Line{{}, std::move(line), {}}); }

    // A large line's room, once written, for the next large text (spareText).
    void keep(std::string&& line) {
        if (line.capacity() < spareMinimum || line.capacity() > spareMaximum || spare_.size() >= spareCount)
            return;
        line.clear();
        spare_.push_back(std::move(line));
    }

    void keepLocked(std::string&& line) {
        std::lock_guard lock(mutex_);
        keep(std::move(line));
    }

    std::string spare() {
        std::lock_guard lock(mutex_);
        if (spare_.empty()) return {};
        std::string text = std::move(spare_.back());
        spare_.pop_back();
        return text;
    }

    void flush() {
        std::unique_lock lock(mutex_);
        roomChanged_.wait(lock, [&] { return queuedBytes_ == 0; });
    }

    // Never destroyed: lines logged from other objects' destructors at exit still find it.
    static OutputWriter& instance() {
        static OutputWriter* writer = new OutputWriter;
        return *writer;
    }

private:
    struct Line {
        std::string owned;
        std::shared_ptr<const std::string> shared;
        // Bytes that the owned text borrows, written out from where they are kept.
        std::vector<JsonWriter::Borrowed> borrowed;

        const std::string& text() const { return shared ? *shared : owned; }
        size_t size() const {
            size_t size = text().size();
            for (const JsonWriter::Borrowed& part : borrowed)
                size += part.end - part.begin;
            return size;
        }
    };

    void enqueue(Line line) {
        std::unique_lock lock(mutex_);
        if (closed_) {
            lock.unlock();
            writeLine(line);
            return;
        }
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
            std::atexit([] { instance().close(); });
        }
        const size_t size = line.size();
        roomChanged_.wait(lock, [&] { return queuedBytes_ == 0 || queuedBytes_ + size <= queuedLimit; });
        queuedBytes_ += size;
        queue_.push_back(std::move(line));
        lineQueued_.notify_one();
    }

    static constexpr size_t queuedLimit = size_t(64) << 20;
    // Lines smaller than this find room without new pages; a state, a capture and an Auto Assign result
    // are the large ones, and never more than two wait to be written.
    static constexpr size_t spareMinimum = size_t(64) << 10;
    static constexpr size_t spareCount = 2;
    static constexpr size_t spareMaximum = size_t(32) << 20; // what a large template's estimates take

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            lineQueued_.wait(lock, [&] { return !queue_.empty() || closing_; });
            if (queue_.empty()) return;
            Line line = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            writeLine(line);
            lock.lock();
            queuedBytes_ -= line.size();
            if (!line.shared) keep(std::move(line.owned));
            roomChanged_.notify_all();
        }
    }

    // The line's text and the bytes it borrows in their order, each written where it is; the writer is
    // the only one that writes standard output, so the line still goes out whole.
    static void writeLine(const Line& line) {
        JsonWriter::eachPart(line.text(), line.borrowed, StandardStreams::writeOutput);
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        lineQueued_.notify_one();
        if (thread_.joinable()) thread_.join();
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

    std::mutex mutex_;
    std::condition_variable lineQueued_;
    std::condition_variable roomChanged_;
    std::deque<Line> queue_;
    std::vector<std::string> spare_;
    size_t queuedBytes_ = 0;
    bool closing_ = false;
    bool closed_ = false;
    std::thread thread_;
};

void write(std::string line, std::vector<JsonWriter::Borrowed> borrowed = {}) {
    if (lineSink) {
        std::vector<std::string_view> parts;
        JsonWriter::eachPart(line, borrowed, [&parts](std::string_view part) {
            parts.push_back(part);
            return true;
        });
        lineSink(parts);
        OutputWriter::instance().keepLocked(std::move(line));
    } else {
        OutputWriter::instance().write(std::move(line), std::move(borrowed));
    }
}

void write(std::shared_ptr<const std::string> line) {
    if (lineSink)
        lineSink({std::string_view(*line)});
    else
        OutputWriter::instance().write(std::move(line));
}

} // namespace

void flushOutput() { OutputWriter::instance().flush(); }

std::string spareText() {
    return OutputWriter::instance().spare();
}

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

namespace {

// The line made of a text of the caller's, or nothing when a Sink takes the event instead or the text
// cannot be written.
std::optional<std::string> lineOfText(const std::string& event, std::string&& objectText,
                                      const std::vector<size_t>* memberStarts) {
    if (EventLog::sink) {
        EventLog::sink(event, nlohmann::json::parse(objectText));
        return std::nullopt;
    }
    return EventLog::lineInPlace(event, std::move(objectText), EventLog::unixTimeNow(), memberStarts);
}

} // namespace

void logText(const std::string& event, std::string&& objectText, const std::vector<size_t>* memberStarts) {
    if (auto text = lineOfText(event, std::move(objectText), memberStarts)) EventLog::write(std::move(*text));
}

void logText(const std::string& event, std::string&& objectText, const std::vector<size_t>* memberStarts,
             std::vector<JsonWriter::Borrowed> borrowed) {
    if (EventLog::sink) {
        EventLog::sink(event,
                       nlohmann::json::parse(JsonWriter::withBorrowed(std::move(objectText), borrowed)));
        return;
    }
    if (auto text =
            EventLog::inPlace(event, std::move(objectText), EventLog::unixTimeNow(), memberStarts, borrowed))
        EventLog::write(std::move(*text), std::move(borrowed));
}

std::shared_ptr<const std::string> logTextKept(const std::string& event, std::string&& objectText,
                                               const std::vector<size_t>* memberStarts) {
    std::optional<std::string> text = lineOfText(event, std::move(objectText), memberStarts);
    if (!text) return nullptr;
    auto line = std::make_shared<const std::string>(std::move(*text));
    EventLog::write(line);
    return line;
}
