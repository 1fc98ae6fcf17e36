#include "ConnectionStop.hpp"

#include "Json/JsonReader.hpp"

#include "StandardStreams.hpp"

#include <string>
#include <string_view>
#include <thread>

namespace {

// Bytes asked of the reader at a time; one chunk may hold many lines or part of one.
constexpr size_t readChunkBytes = 65536;

// Tells, byte by byte, whether a line trimmed of white space and line breaks at both ends is "stop", so a
// line whose bytes are no longer kept can still be judged. The trimmed set is tab, LF, VT, FF, CR, NEL,
// the space separators (U+0020, U+00A0, U+1680, U+2000 to U+200A, U+202F, U+205F, U+3000) and U+2028,
// U+2029. Bytes that are not valid UTF-8 are not white space.
class StopLineMatcher {
public:
    void add(std::string_view bytes) {
        for (size_t i = 0; i < bytes.size() && state_ != other; ++i)
            addByte(static_cast<unsigned char>(bytes[i]));
    }

    bool matches() const {
        return pendingNeeded_ == 0 && ((state_ == word && matched_ == 4) || state_ == trailing);
    }

private:
    enum State { leading, word, trailing, other };

    static bool isSpace(char32_t c) {
        return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
               c == 0x3000;
    }

    void addByte(unsigned char byte) {
        if (pendingNeeded_ > 0) {
            if ((byte & 0xC0) != 0x80) {
                state_ = other;
                return;
            }
            pending_ = (pending_ << 6) | (byte & 0x3F);
            if (--pendingNeeded_ == 0) addCharacter(pending_);
            return;
        }
        if (byte < 0x80) {
            addCharacter(byte);
        } else if (byte >= 0xC2 && byte <= 0xDF) {
            pending_ = byte & 0x1F;
            pendingNeeded_ = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            pending_ = byte & 0x0F;
            pendingNeeded_ = 2;
        } else {
            // Four-byte characters are never white space; other bytes are not UTF-8 lead bytes.
            state_ = other;
        }
    }

    void addCharacter(char32_t c) {
        static constexpr char stopWord[] = "stop";
        bool space = isSpace(c);
        switch (state_) {
        case leading:
            if (c == 's') {
                state_ = word;
                matched_ = 1;
            } else if (!space) {
                state_ = other;
            }
            break;
        case word:
            if (matched_ < 4 && c == static_cast<char32_t>(stopWord[matched_]))
                ++matched_;
            else
                state_ = matched_ == 4 && space ? trailing : other;
            break;
        case trailing:
            if (!space) state_ = other;
            break;
        case other:
            break;
        }
    }

    State state_ = leading;
    int matched_ = 0;
    char32_t pending_ = 0;
    int pendingNeeded_ = 0;
};

// The line being read: its bytes while it is short enough to be queued, and what is known of the rest.
struct LineInProgress {
    void add(std::string_view bytes) {
        if (bytes.empty()) return;
        started = true;
        stop.add(bytes);
        lastByte = bytes.back();
        if (tooLong) return;
        // One byte of room for a carriage return that turns out to precede the line feed.
        if (kept.size() + bytes.size() > ConnectionStop::maximumLineBytes + 1) {
            tooLong = true;
            kept.clear();
        } else {
            kept.append(bytes);
        }
    }

    void clear() {
        kept.clear(); // keeps its capacity for the next line
        started = false;
        tooLong = false;
        lastByte = 0;
        stop = StopLineMatcher();
    }

    std::string kept;
    bool started = false;
    bool tooLong = false;
    char lastByte = 0;
    StopLineMatcher stop;
};

} // namespace

ConnectionStop::ConnectionStop() : ConnectionStop(StandardStreams::readInput) {}

ConnectionStop::ConnectionStop(Reader reader) : reader_(std::move(reader)) {}

void ConnectionStop::startReader(std::shared_ptr<ConnectionStop> channel, std::function<void()> whenEnded) {
    std::thread([channel = std::move(channel), whenEnded = std::move(whenEnded)] {
        // An exception leaving a thread would end the whole process; a failed reader ends only reading,
        // as a read error does.
        try {
            channel->readCommands();
        } catch (...) {
        }
        if (whenEnded) whenEnded();
    }).detach();
}

void ConnectionStop::readCommands() {
    std::string buffer(readChunkBytes, '\0');
    LineInProgress line;
    for (;;) {
        long got = reader_(buffer.data(), buffer.size());
        if (got < 0 || static_cast<unsigned long>(got) > buffer.size()) return; // the partial line is lost
        if (got == 0) {
            if (line.started) handleLine(line.kept, line.tooLong, line.stop.matches());
            return;
        }
        std::string_view rest(buffer.data(), static_cast<size_t>(got));
        while (!rest.empty()) {
            size_t feed = rest.find('\n');
            line.add(rest.substr(0, feed));
            if (feed == std::string_view::npos) break;
            rest.remove_prefix(feed + 1);
            if (line.lastByte == '\r' && !line.tooLong) line.kept.pop_back();
            if (handleLine(line.kept, line.tooLong, line.stop.matches())) return;
            line.clear();
        }
    }
}

bool ConnectionStop::handleLine(const std::string& kept, bool tooLong, bool stopLine) {
    if (stopLine) {
        request();
        return true;
    }
    if (tooLong || kept.size() > maximumLineBytes || !JsonReader::nestsAtMost(kept, maximumNesting))
        return false;
    std::optional<nlohmann::json> command = JsonReader::tryParse(kept);
    if (!command || !command->is_object()) return false;
    std::lock_guard<std::mutex> guard(lock_);
    if (commands_.size() < maximumCommands) commands_.push_back(std::move(*command));
    return false;
}

void ConnectionStop::request() {
    std::lock_guard<std::mutex> guard(lock_);
    value_ = true;
}

bool ConnectionStop::requested() const {
    std::lock_guard<std::mutex> guard(lock_);
    return value_;
}

std::vector<nlohmann::json> ConnectionStop::takeCommands() {
    std::vector<nlohmann::json> taken;
    std::lock_guard<std::mutex> guard(lock_);
    taken.swap(commands_);
    return taken;
}
