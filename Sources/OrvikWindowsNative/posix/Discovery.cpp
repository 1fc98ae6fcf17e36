// POSIX stand-in for the DNS-SD advertisement: nothing goes on the network. Each registration,
// cancellation and deregistration appends one JSON line to discovery.log in the stand-in folder
// (ORVIK_STANDIN_DIR, else /tmp/orvik-standin-<uid>), for tests to read:
//   {"event":"register","host":"<name>.local","instance":"<name>._quillweave-osc._udp.local","pid":<pid>,
//    "port":<port>,"txt":{"txtvers":"1"}}
// with "event" also "cancel" or "deregister". The outcome is set by the file discovery-mode in that
// folder, read at start: "succeed" (the default, also without the file), "pending" (never completes),
// "fail <code>" (completes with that status) or "reject <code>" (the registration call answers that
// code). A registration completes at the first status poll, so a stop before it is a cancellation.
#include "../DiscoveryPlatform.hpp"
#include "../Support.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>

namespace {

constexpr uint32_t requestPending = ow::discovery::pendingStatus;
constexpr size_t longestMode = 64;

struct Advertisement {
    std::string instance;
    std::string host;
    uint16_t port = 0;
    uint32_t outcome = 0; // the status the first poll completes with
    uint32_t status = requestPending;
};

struct Mode {
    uint32_t outcome = 0;
    std::optional<uint32_t> rejection;
};

std::filesystem::path standInFolder() {
    const char* configured = std::getenv("ORVIK_STANDIN_DIR");
    if (configured != nullptr && configured[0] != '\0') return configured;
    return "/tmp/orvik-standin-" + std::to_string(getuid());
}

// A status code of a "fail" or "reject" line: decimal, not 0 and not the pending code, which would
// mean success or no outcome.
std::optional<uint32_t> parseCode(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    unsigned long long value = std::stoull(text);
    if (value == 0 || value == requestPending || value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// The mode, or nullopt after setting the failure text.
std::optional<Mode> readMode(const std::filesystem::path& folder) {
    std::filesystem::path file = folder / "discovery-mode";
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return Mode{};
    std::ifstream in;
    if (std::filesystem::is_regular_file(file, error)) in.open(file, std::ios::binary);
    // A longer text is cut to one byte more than any mode, which is then not understood.
    std::string text(longestMode + 1, '\0');
    if (in.is_open()) in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (!in.is_open() || in.bad()) {
        ow::fail("Could not read the DNS-SD stand-in mode");
        return std::nullopt;
    }
    text.resize(static_cast<size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();

    Mode mode;
    size_t space = text.find(' ');
    std::string word = text.substr(0, space);
    std::optional<uint32_t> code;
    if (space != std::string::npos) code = parseCode(text.substr(space + 1));
    if (text == "succeed") return mode;
    if (text == "pending") {
        mode.outcome = requestPending;
        return mode;
    }
    if (word == "fail" && code) {
        mode.outcome = *code;
        return mode;
    }
    if (word == "reject" && code) {
        mode.rejection = code;
        return mode;
    }
    ow::fail("Unknown DNS-SD stand-in mode: " + ow::quote(text));
    return std::nullopt;
}

// Appends one line with a single write, so lines of concurrent processes never interleave. Returns 0,
// or the errno of the failed step.
int record(const char* event, const Advertisement& advertisement) try {
    std::filesystem::path folder = standInFolder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::string line =
        std::string("{\"event\":") + ow::quote(event) + ",\"host\":" + ow::quote(advertisement.host) +
        ",\"instance\":" + ow::quote(advertisement.instance) + ",\"pid\":" + std::to_string(getpid()) +
        ",\"port\":" + std::to_string(advertisement.port) + ",\"txt\":{\"txtvers\":\"1\"}}\n";
    int file = open((folder / "discovery.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) return errno;
    ssize_t written = write(file, line.data(), line.size());
    int code = written < 0 ? errno : (static_cast<size_t>(written) == line.size() ? 0 : EIO);
    close(file);
    return code;
} catch (const std::bad_alloc&) {
    return ENOMEM;
}

} // namespace

namespace ow::discovery {

void* start(uint16_t port) {
    char computer[HOST_NAME_MAX + 1] = {};
    if (gethostname(computer, HOST_NAME_MAX) != 0) {
        ow::fail("Could not read computer name");
        return nullptr;
    }
    std::optional<Mode> mode = readMode(standInFolder());
    if (!mode) return nullptr;
    if (mode->rejection) {
        ow::fail("DNS-SD registration failed: " + std::to_string(*mode->rejection));
        return nullptr;
    }

    auto* advertisement = new (std::nothrow) Advertisement;
    if (advertisement == nullptr) {
        ow::fail("Could not allocate DNS-SD service");
        return nullptr;
    }
    advertisement->instance = std::string(computer) + "._quillweave-osc._udp.local";
    advertisement->host = std::string(computer) + ".local";
    advertisement->port = port;
    advertisement->outcome = mode->outcome;
    if (int code = record("register", *advertisement); code != 0) {
        ow::fail("DNS-SD registration failed: " + std::to_string(code));
        delete advertisement;
        return nullptr;
    }
    return advertisement;
}

uint32_t status(void* handle) {
    auto* advertisement = static_cast<Advertisement*>(handle);
    if (advertisement->status == requestPending) advertisement->status = advertisement->outcome;
    return advertisement->status;
}

int32_t stop(void* handle) {
    auto* advertisement = static_cast<Advertisement*>(handle);
    int32_t result = 1;
    if (advertisement->status == requestPending) {
        // A cancellation has no failure of its own to report; its line is a courtesy to readers.
        record("cancel", *advertisement);
    } else if (advertisement->status == 0) {
        if (int code = record("deregister", *advertisement); code != 0) {
            ow::fail("DNS-SD deregistration failed: " + std::to_string(code));
            result = 0;
        }
    }
    delete advertisement;
    return result;
}

} // namespace ow::discovery
