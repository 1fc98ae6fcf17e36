// Insertion hypotheses of the repair engine: a block of tracks was inserted at a pivot row, so every
// baseline row from the pivot down now stands that many rows lower. Every pivot is tried; those the capture
// contradicts are dropped and the rest scored, each with the complete repair that choosing it applies. The
// choice between them is the caller's. Reads the engine's state, changes nothing.
#pragma once

#include "StructuralMappingRepairEngine.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace StructuralInsertionCandidates {

using Snapshot = StructuralMappingRepairEngine::Snapshot;
using DenseRemap = StructuralMappingRepairEngine::DenseRemap;
using State = StructuralMappingRepairEngine::State;
using Evidence = StructuralMappingRepairEngine::Evidence;
using SelectionHint = StructuralMappingRepairEngine::SelectionHint;
using Candidate = StructuralMappingRepairEngine::Candidate;

// One candidate per surviving pivot, in ascending pivot order. The baseline and current snapshots are
// expected cleaned; the pivots run from 1 to one past the trusted maximum row (the state's, else the
// baseline's highest), plus the selected row of the evidence. Nothing when the count is below 1, or when the
// maximum row or the count lies beyond StructuralMappingRepairEngine::maxRow.
std::vector<Candidate> insertionCandidates(const State& state, const Snapshot& baseline,
                                           const Snapshot& current, int64_t insertedCount,
                                           const Evidence& evidence);

// Every row from the pivot to oldMax moved down by count; empty when any of the three is below 1, the pivot
// lies past oldMax (an insertion after the last row moves nothing), or oldMax or count lies beyond maxRow.
DenseRemap denseInsertionRemap(int64_t oldMax, int64_t pivot, int64_t count);

// Whether the terminal anchor's name stands delta rows from the anchor's row in the capture; false without a
// terminal anchor.
bool terminalShiftMatches(const State& state, const Snapshot& current, int64_t delta);

// Whether the selected track agrees with an insertion of insertedCount rows at the pivot: inside the
// inserted block it is new (shown now, not in the baseline row), above it stayed in place, below it moved
// down by the count. False without a hint.
bool selectedInsertionHintSupportsPivot(const std::optional<SelectionHint>& hint, const Snapshot& baseline,
                                        const Snapshot& current, int64_t pivot, int64_t insertedCount);

} // namespace StructuralInsertionCandidates
