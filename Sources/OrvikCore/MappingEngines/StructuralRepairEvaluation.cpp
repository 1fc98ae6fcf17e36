/*
 * Judges whether a capture merely shows or hides rows of the baseline, and merges and ranks repair
 * candidates. For the first, both snapshots are cleaned, their row sets and shared names compared,
 * and only then are stored names and the structural model consulted. For the second, candidates
 * are grouped through a hash map whose keys point at the kept candidates themselves, then ordered
 * by score and summary. Merging leaves candidates in first-met order, so a ranked list needs the
 * sort as well.
 */
#include "StructuralRepairEvaluation.hpp"

#include "StructuralRepairProjection.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

namespace StructuralRepairEvaluation {

namespace {

using Engine = StructuralMappingRepairEngine;
using StructuralRepairProjection::nameAt;
using StructuralRepairProjection::namesEqual;

// One-directional: rows that only namesFrom has go unnoticed, so callers establish the row sets
// first. A row missing from namesFrom fails, because an absent name equals nothing.
bool everyRowMatches(const Snapshot& rowsOf, const Snapshot& namesFrom) {
    for (const auto& [row, name] : rowsOf) {
        if (!namesEqual(name, nameAt(namesFrom, row))) return false;
    }
    return true;
}

bool rowsContained(const Snapshot& inner, const Snapshot& outer) {
    return std::all_of(inner.begin(), inner.end(),
                       [&](const auto& row) { return outer.count(row.first) != 0; });
}

// Equivalence of two candidates without writing out their keys, which for a full project's insertion
// search would be a thousand texts of a thousand entries each: the same kind, deleted rows and remap.
struct Equivalence {
    // Not owned; the candidate must stay at this address for as long as the key is in use.
    const Candidate* candidate;

