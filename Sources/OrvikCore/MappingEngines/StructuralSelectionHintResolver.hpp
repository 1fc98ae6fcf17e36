// Which track selection best identifies the source of a structural command, and the new copy of a
// duplicated track. Pure, no state.
#pragma once

#include "StructuralMappingRepairEngine.hpp"

#include <cstdint>
#include <optional>

struct StructuralSelectionHintResolver {
    using TrackSelection = StructuralMappingRepairEngine::TrackSelection;
    using Snapshot = StructuralMappingRepairEngine::Snapshot;

    // For a command with a start time above 0, the DAW's latest selection, else the last handled one, when
    // taken at or after the start; otherwise the first present of the recent origin, the latest selection
    // and the last handled one.
    static std::optional<TrackSelection>
    preferredSelection(const std::optional<TrackSelection>& recentOrigin,
                       const std::optional<TrackSelection>& latestLogicSelection,
                       double latestLogicSelectionTime,
                       const std::optional<TrackSelection>& lastHandledSelection,
                       double lastHandledSelectionTime, double commandStartedAt);

    // For a duplicate command that inserted one row: the row directly below the source, with the source's
    // name, when the baseline, the stored name and the capture all show that name at the source row and the
    // capture shows it below too (names trimmed, compared ignoring case). Nothing otherwise, also when the
    // source row lies outside 1 to StructuralMappingRepairEngine::maxRow.
    static std::optional<TrackSelection>
    confirmedDuplicateInsertionSelection(const std::optional<TrackSelection>& source,
                                         const Snapshot& baseline, const Snapshot& currentSnapshot,
                                         const Snapshot& mappedNamesByIndex, int64_t insertedCount,
                                         bool isDuplicateCommand);

    StructuralSelectionHintResolver() = delete;
};
