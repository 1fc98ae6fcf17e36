// One bank to import: the name the tablet receives it under, its articulation-set property list as XML
// text, and where the planner puts it (section, shared group, order within the section).
#pragma once

#include "Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>

struct ArticulationSetImportPayload {
    std::string fileName;
    std::string plistXML;
    std::optional<std::string> inferredSectionName;
    // Set, with the UUID, only for a group that at least two files of one plan share.
    std::optional<std::string> inferredGroupName;
    std::optional<Uuid> inferredGroupUUID;
    int64_t orderIndexWithinSection = 0;

    friend bool operator==(const ArticulationSetImportPayload&, const ArticulationSetImportPayload&) = default;
};
