// The pieces of the repair engine's decision that are not candidate generators: whether a capture is the
// baseline again or only shows or hides rows, whether stored names or the structural model contradict it,
// and the merging and ranking of equivalent candidates. Pure; only the structural model reads the engine's
// state (its ownership baseline).
#pragma once

#include "StructuralMappingRepairEngine.hpp"

#include <string>
#include <vector>

namespace StructuralRepairEvaluation {

using Snapshot = StructuralMappingRepairEngine::Snapshot;
using State = StructuralMappingRepairEngine::State;
using Candidate = StructuralMappingRepairEngine::Candidate;

// The same rows once cleaned, with names equal under the engine's name comparison.
bool snapshotsEqual(const Snapshot& a, const Snapshot& b);

// The capture differs from the baseline only in rows shown or hidden: the same last row, every shared row
// unchanged, and neither a stored name nor the structural model contradicted.
bool isVisibilityOnlyRefresh(const State& state, const Snapshot& baseline, const Snapshot& current,
                             const Snapshot& mappedNamesByIndex);

// Every stored name of a row that the capture shows matches it.
bool mappedNamesDoNotContradictCurrent(const Snapshot& current, const Snapshot& mappedNamesByIndex);
// Every row of the model that the capture shows matches it.
bool structuralModelDoesNotContradictCurrent(const Snapshot& current, const Snapshot& model);

// The text that identifies equivalent candidates: kind, "|d:" and the deleted rows, "|r:" and the dense
// remap's entries as old>new, ascending; for example "blockMove|d:|r:2>3,3>4,4>2".
std::string candidateKey(const Candidate& candidate);

// One candidate per key: the higher score, or of equal scores the smaller summary in text order, or else
// the first met. In the order in which each key was first met.
std::vector<Candidate> coalescedEquivalentCandidates(std::vector<Candidate> list);

// Higher score first, then smaller summary in text order; equal ones keep their order.
void sortByRank(std::vector<Candidate>& candidates);

} // namespace StructuralRepairEvaluation
