// POSIX stand-in for the Cubase window inventory. There are no windows here: every call reads the
// fixture file windows.txt in the stand-in folder (ORVIK_STANDIN_DIR, else /tmp/orvik-standin-<uid>)
// and reports those windows by the rules of the Windows inventory (visible, image "cubase*.exe", at
// most 128, children after their top-level window, at most 24 sampled children, child windows never
// sampled), so the text is what Windows would give for the same windows. No file: no Cubase windows.
//
// The file holds one fact per line: a keyword, then one space and the value up to the end of the line.
// Blank lines and lines beginning with '#' are ignored. In a value, "\\" is a backslash, "\n" a line
// feed, "\t" a tab, "\r" a carriage return and "\xHH" the byte of two hex digits; every other byte
// stands for itself. Handles are "0x" and hex digits; numbers are decimal.
//   foreground <handle>         the foreground window (default 0x0)
//   automation <state>          what sampling finds: "available", "com-unavailable <code>" or
//                               "unavailable <code>" (signed decimal); without the line it is
//                               "unavailable -2147221164", what a system without the client answers
//   enumeration-error <code>    the enumeration fails with this system error code (a call that the
//                               window limit stops still succeeds, as on Windows)
//   window <handle>             begins a top-level window; the facts below describe it
//   child                       it is a descendant of the last top-level window ("topLevel" false)
//   hidden                      it is not visible: not listed, nor are a top-level window's children
//   process <id>                its process id (default 0)
//   started <count>             its process's creation time (a FILETIME count); without it the
//                               process's times are unreadable
//   executable <path>           its process's image; without it the process cannot be opened
//   title <text>, class <text>, parent <handle>, owner <handle>   (defaults "", "", 0x0, 0x0)
//   uia                         begins one UI Automation node of the window: its own element first,
//                               then its children in order; the node's properties follow as
//   uia.name, uia.automationId, uia.className, uia.value, uia.help, uia.legacyValue,
//   uia.legacyDescription <text>   (default "")
// A malformed file fails the call with "Window inventory stand-in, line <n>: <problem>".
#include "../Support.hpp"
#include "../WindowsInventory.hpp"

#include "ow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Inventory = ow::WindowsInventory;

constexpr int32_t classNotRegistered = -2147221164; // 0x80040154

struct FixtureWindow {
    Inventory::Window window;
    bool visible = true;
    std::optional<std::string> executable;
    std::optional<std::string> started;
    std::vector<Inventory::Node> nodes;
};

struct Fixture {
    uint64_t foreground = 0;
    std::string automation = "unavailable:" + std::to_string(classNotRegistered);
    std::optional<uint32_t> enumerationError;
    std::vector<FixtureWindow> windows;
};

// A malformed line; its text completes "line <n>: ".
struct Malformed {
    std::string problem;
};

std::filesystem::path standInFolder() {
    const char* configured = std::getenv("ORVIK_STANDIN_DIR");
    if (configured != nullptr && configured[0] != '\0') return configured;
    return "/tmp/orvik-standin-" + std::to_string(getuid());
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string unescape(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out.push_back(value[i]);
            continue;
        }
        char kind = i + 1 < value.size() ? value[i + 1] : '\0';
        if (kind == '\\' || kind == 'n' || kind == 't' || kind == 'r') {
            out.push_back(kind == 'n' ? '\n' : kind == 't' ? '\t' : kind == 'r' ? '\r' : '\\');
            ++i;
        } else if (kind == 'x' && i + 3 < value.size() && hexDigit(value[i + 2]) >= 0 &&
                   hexDigit(value[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(value[i + 2]) * 16 + hexDigit(value[i + 3])));
            i += 3;
        } else {
            throw Malformed{"unknown escape in " + ow::quote(value)};
        }
    }
    return out;
}

