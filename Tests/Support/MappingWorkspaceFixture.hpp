// A mapping workspace over a fresh folder of its own, with project references, profile files, tablet
// libraries and captures written inline, for the workspace's tests and its benchmark.
#pragma once

#include "Files.hpp"
#include "IndexMap.hpp"
#include "MacCubaseProjectIdentity.hpp"
#include "MappingWorkspace.hpp"
#include "Url.hpp"
#include "WindowsProjectIdentity.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace WorkspaceFixture {

inline std::string named(const std::string& name) {
    return *WindowsProjectIdentity::named(name);
}

inline std::string unsaved(const std::string& name) {
    return *CubaseProjectIdentity::temporaryProject("Cubase Pro Project - " + name, "0a1b2c");
}

inline std::string projectFile(const std::string& path) {
    return Url::fromFilePath(path)->text();
}

// One bank per (uuid, name, group uuid, group name); sections named after the group, or "Main".
struct Bank {
    std::string uuid;
    std::string name;
    std::optional<std::string> groupUUID = std::nullopt;
    std::optional<std::string> groupName = std::nullopt;
};

inline RemoteWorkspaceSnapshot library(const std::vector<Bank>& banks) {
    RemoteWorkspaceSnapshot snapshot;
    snapshot.workspaceUUID = "workspace-1";
    snapshot.workspaceName = "Orchestra";
    RemoteWorkspaceSection section;
    section.name = "Main";
    for (const Bank& bank : banks) {
        RemoteWorkspaceBank entry;
        entry.uuid = bank.uuid;
        entry.name = bank.name;
        entry.groupUUID = bank.groupUUID;
        entry.groupName = bank.groupName;
        entry.sectionName = "Main";
        entry.articulationCount = 1;
        entry.articulationNames = {"Legato"};
        section.banks.push_back(entry);
    }
    snapshot.sections.push_back(section);
    return snapshot;
}

// A profile document: names by row, the project path (absent when empty) and extra members.
inline nlohmann::json profile(const IndexMap<std::string>& names, const std::string& projectPath,
                              nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json table = nlohmann::json::object();
    for (const auto& [row, name] : names) table[std::to_string(row)] = name;
    nlohmann::json document = {{"version", 2},          {"daw", "cubase"},
                               {"trackIndexToPC", nlohmann::json::object()},
                               {"trackIndexToName", table},
                               {"trackIndexToChannel", nlohmann::json::object()},
                               {"trackIndexToEventType", nlohmann::json::object()},
                               {"trackIndexToNote", nlohmann::json::object()}};
    if (!projectPath.empty()) document["projectPath"] = projectPath;
    for (auto& [key, value] : extra.items()) document[key] = value;
    return document;
}

} // namespace WorkspaceFixture
