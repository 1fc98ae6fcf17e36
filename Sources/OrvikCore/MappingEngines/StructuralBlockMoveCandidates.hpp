// Scored block-move hypotheses of the repair engine, asked for when the last row stayed and no exact
// explanation of the reordering was found: one run of movement units (a named row with the unnamed rows
// below it, from the visible baseline or the ownership source) moved to a row of the capture that shows
// the run's first name. Each hypothesis that explains the capture is scored; the choice is the caller's,
// which looks only at the best few. Reads the engine's state, changes nothing.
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

// More movement units than this, while the capture shows as many rows as the baseline, and no hypothesis
// is searched.
constexpr size_t maxMovementUnits = 80;

// The units of the ownership source (the ownership baseline, or the fallback when that is empty).
std::vector<Unit> ownershipUnits(const State& state, const Snapshot& fallback, int64_t maxIndex);

// The visible units, then the ownership units, without two of the same start, end and normalised name
// (the first met stays), sorted by start, end and then name in text order. Once more than `enough` are
// found, those are given as they stand (unsorted): a caller that only needs to know there are too many
// is spared the rest of a large project's units.
std::vector<Unit> movementUnits(const State& state, const Snapshot& visibleBaseline, int64_t maxIndex,
                                size_t enough = SIZE_MAX);

// Normalised name to the ascending rows of the cleaned snapshot that carry it.
std::map<std::string, std::vector<int64_t>> indicesByNormalizedName(const Snapshot& snapshot);

// The best `limit` hypotheses after equivalent ones (the same dense remap: a block moved down and the block
// it passed moved up) are merged, best first: by score, then summary in text order; of equivalent ones the
// best stands for them. The head of what ranking every hypothesis would give. Nothing unless the capture's
// last row is the trusted maximum row, within StructuralMappingRepairEngine::maxRow, and there are at least
// 2 movement units (and at most maxMovementUnits when both lists hold as many rows).
//
// Hypotheses are walked in the text order of their summaries and each is decided in constant time from
// counts made once per row offset; the walk ends once the best `limit` cannot be beaten. When names repeat,
// almost every hypothesis explains the capture, so the bound matters: a score's terms are capped, and the
// stored names that must be contradicted (or cannot be confirmed) are counted per name beforehand. When
// nothing outside the moved rows is contradicted, the few hypotheses that bring a stale stored name onto a
// row the capture lacks are looked at first, so that the walk may end at the lower score of the rest.
std::vector<Candidate> bestBlockMoveCandidates(const State& state, const Snapshot& baseline,
                                               const Snapshot& current, const Evidence& evidence,
                                               size_t limit);

} // namespace StructuralBlockMoveCandidates