uint64_t unsignedNumber(const std::string& text, uint64_t largest, const char* what) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        throw Malformed{std::string(what) + " must be decimal digits: " + ow::quote(text)};
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value > largest)
        throw Malformed{std::string(what) + " is too large: " + ow::quote(text)};
    return value;
}

int32_t signedCode(const std::string& text) {
    bool negative = text.starts_with('-');
    std::string digits = negative ? text.substr(1) : text;
    int64_t value = 0;
    if (!digits.empty() && digits.size() <= 10 && digits.find_first_not_of("0123456789") == std::string::npos)
        value = std::stoll(digits) * (negative ? -1 : 1);
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos ||
        value < INT32_MIN || value > INT32_MAX)
        throw Malformed{"the code must be a signed 32-bit decimal number: " + ow::quote(text)};
    return static_cast<int32_t>(value);
}

uint64_t handle(const std::string& text) {
    if (text.size() < 3 || text.size() > 18 || !text.starts_with("0x"))
        throw Malformed{"not a handle: " + ow::quote(text)};
    uint64_t value = 0;
    for (size_t i = 2; i < text.size(); ++i) {
        int digit = hexDigit(text[i]);
        if (digit < 0) throw Malformed{"not a handle: " + ow::quote(text)};
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return value;
}

void readFact(Fixture& fixture, const std::string& keyword, const std::string& value) {
    if (keyword == "foreground") {
        fixture.foreground = handle(value);
        return;
    }
    if (keyword == "automation") {
        size_t space = value.find(' ');
        std::string state = value.substr(0, space);
        if (value == "available") {
            fixture.automation = "bounded-sample";
        } else if (space != std::string::npos && (state == "com-unavailable" || state == "unavailable")) {
            std::string code = std::to_string(signedCode(value.substr(space + 1)));
            fixture.automation = (state == "unavailable" ? "unavailable:" : "COM-unavailable:") + code;
        } else {
            throw Malformed{"unknown automation state " + ow::quote(value)};
        }
        return;
    }
    if (keyword == "enumeration-error") {
        fixture.enumerationError = static_cast<uint32_t>(unsignedNumber(value, UINT32_MAX, "the error code"));
        return;
    }
    if (keyword == "window") {
        FixtureWindow& window = fixture.windows.emplace_back();
        window.window.handle = handle(value);
        return;
    }
    if (fixture.windows.empty()) throw Malformed{ow::quote(keyword) + " before the first window"};
    FixtureWindow& window = fixture.windows.back();
    if (keyword == "child") {
        if (fixture.windows.size() < 2) throw Malformed{"the first window cannot be a child window"};
        window.window.topLevel = false;
    } else if (keyword == "hidden") {
        window.visible = false;
    } else if (keyword == "process") {
        window.window.processId = static_cast<uint32_t>(unsignedNumber(value, UINT32_MAX, "the process id"));
    } else if (keyword == "started") {
        window.started = std::to_string(unsignedNumber(value, UINT64_MAX, "the creation time"));
    } else if (keyword == "executable") {
        window.executable = unescape(value);
    } else if (keyword == "title") {
        window.window.title = unescape(value);
    } else if (keyword == "class") {
        window.window.className = unescape(value);
    } else if (keyword == "parent") {
        window.window.parent = handle(value);
    } else if (keyword == "owner") {
        window.window.owner = handle(value);
    } else if (keyword == "uia") {
        window.nodes.emplace_back();
    } else if (keyword.starts_with("uia.")) {
        static const std::map<std::string, std::string Inventory::Node::*> properties = {
            {"uia.name", &Inventory::Node::name},
            {"uia.automationId", &Inventory::Node::automationId},
            {"uia.className", &Inventory::Node::className},
            {"uia.value", &Inventory::Node::value},
            {"uia.help", &Inventory::Node::help},
            {"uia.legacyValue", &Inventory::Node::legacyValue},
            {"uia.legacyDescription", &Inventory::Node::legacyDescription}};
        auto found = properties.find(keyword);
        if (found == properties.end()) throw Malformed{"unknown keyword " + ow::quote(keyword)};
        if (window.nodes.empty()) throw Malformed{ow::quote(keyword) + " before its \"uia\" line"};
        window.nodes.back().*(found->second) = unescape(value);
    } else {
        throw Malformed{"unknown keyword " + ow::quote(keyword)};
    }
}

// The fixture file's bytes; nullopt when it cannot be read, an empty text when there is none. Read with
// the system's calls: the host asks on every poll, and file streams cost more to set up than a short
// file takes to read.
std::optional<std::string> fixtureText() {
    std::string file = (standInFolder() / "windows.txt").string();
    int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::string();
        return std::nullopt;
    }
    std::string text;
    struct stat status {};
    bool read = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    if (read) text.resize(static_cast<size_t>(status.st_size));
    // A file that grows or shrinks meanwhile is read up to its end.
    for (size_t at = 0; read;) {
        if (at == text.size()) text.resize(text.size() + 4096);
        ssize_t count = ::read(descriptor, text.data() + at, text.size() - at);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) read = false;
        if (count <= 0) {
            text.resize(at);
            break;
        }
        at += static_cast<size_t>(count);
    }
    ::close(descriptor);
    if (!read) return std::nullopt;
    return text;
}

