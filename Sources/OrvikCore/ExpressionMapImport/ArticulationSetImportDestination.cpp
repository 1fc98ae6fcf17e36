/*
 * Translates between the import destinations and their raw-value texts, one exact spelling per
 * destination.
 */
#include "ArticulationSetImportDestination.hpp"

namespace ArticulationSetImportDestinations {

std::string_view rawValue(ArticulationSetImportDestination destination) {
    switch (destination) {
    case ArticulationSetImportDestination::workspaceOnly: return "workspaceOnly";
    case ArticulationSetImportDestination::userTemplatesOnly: return "userTemplatesOnly";
    case ArticulationSetImportDestination::both: return "both";
    }
    // Reached only by a value outside the three enumerators, such as one cast from an integer.
    return "both";
}

std::optional<ArticulationSetImportDestination> fromRawValue(std::string_view text) {
    // Reuses rawValue, so the spellings live in one place; a new enumerator must also join this
    // list to be recognised.
    for (auto destination : {ArticulationSetImportDestination::workspaceOnly,
                             ArticulationSetImportDestination::userTemplatesOnly, ArticulationSetImportDestination::both})
        if (rawValue(destination) == text) return destination;
    return std::nullopt;
}

} // namespace ArticulationSetImportDestinations
