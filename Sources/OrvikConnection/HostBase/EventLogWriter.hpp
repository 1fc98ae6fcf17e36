// The one writer of standard output's event lines: a thread of its own takes them from a queue and writes
// each whole, in the order they were given, so that a front end that reads a full project's mapping state
// slowly never holds the main loop (and every live note behind it) in write() while the pipe stays full.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class EventLogWriter {
public:
    // Never destroyed: lines logged from other objects' destructors at exit still find it. The thread starts
    // with the first line; at exit the queue is written out and later lines are written directly.
    static EventLogWriter& instance();

    // Queues one whole line. When more than queuedLimit bytes wait, waits for room first, as a plain
    // blocking write would. A line whose write fails is dropped without a report.
    void write(std::string line);
    // Returns once every line given so far has been written (or its write failed).
    void flush();

private:
    EventLogWriter() = default;
    void run();
    void close();

    // A bound on what a reader that has stopped reading can make the host hold in memory.
    static constexpr size_t queuedLimit = size_t(64) << 20;

    std::mutex mutex_;
    std::condition_variable lineQueued_;
    std::condition_variable roomChanged_;
    std::deque<std::string> queue_;
    size_t queuedBytes_ = 0;
    bool closing_ = false;
    bool closed_ = false;
    std::thread thread_;
};
