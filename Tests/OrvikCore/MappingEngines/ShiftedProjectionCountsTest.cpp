// The insertion and deletion searches count every pivot at once from prefix and suffix sums; here they
// are checked against projecting each pivot one by one, as the searches first did, on random lists with
// repeated names.
#include "ShiftedProjectionCounts.hpp"
#include "StructuralDeletionCandidates.hpp"
#include "StructuralInsertionCandidates.hpp"
#include "StructuralRepairProjection.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ShiftedProjectionCountsTestFile {

using Engine = StructuralMappingRepairEngine;
using Snapshot = Engine::Snapshot;

namespace {

// Detail and score of each surviving pivot, by projecting it.
std::vector<std::string> projectedOneByOne(const Engine::State& state, const Snapshot& baseline,
                                           const Snapshot& current, int64_t delta) {
    using namespace StructuralRepairProjection;
    // Needs a state whose highest observed row is set; the test assigns it before calling.
    const int64_t oldMax = *state.maxObservedIndex;
    const int64_t count = delta > 0 ? delta : -delta;
    const std::vector<Engine::Anchor> anchors = sortedAnchors(baseline);
    const bool terminal = StructuralInsertionCandidates::terminalShiftMatches(state, current, delta);
    // Sparse means that fewer than half as many rows are visible as the baseline has: 3 against 8
    // is sparse, 4 against 8 is not.
    const bool sparse = 2 * current.size() < baseline.size();
    std::vector<std::string> results;
    // An insertion may also come after the last row, while a deletion must fit inside the list.
    // With 10 old rows and a count of 3, the last pivot is 11 for an insertion and 8 for a
    // deletion of rows 8 to 10.
    const int64_t last = delta > 0 ? oldMax + 1 : oldMax - count + 1;
    for (int64_t pivot = 1; pivot <= last; ++pivot) {
        Engine::RowRemap remap;
        std::set<int64_t> deleted;
        std::optional<Engine::RowRange> allowed;
        if (delta > 0) {
            remap = StructuralInsertionCandidates::denseInsertionRemap(oldMax, pivot, count).rows();
            allowed = Engine::RowRange{pivot, pivot + count};
        } else {
            remap = StructuralDeletionCandidates::denseDeletionRemap(oldMax, pivot, count).rows();
            for (int64_t row = pivot; row < pivot + count; ++row)
                deleted.insert(row);
        }
        const Engine::Projection projection = project(baseline, current, remap, deleted, allowed);
        if (!projection.explainsCurrent()) continue;
        int64_t shifted = 0;
        int64_t stable = 0;
        for (const Engine::Anchor& anchor : anchors) {
            // Anchors inside a deleted block count as neither shifted nor stable. Deleting two
            // rows at pivot 4 skips anchors 4 and 5, looks for anchor 6 on row 4 and for anchor 3
            // on row 3.
            if (anchor.index >= pivot + (delta > 0 ? 0 : count))
                shifted += namesEqual(nameAt(current, anchor.index + delta), anchor.name) ? 1 : 0;
            else if (anchor.index < pivot)
                stable += namesEqual(nameAt(current, anchor.index), anchor.name) ? 1 : 0;
        }
        const bool atEnd = pivot == last;
        const int64_t missing = int64_t(projection.missingProjected.size());
        if (!(terminal || shifted > 0 || atEnd)) continue;
        // Projected rows that are not visible rule a pivot out, except at the end of the list or
        // when a sparse capture has a matching terminal shift and at least two shifted anchors.
        if (!(atEnd || missing == 0 || (sparse && terminal && shifted >= 2))) continue;
        const int64_t matches = projection.matches;
        // An insertion with 3 shifted anchors, 2 stable ones, 5 matches, a terminal match and
        // nothing missing scores 70 + 54 + 8 + 20 + 35 = 187. The shifted part reaches its cap at
        // five anchors and the stable part at eight. Only insertions lose points for missing rows.
        const int64_t score =
            delta > 0 ? 70 + std::min<int64_t>(80, 18 * shifted) + std::min<int64_t>(30, 4 * stable) +
                            4 * matches + (terminal ? 35 : 0) + (atEnd ? 15 : 0) - (sparse ? 0 : 8 * missing)
                      : 72 + std::min<int64_t>(90, 20 * shifted) + std::min<int64_t>(30, 4 * stable) +
                            4 * matches + (terminal ? 35 : 0) + (atEnd ? 15 : 0) +
                            (StructuralDeletionCandidates::collapsedOwnershipDeletionBoundaryMatches(
                                 state, baseline, current, pivot, count)
                                 ? 120
                                 : 0);
        results.push_back(std::to_string(pivot) + " shifted=" + std::to_string(shifted) +
                          " stableBefore=" + std::to_string(stable) +
                          " hiddenProjected=" + std::to_string(missing) + " score " + std::to_string(score));
    }
    return results;
}

std::vector<std::string> searched(const std::vector<Engine::Candidate>& candidates) {
    std::vector<std::string> results;
    for (const Engine::Candidate& candidate : candidates) {
        const std::string& detail = candidate.detail;
        // Keeps the text from the pivot number after the first equals sign up to the sparse
        // visibility field, which gives the format built above. The score is added from the
        // candidate itself.
        const size_t start = detail.find('=') + 1;
        const size_t end = detail.find(" sparseVisibility");
        results.push_back(detail.substr(start, end - start) + " score " + std::to_string(candidate.score));
    }
    return results;
}

} // namespace

