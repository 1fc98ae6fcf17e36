// The proof that an undo removed exactly the rows an insertion added: the track list is back to what it
// was before the insertion, row for row. Pure, no state.
#pragma once

#include "IndexMap.hpp"

#include <cstdint>
#include <string>
#include <vector>

struct StructuralInsertionUndoMatcher {
    using Snapshot = IndexMap<std::string>;

    // The inserted rows form one run without gaps or repeats, the row delta removes exactly that many rows,
    // and the two snapshots, cleaned, are not empty and hold the same rows with names equal ignoring case.
    static bool provesExactUndo(std::vector<int64_t> insertedIndices,
                                const Snapshot& visibleBaselineBeforeInsertion,
                                const Snapshot& currentVisibleSnapshot, int64_t delta);

    StructuralInsertionUndoMatcher() = delete;
};
