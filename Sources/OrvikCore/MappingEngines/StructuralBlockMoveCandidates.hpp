// Scored block-move hypotheses of the repair engine, asked for when the last row stayed and no exact
// explanation of the reordering was found: one run of movement units (a named row with the unnamed rows
// below it, from the visible baseline or the ownership source) moved to a row of the capture that shows
// the run's first name. Each hypothesis that explains the capture is scored; the choice is the caller's.
// Reads the engine's state, changes nothing.
#pragma once

#include "StructuralMappingRepairEngine.hpp"
#include "StructuralReorderCandidates.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace StructuralBlockMoveCandidates {

using Snapshot = StructuralMappingRepairEngine::Snapshot;
using State = StructuralMappingRepairEngine::State;
using Evidence = StructuralMappingRepairEngine::Evidence;
using Candidate = StructuralMappingRepairEngine::Candidate;
using Unit = StructuralReorderCandidates::Unit;

// More movement units than this and no hypothesis is searched: every run of units is tried against every
// row that shows its first name.
constexpr size_t maxMovementUnits = 80;

// The units of the ownership source (the ownership baseline, or the fallback when that is empty).
std::vector<Unit> ownershipUnits(const State& state, const Snapshot& fallback, int64_t maxIndex);

// The visible units, then the ownership units, without two of the same start, end and normalised name
// (the first met stays), sorted by start, end and then name in text order.
std::vector<Unit> movementUnits(const State& state, const Snapshot& visibleBaseline, int64_t maxIndex);

// Normalised name to the ascending rows of the cleaned snapshot that carry it.
std::map<std::string, std::vector<int64_t>> indicesByNormalizedName(const Snapshot& snapshot);

// In generation order: start unit, end unit, destination, each ascending. Nothing unless the capture's
// last row is the trusted maximum row, within StructuralMappingRepairEngine::maxRow, and there are 2 to
// maxMovementUnits movement units.
std::vector<Candidate> blockMoveCandidates(const State& state, const Snapshot& baseline,
                                           const Snapshot& current, const Evidence& evidence);

} // namespace StructuralBlockMoveCandidates
