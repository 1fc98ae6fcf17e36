// Decides, from file and folder names alone, the tablet section of every imported bank and which banks
// form a group, numbers the banks within each section, orders the payloads and writes the plan lines the
// import preview shows. Pure functions apart from the random group identifiers.
#pragma once

#include "ArticulationSetImportPayload.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ArticulationSetImportPlanner {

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
