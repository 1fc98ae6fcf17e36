// Deletion hypotheses of the repair engine: a block of consecutive tracks was deleted from a start row, so
// every baseline row after the block now stands that many rows higher. Every start is tried; those whose
// projection explains the whole capture are scored, each with the complete repair that choosing it applies.
// The choice between them is the caller's. Reads the engine's state, changes nothing.
#pragma once

#include "StructuralMappingRepairEngine.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace StructuralDeletionCandidates {

using Snapshot = StructuralMappingRepairEngine::Snapshot;
using DenseRemap = StructuralMappingRepairEngine::DenseRemap;
using State = StructuralMappingRepairEngine::State;
using Evidence = StructuralMappingRepairEngine::Evidence;
using SelectionHint = StructuralMappingRepairEngine::SelectionHint;
using Candidate = StructuralMappingRepairEngine::Candidate;

// One candidate per surviving start row, ascending. The baseline and current snapshots are expected
// cleaned. Nothing unless the count is at least 1 and the trusted maximum row (the state's, else the
// baseline's highest) less the count is the capture's highest row; nothing either when the maximum row lies
// beyond StructuralMappingRepairEngine::maxRow.
std::vector<Candidate> deletionCandidates(const State& state, const Snapshot& baseline,
                                          const Snapshot& current, int64_t deletedCount,
                                          const Evidence& evidence);

// Every row after the deleted block, up to oldMax, moved up by count; the deleted rows are not listed. Empty
// when any of the three is below 1, the block reaches the last row, or oldMax lies beyond maxRow.
DenseRemap denseDeletionRemap(int64_t oldMax, int64_t deletedStart, int64_t count);

// Points for a selected track that agrees with the deletion: 6 above the block when it stayed in place; at
// the start row 60, and further down 18, when it shows the name that stood count rows lower in the
// baseline; otherwise (and without a hint) 0.
int64_t selectedDeletionHintScore(const std::optional<SelectionHint>& hint, const Snapshot& baseline,
                                  const Snapshot& current, int64_t deletedStart, int64_t deletedCount);

// Whether the ownership baseline shows that exactly this block went away: its rows at the start and just
// after the block carry different names, the baseline still showed the first at the start, and the capture
// now shows the second there.
bool collapsedOwnershipDeletionBoundaryMatches(const State& state, const Snapshot& baseline,
                                               const Snapshot& current, int64_t deletedStart,
                                               int64_t deletedCount);

} // namespace StructuralDeletionCandidates
