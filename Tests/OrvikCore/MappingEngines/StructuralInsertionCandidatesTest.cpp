/*
 * Checks the search that explains a longer track list as one block of rows inserted at a pivot
 * row. Each search test builds a baseline and a later capture, wraps them as engine state and
 * evidence, and compares the pivots, scores and row remaps of the returned candidates. The
 * expected scores are sums of fixed points for shifted rows, stable rows, matches, the terminal
 * anchor and the selection hint, so a changed weight breaks several tests together. The smaller
 * functions for the remap, the anchor and the hint are also tested directly, with limits where row
 * arithmetic could overflow.
 */
#include "StructuralInsertionCandidates.hpp"

#include "TrackSnapshots.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace StructuralInsertionCandidatesTestFile {

using Engine = StructuralMappingRepairEngine;
using Snapshot = Engine::Snapshot;
using namespace StructuralInsertionCandidates;

namespace {

// The state that accepting the baseline on an empty engine gives.
Engine::State stateFor(const Snapshot& baseline) {
    Engine engine;
    // A first baseline fills the visible and the ownership baseline alike, and sets the maximum
    // row and terminal anchor from the highest row. Tests that need these to differ change the
    // state afterwards or build it by hand.
    engine.acceptBaseline(baseline, {}, "first verified capture");
    return engine.state;
}

// The mapped rows decide which entries reach a repair's mapping remap, and the hint can add points
// or a pivot. Both default to nothing, so a test that leaves them out checks the rows alone.
Engine::Evidence evidenceFor(const Snapshot& current, std::set<int64_t> mapped = {},
                             std::optional<Engine::SelectionHint> hint = std::nullopt) {
    return Engine::Evidence{current, std::move(mapped), {}, std::move(hint), "settled Cubase capture"};
}

// The first inserted row is the pivot. Rows start at 1, so 0 stands for a repair without inserted
// rows and cannot be mistaken for a real pivot.
std::vector<int64_t> pivotsOf(const std::vector<Engine::Candidate>& candidates) {
    std::vector<int64_t> pivots;
    for (const Engine::Candidate& candidate : candidates)
        pivots.push_back(
            candidate.repair().insertedIndices.empty() ? 0 : candidate.repair().insertedIndices.front());
    return pivots;
}

} // namespace

TEST(StructuralInsertionCandidates, OneTrackInsertedInsideTheList) {
    const Snapshot baseline = rows({"A", "B", "C", "D"});
    const Snapshot current = rows({"A", "X", "B", "C", "D"});
    const std::vector<Engine::Candidate> candidates =
        insertionCandidates(stateFor(baseline), baseline, current, 1, evidenceFor(current, {1, 3, 4}));

    // Stops the test before the index below would read past the end of an empty list.
    ASSERT_EQ(candidates.size(), 1u);
    const Engine::Candidate& candidate = candidates[0];
    // 70 + 54 (B, C and D shifted, 18 each) + 4 (A stable) + 16 (four matches) + 35 (terminal
    // anchor D moved from row 4 to 5) = 179.
    EXPECT_EQ(candidate.score, 179);
    // The dense remap covers the old rows from the pivot to the old maximum, whether they are
    // mapped or not. The repair's mapping remap further down keeps only mapped rows that move: row
    // 1 lies above the pivot and row 2 is not mapped, which leaves 3 and 4.
    EXPECT_EQ(candidate.denseRemap.rows(), (Engine::RowRemap{{2, 3}, {3, 4}, {4, 5}}));
    EXPECT_EQ(candidate.detail, "pivot=2 shifted=3 stableBefore=1 hiddenProjected=0 sparseVisibility=false");

    const Engine::AppliedRepair repair = candidate.repair();
    EXPECT_EQ(repair.kind, Engine::AppliedRepair::Kind::insertionOffset);
    EXPECT_EQ(repair.summary, "Inserted 1 Logic row(s) at row 2; shifted mappings at/after that row upward.");
    EXPECT_EQ(repair.confidence, 179);
    EXPECT_EQ(repair.mappingRemap, (Engine::RowRemap{{3, 4}, {4, 5}}));
    EXPECT_EQ(repair.insertedIndices, std::vector<int64_t>{2});
    EXPECT_TRUE(repair.deletedIndices.empty());
    EXPECT_EQ(repair.newVisibleBaseline, current);
    // The ownership baseline shifts its known names and leaves a gap at row 2. The new track X
    // appears in the visible baseline only.
    EXPECT_EQ(repair.newOwnershipBaseline, (Snapshot{{1, "A"}, {3, "B"}, {4, "C"}, {5, "D"}}));
    EXPECT_EQ(repair.newMaxObservedIndex, 5);
}

