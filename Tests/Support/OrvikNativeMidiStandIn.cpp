// Stands in for the setup helper on Linux, as the program OrvikNativeMidi beside the program that starts
// it. It makes the three port entries of the MIDI stand-in (the folder layout is described at the top of
// Sources/OrvikWindowsNative/posix/MIDI.cpp) and exits with 0, unless the file midi/helper-mode in the
// stand-in folder (ORVIK_STANDIN_DIR, else /tmp/orvik-standin-<uid>) holds one of:
//   succeed       the default, also without the file
//   fail <code>   exit with that code (1 to 255) and make nothing
//   hang          never end by itself (gives up after 120 s, long after the caller's 15 s)
//   twice         make the ports, and "Quill-Weave MIDI" a second time as the entry "performance-2"
//   none          exit with 0 and make nothing
// Every run first appends one line to midi/helper.log:
//   {"cwd":"<working folder>","mode":"<mode file text>","pid":<pid>,"stdout":"<what fd 1 is>"}
// Entries that exist already are left alone, so a run after a port went missing makes only that one.
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

fs::path standInFolder() {
    const char* configured = std::getenv("ORVIK_STANDIN_DIR");
    if (configured != nullptr && configured[0] != '\0') return configured;
    return "/tmp/orvik-standin-" + std::to_string(getuid());
}

std::string readMode(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text;
    std::getline(in, text);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "succeed" : text;
}

std::string linkTarget(const char* link) {
    std::error_code error;
    fs::path target = fs::read_symlink(link, error);
    return error ? std::string() : target.string();
}

// Written under a dot name and renamed, so a reader never sees a half-written name.
bool makeEntry(const fs::path& ports, const std::string& key, const std::string& name) {
    std::error_code error;
    if (fs::exists(ports / key, error)) return true;
    fs::path temporary = ports / ("." + key + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << name;
        if (!out) return false;
    }
    fs::rename(temporary, ports / key, error);
    return !error;
}

} // namespace

int main() {
    const fs::path midi = standInFolder() / "midi";
    std::error_code error;
    fs::create_directories(midi / "ports", error);
    const std::string mode = readMode(midi / "helper-mode");

    char cwd[4096] = {};
    nlohmann::json line = {{"cwd", getcwd(cwd, sizeof cwd) ? cwd : ""},
                           {"mode", mode},
                           {"pid", getpid()},
                           {"stdout", linkTarget("/proc/self/fd/1")}};
    std::ofstream(midi / "helper.log", std::ios::binary | std::ios::app) << line.dump() << "\n";

    if (mode == "hang") {
        std::this_thread::sleep_for(std::chrono::seconds(120));
        return 1;
    }
    if (mode == "none") return 0;
    if (mode.rfind("fail ", 0) == 0) {
        int code = std::atoi(mode.c_str() + 5);
        return code >= 1 && code <= 255 ? code : 1;
    }
    if (mode != "succeed" && mode != "twice") {
        std::cerr << "OrvikNativeMidi stand-in: unknown mode " << mode << "\n";
        return 1;
    }
    bool made = makeEntry(midi / "ports", "feedback", "Quill-Weave Orvik Feedback") &&
                makeEntry(midi / "ports", "commands", "Quill-Weave Orvik Commands") &&
                makeEntry(midi / "ports", "performance", "Quill-Weave MIDI");
    if (made && mode == "twice") made = makeEntry(midi / "ports", "performance-2", "Quill-Weave MIDI");
    return made ? 0 : 1;
}
