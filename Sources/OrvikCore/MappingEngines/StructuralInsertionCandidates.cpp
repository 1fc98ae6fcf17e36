/*
 * Tries each possible insertion point for a block of new rows and scores those that fit the
 * capture. insertionCandidates keys the baseline and the capture from one shared name table,
 * obtains counts for each pivot either from a batch computation or from a projection of its own,
 * filters on those counts and turns the rest into points. The terminal anchor is checked once for
 * all pivots, the selection hint once for each surviving pivot. Survivors share one repair basis
 * and differ in their shift, inserted range, score and texts.
 */
#include "StructuralInsertionCandidates.hpp"

#include "ComparableSnapshot.hpp"
#include "ShiftedProjectionCounts.hpp"
#include "StructuralRepairProjection.hpp"

#include <algorithm>
#include <memory>
#include <string>

namespace StructuralInsertionCandidates {

namespace {

using Engine = StructuralMappingRepairEngine;
using StructuralRepairProjection::highestRow;
using StructuralRepairProjection::nameAt;
using StructuralRepairProjection::namesEqual;

// Score terms of an insertion.
constexpr int64_t basePoints = 70;
// The cap of 80 is reached at the fifth shifted anchor (4 give 72, 5 would give 90). Stable
// anchors reach theirs of 30 at the eighth, where 32 is cut.
constexpr int64_t pointsPerShiftedAnchor = 18;
constexpr int64_t maxShiftedPoints = 80;
constexpr int64_t pointsPerStableAnchor = 4;
constexpr int64_t maxStablePoints = 30;
// This term has no cap, so on long lists it can outweigh the capped anchor terms.
constexpr int64_t pointsPerMatch = 4;
constexpr int64_t terminalPoints = 35;
constexpr int64_t endInsertionPoints = 15;
constexpr int64_t selectionSupportPoints = 28;
constexpr int64_t hintInsidePoints = 20;
constexpr int64_t missingPenalty = 8;

} // namespace

DenseRemap denseInsertionRemap(int64_t oldMax, int64_t pivot, int64_t count) {
    DenseRemap remap;
    if (oldMax < 1 || pivot < 1 || count < 1 || pivot > oldMax || oldMax > Engine::maxRow ||
        count > Engine::maxRow)
        return remap;
    // A single range describes the whole shift: with oldMax 8, pivot 3 and count 2, rows 3 to 8
    // get offset 2, so 3 becomes 5 and 8 becomes 10.
    remap.add(pivot, oldMax, count);
    return remap;
}

bool terminalShiftMatches(const State& state, const Snapshot& current, int64_t delta) {
    if (!state.terminalAnchorIndex || !state.terminalAnchorName) return false;
    // With the anchor at row 8 and a delta of 2, the capture must show its name at row 10. A sum
    // beyond 64 bits counts as no match.
    const std::optional<int64_t> row = Engine::offsetRow(*state.terminalAnchorIndex, delta);
    return row && namesEqual(nameAt(current, *row), *state.terminalAnchorName);
}

bool selectedInsertionHintSupportsPivot(const std::optional<SelectionHint>& hint, const Snapshot& baseline,
                                        const Snapshot& current, int64_t pivot, int64_t insertedCount) {
    if (!hint) return false;
    const int64_t row = hint->index;
    const std::string_view name = hint->name;
    // Exclusive end of the block: pivot 3 with 2 rows gives 5, so rows 3 and 4 are new and row 5
    // holds what stood at row 3.
    const std::optional<int64_t> blockEnd = Engine::offsetRow(pivot, insertedCount);
    if (!blockEnd) return false;
    // A name the baseline already showed at this row would also fit a track that never moved, so
    // it does not support the pivot.
    if (row >= pivot && row < *blockEnd)
        return namesEqual(nameAt(current, row), name) && !namesEqual(nameAt(baseline, row), name);
    if (row < pivot) return namesEqual(nameAt(baseline, row), name) && namesEqual(nameAt(current, row), name);
    // The row is at or past the block's end here, so the source row found is never above the
    // pivot.
    const std::optional<int64_t> baselineRow = Engine::offsetRow(row, -insertedCount);
    return baselineRow && namesEqual(nameAt(baseline, *baselineRow), name) &&
           namesEqual(nameAt(current, row), name);
}

std::vector<Candidate> insertionCandidates(const State& state, const Snapshot& baseline,
                                           const Snapshot& current, int64_t insertedCount,
                                           const Evidence& evidence) {
    const int64_t count = insertedCount;
    if (count < 1 || count > Engine::maxRow) return {};
    const int64_t oldMax = state.maxObservedIndex.value_or(highestRow(baseline).value_or(0));
    // The upper limit also bounds the work, since the loop below lists oldMax + 1 pivots.
    if (oldMax < 1 || oldMax > Engine::maxRow) return {};

    // Both snapshots must be keyed from the same table, because the baseline's keys are looked up
    // in the capture further down.
    TrackNameKeys& keys = state.scratch.nameKeys();
    const Engine::Cleaned cleanedBaseline(baseline);
    const ComparableSnapshot source(cleanedBaseline.rows(), keys);
    const int64_t sourceHighest = source.highestRow().value_or(0);
    const ComparableSnapshot captured(current, keys);
    std::shared_ptr<const Engine::RepairBasis> basis;

    std::vector<int64_t> pivots;
    for (int64_t pivot = 1; pivot <= oldMax + 1; ++pivot)
        pivots.push_back(pivot);
    const std::optional<SelectionHint>& selected = evidence.selectedHint;
    // A selected row whose inserted block would end beyond the 64-bit rows cannot be a pivot.
    if (selected && selected->index > oldMax + 1 && Engine::offsetRow(selected->index, count))
        pivots.push_back(selected->index);

    const bool terminalMatches = terminalShiftMatches(state, current, count);
    // Sparse means fewer than half the baseline's rows are shown: of 10 rows, 4 are sparse and 5
    // are not. Hidden rows then cost no points, but they face a stricter test below.
    const bool isSparseVisibilitySnapshot = 2 * current.size() < baseline.size();
    const std::optional<int64_t> newMax = highestRow(current);

    // Every pivot up to one past the maximum row at once; a selected row beyond it is projected alone.
    const std::optional<ShiftedProjectionCounts> fast =
        ShiftedProjectionCounts::make(source, captured, oldMax, count);
    std::vector<Candidate> candidates;
    for (const int64_t pivot : pivots) {
        const bool shifts = pivot <= oldMax;
        const auto newRowOf = [&](int64_t row) {
            return shifts && row >= pivot && row <= oldMax ? row + count : row;
        };
        // Baseline rows past the maximum row stay where they are, and shifted rows can pass them.
        const bool newRowsAscend = !shifts || sourceHighest <= oldMax;
        const Engine::RowRange insertedRange{pivot, pivot + count};
        ShiftedProjectionCounts::PivotCounts counts;
        if (fast && pivot <= oldMax + 1) {
            const std::optional<ShiftedProjectionCounts::PivotCounts> found =
                fast->pivot(pivot, pivot, insertedRange.upperBound);
            // An empty result drops the pivot, just as a projection that does not explain the
            // capture does in the other branch.
            if (!found) continue;
            counts = *found;
        } else {
            const ComparableSnapshot::ProjectionCounts projection =
                source.projectionCounts(captured, newRowOf, insertedRange, newRowsAscend);
            if (!projection.explainsCurrent) continue;
            counts.matches = projection.matches;
            counts.missing = projection.missingProjected;
            // Collects by hand the two anchor counts that the projection does not deliver: rows
            // from the pivot on are looked for count rows lower, rows above it in place.
            for (const ComparableSnapshot::Row& anchor : source.rows()) {
                if (anchor.index >= pivot) {
                    const std::optional<int64_t> shiftedRow = Engine::offsetRow(anchor.index, count);
                    counts.shiftedMatches += shiftedRow && captured.shows(*shiftedRow, anchor.key) ? 1 : 0;
                } else {
                    counts.stableBefore += captured.shows(anchor.index, anchor.key) ? 1 : 0;
                }
            }
        }
        const auto [matches, missing, shiftedMatches, stableBefore] = counts;
        const bool isEndInsertion = pivot == oldMax + 1;
        // A pivot needs positive evidence that something moved: the terminal anchor or at least
        // one shifted anchor. An insertion after the last row moves nothing, so it is exempt from
        // this test and from the next one on missing rows.
        if (!(terminalMatches || shiftedMatches > 0 || isEndInsertion)) continue;
        if (!(isEndInsertion || missing == 0 ||
              (isSparseVisibilitySnapshot && terminalMatches && shiftedMatches >= 2)))
            continue;
        const bool selectedSupportsPivot =
            selectedInsertionHintSupportsPivot(selected, baseline, current, pivot, count);
        // Without a hint the row tested is -1, which lies outside every range because pivots start
        // at 1.
        const bool hintInside = insertedRange.contains(selected ? selected->index : -1);

        // Three shifted anchors, five stable ones, eight matches and a terminal match, with
        // nothing missing, give 70 + 54 + 20 + 32 + 35 = 211.
        const int64_t score =
            basePoints + std::min(maxShiftedPoints, pointsPerShiftedAnchor * shiftedMatches) +
            std::min(maxStablePoints, pointsPerStableAnchor * stableBefore) + pointsPerMatch * matches +
            (terminalMatches ? terminalPoints : 0) + (isEndInsertion ? endInsertionPoints : 0) +
            (selectedSupportsPivot ? selectionSupportPoints : 0) + (hintInside ? hintInsidePoints : 0) -
            (isSparseVisibilitySnapshot ? 0 : missingPenalty * missing);

        // Built for the first survivor only and shared by pointer afterwards, so the snapshots are
        // not copied for each pivot. Nothing that depends on the pivot may go in here.
        if (!basis)
            basis = std::make_shared<const Engine::RepairBasis>(Engine::RepairBasis{
                current,
                Engine::cleanedSnapshot(StructuralRepairProjection::ownershipSource(state, baseline)),
                evidence.mappedIndices, newMax});
        Candidate candidate;
        candidate.kind = Engine::AppliedRepair::Kind::insertionOffset;
        candidate.summary = "Inserted " + std::to_string(count) + " Logic row(s) at row " +
                            std::to_string(pivot) + "; shifted mappings at/after that row upward.";
        candidate.score = score;
        candidate.detail = "pivot=" + std::to_string(pivot) + " shifted=" + std::to_string(shiftedMatches) +
                           " stableBefore=" + std::to_string(stableBefore) +
                           " hiddenProjected=" + std::to_string(missing) +
                           " sparseVisibility=" + (isSparseVisibilitySnapshot ? "true" : "false");
        // Empty for a pivot past oldMax; such a candidate only adds rows.
        candidate.denseRemap = denseInsertionRemap(oldMax, pivot, count);
        candidate.inserted = insertedRange;
        candidate.basis = basis;
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

} // namespace StructuralInsertionCandidates