TEST(StructuralInsertionCandidates, CelliInsertedBetweenViolasAndBasses) {
    const Snapshot baseline = rows({"Violins 1", "Violins 2", "Violas", "Basses"});
    const Snapshot current = rows({"Violins 1", "Violins 2", "Violas", "Celli", "Celli div", "Basses"});
    const std::vector<Engine::Candidate> candidates =
        insertionCandidates(stateFor(baseline), baseline, current, 2, evidenceFor(current, {4}));
    ASSERT_EQ(pivotsOf(candidates), std::vector<int64_t>{4});
    // 70 + 18 (Basses) + 12 (three above) + 16 (four matches) + 35 (terminal anchor).
    EXPECT_EQ(candidates[0].score, 151);
    // The block holds count rows from the pivot, here 4 and 5, so Basses moves by two, from row 4
    // to row 6.
    EXPECT_EQ(candidates[0].repair().insertedIndices, (std::vector<int64_t>{4, 5}));
    EXPECT_EQ(candidates[0].repair().mappingRemap, (Engine::RowRemap{{4, 6}}));
}

TEST(StructuralInsertionCandidates, InsertionAfterTheLastRow) {
    const Snapshot baseline = rows({"Violins 1", "Violins 2", "Violas"});
    const Snapshot current = rows({"Violins 1", "Violins 2", "Violas", "Celli"});
    const std::vector<Engine::Candidate> candidates =
        insertionCandidates(stateFor(baseline), baseline, current, 1, evidenceFor(current, {1, 2, 3}));
    // Pivot 4 is one past the old maximum of 3, so no row moves and both remaps stay empty. The
    // anchor Violas would have to show at row 4, but Celli is there, so its 35 points are missing.
    ASSERT_EQ(pivotsOf(candidates), std::vector<int64_t>{4});
    // 70 + 12 (three stable) + 12 (three matches) + 15 (end insertion); the terminal anchor did not move.
    EXPECT_EQ(candidates[0].score, 109);
    EXPECT_TRUE(candidates[0].denseRemap.empty());
    EXPECT_TRUE(candidates[0].repair().mappingRemap.empty());
    EXPECT_EQ(candidates[0].detail,
              "pivot=4 shifted=0 stableBefore=3 hiddenProjected=0 sparseVisibility=false");
}