// The fixture, or nullopt after setting the failure text.
std::optional<Fixture> readFixture() {
    std::optional<std::string> text = fixtureText();
    if (!text) {
        ow::fail("Could not read the window inventory stand-in file");
        return std::nullopt;
    }

    Fixture fixture;
    size_t number = 0;
    for (size_t start = 0; start < text->size();) {
        size_t end = std::min(text->find('\n', start), text->size());
        std::string_view line(text->data() + start, end - start);
        start = end + 1;
        ++number;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.starts_with('#')) continue;
        size_t space = line.find(' ');
        try {
            readFact(fixture, std::string(line.substr(0, space)),
                     space == std::string_view::npos ? "" : std::string(line.substr(space + 1)));
        } catch (const Malformed& malformed) {
            ow::fail("Window inventory stand-in, line " + std::to_string(number) + ": " + malformed.problem);
            return std::nullopt;
        }
    }
    return fixture;
}

bool accepted(const FixtureWindow& window) {
    return window.visible && window.executable && Inventory::isCubaseImage(*window.executable);
}

char* inventory(bool includeUIA) {
    std::optional<Fixture> fixture = readFixture();
    if (!fixture) return nullptr;
    std::string status = includeUIA ? fixture->automation : "not-requested";
    bool sampling = status == "bounded-sample";

    Inventory inventory;
    bool topLevelAccepted = false;
    for (const FixtureWindow& entry : fixture->windows) {
        if (entry.window.topLevel) topLevelAccepted = accepted(entry);
        if (!topLevelAccepted || !accepted(entry)) continue;
        if (!inventory.admit()) break;
        Inventory::Window window = entry.window;
        window.executable = *entry.executable;
        window.processStarted = entry.started.value_or("");
        window.foreground = window.handle == fixture->foreground;
        inventory.beginWindow(window);
        bool sampled = sampling && window.topLevel && !entry.nodes.empty();
        if (sampled) {
            size_t count = std::min<size_t>(entry.nodes.size(), 1 + Inventory::childNodeLimit);
            for (size_t i = 0; i < count; ++i)
                inventory.node(entry.nodes[i]);
        }
        inventory.endWindow(sampled);
    }
    if (fixture->enumerationError && !inventory.truncated()) {
        ow::fail("EnumWindows failed: " + std::to_string(*fixture->enumerationError));
        return nullptr;
    }
    return ow::copy(inventory.text(fixture->foreground, status));
}

} // namespace

extern "C" char* ow_windows_json(int32_t include_uia) {
    try {
        return inventory(include_uia != 0);
    } catch (const std::bad_alloc&) {
        ow::fail("Allocation failed");
        return nullptr;
    }
}
