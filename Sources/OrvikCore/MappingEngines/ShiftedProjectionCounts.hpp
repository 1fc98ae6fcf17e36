// The counts of projecting a baseline through an insertion or a deletion, for every pivot at once: rows
// above the pivot stay, rows from a later row up to the trusted maximum move by one offset. Prefix and
// suffix sums over the rows make each pivot's counts a constant-time lookup, where projecting every pivot
// one by one is quadratic in a full project's 1,024 rows.
#pragma once

#include "ComparableSnapshot.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

class ShiftedProjectionCounts {
public:
    // Nothing unless every source row lies within 1 to maxIndex, every captured row is named and at least 1,
    // and neither the rows nor the offset lie beyond a few times StructuralMappingRepairEngine::maxRow.
    static std::optional<ShiftedProjectionCounts> make(const ComparableSnapshot& source,
                                                       const ComparableSnapshot& current, int64_t maxIndex,
                                                       int64_t offset);

    struct Counts {
        int64_t matches = 0;
        int64_t contradictions = 0;
        int64_t missing = 0;
    };
    // Source rows below the row, compared where they stand.
    Counts staying(int64_t below) const;
    // Source rows from the row to maxIndex, compared offset rows away.
    Counts shifted(int64_t from) const;
    // Captured rows below the row that no source row stands on.
    int64_t unclaimedStaying(int64_t below) const;
    // Captured rows from the row on that no source row reaches by the offset.
    int64_t unclaimedShifted(int64_t from) const;

    // One pivot of an insertion or a deletion: source rows below stayBelow stay, those from shiftFrom move
    // by the offset, and every captured row below stayBelow or from claimedFrom on must be reached. Nothing
    // when a row contradicts or a captured row there is not reached.
    struct PivotCounts {
        int64_t matches = 0;
        int64_t missing = 0;
        // Matches of the moved rows and of the rows that stay.
        int64_t shiftedMatches = 0;
        int64_t stableBefore = 0;
    };
    std::optional<PivotCounts> pivot(int64_t stayBelow, int64_t shiftFrom, int64_t claimedFrom) const;

private:
    ShiftedProjectionCounts() = default;
    size_t at(int64_t row) const { return size_t(std::clamp<int64_t>(row, 0, int64_t(rows_))); }

    int64_t rows_ = 0;
    std::vector<int64_t> stayingMatches_, stayingContradictions_, stayingSources_;
    std::vector<int64_t> shiftedMatches_, shiftedContradictions_, shiftedSources_;
    std::vector<int64_t> unclaimedStaying_, unclaimedShifted_;
};
