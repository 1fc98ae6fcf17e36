#include "EventLog.hpp"

#include "Json/JsonWriter.hpp"
#include "StandardStreams.hpp"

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

std::optional<std::string> lineFromText(const std::string& event, std::string_view objectText,
                                        double unixTime, const std::vector<size_t>* memberStarts) {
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
    size_t index = 0;
    while (at < objectText.size() && objectText[at] == '"') {
        size_t keyEnd = valueEnd(objectText, at);
        std::string_view rawKey = objectText.substr(at, keyEnd - at);
        // The key as written orders against "event" and "time" as its text does: an escape's backslash
        // and the characters escaped all sort below their lower-case letters.
        std::string_view key = rawKey.substr(1, rawKey.size() - 2);
        // A value ends where the next member starts, or at the closing brace: a large value (a full
        // project's rows) is then not scanned. Offsets that do not fall there are not trusted.
        size_t end = objectText.size() - 1;
        if (memberStarts && ++index < memberStarts->size()) end = (*memberStarts)[index] - 1;
        if (!memberStarts || end <= keyEnd || end >= objectText.size() ||
            (objectText[end] != ',' && objectText[end] != '}'))
            end = valueEnd(objectText, keyEnd + 1);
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

// Standard output is written by a thread of its own: a front end that reads a full project's mapping state
// slowly would otherwise hold the main loop in write() for as long as the pipe stays full, and every live
// note waits behind it. Lines go out whole and in the order they were logged. When more than
// `queuedLimit` bytes wait, the logger waits for room, as a plain blocking write would. At exit the
// queue is written out and later lines are written directly.
class OutputWriter {
public:
    void write(std::string line) {
        std::unique_lock lock(mutex_);
        if (closed_) {
            lock.unlock();
            StandardStreams::writeOutput(line);
            return;
        }
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
            std::atexit([] { instance().close(); });
        }
        roomChanged_.wait(lock, [&] { return queuedBytes_ == 0 || queuedBytes_ + line.size() <= queuedLimit; });
        queuedBytes_ += line.size();
        queue_.push_back(std::move(line));
        lineQueued_.notify_one();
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
    static constexpr size_t queuedLimit = size_t(64) << 20;

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            lineQueued_.wait(lock, [&] { return !queue_.empty() || closing_; });
            if (queue_.empty()) return;
            std::string line = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            StandardStreams::writeOutput(line);
            lock.lock();
            queuedBytes_ -= line.size();
            roomChanged_.notify_all();
        }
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
    std::deque<std::string> queue_;
    size_t queuedBytes_ = 0;
    bool closing_ = false;
    bool closed_ = false;
    std::thread thread_;
};

void write(std::string line) {
    if (lineSink)
        lineSink(line);
    else
        OutputWriter::instance().write(std::move(line));
}

} // namespace

void flushOutput() { OutputWriter::instance().flush(); }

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
