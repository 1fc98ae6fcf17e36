// POSIX stand-in for the MIDI family: loopback ports are Unix datagram sockets in the stand-in folder
// (ORVIK_STANDIN_DIR, else /tmp/orvik-standin-<uid>), so the host's end-to-end tests, a fake MIDI Remote
// script and a MIDI monitor in any language can sit at the other end of a port.
//
//   midi/ports/<key>     One regular file per port; its content is the port's name (UTF-8, nothing else).
//                        A port exists while its entry does. Keys are any file names; entries whose key
//                        starts with "." are ignored, so write one under a dot name and rename it. Sorted
//                        by key (byte order) the entries are the devices 0, 1, 2, ...; each is both the
//                        input and the output of that index, as a loopback port is. Two entries with one
//                        name are a port offered twice; an entry that cannot be read (a folder, say) is a
//                        device whose capabilities cannot be read.
//   midi/readers/<key>   The datagram socket of the port's reader: a session's feedback input binds it,
//                        as do the fake script on the commands port and a monitor on "Quill-Weave MIDI".
//                        A writer sends each message to it. With no socket there, or nobody bound to it,
//                        the message is dropped, as by a loopback without a listener. One reader per port.
//   midi/helper-mode     Read by the setup helper stand-in (Tests/Support/OrvikNativeMidiStandIn.cpp),
//   midi/helper.log      which makes the entries "feedback", "commands" and "performance" for the three
//                        ports and appends one JSON line per run to its log; the mode ("succeed",
//                        "fail <code>", "hang", "twice" or "none") makes it fail, hang, offer
//                        "Quill-Weave MIDI" twice or make nothing.
//   midi/failing/<key>   Makes the port fail as a driver can, which a socket never does, while the entry
//                        exists: its content "send" makes every send on the port fail with "Send command:
//                        Input/output error (5)" (or "Send performance: ..."), "close" makes closing a
//                        session that holds the port report "Driver did not release all MIDI resources;
//                        ...". The session is closed and freed all the same.
//
// Datagrams: a SysEx message goes out as fragments of at most 65,536 bytes, one datagram each, in order (as
// a driver fills its buffers); a channel message is one datagram of its two or three bytes. A reader gets
// each datagram as one buffer; on the feedback input a datagram of one to three bytes that starts with a
// status byte other than F0 and F7 is a short message and is dropped (a malformed channel message there
// reports "MIDI input reported invalid data"). A writer waits at most 2,000 ms for room at a reader that
// does not read, then fails. Socket paths hold at most 107 bytes, which a test folder easily exceeds:
// the layer reaches midi/readers through /proc/self/fd/<descriptor of the folder>/<key>; a script may do
// the same or change into the folder first.
//
// The setup helper is the program OrvikNativeMidi beside the running program, started with its folder as
// working folder, /dev/null as its standard streams, no other descriptor and the process's environment.
#include "../MIDIContract.hpp"
#include "../MIDIPorts.hpp"
#include "../Support.hpp"

#include "ow.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace limit = ow::midiLimit;
namespace text = ow::midiText;

constexpr uint64_t sendRoomWaitMs = 2000;
constexpr size_t modulePathCapacity = 32768;
constexpr size_t longestName = 4096; // far beyond a device name's 31 characters
constexpr uint32_t helperPollMs = 2;

fs::path standInFolder() {
    const char* configured = std::getenv("ORVIK_STANDIN_DIR");
    if (configured != nullptr && configured[0] != '\0') return configured;
    return "/tmp/orvik-standin-" + std::to_string(getuid());
}

fs::path portsFolder() {
    return standInFolder() / "midi" / "ports";
}
fs::path readersFolder() {
    return standInFolder() / "midi" / "readers";
}

