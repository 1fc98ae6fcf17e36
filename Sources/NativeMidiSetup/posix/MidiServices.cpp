// Linux stand-in of Windows MIDI Services over the MIDI stand-in's port entries (the folder layout is
// described at the top of Sources/OrvikWindowsNative/posix/MIDI.cpp), so the ports this library makes are
// the ports the stand-in MIDI layer opens. In the stand-in folder (ORVIK_STANDIN_DIR, else
// /tmp/orvik-standin-<uid>), read afresh on every call:
//   midi/ports/<key>   Every entry is a MIDI 1.0 port named by its content and the only port of its own
//                      endpoint, whose endpoint device identifier is "standin:<key>". An entry whose key is
//                      "loopback-<unique identifier>" is a basic-loopback endpoint with that unique
//                      identifier and the content as its name; any other entry is a port of another MIDI
//                      provider's endpoint (its unique identifier is the key), as loopMIDI's ports would be.
//   midi/services      Optional settings, one a line: "build <number>" (the operating-system build, 26200
//                      without the line; a number that does not parse is a failed query), "api off"
//                      (Windows MIDI Services unavailable), "loopback off" (no basic-loopback transport).
// New entries are written under a dot name and renamed; a removal deletes the entry at once. COM and the
// endpoint description play no part.
#include "../MidiServices.hpp"

#include "../Utf16Text.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view loopbackPrefix = "loopback-";
constexpr std::u16string_view deviceIdPrefix = u"standin:";
constexpr uint32_t defaultBuild = 26200;

// The transports of the stand-in's two kinds of endpoint.
constexpr MidiGuid loopbackTransport{
    {0x51, 0x57, 0x4c, 0x42, 0x00, 0x00, 0x40, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
constexpr MidiGuid otherTransport{
    {0x51, 0x57, 0x4c, 0x42, 0x00, 0x00, 0x40, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};

fs::path standInFolder() {
    const char* configured = std::getenv("ORVIK_STANDIN_DIR");
    if (configured != nullptr && configured[0] != '\0') return configured;
    return "/tmp/orvik-standin-" + std::to_string(getuid());
}

fs::path portsFolder() {
    return standInFolder() / "midi" / "ports";
}

struct Settings {
    std::optional<uint32_t> build = defaultBuild;
    bool api = true;
    bool loopback = true;
};

Settings readSettings() {
    Settings settings;
    std::ifstream in(standInFolder() / "midi" / "services", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        words >> key >> value;
        if (key == "build") {
            uint32_t build = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), build);
            settings.build = error == std::errc() && end == value.data() + value.size() && !value.empty()
                                 ? std::optional<uint32_t>(build)
                                 : std::nullopt;
        } else if (key == "api" && value == "off") {
            settings.api = false;
        } else if (key == "loopback" && value == "off") {
            settings.loopback = false;
        }
    }
    return settings;
}

struct PortEntry {
    std::string key;
    std::u16string name;
};

std::optional<PortEntry> readEntry(const std::string& key) {
    if (key.empty() || key[0] == '.' || key.find('/') != std::string::npos) return std::nullopt;
    std::error_code error;
    const fs::path path = portsFolder() / key;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) return std::nullopt;
    return PortEntry{key, Utf16Text::fromUtf8(content)};
}

// In key (byte) order, as the MIDI stand-in numbers its devices.
std::vector<PortEntry> readEntries() {
    std::vector<std::string> keys;
    std::error_code error;
    for (fs::directory_iterator it(portsFolder(), error), end; !error && it != end; it.increment(error))
        keys.push_back(it->path().filename().string());
    std::sort(keys.begin(), keys.end());
    std::vector<PortEntry> entries;
    for (const std::string& key : keys)
        if (std::optional<PortEntry> entry = readEntry(key)) entries.push_back(std::move(*entry));
    return entries;
}

bool isLoopback(const std::string& key) {
    return key.rfind(loopbackPrefix, 0) == 0;
}

std::u16string deviceId(const std::string& key) {
    return std::u16string(deviceIdPrefix) + Utf16Text::fromUtf8(key);
}

std::optional<std::string> keyOfDevice(std::u16string_view id) {
    if (id.substr(0, deviceIdPrefix.size()) != deviceIdPrefix) return std::nullopt;
    return Utf16Text::toUtf8(id.substr(deviceIdPrefix.size()));
}

