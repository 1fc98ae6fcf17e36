// The front end's command channel. A reader thread turns each line of standard input into a queued
// command (a JSON object) or, for the line "stop", a stop request; the main loop asks `requested()` before
// each turn and calls `takeCommands()` once per turn. The flag and the queue are all that the two threads
// share, under one lock. Hold the channel in a std::shared_ptr: the reader thread keeps a copy of its own,
// so neither side can free the channel while the other still uses it.
//
// Line rules: a line feed ends a line, and one carriage return just before it is not part of the line.
// A carriage return anywhere else is an ordinary byte of the line (it counts towards the length limit; JSON
// takes it as white space outside strings). A last line without a line feed at the end of input is a line.
// The line "stop", with any white space or line-break characters (tab, space, LF, VT, FF, CR, NEL and the
// Unicode space and line separators) before or after it, requests the stop; this holds for a line of any
// length. Any other line is queued when it has at most 65,536 bytes, parses as a JSON object and nests at
// most 512 levels; everything else is dropped silently.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ConnectionStop {
public:
    // The byte source: reads what is available into `buffer`, blocking until at least one byte. Returns
    // the byte count, 0 at the end of input, a negative value on a read error (as
    // StandardStreams::readInput).
    using Reader = std::function<long(char* buffer, size_t capacity)>;

    // Bounds memory while the main loop is stalled; when full, the newest command is dropped.
    static constexpr size_t maximumCommands = 64;
    // Longest queued line, in bytes without its line end. Bytes past it are not kept but discarded up to
    // the next line end, so a runaway front end cannot exhaust memory.
    static constexpr size_t maximumLineBytes = 65536;
    // Deepest nesting of arrays and objects in a queued command. Copying, comparing and writing a JSON
    // value recurse once per level, and a line within the length limit can nest about 32,000 levels, enough
    // to overflow the stack of whoever handles the command; real commands nest a few levels.
    static constexpr size_t maximumNesting = 512;

    // Reads standard input as raw bytes through StandardStreams::readInput (binary on Windows, so CR LF
    // stays as sent and 0x1A does not end the input).
    ConnectionStop();
    explicit ConnectionStop(Reader reader);

    // Starts the detached thread that runs readCommands(); the thread holds its own copy of `channel` and
    // is never joined. `whenEnded`, when given, runs on that thread once readCommands() has returned: the
    // host needs none; tests and diagnostics wait on it. Throws std::system_error when no thread can start.
    static void startReader(std::shared_ptr<ConnectionStop> channel, std::function<void()> whenEnded = {});

    // The reader loop. Returns after the stop line (having requested the stop; nothing after it is read),
    // at the end of input or on a read error (a count above the capacity is one too); those two leave the
    // flag as it was. A failure of the reader (an exception from it, out of memory) propagates.
    void readCommands();

    // Sets the stop flag; it is never cleared.
    void request();
    bool requested() const;

    // All queued commands in arrival order, leaving the queue empty, in one step under the lock so that
    // each command is delivered exactly once.
    std::vector<nlohmann::json> takeCommands();

private:
    // One whole line: requests the stop and returns true for the stop line, else queues the line when it is
    // a command. `kept` is the line without its line end unless `tooLong` says its bytes were not kept.
    bool handleLine(const std::string& kept, bool tooLong, bool stopLine);

    Reader reader_;
    // Guards value_ and commands_ only; held for a few operations, never while reading or parsing.
    mutable std::mutex lock_;
    bool value_ = false;
    std::vector<nlohmann::json> commands_;
};
