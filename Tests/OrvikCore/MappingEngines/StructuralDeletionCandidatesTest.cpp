/*
 * Checks the search that explains a shrunken track capture as one contiguous block of deleted
 * rows. Most tests build a baseline and a capture as row-to-name lists, turn the baseline into an
 * engine state, wrap the capture as evidence, and compare the starts, scores and repairs that come
 * back. The state's ownership baseline, present or cleared, changes both the score and the
 * repaired baselines. The boundary test, the hint score and the dense remap are also called
 * directly, with limits near the largest row and the largest 64-bit value.
 */
#include "StructuralDeletionCandidates.hpp"

#include "TrackSnapshots.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace StructuralDeletionCandidatesTestFile {

using Engine = StructuralMappingRepairEngine;
using Snapshot = Engine::Snapshot;
using namespace StructuralDeletionCandidates;

namespace {

// The state of an engine that trusts the baseline, with no ownership baseline.
Engine::State visibleOnly(const Snapshot& baseline) {
    // Accepting through a real engine fills the remaining state fields as acceptance does, so the
    // tests need not set them by hand.
    Engine engine;
    engine.acceptBaseline(baseline, {}, "first verified capture");
    // Accepting also sets the ownership baseline. Left in place it would add the 120 points of an
    // exact ownership block, and the plain scores below, such as 171, would no longer hold.
    engine.state.ownershipBaseline.clear();
    return engine.state;
}

// The state that accepting the baseline on an empty engine gives: both baselines equal.
Engine::State owned(const Snapshot& baseline) {
    Engine engine;
    engine.acceptBaseline(baseline, {}, "first verified capture");
    return engine.state;
}

// The stored names stay empty, so the scores in these tests come from the rows, the mapped indices
// and the hint alone.
Engine::Evidence evidenceFor(const Snapshot& current, std::set<int64_t> mapped = {},
                             std::optional<Engine::SelectionHint> hint = std::nullopt) {
    return Engine::Evidence{current, std::move(mapped), {}, std::move(hint), "settled Cubase capture"};
}

// Reduces each candidate to the first row it deletes, in the order the search returned them, so
// one comparison checks both which starts were found and their ranking. A candidate that deletes
// nothing shows as 0, which cannot be mistaken for a start because starts begin at 1.
std::vector<int64_t> startsOf(const std::vector<Engine::Candidate>& candidates) {
    std::vector<int64_t> starts;
    for (const Engine::Candidate& candidate : candidates)
        starts.push_back(
            candidate.repair().deletedIndices.empty() ? 0 : candidate.repair().deletedIndices.front());
    return starts;
}

} // namespace

TEST(StructuralDeletionCandidates, OneTrackDeletedInsideTheList) {
    const Snapshot baseline = rows({"A", "B", "C", "D", "E"});
    // C is gone from row 3, so D moves from row 4 to 3 and E from 5 to 4. The highest row falls
    // from 5 to 4, which agrees with the count of 1.
    const Snapshot current = rows({"A", "B", "D", "E"});
    const std::vector<Engine::Candidate> candidates =
        deletionCandidates(visibleOnly(baseline), baseline, current, 1, evidenceFor(current, {2, 4, 5}));

    ASSERT_EQ(candidates.size(), 1u);
    const Engine::Candidate& candidate = candidates[0];
    EXPECT_EQ(candidate.score, 171);
    // The remap lists just the rows whose number changes. Rows 1 and 2 stay and have no entry; row
    // 3 has none either, because it is deleted and not moved.
    EXPECT_EQ(candidate.denseRemap.rows(), (Engine::RowRemap{{4, 3}, {5, 4}}));
    EXPECT_EQ(candidate.detail,
              "deletedStart=3 shifted=2 stableBefore=2 hiddenProjected=0 sparseVisibility=false "
              "exactOwnershipBlock=false");

    const Engine::AppliedRepair repair = candidate.repair();
    EXPECT_EQ(repair.kind, Engine::AppliedRepair::Kind::deletionOffset);
    EXPECT_EQ(
        repair.summary,
        "Deleted 1 Logic row(s) from row 3; removed affected mappings and shifted later mappings downward.");
    EXPECT_EQ(repair.confidence, 171);
    // Of the mapped rows 2, 4 and 5, row 2 keeps its place and so adds no entry here.
    EXPECT_EQ(repair.mappingRemap, (Engine::RowRemap{{4, 3}, {5, 4}}));
    EXPECT_TRUE(repair.insertedIndices.empty());
    EXPECT_EQ(repair.deletedIndices, std::vector<int64_t>{3});
    EXPECT_EQ(repair.newVisibleBaseline, current);
    // With no ownership baseline in the state, the capture becomes the new one.
    // OwnershipBaselineIsProjected covers the other case.
    EXPECT_EQ(repair.newOwnershipBaseline, current);
    EXPECT_EQ(repair.newMaxObservedIndex, 4);
}