// A stable removal identifier per key: two FNV-1a hashes of it.
MidiGuid removalId(const std::string& key) {
    MidiGuid guid;
    uint64_t halves[2] = {0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL};
    for (uint64_t& hash : halves) {
        for (unsigned char c : key)
            hash = (hash ^ c) * 0x100000001b3ULL;
    }
    for (size_t i = 0; i < 16; ++i)
        guid.bytes[i] = static_cast<uint8_t>(halves[i / 8] >> (8 * (i % 8)));
    return guid;
}

std::optional<std::string> loopbackKey(std::u16string_view uniqueId) {
    std::string id = Utf16Text::toUtf8(uniqueId);
    if (id.empty() || id.find('/') != std::string::npos || id.find('\0') != std::string::npos)
        return std::nullopt;
    return std::string(loopbackPrefix) + id;
}

bool loopbackExists(std::u16string_view uniqueId) {
    std::optional<std::string> key = loopbackKey(uniqueId);
    return key && readEntry(*key).has_value();
}

MidiServices::Creation createLoopback(const MidiServices::Definition& definition) {
    std::optional<std::string> key = loopbackKey(definition.uniqueId);
    if (!key) return {false, u"The unique identifier cannot name a stand-in port entry"};
    if (readEntry(*key))
        return {false, u"A basic loopback endpoint with this unique identifier already exists"};
    const fs::path folder = portsFolder();
    std::error_code error;
    fs::create_directories(folder, error);
    const fs::path temporary = folder / ("." + *key + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << Utf16Text::toUtf8(definition.name);
        if (!out.flush()) return {false, u"Could not write the stand-in port entry"};
    }
    fs::rename(temporary, folder / *key, error);
    if (error) return {false, u"Could not write the stand-in port entry"};
    return {true, u""};
}

bool removeLoopback(const MidiGuid& id) {
    for (const PortEntry& entry : readEntries()) {
        if (!isLoopback(entry.key) || removalId(entry.key) != id) continue;
        std::error_code error;
        return fs::remove(portsFolder() / entry.key, error) && !error;
    }
    return false;
}

std::optional<MidiServices::Endpoint> findEndpoint(std::u16string_view id) {
    std::optional<std::string> key = keyOfDevice(id);
    if (!key || !readEntry(*key)) return std::nullopt;
    if (isLoopback(*key))
        return MidiServices::Endpoint{loopbackTransport,
                                      Utf16Text::fromUtf8(key->substr(loopbackPrefix.size()))};
    return MidiServices::Endpoint{otherTransport, Utf16Text::fromUtf8(*key)};
}

} // namespace

const MidiServices& machineServices() {
    static const MidiServices machine = [] {
        MidiServices calls;
        calls.osBuild = [] { return readSettings().build; };
        calls.initialiseCom = [] {};
        calls.uninitialiseCom = [] {};
        calls.apiAvailable = [] { return readSettings().api; };
        calls.loopbackAvailable = [] { return readSettings().loopback; };
        calls.loopbackTransportId = [] { return loopbackTransport; };
        calls.loopbackEntries = [] {
            std::vector<MidiServices::Entry> entries;
            for (PortEntry& entry : readEntries())
                if (isLoopback(entry.key))
                    entries.push_back({deviceId(entry.key), std::move(entry.name), removalId(entry.key)});
            return entries;
        };
        calls.removeLoopback = removeLoopback;
        calls.loopbackExists = loopbackExists;
        calls.createLoopback = createLoopback;
        calls.findEndpoint = findEndpoint;
        calls.legacyPortsNamed = [](std::u16string_view name) {
            std::vector<MidiServices::LegacyPort> ports;
            for (PortEntry& entry : readEntries())
                if (entry.name == name) ports.push_back({std::move(entry.name), deviceId(entry.key)});
            return ports;
        };
        calls.legacyPortsOf = [](std::u16string_view id) {
            std::vector<MidiServices::LegacyPort> ports;
            std::optional<std::string> key = keyOfDevice(id);
            if (key)
                if (std::optional<PortEntry> entry = readEntry(*key))
                    ports.push_back({std::move(entry->name), std::u16string(id)});
            return ports;
        };
        calls.tickCount = [] {
            return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
        };
        calls.sleep = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
        return calls;
    }();
    return machine;
}
