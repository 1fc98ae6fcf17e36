// The corpus of real expression maps (Tests/Data/ExpressionMaps) as tests and benchmarks use it: its
// files, what an independent scan of a file finds, and the copy Cubase saves once a user has given every
// slot a remote key (the published maps have none, so only such copies import).
#pragma once

#include "FixtureFiles.hpp"
#include "Files.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ExpressionMapCorpus {

// Every ".expressionmap" file under the folder, in path order.
inline std::vector<std::filesystem::path> files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".expressionmap") out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The map name and each named slot's name, in order. The corpus holds no entity references, so
// attribute values are taken as written.
struct Scanned {
    std::string mapName;
    std::vector<std::string> slotNames;
};

inline std::string attributeAfter(const std::string& text, size_t from, const std::string& lead) {
    size_t at = text.find(lead, from);
    if (at == std::string::npos) return {};
    at += lead.size();
    return text.substr(at, text.find('"', at) - at);
}

inline Scanned scan(const std::string& text) {
    Scanned out;
    out.mapName = attributeAfter(text, text.find("<InstrumentMap>"), "<string name=\"name\" value=\"");
    for (size_t at = text.find("class=\"PSoundSlot\""); at != std::string::npos;) {
        size_t next = text.find("class=\"PSoundSlot\"", at + 1);
        size_t member = text.find("<member name=\"name\">", at);
        if (member != std::string::npos && member < next)
            out.slotNames.push_back(attributeAfter(text, member, "<string name=\"s\" value=\""));
        at = next;
    }
    return out;
}

// The k-th remote trigger's note becomes k modulo 128; none when a trigger has no unset note to fill.
inline std::optional<std::string> withRemoteNotes(std::string text) {
    const std::string unset = "<int name=\"data1\" value=\"-1\" />";
    int64_t k = 0;
    for (size_t at = text.find("name=\"remote\""); at != std::string::npos; at = text.find("name=\"remote\"", at + 1)) {
        size_t data1 = text.find(unset, at);
        if (data1 == std::string::npos) return std::nullopt;
        text.replace(data1, unset.size(), "<int name=\"data1\" value=\"" + std::to_string(k++ % 128) + "\" />");
    }
    return text;
}

struct Articulation {
    std::string name;
    int64_t note;
    friend bool operator==(const Articulation&, const Articulation&) = default;
};

// What the copy with remote notes must become: every slot with a name that is neither blank nor "---",
// under its name as written and with its remote note.
inline std::vector<Articulation> playable(const Scanned& scanned) {
    std::vector<Articulation> out;
    for (size_t k = 0; k < scanned.slotNames.size(); ++k) {
        const std::string& name = scanned.slotNames[k];
        if (name.find_first_not_of(" \t\r\n") == std::string::npos || name == "---") continue;
        out.push_back({name, static_cast<int64_t>(k % 128)});
    }
    return out;
}

// Writes the copy with remote notes of every corpus file to the same relative path under target
// (emptied first); returns the number of files written, or none when a file could not be filled in.
inline std::optional<size_t> writeAssignedCopy(const std::filesystem::path& corpus, const std::filesystem::path& target) {
    std::filesystem::remove_all(target);
    size_t written = 0;
    for (const auto& file : files(corpus)) {
        std::optional<std::string> assigned = withRemoteNotes(Files::read(file));
        if (!assigned) return std::nullopt;
        std::filesystem::path copy = target / file.lexically_relative(corpus);
        Files::createFolders(copy.parent_path());
        writeFixture(copy, *assigned);
        ++written;
    }
    return written;
}

} // namespace ExpressionMapCorpus
