// Turns one chosen path (a file or a folder) into the banks to import, and decides, from file and folder
// names alone, the tablet section of every bank and which banks form a group, numbers the banks within
// each section, orders the payloads and writes the plan lines the import preview shows. Only the
// payload operations touch the file system (reading only); the rest are pure functions apart from the
// random group identifiers.
#pragma once

#include "ArticulationSetImportPayload.hpp"
#include "PropertyListXmlConversion.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ArticulationSetImportPlanner {

inline constexpr size_t fileCountLimit = 256;

// Every file found under the chosen path (ArticulationSetImportFiles), converted, given its section and
// group, in final order. The limits are tested on the file sizes before any file is read: at most 256
// files, none over 4,194,304 bytes, 33,554,432 bytes in all; a binary property list stops converting
// once its XML text passes the per-file limit or remainingBatch (what the caller's batch may still take).
// The first failure ends the call: MappingWorkspaceError for the limits,
// ArticulationSetImportFiles::PlanningError, CubaseExpressionMapBridge::ImportError,
// PropertyListReader::Error (a file neither UTF-8 nor a property list), Files::Error (unreadable).
std::vector<ArticulationSetImportPayload> payloads(const std::filesystem::path& chosen,
                                                   size_t remainingBatch = PropertyListXmlConversion::batchLimit);

// One file as the tablet receives it: an expression map converted and renamed to ".plist", a UTF-8
// property list byte for byte, any other property list re-written as XML text.
struct ConvertedFile {
    std::string fileName;
    std::string plistXML;
};
ConvertedFile payload(const std::filesystem::path& file,
                      size_t remainingBatch = PropertyListXmlConversion::batchLimit);

// The names of the folders from the chosen root (its own name first) down to the one holding the file;
// empty for a chosen file. A root without a name of its own ("/", "E:\") adds none.
std::vector<std::string> folderNames(const std::filesystem::path& file, const std::filesystem::path& root);

// One converted file before grouping.
struct Draft {
    std::string fileName;
    std::string plistXML;
    std::optional<std::string> sectionName;
    std::optional<std::string> groupName;
};

// The sections in the order they are tested.
inline constexpr std::string_view sectionNames[] = {"Woodwinds", "Brass", "Percussion", "Strings", "Other"};

// Folded for case and diacritics, then split at everything but letters, marks and numbers.
std::vector<std::string> classificationTokens(std::string_view text);

std::optional<std::string> inferredSectionName(const std::vector<std::string>& tokens);
std::optional<std::string> inferredSectionNameFromFolderName(std::string_view folderName);
// Folder names root first; the nearest folder that names a section decides.
std::optional<std::string> inferredSectionNameFromFolderNames(const std::vector<std::string>& folderNames);
// The file name's own section, else the nearest folder's, else "Other".
std::string inferredSectionName(std::string_view fileName, const std::vector<std::string>& folderNames);

std::optional<std::string> inferredGroupName(const std::vector<std::string>& folderNames, std::string_view sectionName);

// Gives each draft its group identifier (only for a group at least two drafts share) and its order within
// its section; same order as the drafts.
std::vector<ArticulationSetImportPayload> assignGroups(const std::vector<Draft>& drafts);

// By section, then order within the section, then file name, all in natural order.
std::vector<ArticulationSetImportPayload> sort(std::vector<ArticulationSetImportPayload> payloads);

// One line per section and group, such as "Strings → Studio Chamber Strings (2 banks)", in natural order.
std::vector<std::string> planLines(const std::vector<ArticulationSetImportPayload>& payloads);

} // namespace ArticulationSetImportPlanner
