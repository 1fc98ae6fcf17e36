// Finds the files an import takes under one chosen path: property lists (".plist") and Cubase expression
// maps (".expressionmap"), the extension in any letter case. A folder is walked recursively; hidden files
// and folders are skipped, and a name that begins with "." counts as hidden on every platform, as well as
// whatever the file system marks hidden.
#pragma once

#include "Files.hpp"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ArticulationSetImportFiles {

class PlanningError : public std::runtime_error {
public:
    enum class Case { unavailable, noPlistsFound, notAPlist, couldNotEncodeXML };
    PlanningError(Case value, const std::string& sentence) : std::runtime_error(sentence), value_(value) {}
    Case value() const { return value_; }

private:
    Case value_;
};

bool isHiddenName(const std::filesystem::path& name);

// The names in a folder; throws Files::Error when the folder cannot be read.
using FolderReader = std::function<std::vector<std::filesystem::path>(const std::filesystem::path&)>;

// A chosen file alone (not tested for being hidden), or the files found in a chosen folder in natural
// order of their paths. Links are neither entered nor taken, so the walk ends and stays inside the
// chosen folder; a subfolder that cannot be read is skipped. Throws PlanningError. readFolder lists each
// folder, Files::folderEntries unless a test stands in for the file system.
std::vector<std::filesystem::path> plistFiles(const std::filesystem::path& chosen,
                                              const FolderReader& readFolder = Files::folderEntries);

} // namespace ArticulationSetImportFiles