TEST(ShiftedProjectionCounts, EveryPivotCountedAsProjectingItAlone) {
    std::mt19937 random(1214);
    for (int round = 0; round < 3000; ++round) {
        const int64_t n = 1 + int64_t(random() % 12);
        const int alphabet = 1 + int(random() % 4);
        std::vector<std::string> names;
        for (int64_t i = 0; i < n; ++i)
            names.push_back(std::string(1, char('A' + random() % alphabet)));
        Snapshot baseline;
        for (int64_t i = 0; i < n; ++i) {
            if (random() % 6 != 0) baseline[i + 1] = names[size_t(i)];
        }
        if (baseline.empty()) continue;
        std::vector<std::string> edited = names;
        // A single row is never deleted: the deletion count is drawn from 1 to n - 1, which for n
        // = 1 would be a remainder by zero.
        const bool insert = random() % 2 == 0 || n < 2;
        const int64_t count = 1 + int64_t(random() % (insert ? 3 : uint32_t(n - 1)));
        const int64_t at = int64_t(random() % uint32_t(insert ? n + 1 : n - count + 1));
        if (insert) {
            for (int64_t k = 0; k < count; ++k)
                edited.insert(edited.begin() + at, std::string(1, char('A' + random() % (alphabet + 1))));
        } else {
            edited.erase(edited.begin() + at, edited.begin() + at + count);
        }
        Snapshot current;
        for (size_t i = 0; i < edited.size(); ++i) {
            // Other rows are hidden one time in five, but the last one is always kept. The capture
            // is therefore never empty, and its highest row differs from n by exactly the edit's
            // delta.
            if (random() % 5 != 0 || i + 1 == edited.size()) current[int64_t(i) + 1] = edited[i];
        }
        // Z lies outside the letters used for names, so in some rounds the first visible row
        // matches no baseline name.
        if (random() % 8 == 0) current.begin()->second = "Z";

        Engine engine;
        engine.acceptBaseline(baseline, {}, "first verified capture");
        // Set after the baseline is accepted, because the last row may be hidden in the baseline
        // while the list still has n rows.
        engine.state.maxObservedIndex = n;
        const int64_t delta = insert ? count : -count;
        if (current.rbegin()->first - n != delta) continue;
        const Engine::Evidence evidence{current, {}, {}, std::nullopt, "settled Cubase capture"};
        const auto found = insert
                               ? StructuralInsertionCandidates::insertionCandidates(engine.state, baseline,
                                                                                    current, count, evidence)
                               : StructuralDeletionCandidates::deletionCandidates(engine.state, baseline,
                                                                                  current, count, evidence);
        const std::vector<std::string> expected = projectedOneByOne(engine.state, baseline, current, delta);
        // Compares the lists in order, so the search must return its candidates by ascending
        // pivot, with the same details and scores.
        ASSERT_EQ(searched(found), expected) << "round " << round;
    }
}

} // namespace ShiftedProjectionCountsTestFile