TEST(StructuralDeletionCandidates, DeletedMappedRowsAddPoints) {
    const Snapshot baseline = rows({"A", "B", "C", "D", "E", "F"});
    const Snapshot current = rows({"A", "B", "E", "F"});
    struct Row {
        std::set<int64_t> mapped;
        int64_t score;
        // Holds entries for mapped rows that move. In the last case row 2 stays, rows 3 and 4 are
        // deleted and row 5 goes to 3, so one entry remains of four mapped rows.
        Engine::RowRemap mappingRemap;
    } table[] = {
        // 72 + 40 (E, F) + 8 (A, B) + 16 (four matches) + 35 (terminal anchor).
        {{}, 171, {}},
        {{3}, 183, {}},
        {{3, 4}, 195, {}},
        {{2, 3, 4, 5}, 195, {{5, 3}}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(testing::PrintToString(row.mapped));
        const auto candidates =
            deletionCandidates(visibleOnly(baseline), baseline, current, 2, evidenceFor(current, row.mapped));
        ASSERT_EQ(startsOf(candidates), std::vector<int64_t>{3});
        // Each deleted row that was mapped adds 12: 171, then 183 for row 3, then 195 for rows 3
        // and 4. Mapping the surviving rows 2 and 5 as well leaves 195 unchanged.
        EXPECT_EQ(candidates[0].score, row.score);
        EXPECT_EQ(candidates[0].repair().mappingRemap, row.mappingRemap);
        EXPECT_EQ(candidates[0].repair().deletedIndices, (std::vector<int64_t>{3, 4}));
    }
}

TEST(StructuralDeletionCandidates, DeletionOfTheLastRows) {
    const Snapshot baseline = rows({"Violins 1", "Violins 2", "Violas", "Celli"});
    const Snapshot current = rows({"Violins 1", "Violins 2"});
    const std::vector<Engine::Candidate> candidates =
        deletionCandidates(visibleOnly(baseline), baseline, current, 2, evidenceFor(current, {1, 4}));
    ASSERT_EQ(startsOf(candidates), std::vector<int64_t>{3});
    // 72 + 8 (two stable) + 8 (two matches) + 15 (end deletion) + 12 (Celli was mapped).
    EXPECT_EQ(candidates[0].score, 115);
    // Nothing follows the deleted block, so no row moves and both remaps are empty. The lost
    // mapping of row 4 is therefore visible in deletedIndices alone; an empty remap does not mean
    // that nothing happened.
    EXPECT_TRUE(candidates[0].denseRemap.empty());
    EXPECT_TRUE(candidates[0].repair().mappingRemap.empty());
    EXPECT_EQ(candidates[0].repair().deletedIndices, (std::vector<int64_t>{3, 4}));
}

TEST(StructuralDeletionCandidates, CountMustMatchTheHighestRows) {
    const Snapshot baseline = rows({"A", "B", "C", "D"});
    const Engine::State state = visibleOnly(baseline);
    struct Row {
        const char* label;
        Snapshot current;
        // Passed separately from the capture so that the two can disagree. The baseline ends at
        // row 4 and the capture at row 3, so a count of 1 fits, while a count of 2 would need a
        // capture ending at row 2.
        int64_t count;
        std::vector<int64_t> starts;
    } table[] = {
        {"one removed, one counted", rows({"A", "C", "D"}), 1, {2}},
        {"one removed, two counted", rows({"A", "C", "D"}), 2, {}},
        {"none counted", rows({"A", "C", "D"}), 0, {}},
        {"all removed", {}, 4, {}},
        {"a remaining row renamed", rows({"A", "C", "X"}), 1, {}},
        {"names equal under the comparison",
         rows({" a",
               "c"
               "\xC2\xA0",
               "D"}),
         1,
         {2}},
        {"an unpredicted row", {{1, "A"}, {2, "C"}, {3, "D"}, {0, "Z"}}, 1, {}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(
            startsOf(deletionCandidates(state, baseline, row.current, row.count, evidenceFor(row.current))),
            row.starts);
    }
}

TEST(StructuralDeletionCandidates, RepeatedNamesLeaveSeveralStarts) {
    const Snapshot baseline = rows({"A", "B", "B", "B", "C"});
    const Snapshot current = rows({"A", "B", "B", "C"});
    // Deleting any of the three B rows leaves the same capture, so all three starts must be
    // reported in ascending order. Start 1 would put B on row 1, and start 5 would leave B on row
    // 4 where C shows.
    EXPECT_EQ(startsOf(deletionCandidates(visibleOnly(baseline), baseline, current, 1, evidenceFor(current))),
              (std::vector<int64_t>{2, 3, 4}));
}

TEST(StructuralDeletionCandidates, OwnershipBaselineShowsTheExactBlock) {
    const Snapshot baseline = rows({"A", "B", "C", "D", "E"});
    const Snapshot current = rows({"A", "B", "D", "E"});
    const auto candidates =
        deletionCandidates(owned(baseline), baseline, current, 1, evidenceFor(current, {3}));
    ASSERT_EQ(startsOf(candidates), std::vector<int64_t>{3});
    // 171 is the score of these same lists without an ownership baseline, 12 is for the deleted
    // row 3 being mapped, and 120 is for the exact ownership block.
    EXPECT_EQ(candidates[0].score, 171 + 12 + 120);
    EXPECT_EQ(candidates[0].detail, "deletedStart=3 shifted=2 stableBefore=2 hiddenProjected=0 "
                                    "sparseVisibility=false exactOwnershipBlock=true");
}

TEST(StructuralDeletionCandidates, OwnershipBaselineIsProjected) {
    // Row 2 (B) is hidden in the trusted capture, but the ownership baseline still names it.
    const Snapshot baseline{{1, "A"}, {3, "C"}, {4, "D"}, {5, "E"}};
    Engine::State state = visibleOnly(baseline);
    state.ownershipBaseline = rows({"A", "B", "C", "D", "E"});
    // Row 2 is still hidden here. Start 2 would bring the visible C onto that hidden row, whereas
    // start 3 deletes C and accounts for D and E at rows 3 and 4.
    const Snapshot current{{1, "A"}, {3, "D"}, {4, "E"}};
    const auto candidates = deletionCandidates(state, baseline, current, 1, evidenceFor(current));
    ASSERT_EQ(startsOf(candidates), std::vector<int64_t>{3});
    // The new ownership baseline comes from the old one with C removed and D and E moved up, so
    // the hidden B keeps its name. Taking the capture instead would lose it.
    EXPECT_EQ(candidates[0].repair().newOwnershipBaseline, rows({"A", "B", "D", "E"}));
}

TEST(StructuralDeletionCandidates, CollapsedOwnershipDeletionBoundary) {
    const Snapshot ownership = rows({"A", "B", "C", "D"});
    Engine::State state;
    state.ownershipBaseline = ownership;
    struct Row {
        const char* label;
        Snapshot ownership;
        Snapshot baseline;
        Snapshot current;
        // The block covers start to start + count - 1, and the ownership row at start + count must
        // now show at start. For 2 and 2 that is row 4, D, seen at row 2. With a count of 3 it
        // would be row 5, which does not exist. If both rows carry equal names, as B and b do, the
        // capture cannot tell a deletion from no change.
        int64_t start, count;
        bool matches;
    } table[] = {
        {"block 2 to 3 collapsed", ownership, ownership, rows({"A", "D"}), 2, 2, true},
        {"start below 1", ownership, ownership, rows({"A", "D"}), 0, 2, false},
        {"count below 1", ownership, ownership, rows({"A", "D"}), 2, 0, false},
        {"no ownership row after the block", ownership, ownership, rows({"A"}), 2, 3, false},
        {"no ownership baseline", {}, ownership, rows({"A", "D"}), 2, 2, false},
        {"baseline already differs at the start", ownership, rows({"A", "X", "C", "D"}), rows({"A", "D"}), 2,
         2, false},
        {"start and following row named alike", rows({"A", "B", "C", "b"}), rows({"A", "B", "C", "b"}),
         rows({"A", "B"}), 2, 2, false},
        {"capture shows another name at the start", ownership, ownership, rows({"A", "X"}), 2, 2, false},
        {"count overflows", ownership, ownership, rows({"A", "D"}), 2, std::numeric_limits<int64_t>::max(),
         false},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.label);
        // The ownership baseline is read from the state, while the visible baseline is an
        // argument, so this field has to be replaced for every case.
        state.ownershipBaseline = row.ownership;
        EXPECT_EQ(
            collapsedOwnershipDeletionBoundaryMatches(state, row.baseline, row.current, row.start, row.count),
            row.matches);
    }
}

TEST(StructuralDeletionCandidates, SelectedDeletionHintScore) {
    // Rows 3 and 4 (C, D) deleted.
    const Snapshot baseline = rows({"A", "B", "C", "D", "E", "F"});
    const Snapshot current = rows({"A", "B", "E", "F"});
    struct Row {
        const char* label;
        std::optional<Engine::SelectionHint> hint;
        // A hint counts when the capture shows the hinted name at the hinted row. E came from row
        // 5 to the start row 3 and earns 60; F came from row 6 to row 4, past the start, and earns
        // 18. C was the deleted track, and row 3 now shows E, so it earns nothing.
        int64_t points;
    } table[] = {
        {"no hint", std::nullopt, 0},
        {"row below 1", Engine::SelectionHint{0, "A"}, 0},
        {"above, stayed", Engine::SelectionHint{2, "b"}, 6},
        {"above, renamed", Engine::SelectionHint{2, "X"}, 0},
        {"start row, moved up into it", Engine::SelectionHint{3, "E"}, 60},
        {"later row, moved up into it", Engine::SelectionHint{4, "F"}, 18},
        {"start row, name of the deleted track", Engine::SelectionHint{3, "C"}, 0},
        {"row far below", Engine::SelectionHint{std::numeric_limits<int64_t>::max(), "F"}, 0},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(selectedDeletionHintScore(row.hint, baseline, current, 3, 2), row.points);
    }

    // The same hint through the full search: its 60 points are added to the 171 of the unhinted
    // lists.
    const auto candidates = deletionCandidates(visibleOnly(baseline), baseline, current, 2,
                                               evidenceFor(current, {}, Engine::SelectionHint{3, "E"}));
    ASSERT_EQ(startsOf(candidates), std::vector<int64_t>{3});
    EXPECT_EQ(candidates[0].score, 171 + 60);
}

TEST(StructuralDeletionCandidates, SparseCaptureForgivesHiddenRows) {
    Snapshot baseline;
    for (int64_t row = 1; row <= 10; ++row)
        baseline[row] = "T" + std::to_string(row);
    const Engine::State state = visibleOnly(baseline);

    // Three of nine rows show: row 3 was deleted, or row 2 (hidden now) was; both explain the capture.
    const Snapshot sparse{{1, "T1"}, {3, "T4"}, {9, "T10"}};
    // Start 2 deletes T2 and hides T3 at row 2; start 3 deletes T3 and hides T2 there. Either way
    // T1 stays, T4 reaches row 3 and T10 row 9. Start 4 would leave T3 on row 3 and contradict the
    // capture.
    const auto candidates = deletionCandidates(state, baseline, sparse, 1, evidenceFor(sparse));
    ASSERT_EQ(startsOf(candidates), (std::vector<int64_t>{2, 3}));
    // 72 + 40 (two shifted) + 4 (T1) + 12 (three matches) + 35 (terminal); hidden rows cost nothing.
    EXPECT_EQ(candidates[0].score, 163);
    // Equal scores keep the lower start first, which the order 2, 3 asserted above relies on.
    EXPECT_EQ(candidates[1].score, 163);
    EXPECT_EQ(candidates[1].detail, "deletedStart=3 shifted=2 stableBefore=1 hiddenProjected=6 "
                                    "sparseVisibility=true exactOwnershipBlock=false");

    // Five shown rows are not fewer than half: hidden rows stop the start.
    const Snapshot halfShown{{1, "T1"}, {2, "T2"}, {3, "T4"}, {4, "T5"}, {9, "T10"}};
    // Nine rows remain after the deletion. Three shown is below half of that and five is not, so
    // here a projected row missing from the capture rules its start out.
    EXPECT_TRUE(deletionCandidates(state, baseline, halfShown, 1, evidenceFor(halfShown)).empty());
}

TEST(StructuralDeletionCandidates, UnusableInputGivesNothing) {
    const Snapshot baseline = rows({"A", "B", "C"});
    const Snapshot current = rows({"A", "B"});
    const Engine::State state = visibleOnly(baseline);
    EXPECT_TRUE(deletionCandidates(state, baseline, current, -1, evidenceFor(current)).empty());
    // With neither a stored maximum nor a baseline there is no old highest row to compare with.
    EXPECT_TRUE(deletionCandidates(Engine::State{}, {}, current, 1, evidenceFor(current)).empty());
    // An empty state is still usable: the old highest row is then taken from the baseline, 3
    // against 2 in the capture, which agrees with the count of 1.
    EXPECT_EQ(deletionCandidates(Engine::State{}, baseline, current, 1, evidenceFor(current)).size(), 1u);

    Engine::State damaged = state;
    // The maximum lies two above the limit and the capture below ends one above it, so the count
    // of 1 fits the difference. The rejection must therefore come from the row limit and not from
    // a wrong count.
    damaged.maxObservedIndex = Engine::maxRow + 2;
    Snapshot wide;
    wide[Engine::maxRow + 1] = "Far";
    EXPECT_TRUE(deletionCandidates(damaged, baseline, wide, 1, evidenceFor(wide)).empty());
    damaged.maxObservedIndex = std::numeric_limits<int64_t>::max();
    EXPECT_TRUE(deletionCandidates(damaged, baseline, current, 1, evidenceFor(current)).empty());
}

TEST(StructuralDeletionCandidates, DenseDeletionRemap) {
    struct Row {
        int64_t oldMax, start, count;
        // Empty both for refused input and for a valid deletion at the end, such as rows 4 and 5
        // of 5, so callers cannot tell the two apart by the remap.
        Engine::RowRemap remap;
    } table[] = {
        {5, 3, 1, {{4, 3}, {5, 4}}},
        {5, 3, 2, {{5, 3}}},
        {5, 4, 2, {}},
        {5, 5, 1, {}},
        {5, 0, 1, {}},
        {5, 1, 0, {}},
        {0, 1, 1, {}},
        {Engine::maxRow, 1, 1, {}},
        {Engine::maxRow + 1, 1, 1, {}},
        {5, 1, std::numeric_limits<int64_t>::max(), {}},
    };
    // Entry 7 is the case of maxRow with row 1 deleted, whose remap is too long to write in the
    // table. The index is a position, so a case inserted above it must change this number too.
    table[7].remap.clear();
    for (int64_t row = 2; row <= Engine::maxRow; ++row)
        table[7].remap[row] = row - 1;
    for (const Row& row : table) {
        SCOPED_TRACE(testing::Message() << row.oldMax << " " << row.start << " " << row.count);
        EXPECT_EQ(denseDeletionRemap(row.oldMax, row.start, row.count).rows(), row.remap);
    }
}

// The search runs on every settled capture of a project of up to 1,024 tracks (its time is measured by
// RepairDecisionBenchmark).
TEST(StructuralDeletionCandidates, FindsTheEditInFullProjects) {
    // Rows 5, 21, 37 and so on share one name, which makes some deletions ambiguous. Removing 64
    // rows from row 5 or from row 6 would look the same, since rows 5 and 69 are both FX Return.
    const auto name = [](int64_t index) {
        // Every sixteenth track shares its name, as effect returns often do.
        return index % 16 == 5 ? std::string("FX Return") : "Track " + std::to_string(index);
    };
    Snapshot baseline;
    std::set<int64_t> mapped;
    for (int64_t row = 1; row <= Engine::maxRow; ++row) {
        baseline[row] = name(row);
        mapped.insert(row);
    }
    const Engine::State state = owned(baseline);

    for (const int64_t count : {1, 7, 64}) {
        // The starts cover the first row, two places inside the list and the block that ends
        // exactly at maxRow. Starts 1, 301 and 701 do not fall on a shared name, so their
        // neighbours do not explain the capture equally well.
        for (const int64_t start : {int64_t(1), int64_t(301), int64_t(701), Engine::maxRow - count + 1}) {
            SCOPED_TRACE(testing::Message() << count << " rows from " << start);
            Snapshot current;
            // Rows before the block keep their number, rows inside it are skipped and later rows
            // move up by count. For 7 rows from 301, row 308 becomes 301.
            for (const auto& [row, trackName] : baseline) {
                if (row < start)
                    current[row] = trackName;
                else if (row >= start + count)
                    current[row - count] = trackName;
            }
            const Engine::Evidence evidence = evidenceFor(current, mapped);

            const std::vector<Engine::Candidate> candidates =
                deletionCandidates(state, baseline, current, count, evidence);
            // Compares the whole list, so a second candidate fails the test even if the right
            // start ranks first.
            ASSERT_EQ(startsOf(candidates), std::vector<int64_t>{start});
        }
    }
}

} // namespace StructuralDeletionCandidatesTestFile