TEST(StructuralInsertionCandidates, CapturedRowsOutsideTheBlockOrRenamedDropAPivot) {
    const Snapshot baseline = rows({"A", "B", "C"});
    // A pivot survives only if it accounts for the rows that the capture shows. With one row
    // counted, D and E cannot both fit in the block; with A, X, B, Y, pivot 2 moves C to row 4,
    // where Y stands. Case, outer spaces and no-break spaces do not count as differences.
    struct Row {
        const char* label;
        Snapshot current;
        int64_t count;
        std::vector<int64_t> pivots;
    } table[] = {
        {"two rows added, one counted", rows({"A", "B", "C", "D", "E"}), 1, {}},
        {"two rows added, two counted", rows({"A", "B", "C", "D", "E"}), 2, {4}},
        {"a shifted row renamed", rows({"A", "X", "B", "Y"}), 1, {}},
        {"names equal under the comparison", rows({" a", "X", "b\xC2\xA0", "C"}), 1, {2}},
        // Every pivot from 2 explains A, B, B, B: the terminal anchor reappears at row 4.
        {"repeated names", rows({"A", "B", "B", "B"}), 1, {}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(pivotsOf(insertionCandidates(stateFor(baseline), baseline, row.current, row.count,
                                               evidenceFor(row.current))),
                  row.pivots);
    }

    const Snapshot repeated = rows({"A", "B", "B"});
    // The capture cannot tell which B is new, so the search returns all three pivots in ascending
    // order and does not choose. Pivot 1 drops out because it would move A to row 2, where B
    // stands.
    EXPECT_EQ(pivotsOf(insertionCandidates(stateFor(repeated), repeated, rows({"A", "B", "B", "B"}), 1,
                                           evidenceFor(rows({"A", "B", "B", "B"})))),
              (std::vector<int64_t>{2, 3, 4}));
}

TEST(StructuralInsertionCandidates, SparseCaptureForgivesHiddenRows) {
    Snapshot baseline;
    for (int64_t row = 1; row <= 10; ++row)
        baseline[row] = "T" + std::to_string(row);
    const Engine::State state = stateFor(baseline);

    // Four of eleven rows show (8 < 10): the hidden rows cost nothing and the pivot passes with two shifted
    // anchors and the terminal anchor.
    const Snapshot sparse{{1, "T1"}, {3, "New"}, {9, "T8"}, {11, "T10"}};
    // Only pivot 3 fits the name New: with pivot 2 row 3 would have to show T2, and with a pivot
    // below row 3 it would still show T3.
    const std::vector<Engine::Candidate> candidates =
        insertionCandidates(state, baseline, sparse, 1, evidenceFor(sparse));
    ASSERT_EQ(pivotsOf(candidates), std::vector<int64_t>{3});
    // 70 + 36 (two shifted) + 4 (T1) + 12 (three matches) + 35 (terminal).
    EXPECT_EQ(candidates[0].score, 157);
    // Three of the ten baseline rows are seen again, T1, T8 and T10, so seven projected rows are
    // hidden.
    EXPECT_EQ(candidates[0].detail,
              "pivot=3 shifted=2 stableBefore=1 hiddenProjected=7 sparseVisibility=true");

    // Five shown rows are not fewer than half: hidden rows now stop the pivot.
    Snapshot halfShown = sparse;
    // T2 at row 2 agrees with pivot 3, so the added row contradicts nothing. It only raises twice
    // the shown rows from 8 to 10, which is no longer below the ten baseline rows.
    halfShown[2] = "T2";
    EXPECT_TRUE(insertionCandidates(state, baseline, halfShown, 1, evidenceFor(halfShown)).empty());

    // Sparse, but only one anchor shifted.
    const Snapshot oneShifted{{1, "T1"}, {3, "New"}, {11, "T10"}};
    EXPECT_TRUE(insertionCandidates(state, baseline, oneShifted, 1, evidenceFor(oneShifted)).empty());
}

TEST(StructuralInsertionCandidates, HiddenRowsCostPointsWhenNotSparse) {
    // Row 4 (C) is hidden after the insertion; the end pivot does not apply, the gate needs no missing rows.
    const Snapshot baseline = rows({"A", "B", "C", "D", "E"});
    const Snapshot current{{1, "A"}, {2, "X"}, {3, "B"}, {5, "D"}, {6, "E"}};
    // Pivot 2 agrees with each row that is shown, but C would move from row 3 to row 4 and is not
    // there. Five shown rows against a baseline of five are not sparse, so this single hidden row
    // is enough to reject the pivot.
    EXPECT_TRUE(insertionCandidates(stateFor(baseline), baseline, current, 1, evidenceFor(current)).empty());
}

TEST(StructuralInsertionCandidates, SelectionHintAddsPoints) {
    const Snapshot baseline = rows({"A", "B", "C", "D"});
    const Snapshot current = rows({"A", "X", "B", "C", "D"});
    // Returns -1 unless there is exactly one candidate, so a lost or an extra pivot shows up as a
    // wrong score.
    const auto scoreWith = [&](std::optional<Engine::SelectionHint> hint) {
        const auto candidates =
            insertionCandidates(stateFor(baseline), baseline, current, 1, evidenceFor(current, {}, hint));
        return candidates.size() == 1 ? candidates[0].score : -1;
    };
    // This equals the score of the first test, which passed mapped rows: the mapping has no part
    // in the score.
    EXPECT_EQ(scoreWith(std::nullopt), 179);
    // The new track selected: it supports the pivot and lies in the inserted block.
    EXPECT_EQ(scoreWith(Engine::SelectionHint{2, "x"}), 179 + 28 + 20);
    // Selected below the block, where it moved.
    EXPECT_EQ(scoreWith(Engine::SelectionHint{4, "C"}), 179 + 28);
    // Selected in the block but showing another name.
    EXPECT_EQ(scoreWith(Engine::SelectionHint{2, "B"}), 179 + 20);
}

TEST(StructuralInsertionCandidates, SelectionHintBeyondTheListIsAPivot) {
    // A terminal anchor on row 2 lets the far pivot pass the first gate.
    const Snapshot baseline = rows({"A", "B", "B"});
    Engine::State state = stateFor(baseline);
    // The true anchor is row 3, and its shifted place, row 4, is hidden in the capture. With row 2
    // the shifted place is row 3, which shows the same name B.
    state.terminalAnchorIndex = 2;
    const Snapshot current{{1, "A"}, {2, "B"}, {3, "B"}, {6, "X"}};
    const std::vector<Engine::Candidate> candidates = insertionCandidates(
        state, baseline, current, 1, evidenceFor(current, {1, 2, 3}, Engine::SelectionHint{6, "X"}));
    // The list ends at row 3, so the ordinary end pivot is 4, and its block would leave X at row 6
    // unexplained. Pivot 6 comes from the hint, and its score holds no points for an end
    // insertion.
    ASSERT_EQ(pivotsOf(candidates), std::vector<int64_t>{6});
    // 70 + 12 (three stable) + 12 (three matches) + 35 (terminal) + 28 (hint supports) + 20 (hint inside).
    EXPECT_EQ(candidates[0].score, 177);
    EXPECT_TRUE(candidates[0].denseRemap.empty());
    EXPECT_EQ(candidates[0].repair().insertedIndices, std::vector<int64_t>{6});

    // A hint whose block would pass the largest row is left out rather than overflow.
    const int64_t largest = std::numeric_limits<int64_t>::max();
    EXPECT_TRUE(insertionCandidates(state, baseline, current, 1,
                                    evidenceFor(current, {}, Engine::SelectionHint{largest, "X"}))
                    .empty());
}

TEST(StructuralInsertionCandidates, OwnershipBaselineIsProjected) {
    // Row 3 (C) is hidden in the trusted capture, but the ownership baseline still names it.
    const Snapshot baseline{{1, "A"}, {2, "B"}, {4, "D"}};
    // Built by hand, because accepting this baseline on an empty engine would also make it the
    // ownership baseline, and C would be lost.
    Engine::State state;
    state.visibleBaseline = baseline;
    state.ownershipBaseline = rows({"A", "B", "C", "D"});
    state.maxObservedIndex = 4;
    state.terminalAnchorIndex = 4;
    state.terminalAnchorName = "D";
    const Snapshot current{{1, "A"}, {2, "X"}, {3, "B"}, {5, "D"}};

    const std::vector<Engine::Candidate> candidates =
        insertionCandidates(state, baseline, current, 1, evidenceFor(current, {3}));
    ASSERT_EQ(pivotsOf(candidates), std::vector<int64_t>{2});
    // 70 + 36 (B and D shifted) + 4 (A stable) + 12 (three matches) + 35 (terminal anchor) = 157.
    // The hidden C earns nothing.
    EXPECT_EQ(candidates[0].score, 157);
    EXPECT_EQ(candidates[0].repair().newOwnershipBaseline,
              (Snapshot{{1, "A"}, {3, "B"}, {4, "C"}, {5, "D"}}));
    // Row 3 is mapped but shown in neither capture under its old name. It moves to row 4 all the
    // same, as the dense remap covers the rows between the pivot and the old maximum without
    // needing their names.
    EXPECT_EQ(candidates[0].repair().mappingRemap, (Engine::RowRemap{{3, 4}}));
}

TEST(StructuralInsertionCandidates, UnusableInputGivesNothing) {
    const Snapshot baseline = rows({"A", "B"});
    const Snapshot current = rows({"A", "B", "C"});
    const Engine::State state = stateFor(baseline);
    EXPECT_TRUE(insertionCandidates(state, baseline, current, 0, evidenceFor(current)).empty());
    EXPECT_TRUE(insertionCandidates(state, baseline, current, -1, evidenceFor(current)).empty());
    EXPECT_TRUE(insertionCandidates(Engine::State{}, {}, current, 1, evidenceFor(current)).empty());
    // An empty state does not stop the search as long as a baseline is passed in: C at row 3 is
    // still found as an insertion after B. With an empty baseline, as in the line above, there is
    // nothing to compare.
    EXPECT_EQ(insertionCandidates(Engine::State{}, baseline, current, 1, evidenceFor(current)).size(), 1u);

    EXPECT_TRUE(
        insertionCandidates(state, baseline, current, Engine::maxRow + 1, evidenceFor(current)).empty());
    // A stored maximum beyond the row limit rejects the whole search, though the baseline and
    // capture are fine. The largest int64_t is tried as well, because adding a count to it would
    // overflow.
    Engine::State damaged = state;
    damaged.maxObservedIndex = Engine::maxRow + 1;
    EXPECT_TRUE(insertionCandidates(damaged, baseline, current, 1, evidenceFor(current)).empty());
    damaged.maxObservedIndex = std::numeric_limits<int64_t>::max();
    EXPECT_TRUE(insertionCandidates(damaged, baseline, current, 1, evidenceFor(current)).empty());
}

TEST(StructuralInsertionCandidates, RowsAtTheLimitDoNotOverflow) {
    // A damaged baseline row far past the maximum row: it stays in place, is hidden from the capture, and
    // cannot be shifted.
    const int64_t largest = std::numeric_limits<int64_t>::max();
    const Snapshot baseline{{1, "A"}, {largest, "Z"}};
    // The state knows A alone, so its maximum is row 1 and pivot 2 is the end of the list,
    // although the baseline passed to the search has a row far below.
    Engine::State state = stateFor(rows({"A"}));
    const Snapshot current = rows({"A", "X"});
    const auto candidates = insertionCandidates(state, baseline, current, 1, evidenceFor(current));
    ASSERT_EQ(pivotsOf(candidates), std::vector<int64_t>{2});
    EXPECT_EQ(candidates[0].detail,
              "pivot=2 shifted=0 stableBefore=1 hiddenProjected=1 sparseVisibility=false");
}

TEST(StructuralInsertionCandidates, DenseInsertionRemap) {
    // Each old row from the pivot to oldMax goes to itself plus count. A pivot past oldMax, a
    // pivot or count of 0 and an empty list give no rows. The row limit holds for oldMax but not
    // for the target, so maxRow may move to maxRow + 1. If the sum would overflow, the whole remap
    // is empty.
    struct Row {
        int64_t oldMax, pivot, count;
        Engine::RowRemap remap;
    } table[] = {
        {4, 2, 1, {{2, 3}, {3, 4}, {4, 5}}},
        {4, 4, 2, {{4, 6}}},
        {4, 5, 1, {}},
        {4, 1, 0, {}},
        {4, 0, 1, {}},
        {0, 1, 1, {}},
        {Engine::maxRow, Engine::maxRow, 1, {{Engine::maxRow, Engine::maxRow + 1}}},
        {Engine::maxRow + 1, Engine::maxRow, 1, {}},
        {4, 4, std::numeric_limits<int64_t>::max(), {}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(testing::Message() << row.oldMax << " " << row.pivot << " " << row.count);
        EXPECT_EQ(denseInsertionRemap(row.oldMax, row.pivot, row.count).rows(), row.remap);
    }
}

TEST(StructuralInsertionCandidates, TerminalShiftMatches) {
    Engine::State state = stateFor(rows({"A", "B", "C"}));
    // The anchor is C at row 3. Shifted by 1 it is looked up at row 4, where " c " matches;
    // unshifted, row 3 shows B. A negative shift works too, so -1 finds C at row 2 after a
    // deletion.
    EXPECT_TRUE(terminalShiftMatches(state, rows({"A", "X", "B", " c "}), 1));
    EXPECT_FALSE(terminalShiftMatches(state, rows({"A", "X", "B", "C"}), 0));
    EXPECT_TRUE(terminalShiftMatches(state, rows({"A", "C"}), -1));
    // 3 plus the largest int64_t has no row, so the answer is false and no lookup at a wrapped row
    // takes place.
    EXPECT_FALSE(terminalShiftMatches(state, rows({"A", "C"}), std::numeric_limits<int64_t>::max()));
    state.terminalAnchorName.reset();
    // The anchor's row is still set, but without a name there is nothing to compare.
    EXPECT_FALSE(terminalShiftMatches(state, rows({"A", "X", "B", "C"}), 1));
}

TEST(StructuralInsertionCandidates, SelectedHintSupportsPivot) {
    // Two rows inserted at row 2: rows 2 and 3 are new.
    const Snapshot baseline = rows({"A", "B", "C"});
    const Snapshot current = rows({"A", "X", "Y", "B", "C"});
    // The rule depends on where the hint lies. Inside the block its name must match the capture
    // and differ from what the baseline had at that row; above, it must match the unchanged row;
    // below, it is compared with the baseline count rows higher. So a hint at row 5 is checked
    // against baseline row 3, which is C, and one at row 4 against row 2, which is B.
    struct Row {
        const char* label;
        std::optional<Engine::SelectionHint> hint;
        bool supports;
    } table[] = {
        {"no hint", std::nullopt, false},
        {"first inserted row", Engine::SelectionHint{2, "X"}, true},
        {"last inserted row", Engine::SelectionHint{3, "y"}, true},
        {"inserted row that the baseline showed there", Engine::SelectionHint{2, "B"}, false},
        {"above, unchanged", Engine::SelectionHint{1, "A"}, true},
        {"above, renamed", Engine::SelectionHint{1, "Z"}, false},
        {"first row below", Engine::SelectionHint{4, "B"}, true},
        {"below, compared with its own baseline row", Engine::SelectionHint{5, "C"}, true},
        {"below, name not from count rows higher", Engine::SelectionHint{4, "C"}, false},
        {"blank name", Engine::SelectionHint{2, " "}, false},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(selectedInsertionHintSupportsPivot(row.hint, baseline, current, 2, 2), row.supports);
    }
}

// The search runs on every settled capture of a project of up to 1,024 tracks (its time is measured by
// RepairDecisionBenchmark).
TEST(StructuralInsertionCandidates, FindsTheEditInFullProjects) {
    const auto name = [](int64_t index) {
        // Every sixteenth track shares its name, as effect returns often do.
        return index % 16 == 5 ? std::string("FX Return") : "Track " + std::to_string(index);
    };
    std::set<int64_t> mapped;
    for (int64_t row = 1; row <= Engine::maxRow; ++row)
        mapped.insert(row);

    for (const int64_t count : {1, 7, 64}) {
        // The four places are the top, where each row moves and none is stable above, two inner
        // rows, and the end, one past the last baseline row.
        for (const int64_t pivot : {int64_t(1), int64_t(300), int64_t(700), Engine::maxRow - count + 1}) {
            SCOPED_TRACE(testing::Message() << count << " rows at " << pivot);
            Snapshot baseline;
            // The baseline stops count rows short of the limit, so the list after the insertion
            // fills it exactly.
            for (int64_t row = 1; row <= Engine::maxRow - count; ++row)
                baseline[row] = name(row);
            Snapshot current;
            // With count 7 and pivot 300, row 299 stays, row 300 moves to 307, and rows 300 to 306
            // are left free for the new names.
            for (const auto& [row, trackName] : baseline)
                current[row < pivot ? row : row + count] = trackName;
            for (int64_t row = pivot; row < pivot + count; ++row)
                current[row] = "New " + std::to_string(row);
            const Engine::State state = stateFor(baseline);
            const Engine::Evidence evidence = evidenceFor(current, mapped);

            const std::vector<Engine::Candidate> candidates =
                insertionCandidates(state, baseline, current, count, evidence);
            // One pivot is expected despite the repeated names. A shift of 64 is a multiple of 16
            // and puts one FX Return where another stood, so the numbered tracks between them have
            // to settle the place.
            ASSERT_EQ(pivotsOf(candidates), std::vector<int64_t>{pivot});
        }
    }
}

} // namespace StructuralInsertionCandidatesTestFile
