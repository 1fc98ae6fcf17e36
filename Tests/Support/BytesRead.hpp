// What a piece of work read, as Linux counts a process's reads (the "rchar" line of /proc/self/io: files,
// pipes and sockets alike), so that a test can tell a refusal made before reading from one made after.
// Windows keeps no such count that a test here could ask: Wine answers GetProcessIoCounters with zeros, its
// /proc/self is the Wine server's (which opens the files of its processes), and its GetFileType reads the
// first bytes of a file, so that neither the file's access time can tell.
#pragma once

#include <cstdint>
#include <optional>

#ifndef _WIN32
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#endif

namespace BytesRead {

// The bytes that `work` read; none where the system keeps no count.
template <typename Work> std::optional<uint64_t> by(const Work& work) {
#ifdef _WIN32
    work();
    return std::nullopt;
#else
    // The count, and the length of the text it came in, which the next count includes.
    auto count = []() -> std::optional<std::pair<uint64_t, uint64_t>> {
        std::ifstream in("/proc/self/io", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::string report = text.str();
        size_t at = report.find("rchar: ");
        if (!in || at == std::string::npos) return std::nullopt;
        return std::pair{std::stoull(report.substr(at + 7)), uint64_t{report.size()}};
    };
    std::optional<std::pair<uint64_t, uint64_t>> before = count();
    work();
    std::optional<std::pair<uint64_t, uint64_t>> after = count();
    if (!before || !after) return std::nullopt;
    return after->first - before->first - before->second;
#endif
}

} // namespace BytesRead
