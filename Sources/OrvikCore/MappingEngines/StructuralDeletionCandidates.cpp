/*
 * Finds where a block of a known number of rows could have been deleted from the baseline to give
 * the capture. deletionCandidates walks the possible start rows in ascending order, projects the
 * baseline through each deletion and drops starts that fail to explain the capture or lack
 * support. A surviving start is scored from matching names, the selected row and the ownership
 * rows at the block's edges, and denseDeletionRemap supplies its row shift. Candidates come back
 * in order of start row, not of score.
 */
#include "StructuralDeletionCandidates.hpp"

#include "ComparableSnapshot.hpp"
#include "ShiftedProjectionCounts.hpp"
#include "StructuralInsertionCandidates.hpp"
#include "StructuralRepairProjection.hpp"

#include <algorithm>
#include <memory>
#include <string>

namespace StructuralDeletionCandidates {

namespace {

using Engine = StructuralMappingRepairEngine;
using StructuralRepairProjection::highestRow;
using StructuralRepairProjection::nameAt;
using StructuralRepairProjection::namesEqual;

// Score terms of a deletion.
constexpr int64_t basePoints = 72;
// Capped by maxShiftedPoints from the fifth anchor on: 4 give 80, while 5 would give 100 and count
// as 90.
constexpr int64_t pointsPerShiftedAnchor = 20;
constexpr int64_t maxShiftedPoints = 90;
// Reaches its cap at the eighth anchor: 7 give 28, 8 would give 32 and count as 30.
constexpr int64_t pointsPerStableAnchor = 4;
constexpr int64_t maxStablePoints = 30;
// Has no cap, so in a large capture this term can outweigh the fixed bonuses.
constexpr int64_t pointsPerMatch = 4;
constexpr int64_t terminalPoints = 35;
constexpr int64_t endDeletionPoints = 15;
constexpr int64_t exactOwnershipBlockPoints = 120;
// Two mapped rows in the block already reach the cap of 24.
constexpr int64_t pointsPerDeletedMappedRow = 12;
constexpr int64_t maxDeletedMappedPoints = 24;
constexpr int64_t hintAboveBlockPoints = 6;
constexpr int64_t hintAtStartPoints = 60;
constexpr int64_t hintInsideBlockPoints = 18;

} // namespace

// Moves the rows after the block up by count. With oldMax 10, start 4 and count 2, rows 6 to 10
// shift by -2 onto 4 to 8. The remap stays empty for unusable input and also when the block
// reaches oldMax, since no row is left to move: start 9 gives 10 - 9 = 1, less than 2.
DenseRemap denseDeletionRemap(int64_t oldMax, int64_t deletedStart, int64_t count) {
    DenseRemap remap;
    // The range tests come before the subtraction, which then cannot overflow; passing it also
    // keeps deletedStart + count at or below oldMax.
    if (oldMax < 1 || deletedStart < 1 || count < 1 || oldMax > Engine::maxRow ||
        oldMax - deletedStart < count)
        return remap;
    remap.add(deletedStart + count, oldMax, -count);
    return remap;
}

// Rates how well the selected row fits a deletion at deletedStart. The hint's row is read as a row
// of the capture: above the block it must carry the name in both snapshots, from the start on its
// name must come from deletedCount rows further down the baseline. With start 4 and count 2, a
// hint on row 4 is compared with baseline row 6 and earns 60, one on row 7 with baseline row 9 and
// earns 18.
int64_t selectedDeletionHintScore(const std::optional<SelectionHint>& hint, const Snapshot& baseline,
                                  const Snapshot& current, int64_t deletedStart, int64_t deletedCount) {
    if (!hint || hint->index < 1) return 0;
    const int64_t row = hint->index;
    const std::string_view name = hint->name;
    if (row < deletedStart)
        return namesEqual(nameAt(baseline, row), name) && namesEqual(nameAt(current, row), name)
                   ? hintAboveBlockPoints
                   : 0;
    const std::optional<int64_t> movedFrom = Engine::offsetRow(row, deletedCount);
    if (!movedFrom || !namesEqual(nameAt(current, row), name) ||
        !namesEqual(nameAt(baseline, *movedFrom), name))
        return 0;
    return row == deletedStart ? hintAtStartPoints : hintInsideBlockPoints;
}

// Tells whether the ownership baseline supports exactly this block. With start 4 and count 2, its
// row 4 must name what the visible baseline shows on row 4, and its row 6 must name what the
// capture now shows there.
bool collapsedOwnershipDeletionBoundaryMatches(const State& state, const Snapshot& baseline,
                                               const Snapshot& current, int64_t deletedStart,
                                               int64_t deletedCount) {
    if (deletedStart < 1 || deletedCount < 1) return false;
    const std::optional<int64_t> followingHeaderIndex = Engine::offsetRow(deletedStart, deletedCount);
    if (!followingHeaderIndex) return false;
    // The two rows of the cleaned ownership baseline, cleaned one by one: both rows lie above 0.
    const std::optional<std::string> deletedHeaderName =
        Engine::cleanedName(nameAt(state.ownershipBaseline, deletedStart));
    const std::optional<std::string> followingHeaderName =
        Engine::cleanedName(nameAt(state.ownershipBaseline, *followingHeaderIndex));
    // Both edges need a name; an unnamed row on either side proves nothing about the block.
    if (!deletedHeaderName || !followingHeaderName) return false;
    const std::optional<std::string_view> currentName = nameAt(current, deletedStart);
    // The two header names must differ, otherwise the capture's row could not show whether the
    // first was replaced by the second.
    return namesEqual(nameAt(baseline, deletedStart), *deletedHeaderName) &&
           !namesEqual(*deletedHeaderName, *followingHeaderName) &&
           !namesEqual(currentName, *deletedHeaderName) && namesEqual(currentName, *followingHeaderName);
}

std::vector<Candidate> deletionCandidates(const State& state, const Snapshot& baseline,
                                          const Snapshot& current, int64_t deletedCount,
                                          const Evidence& evidence) {
    const int64_t count = deletedCount;
    if (count < 1) return {};
    // The observed maximum takes precedence, as the visible baseline may end above it.
    const int64_t oldMax = state.maxObservedIndex.value_or(highestRow(baseline).value_or(0));
    const int64_t newMax = highestRow(current).value_or(0);
    // The capture must be shorter by exactly count rows: 12 rows less 3 fits only a highest row of
    // 9.
    if (oldMax <= 0 || newMax <= 0 || oldMax - count != newMax || oldMax > Engine::maxRow) return {};

    // Both snapshots get their keys from this one table, which lets an anchor's key from the
    // baseline be looked up in the capture.
    TrackNameKeys& keys = state.scratch.nameKeys();
    const Engine::Cleaned cleanedBaseline(baseline);
    const ComparableSnapshot source(cleanedBaseline.rows(), keys);
    const ComparableSnapshot captured(current, keys);
    std::shared_ptr<const Engine::RepairBasis> basis;

    const bool terminalMatches = StructuralInsertionCandidates::terminalShiftMatches(state, current, -count);
    // Sparse means fewer than half the baseline's rows: against 20 rows, 9 qualify and 10 do not.
    const bool isSparseVisibilitySnapshot = 2 * current.size() < baseline.size();

    // Every start at once, from prefix and suffix counts over the rows.
    const std::optional<ShiftedProjectionCounts> fast =
        ShiftedProjectionCounts::make(source, captured, oldMax, -count);
    std::vector<Candidate> candidates;
    // The last start, newMax + 1, stands for a deletion at the very end: with oldMax 12 and count
    // 3 it is row 10, and the block covers rows 10 to 12.
    for (int64_t start = 1; start <= newMax + 1; ++start) {
        const int64_t blockEnd = start + count;
        // Deleted rows go to row 0, which drops them.
        const auto newRowOf = [&](int64_t row) -> int64_t {
            if (row >= start && row < blockEnd) return 0;
            return row >= blockEnd && row <= oldMax ? row - count : row;
        };
        // Rows above the block stay, rows after it move up into it, rows past the maximum row stay: the new
        // rows ascend.
        ShiftedProjectionCounts::PivotCounts counts;
        if (fast) {
            const std::optional<ShiftedProjectionCounts::PivotCounts> found =
                fast->pivot(start, blockEnd, start);
            // No counts for this start rules it out, as a false explainsCurrent does in the slower
            // branch.
            if (!found) continue;
            counts = *found;
        } else {
            const ComparableSnapshot::ProjectionCounts projection =
                source.projectionCounts(captured, newRowOf, std::nullopt, true);
            if (!projection.explainsCurrent) continue;
            counts.matches = projection.matches;
            counts.missing = projection.missingProjected;
            // Anchors inside the block add to neither count, because they have no row after the
            // deletion.
            for (const ComparableSnapshot::Row& anchor : source.rows()) {
                if (anchor.index >= blockEnd)
                    counts.shiftedMatches += captured.shows(anchor.index - count, anchor.key) ? 1 : 0;
                else if (anchor.index < start)
                    counts.stableBefore += captured.shows(anchor.index, anchor.key) ? 1 : 0;
            }
        }
        // Binds by position, so the order of these names must follow the member order of
        // PivotCounts.
        const auto [matches, missing, shiftedMatches, stableBefore] = counts;
        const bool isEndDeletion = start == newMax + 1;
        // A start with no matching terminal shift and no shifted anchor is kept only at the end,
        // where no rows follow the block that could confirm it.
        if (!(terminalMatches || shiftedMatches > 0 || isEndDeletion)) continue;
        // Projected names missing from the capture normally rule a start out. A sparse capture may
        // lack them, provided the terminal shift matches and at least two shifted anchors agree.
        if (!(isEndDeletion || missing == 0 ||
              (isSparseVisibilitySnapshot && terminalMatches && shiftedMatches >= 2)))
            continue;
        const int64_t hintPoints =
            selectedDeletionHintScore(evidence.selectedHint, baseline, current, start, count);
        const bool ownsExactDeletedBlock =
            collapsedOwnershipDeletionBoundaryMatches(state, baseline, current, start, count);
        // Both bounds use lower_bound, so the count covers start up to but not including blockEnd.
        const int64_t deletedMappedCount = int64_t(std::distance(
            evidence.mappedIndices.lower_bound(start), evidence.mappedIndices.lower_bound(blockEnd)));

        // For 7 shifted anchors, 3 stable ones, 10 matches and a matching terminal shift, with no
        // other bonus, this gives 72 + 90 + 12 + 40 + 35 = 249.
        const int64_t score =
            basePoints + std::min(maxShiftedPoints, pointsPerShiftedAnchor * shiftedMatches) +
            std::min(maxStablePoints, pointsPerStableAnchor * stableBefore) + pointsPerMatch * matches +
            (terminalMatches ? terminalPoints : 0) + (isEndDeletion ? endDeletionPoints : 0) + hintPoints +
            (ownsExactDeletedBlock ? exactOwnershipBlockPoints : 0) +
            std::min(maxDeletedMappedPoints, pointsPerDeletedMappedRow * deletedMappedCount);

        // Built at the first start that survives, then shared by all later candidates, so the
        // snapshots are not copied again for each one.
        if (!basis)
            basis = std::make_shared<const Engine::RepairBasis>(Engine::RepairBasis{
                current,
                Engine::cleanedSnapshot(StructuralRepairProjection::ownershipSource(state, baseline)),
                evidence.mappedIndices, newMax});
        Candidate candidate;
        candidate.kind = Engine::AppliedRepair::Kind::deletionOffset;
        candidate.summary = "Deleted " + std::to_string(count) + " Logic row(s) from row " +
                            std::to_string(start) +
                            "; removed affected mappings and shifted later mappings downward.";
        candidate.score = score;
        candidate.detail =
            "deletedStart=" + std::to_string(start) + " shifted=" + std::to_string(shiftedMatches) +
            " stableBefore=" + std::to_string(stableBefore) + " hiddenProjected=" + std::to_string(missing) +
            " sparseVisibility=" + (isSparseVisibilitySnapshot ? "true" : "false") +
            " exactOwnershipBlock=" + (ownsExactDeletedBlock ? "true" : "false");
        // Empty for an end deletion, so there the deleted range alone tells which rows went.
        candidate.denseRemap = denseDeletionRemap(oldMax, start, count);
        candidate.deleted = Engine::RowRange{start, blockEnd};
        candidate.basis = basis;
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

} // namespace StructuralDeletionCandidates