// Whether midi/failing/<key> names this operation. Read on every call, so a test can make a port fail and
// recover while a session holds it.
bool failing(const std::string& key, const char* operation) {
    if (key.empty()) return false;
    int file = open((standInFolder() / "midi" / "failing" / key).c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    char content[16] = {};
    ssize_t got = read(file, content, sizeof content - 1);
    close(file);
    return got > 0 && std::string(content, size_t(got)) == operation;
}

// The Windows shape "<step>: <system text> (<code>)", with errno's text and number.
void failSystem(const char* step, int code) {
    char buffer[256] = {};
    const char* words = strerror_r(code, buffer, sizeof buffer);
    ow::fail(std::string(step) + ": " + words + " (" + std::to_string(code) + ")");
}

uint64_t ticksMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

void sleepMs(uint32_t ms) {
    timespec pause{time_t(ms / 1000), long(ms % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// The port entries and the setup helper.
class StandInPorts final : public ow::MIDIPorts::System {
public:
    uint32_t deviceCount(bool) override {
        keys_.clear();
        std::error_code error;
        for (fs::directory_iterator entry(portsFolder(), error), end; !error && entry != end;
             entry.increment(error)) {
            std::string key = entry->path().filename().string();
            if (!key.empty() && key[0] != '.') keys_.push_back(std::move(key));
        }
        std::sort(keys_.begin(), keys_.end());
        return static_cast<uint32_t>(std::min<size_t>(keys_.size(), UINT32_MAX));
    }

    bool readDeviceName(bool input, uint32_t id, std::string& name) override {
        const char* step = input ? text::inputCaps : text::outputCaps;
        if (id >= keys_.size()) {
            failSystem(step, ENODEV);
            return false;
        }
        int file = open((portsFolder() / keys_[id]).c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) {
            failSystem(step, errno);
            return false;
        }
        std::string content(longestName + 1, '\0');
        size_t filled = 0;
        int code = 0;
        while (filled < content.size()) {
            ssize_t got = read(file, content.data() + filled, content.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) code = errno;
            if (got <= 0) break;
            filled += size_t(got);
        }
        close(file);
        if (code == 0 && filled > longestName) code = EFBIG;
        if (code != 0) {
            failSystem(step, code);
            return false;
        }
        content.resize(filled);
        name = std::move(content);
        return true;
    }

    const std::string& key(uint32_t id) const { return keys_.at(id); }

    bool runSetupHelper() override {
        std::vector<char> path(modulePathCapacity);
        ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length <= 0 || size_t(length) >= path.size()) {
            ow::fail(ow::MIDIPorts::helperNotLocated);
            return false;
        }
        std::string program(path.data(), size_t(length));
        size_t separator = program.rfind('/');
        if (separator == std::string::npos) {
            ow::fail(ow::MIDIPorts::helperNotLocated);
            return false;
        }
        std::string folder = program.substr(0, separator + 1);
        std::string helper = folder + "OrvikNativeMidi";

        pid_t child = 0;
        if (!spawn(helper, folder, child)) {
            ow::fail(ow::MIDIPorts::helperUnavailable);
            return false;
        }
        int status = 0;
        Wait waited = waitFor(child, ow::MIDIPorts::helperWaitMs, status);
        if (waited == Wait::timedOut) {
            kill(child, SIGKILL);
            waitFor(child, ow::MIDIPorts::helperKillWaitMs, status);
        }
        if (waited != Wait::ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ow::fail(ow::MIDIPorts::helperFailed);
            return false;
        }
        return true;
    }

    uint64_t ticksMs() override { return ::ticksMs(); }
    void sleepMs(uint32_t ms) override { ::sleepMs(ms); }

private:
    // The helper gets the folder as working folder, /dev/null as standard streams (the host's standard
    // output carries its event lines, which nothing else may write into) and no other descriptor.
    static bool spawn(const std::string& helper, const std::string& folder, pid_t& child) {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        if (posix_spawn_file_actions_init(&actions) != 0) return false;
        if (posix_spawnattr_init(&attributes) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return false;
        }
        sigset_t none;
        sigemptyset(&none);
        bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                     posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
                     posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
                     posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
                     posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) == 0 &&
                     posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
                     posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK) == 0;
        std::string argument0 = helper;
        char* arguments[] = {argument0.data(), nullptr};
        bool started =
            ready && posix_spawn(&child, helper.c_str(), &actions, &attributes, arguments, environ) == 0;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        return started;
    }

    // lost: the child cannot be waited for (reaped elsewhere), so its number must not be signalled.
    enum class Wait { ended, timedOut, lost };

    static Wait waitFor(pid_t child, uint32_t waitMs, int& status) {
        const uint64_t deadline = ::ticksMs() + waitMs;
        for (;;) {
            pid_t done = waitpid(child, &status, WNOHANG);
            if (done == child) return Wait::ended;
            if (done < 0 && errno != EINTR) return Wait::lost;
            if (::ticksMs() >= deadline) return Wait::timedOut;
            ::sleepMs(helperPollMs);
        }
    }

    std::vector<std::string> keys_;
};

// A port's reader socket, reached through the readers folder's descriptor (see the top of the file).
struct Port {
    int socket = -1;
    int folder = -1; // the readers folder, opened as a path
    std::string key;
};

struct Session {
    Port feedback; // bound: this session is the reader
    Port commands;
    Port performance;
};

bool readerAddress(const Port& port, sockaddr_un& address, socklen_t& length) {
    std::string path = "/proc/self/fd/" + std::to_string(port.folder) + "/" + port.key;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

void closePort(Port& port, bool bound) {
    if (bound && port.socket >= 0) unlinkat(port.folder, port.key.c_str(), 0);
    if (port.socket >= 0) close(port.socket);
    if (port.folder >= 0) close(port.folder);
    port = Port{};
}

// Finds the port's one entry and opens a socket for it; errno is set when a system call failed.
bool preparePort(StandInPorts& lookup, ow::MIDIPorts& ports, bool input, const char* name, const char* step,
                 Port& port) {
    uint32_t id = 0;
    if (!ports.uniqueDevice(input, name, id)) return false;
    port.key = lookup.key(id);
    std::error_code error;
    fs::create_directories(readersFolder(), error);
    port.folder = open(readersFolder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (port.folder < 0 || (port.socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) < 0) {
        failSystem(step, errno);
        return false;
    }
    return true;
}

bool bindReader(Port& port) {
    sockaddr_un address;
    socklen_t length = 0;
    if (!readerAddress(port, address, length)) return false;
    if (bind(port.socket, reinterpret_cast<const sockaddr*>(&address), length) == 0) return true;
    if (errno != EADDRINUSE) return false;
    // A socket file nobody is bound to is left by a reader that died: take its place. A live one keeps it.
    int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    bool live = connect(probe, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    int probeError = errno;
    close(probe);
    if (live || probeError != ECONNREFUSED) {
        errno = EADDRINUSE;
        return false;
    }
    unlinkat(port.folder, port.key.c_str(), 0);
    return bind(port.socket, reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

bool openPort(StandInPorts& lookup, ow::MIDIPorts& ports, bool input, const char* name, const char* step,
              Port& port) {
    if (!preparePort(lookup, ports, input, name, step, port)) return false;
    if (input && !bindReader(port)) {
        int code = errno;
        // The socket is not bound, so closing must not remove the live reader's file.
        close(port.socket);
        port.socket = -1;
        failSystem(step, code);
        return false;
    }
    return true;
}

void closeSession(Session* session) {
    closePort(session->feedback, true);
    closePort(session->commands, false);
    closePort(session->performance, false);
    delete session;
}

// Lets the next send on the socket wait in the kernel until the reader takes a datagram, at most until
// the deadline: it goes out the moment there is room, not a polling round later.
bool waitForRoomUntil(int socket, uint64_t deadline) {
    uint64_t now = ticksMs();
    if (now >= deadline) return false;
    uint64_t waitMs = deadline - now;
    timeval wait{time_t(waitMs / 1000), suseconds_t(waitMs % 1000 * 1000)};
    return setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) == 0;
}

// Sends bytes as fragments of at most 65,536 bytes. Without a reader everything is dropped and the send
// succeeds; a reader that leaves no room within sendRoomWaitMs fails it.
bool sendFragments(const Port& port, const uint8_t* bytes, uint32_t length, const char* step) {
    sockaddr_un address;
    socklen_t addressLength = 0;
    if (!readerAddress(port, address, addressLength)) {
        failSystem(step, errno);
        return false;
    }
    const uint64_t deadline = ticksMs() + sendRoomWaitMs;
    constexpr int withoutWaiting = MSG_DONTWAIT | MSG_NOSIGNAL; // a reader with room takes it at once
    int flags = withoutWaiting;
    uint32_t offset = 0;
    do {
        uint32_t fragment = std::min(length - offset, limit::bufferBytes);
        ssize_t sent = sendto(port.socket, bytes + offset, fragment, flags,
                              reinterpret_cast<const sockaddr*>(&address), addressLength);
        if (sent >= 0) {
            offset += fragment;
            flags = withoutWaiting;
            continue;
        }
        if (errno == ENOENT || errno == ECONNREFUSED) return true; // no reader: dropped
        if (errno == EINTR) { // a wait cut short: look again, and wait afresh up to the deadline
            flags = withoutWaiting;
            continue;
        }
        if (errno == EAGAIN && waitForRoomUntil(port.socket, deadline)) {
            flags = MSG_NOSIGNAL;
            continue;
        }
        failSystem(step, errno);
        return false;
    } while (offset < length);
    return true;
}

void* openSession(const char* feedback, const char* commands, const char* performance) {
    StandInPorts lookup;
    ow::MIDIPorts ports(lookup);
    if (!ports.ensureNativePorts() || !ports.waitForPorts(feedback, commands, performance)) return nullptr;
    auto* session = new (std::nothrow) Session;
    if (session == nullptr) {
        ow::fail("Allocation failed");
        return nullptr;
    }
    bool opened = (commands == nullptr ||
                   openPort(lookup, ports, false, commands, text::openCommands, session->commands)) &&
                  (performance == nullptr || openPort(lookup, ports, false, performance,
                                                      text::openPerformance, session->performance)) &&
                  (feedback == nullptr ||
                   openPort(lookup, ports, true, feedback, text::openFeedback, session->feedback));
    if (opened) return session;
    closeSession(session);
    return nullptr;
}

// A datagram of one to three bytes led by a status byte other than F0 and F7 is what WinMM would hand
// over as short data.
bool isShortMessage(const uint8_t* bytes, size_t length) {
    return length >= 1 && length <= 3 && bytes[0] >= 0x80 && bytes[0] != 0xF0 && bytes[0] != 0xF7;
}

bool isMalformedChannelMessage(const uint8_t* bytes, size_t length) {
    if (bytes[0] > 0xEF) return false;
    size_t expected = (bytes[0] >= 0xC0 && bytes[0] <= 0xDF) ? 2 : 3;
    if (length != expected) return true;
    for (size_t i = 1; i < length; ++i)
        if (bytes[i] > 0x7F) return true;
    return false;
}

int32_t receive(Session* session, uint8_t* bytes, uint32_t capacity, uint32_t waitMs) {
    if (session == nullptr || session->feedback.socket < 0 || bytes == nullptr ||
        capacity < limit::bufferBytes) {
        ow::fail(text::invalidReceive);
        return -1;
    }
    const uint64_t deadline = ticksMs() + waitMs;
    for (;;) {
        uint64_t now = ticksMs();
        int timeout = now >= deadline ? 0 : int(std::min<uint64_t>(deadline - now, INT_MAX));
        pollfd ready{session->feedback.socket, POLLIN, 0};
        int polled = poll(&ready, 1, timeout);
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) {
            ow::fail(text::waitFailed);
            return -1;
        }
        if (polled == 0) return 0;
        // MSG_TRUNC gives the datagram's real length, so an oversized one shows.
        ssize_t length = recv(session->feedback.socket, bytes, limit::bufferBytes, MSG_TRUNC | MSG_DONTWAIT);
        if (length < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (length < 0) {
            ow::fail(text::waitFailed);
            return -1;
        }
        if (size_t(length) > limit::bufferBytes) {
            ow::fail(text::invalidLength);
            return -1;
        }
        if (isShortMessage(bytes, size_t(length))) {
            if (isMalformedChannelMessage(bytes, size_t(length))) {
                ow::fail(text::invalidInput);
                return -1;
            }
            continue;
        }
        return int32_t(length);
    }
}

int32_t sendSysEx(Session* session, const uint8_t* bytes, uint32_t length) {
    if (session == nullptr || session->commands.socket < 0 || bytes == nullptr || length < 2 ||
        length > limit::largestSysEx || bytes[0] != 0xF0 || bytes[length - 1] != 0xF7) {
        ow::fail(text::invalidSysEx);
        return 0;
    }
    if (failing(session->commands.key, "send")) {
        failSystem(text::sendCommand, EIO);
        return 0;
    }
    return sendFragments(session->commands, bytes, length, text::sendCommand) ? 1 : 0;
}

int32_t sendShort(Session* session, uint8_t status, uint8_t a, uint8_t b) {
    if (session == nullptr || session->performance.socket < 0 || status < 0x80 || status > 0xEF || a > 0x7F ||
        b > 0x7F) {
        ow::fail(text::invalidShort);
        return 0;
    }
    if (failing(session->performance.key, "send")) {
        failSystem(text::sendPerformance, EIO);
        return 0;
    }
    const uint8_t message[3] = {status, a, b};
    uint32_t length = (status >= 0xC0 && status <= 0xDF) ? 2 : 3;
    return sendFragments(session->performance, message, length, text::sendPerformance) ? 1 : 0;
}

} // namespace

extern "C" {

void* ow_midi_open(const char* feedback, const char* commands, const char* performance) {
    try {
        return openSession(feedback, commands, performance);
    } catch (const std::bad_alloc&) {
        ow::fail("Allocation failed");
        return nullptr;
    }
}

int32_t ow_midi_close(void* handle) {
    if (handle == nullptr) return 1;
    auto* session = static_cast<Session*>(handle);
    const bool refused = failing(session->feedback.key, "close") || failing(session->commands.key, "close") ||
                         failing(session->performance.key, "close");
    closeSession(session);
    if (!refused) return 1;
    ow::fail(text::closeRetained);
    return 0;
}

int32_t ow_midi_receive(void* handle, uint8_t* bytes, uint32_t capacity, uint32_t wait_ms) {
    return receive(static_cast<Session*>(handle), bytes, capacity, wait_ms);
}

int32_t ow_midi_send_sysex(void* handle, const uint8_t* bytes, uint32_t length) {
    return sendSysEx(static_cast<Session*>(handle), bytes, length);
}

int32_t ow_midi_send_short(void* handle, uint8_t status, uint8_t a, uint8_t b) {
    return sendShort(static_cast<Session*>(handle), status, a, b);
}

// Linux has no process-wide timer resolution to ask for: sleeps are as fine as the kernel makes them.
int32_t ow_midi_run_timing(int32_t) {
    return 1;
}

char* ow_ports_json(void) {
    try {
        StandInPorts lookup;
        return ow::MIDIPorts(lookup).json();
    } catch (const std::bad_alloc&) {
        ow::fail("Allocation failed");
        return nullptr;
    }
}

} // extern "C"
