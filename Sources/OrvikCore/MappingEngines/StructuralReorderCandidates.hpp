// The exact explanations of a reordered track list, tried before any scored search when the last row
// stayed: one stretch of the named rows rotated (a block moved past its neighbours), two mapped rows that
// show each other's stored names (a swap), and the mismatched mapped rows explained by one contiguous run
// of rows moved elsewhere. Also the block geometry that the scored block-move search shares: units of
// named rows, the new row of a row under a block move, and the dense remap of a block move. Reads the
// engine's state (its ownership baseline), changes nothing.
#pragma once

#include "ComparableSnapshot.hpp"
#include "StructuralMappingRepairEngine.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace StructuralReorderCandidates {

using Snapshot = StructuralMappingRepairEngine::Snapshot;
using DenseRemap = StructuralMappingRepairEngine::DenseRemap;
using State = StructuralMappingRepairEngine::State;
using Evidence = StructuralMappingRepairEngine::Evidence;
using Candidate = StructuralMappingRepairEngine::Candidate;

// A named row and the unnamed rows below it up to the next named row: rows start to endExclusive - 1.
struct Unit {
    int64_t start = 0;
    int64_t endExclusive = 0;
    // Cleaned, not normalised.
    std::string name;

    friend bool operator==(const Unit& a, const Unit& b);
};

// One unit per named row, ascending; each reaches the next named row, the last one maxIndex + 1 (or its
// own row + 1 when that is larger).
std::vector<Unit> visibleUnits(const Snapshot& snapshot, int64_t maxIndex);

// The row of oldIndex after rows oldStart to oldEnd (inclusive) moved as one block to start at
// destinationNewStart; the rows the block passed shift by its length the other way. The block's rows are
// expected within 1 to StructuralMappingRepairEngine::maxRow; oldIndex may be any row.
int64_t blockMoveProjectedIndex(int64_t oldIndex, int64_t oldStart, int64_t oldEnd,
                                int64_t destinationNewStart);

// The reordering of rows 1 to maxIndex in which the given rows move together, ascending, to start at
// destinationNewStart: every row whose number changes. Nothing when maxIndex is below 1 or beyond maxRow, a
// row repeats or lies outside 1 to maxIndex, or the block would not fit.
std::optional<DenseRemap> denseBlockMoveRemap(int64_t maxIndex, std::vector<int64_t> movedOldIndices,
                                              int64_t destinationNewStart);

// Stored names of mapped rows tested against a capture under a one-to-one remap: a row whose new row the
// capture lacks counts for nothing.
struct MappedNameScore {
    int64_t matches = 0;
    int64_t changedMatches = 0;
    int64_t contradictions = 0;

    friend bool operator==(const MappedNameScore&, const MappedNameScore&) = default;
};
MappedNameScore mappedNameProjectionScore(const ComparableSnapshot& mappedNames,
                                          const ComparableSnapshot& current, const DenseRemap& denseRemap);

// What projecting the source through a one-to-one remap onto the capture gives: the counts of a
// projection, and the captured rows that the remap moved and whose predicted name they show.
struct MoveProjection {
    int64_t matches = 0;
    int64_t changedAnchors = 0;
    int64_t missingProjected = 0;
    int64_t unmatchedCurrent = 0;
    int64_t contradictions = 0;
    int64_t visibleChangedMatches = 0;

    bool explainsCurrent() const { return unmatchedCurrent == 0 && contradictions == 0; }
    bool exact() const { return explainsCurrent() && missingProjected == 0; }
};
MoveProjection projectMove(const ComparableSnapshot& source, const ComparableSnapshot& current,
                           const DenseRemap& denseRemap);

// The baseline's named rows with one stretch rotated: one candidate per block reading of the rotation, in
// ascending order of the split; more than one makes the rotation ambiguous.
std::vector<Candidate> exactVisibleRotationBlockMoveCandidates(const State& state, const Snapshot& baseline,
                                                               const Snapshot& current,
                                                               const Evidence& evidence, int64_t maxIndex);

// Exactly two mapped rows whose stored names stand crossed over in the capture.
std::optional<Candidate> mappedTwoRowSwapCandidate(const State& state, const Snapshot& baseline,
                                                   const Snapshot& current, const Evidence& evidence,
                                                   int64_t maxIndex);

// The mismatched mapped rows explained by one contiguous block of rows moved within the window from the
// first to the last mismatch: the best by score, then fewer remapped mapped rows, then summary in text
// order. Only moves whose moved rows run from the first mismatch can explain it, since a mismatched row
// that stays contradicts; so the search is quadratic in the window, each hypothesis tested in constant
// time against counts made once per row offset.
std::optional<Candidate> mappedContiguousBlockMoveCandidate(const State& state, const Snapshot& baseline,
                                                            const Snapshot& current, const Evidence& evidence,
                                                            int64_t maxIndex);

} // namespace StructuralReorderCandidates
