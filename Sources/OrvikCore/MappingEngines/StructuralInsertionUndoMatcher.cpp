#include "StructuralInsertionUndoMatcher.hpp"

#include "StructuralSnapshotMatcher.hpp"

#include <algorithm>

bool StructuralInsertionUndoMatcher::provesExactUndo(std::vector<int64_t> insertedIndices,
                                                     const Snapshot& visibleBaselineBeforeInsertion,
                                                     const Snapshot& currentVisibleSnapshot, int64_t delta) {
    std::sort(insertedIndices.begin(), insertedIndices.end());
    if (insertedIndices.empty()) return false;
    for (size_t i = 1; i < insertedIndices.size(); ++i) {
        // Ascending, so the distance fits in 64 unsigned bits whatever the rows.
        if (uint64_t(insertedIndices[i]) - uint64_t(insertedIndices[i - 1]) != 1) return false;
    }
    if (delta != -int64_t(insertedIndices.size())) return false;
    // The same cleaning, row set and caseless name comparison as a recorded list's match.
    return StructuralSnapshotMatcher::matches(visibleBaselineBeforeInsertion, currentVisibleSnapshot);
}