    friend bool operator==(const Equivalence& a, const Equivalence& b) {
        const Candidate& x = *a.candidate;
        const Candidate& y = *b.candidate;
        // The upper bound is exclusive, so 0 to 0 and 5 to 5 both delete nothing and count as the
        // same range, whatever their bounds.
        const bool noneDeleted = x.deleted.lowerBound >= x.deleted.upperBound;
        const bool sameDeleted = noneDeleted ? y.deleted.lowerBound >= y.deleted.upperBound
                                             : x.deleted.lowerBound == y.deleted.lowerBound &&
                                                   x.deleted.upperBound == y.deleted.upperBound;
        return x.kind == y.kind && sameDeleted && x.denseRemap == y.denseRemap;
    }
};

struct EquivalenceHash {
    size_t operator()(const Equivalence& e) const {
        const Candidate& c = *e.candidate;
        size_t hash = std::hash<int>()(int(c.kind));
        const auto mix = [&](int64_t value) { hash = hash * 1000003u ^ std::hash<int64_t>()(value); };
        // Equality treats all empty ranges as one, so their bounds must stay out of the hash;
        // otherwise equal candidates could land in different buckets and never be merged.
        if (c.deleted.lowerBound < c.deleted.upperBound) {
            mix(c.deleted.lowerBound);
            mix(c.deleted.upperBound);
        }
        for (const Engine::DenseRemap::Shift& shift : c.denseRemap.shifts()) {
            mix(shift.firstOld);
            mix(shift.lastOld);
            mix(shift.offset);
        }
        return hash;
    }
};

} // namespace

bool snapshotsEqual(const Snapshot& a, const Snapshot& b) {
    const Engine::Cleaned cleanedA(a);
    const Engine::Cleaned cleanedB(b);
    const Snapshot& left = cleanedA.rows();
    const Snapshot& right = cleanedB.rows();
    // Equal sizes plus containment one way prove that the row sets are identical, so comparing
    // names in one direction is enough.
    if (left.size() != right.size() || !rowsContained(left, right)) return false;
    return everyRowMatches(left, right);
}

bool isVisibilityOnlyRefresh(const State& state, const Snapshot& baseline, const Snapshot& current,
                             const Snapshot& mappedNamesByIndex) {
    const Engine::Cleaned cleanedBaseline(baseline);
    const Engine::Cleaned cleanedCurrent(current);
    const Snapshot& b = cleanedBaseline.rows();
    const Snapshot& c = cleanedCurrent.rows();
    if (b.empty() || c.empty() || b.rbegin()->first != c.rbegin()->first) return false;
    // The model is built only for rows that match: a move or a rename, which keeps the list's length, has
    // rows that do not.
    const auto rest = [&] {
        return mappedNamesDoNotContradictCurrent(c, mappedNamesByIndex) &&
               structuralModelDoesNotContradictCurrent(
                   c, StructuralRepairProjection::structuralModelSource(state, b));
    };
    // One row set must contain the other. Baseline rows 1, 2, 5 against captured rows 1, 3, 5
    // share the last row, yet neither contains the other, so the result is false. The names are
    // compared over the smaller set, as the larger one has rows without a counterpart.
    if (rowsContained(b, c)) return everyRowMatches(b, c) && rest();
    if (rowsContained(c, b)) return everyRowMatches(c, b) && rest();
    return false;
}

bool mappedNamesDoNotContradictCurrent(const Snapshot& current, const Snapshot& mappedNamesByIndex) {
    const Engine::Cleaned mapped(mappedNamesByIndex);
    for (const auto& [row, name] : mapped.rows()) {
        // The capture is read as given, unlike in the model check below: a captured row with a
        // blank name contradicts a stored name, while an absent row does not.
        const std::optional<std::string_view> found = nameAt(current, row);
        if (found && !namesEqual(name, found)) return false;
    }
    return true;
}

bool structuralModelDoesNotContradictCurrent(const Snapshot& current, const Snapshot& model) {
    const Engine::Cleaned cleanedModel(model);
    const Snapshot& m = cleanedModel.rows();
    if (m.empty()) return true;
    const Engine::Cleaned cleanedCurrent(current);
    for (const auto& [row, name] : cleanedCurrent.rows()) {
        // Captured rows that the model does not know are no contradiction.
        const std::optional<std::string_view> expected = nameAt(m, row);
        if (expected && !namesEqual(expected, name)) return false;
    }
    return true;
}

std::string candidateKey(const Candidate& candidate) {
    std::string key(Engine::AppliedRepair::kindText(candidate.kind));
    key += "|d:";
    for (int64_t row = candidate.deleted.lowerBound; row < candidate.deleted.upperBound; ++row) {
        if (row != candidate.deleted.lowerBound) key += ',';
        key += std::to_string(row);
    }
    key += "|r:";
    bool firstEntry = true;
    for (const Engine::DenseRemap::Shift& shift : candidate.denseRemap.shifts()) {
        // Shifts are written out row by row: rows 2 to 3 with offset 1 and row 4 with offset -2
        // give 2>3,3>4,4>2.
        for (int64_t row = shift.firstOld; row <= shift.lastOld; ++row) {
            if (!firstEntry) key += ',';
            firstEntry = false;
            key += std::to_string(row) + ">" + std::to_string(row + shift.offset);
        }
    }
    return key;
}

std::vector<Candidate> coalescedEquivalentCandidates(std::vector<Candidate> list) {
    std::vector<Candidate> kept;
    std::unordered_map<Equivalence, size_t, EquivalenceHash> positionByKey;
    positionByKey.reserve(list.size());
    // The map's keys point into this vector, so it must not reallocate while they are in use. At
    // most one candidate is kept per input, so this capacity suffices.
    kept.reserve(list.size());
    for (Candidate& candidate : list) {
        const auto found = positionByKey.find(Equivalence{&candidate});
        if (found == positionByKey.end()) {
            kept.push_back(std::move(candidate));
            // The key is taken from the kept copy, since the input candidate has just been moved
            // from.
            positionByKey.emplace(Equivalence{&kept.back()}, kept.size() - 1);
            continue;
        }
        Candidate& stored = kept[found->second];
        // Replacing the stored candidate in place leaves its map key valid, because both have the
        // same kind, deleted rows and remap and therefore the same hash. With scores 5, 7, 7 the
        // second replaces the first, and the third wins only with a smaller summary.
        if (candidate.score > stored.score ||
            (candidate.score == stored.score &&
             StructuralRepairProjection::textOrderBefore(candidate.summary, stored.summary)))
            stored = std::move(candidate);
    }
    return kept;
}

void sortByRank(std::vector<Candidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) return a.score > b.score;
        return StructuralRepairProjection::textOrderBefore(a.summary, b.summary);
    });
}

} // namespace StructuralRepairEvaluation
