#include "EventLogWriter.hpp"

#include "StandardStreams.hpp"

#include <cstdlib>

EventLogWriter& EventLogWriter::instance() {
    static EventLogWriter* writer = new EventLogWriter;
    return *writer;
}

void EventLogWriter::write(std::string line) {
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
    const size_t size = line.size();
    // A line larger than the limit still goes out once nothing else waits.
    roomChanged_.wait(lock, [&] { return queuedBytes_ == 0 || queuedBytes_ + size <= queuedLimit; });
    queuedBytes_ += size;
    queue_.push_back(std::move(line));
    lineQueued_.notify_one();
}

void EventLogWriter::flush() {
    std::unique_lock lock(mutex_);
    roomChanged_.wait(lock, [&] { return queuedBytes_ == 0; });
}

void EventLogWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        lineQueued_.wait(lock, [&] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;
        std::string line = std::move(queue_.front());
        queue_.pop_front();
        // Written without the lock, so that the logger can queue meanwhile; this thread is the only one
        // that writes standard output until close, so lines never interleave.
        lock.unlock();
        StandardStreams::writeOutput(line);
        lock.lock();
        queuedBytes_ -= line.size();
        roomChanged_.notify_all();
    }
}

void EventLogWriter::close() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    lineQueued_.notify_one();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    closed_ = true;
}
