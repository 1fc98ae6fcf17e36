/*
 * Reads and writes the standard streams directly on their descriptors, unbuffered, retrying calls
 * that a signal interrupts.
 */
#include "StandardStreams.hpp"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

bool writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        // A write may be partial: if 4 of 10 bytes went out, the next round sends 6.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

} // namespace

namespace StandardStreams {

// By default, writing to a pipe without a reader kills the process; ignored, write fails with
// EPIPE and writeAll returns false.
void configure() { signal(SIGPIPE, SIG_IGN); }

// A terminal here takes the bytes as they are.
bool showUtf8OnConsole() { return false; }
void restoreConsoleCodePage() {}

bool writeOutput(std::string_view bytes) { return writeAll(STDOUT_FILENO, bytes); }

bool writeError(std::string_view bytes) { return writeAll(STDERR_FILENO, bytes); }

long readInput(char* buffer, size_t capacity) {
    for (;;) {
        ssize_t got = read(STDIN_FILENO, buffer, capacity);
        if (got < 0 && errno == EINTR) continue;
        // With nonzero capacity, 0 means end of input; -1 is an error.
        return static_cast<long>(got);
    }
}

} // namespace StandardStreams
