// Whole-list reconciliation of stored and live track names: completeness, unique names, runs, the
// permutation case, conflict pruning, grouping and the counts, plus its running time on 1,024-row lists.
#include "MappingSequenceReconciler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace MappingSequenceReconcilerTestFile {

namespace {

using Reconciler = MappingSequenceReconciler;
using TrackList = Reconciler::TrackList;
using Remap = std::map<int64_t, int64_t>;

// Names on consecutive rows from `first`.
TrackList tracks(std::vector<std::string> names, int64_t first = 1) {
    TrackList list;
    // The row number advances with each name, so tracks({"A", "B"}, 12) gives A on row 12 and B on
    // row 13. A list with gaps needs emplace or an explicit initializer instead.
    for (std::string& name : names)
        list.emplace(first++, std::move(name));
    return list;
}

Reconciler::MoveGroup group(std::vector<int64_t> sources, std::vector<int64_t> destinations,
                            std::vector<std::string> names) {
    return {std::move(sources), std::move(destinations), std::move(names)};
}

// Every stored row holds a mapping.
std::set<int64_t> rowsOf(const TrackList& stored) {
    std::set<int64_t> rows;
    for (const auto& entry : stored)
        rows.insert(entry.first);
    return rows;
}

// Used only in failure messages; an empty remap prints "none" so that the message does not end in
// nothing.
std::string shown(const Remap& remap) {
    std::string text;
    for (const auto& [from, to] : remap)
        text += std::to_string(from) + "->" + std::to_string(to) + " ";
    return text.empty() ? "none" : text;
}

// Prints ids only, such as "4-7-3", so two groups that differ just in their names or later rows
// look alike in the message although the comparison fails.
std::string shown(const std::vector<Reconciler::MoveGroup>& groups) {
    std::string text;
    for (const Reconciler::MoveGroup& g : groups)
        text += g.id() + " ";
    return text.empty() ? "none" : text;
}

// The counts that every plan carries besides the moves.
struct Counts {
    // The cases fill these five by position, in this order. They overlap: five rows named "Audio"
    // on both sides count five times as already correct and five times as ambiguous. A stored
    // track that is gone from the live list counts as missing and as ambiguous too.
    int64_t alreadyCorrect = 0;
    int64_t contextResolved = 0;
    int64_t added = 0;
    int64_t missing = 0;
    int64_t ambiguous = 0;
};

struct PlanCase {
    const char* name;
    TrackList stored;
    TrackList live;
    Remap remap;
    std::vector<Reconciler::MoveGroup> groups;
    Counts counts;
    // Last in the struct so that a case may leave it out; only the cases about other run lengths
    // set it.
    int64_t minimumRunLength = 3;
};

// Compares one plan with its case. The move count and the safe-repair flag are derived from the
// expected remap, so a case cannot contradict itself there. The live and mapped totals, the
// density and the completeness are left to the tests below.
void expectPlan(const PlanCase& row) {
    SCOPED_TRACE(row.name);
    const Reconciler::Plan plan =
        Reconciler::makePlan(row.stored, row.live, rowsOf(row.stored), row.minimumRunLength);
    EXPECT_EQ(plan.proposedRemap, row.remap) << shown(plan.proposedRemap);
    EXPECT_EQ(plan.moveGroups, row.groups) << shown(plan.moveGroups);
    EXPECT_EQ(plan.proposedMoveCount(), int64_t(row.remap.size()));
    EXPECT_EQ(plan.hasSafeRepairs(), !row.remap.empty());
    EXPECT_EQ(plan.alreadyCorrectCount, row.counts.alreadyCorrect);
    EXPECT_EQ(plan.contextResolvedCount, row.counts.contextResolved);
    EXPECT_EQ(plan.addedLiveTrackCount, row.counts.added);
    EXPECT_EQ(plan.missingMappedTrackCount, row.counts.missing);
    EXPECT_EQ(plan.ambiguousMappedTrackCount, row.counts.ambiguous);
}

// The invariant a remap must keep to be applied safely: every move lands on a row that holds no stored
// track or whose stored track moves away itself, and no two moves land on one row.
void expectSafeToApply(const TrackList& stored, const Remap& remap) {
    // Destination row to number of moves that land on it. A new entry starts at 0, so the first
    // landing on a row gives 1 and a second one fails the check.
    std::map<int64_t, int> landings;
    for (const auto& [from, to] : remap) {
        // A track already on its row belongs in no remap, not even as a move onto itself.
        EXPECT_NE(from, to);
        EXPECT_EQ(++landings[to], 1) << "two moves onto row " << to;
        if (stored.count(to)) {
            // The remap is keyed by source row, so this asks whether the track on the destination
            // moves away. In the swap {2->5, 5->2} both rows are also sources and pass; {1->2}
            // alone fails when row 2 is stored.
            EXPECT_TRUE(remap.count(to)) << "row " << from << " moves onto row " << to << ", which stays";
        }
    }
}

// ---- Completeness of the live list ----

TEST(MappingSequenceReconciler, DensityAndCompletenessOfTheLiveList) {
    // Density is the number of live rows divided by the span from the first to the last of them.
    // Rows 40 to 42 give 3 / 3 = 1.0, so the start row does not matter, while ten rows over 1 to
    // 12 give 0.83, below the minimum of 0.85. The minimum itself passes, as 17 / 20 shows.
    struct Row {
        const char* name;
        std::vector<int64_t> liveRows;
        double density;
        bool complete;
    } rows[] = {
        {"empty", {}, 0.0, false},
        {"two dense rows never look complete", {1, 2}, 1.0, false},
        {"three dense rows", {1, 2, 3}, 1.0, true},
        {"three rows not starting at 1", {40, 41, 42}, 1.0, true},
        {"ten over rows 1 to 12", {1, 2, 3, 4, 5, 6, 7, 8, 11, 12}, 10.0 / 12.0, false},
        {"ten over rows 1 to 11", {1, 2, 3, 4, 5, 6, 7, 8, 9, 11}, 10.0 / 11.0, true},
        {"seventeen over 20 rows is exactly the minimum",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20},
         0.85,
         true},
        {"seventeen over 21 rows",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 21},
         17.0 / 21.0,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TrackList live;
        for (const int64_t r : row.liveRows)
            live.emplace(r, "T" + std::to_string(r));
        // No live name matches A or B, so the mapped total must be 2 in every case, whatever the
        // live list holds.
        const Reconciler::Plan plan = Reconciler::makePlan(tracks({"A", "B"}), live, {1, 2});
        EXPECT_EQ(plan.liveTrackCount, int64_t(row.liveRows.size()));
        EXPECT_EQ(plan.mappedTrackCount, 2);
        EXPECT_DOUBLE_EQ(plan.snapshotDensity, row.density);
        EXPECT_EQ(plan.snapshotLooksComplete, row.complete);
    }
}

TEST(MappingSequenceReconciler, ASparseLiveListProposesNothingButStillCounts) {
    // A track inserted at the top, but the live list has a gap: 6 rows over 16.
    TrackList live = tracks({"A", "B", "C", "D", "E"}, 12);
    // Six rows over a span of 16 give a density of 0.375. That lies below the default minimum but
    // above the 0.3 passed at the end of this test, so only the second plan may contain moves.
    live.emplace(1, "X");
    const Reconciler::Plan plan =
        Reconciler::makePlan(tracks({"A", "B", "C", "D", "E"}), live, {1, 2, 3, 4, 5});
    EXPECT_FALSE(plan.snapshotLooksComplete);
    EXPECT_TRUE(plan.proposedRemap.empty());
    EXPECT_TRUE(plan.moveGroups.empty());
    EXPECT_FALSE(plan.hasSafeRepairs());
    // Counting does not wait for completeness: X is new, and A to E each have one live row, so
    // none is ambiguous although no move is proposed.
    EXPECT_EQ(plan.addedLiveTrackCount, 1);
    EXPECT_EQ(plan.ambiguousMappedTrackCount, 0);

    // The same edit with a lower minimum density is proposed.
    EXPECT_EQ(
        Reconciler::makePlan(tracks({"A", "B", "C", "D", "E"}), live, {1, 2, 3, 4, 5}, 3, 0.3).proposedRemap,
        (Remap{{1, 12}, {2, 13}, {3, 14}, {4, 15}, {5, 16}}));
}

TEST(MappingSequenceReconciler, AnEmptyLiveListLeavesEveryStoredRowMissingAndUnplaced) {
    const Reconciler::Plan plan = Reconciler::makePlan(tracks({"A", "B", "C"}), {}, {1, 2, 3});
    // The values follow the order of the plan's fields, starting with the live and mapped totals.
    // An empty live list has density 0.0 instead of a division by an empty span, and each of the
    // three stored rows counts both as missing and as ambiguous.
    EXPECT_EQ(plan, (Reconciler::Plan{0, 3, 0.0, false, 0, {}, {}, 0, 0, 3, 3}));
    EXPECT_EQ(Reconciler::makePlan({}, {}, {}), Reconciler::Plan{});
}

// ---- Moves ----

TEST(MappingSequenceReconciler, PlansMovesFromUniqueNamesAndRuns) {
    // Counts read: already correct, context resolved, added, missing, ambiguous. When both lists
    // hold the same unique names on the same rows, a single track may move alone, as in the swap
    // of B and E. Otherwise a move needs a run of enough neighbouring pairs with one delta. The
    // same swap with an extra live track X therefore proposes nothing, yet B and E are not
    // ambiguous, because their live rows are known.
    const PlanCase rows[] = {
        {"identical lists",
         tracks({"A", "B", "C", "D"}),
         tracks({"A", "B", "C", "D"}),
         {},
         {},
         {4, 0, 0, 0, 0}},
        {"identical lists of one repeated name: every run is rivalled",
         tracks({"Audio", "Audio", "Audio", "Audio", "Audio"}),
         tracks({"Audio", "Audio", "Audio", "Audio", "Audio"}),
         {},
         {},
         {5, 0, 0, 0, 5}},
        {"two rows swapped, all names unique: permutation",
         tracks({"A", "B", "C", "D", "E"}),
         tracks({"A", "E", "C", "D", "B"}),
         {{2, 5}, {5, 2}},
         {group({2}, {5}, {"B"}), group({5}, {2}, {"E"})},
         {3, 0, 0, 0, 0}},
        {"two blocks trade places: permutation",
         tracks({"A", "B", "C", "D", "E", "F"}),
         tracks({"D", "E", "A", "B", "C", "F"}),
         {{1, 3}, {2, 4}, {3, 5}, {4, 1}, {5, 2}},
         {group({1, 2, 3}, {3, 4, 5}, {"A", "B", "C"}), group({4, 5}, {1, 2}, {"D", "E"})},
         {1, 0, 0, 0, 0}},
        {"a track inserted at the top",
         tracks({"A", "B", "C", "D", "E"}),
         tracks({"X", "A", "B", "C", "D", "E"}),
         {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}},
         {group({1, 2, 3, 4, 5}, {2, 3, 4, 5, 6}, {"A", "B", "C", "D", "E"})},
         {0, 0, 1, 0, 0}},
        {"a track deleted at the top stays stored, and no move may land on it",
         tracks({"X", "A", "B", "C"}),
         tracks({"A", "B", "C"}),
         {},
         {},
         {0, 0, 0, 1, 1}},
        {"the whole list one row lower: same count, but the rows are not traded among themselves",
         tracks({"A", "B", "C"}),
         tracks({"A", "B", "C"}, 2),
         {{1, 2}, {2, 3}, {3, 4}},
         {group({1, 2, 3}, {2, 3, 4}, {"A", "B", "C"})},
         {0, 0, 0, 0, 0}},
        {"repeated names placed through the run that starts at a unique name",
         tracks({"A", "Violin", "Violin", "B"}),
         tracks({"X", "A", "Violin", "Violin", "B"}),
         {{1, 2}, {2, 3}, {3, 4}, {4, 5}},
         {group({1, 2, 3, 4}, {2, 3, 4, 5}, {"A", "Violin", "Violin", "B"})},
         {1, 2, 1, 0, 0}},
        {"moves onto a staying row are pruned in a chain, the rest is too short",
         [] {
             // Row 4 must stay free, which tracks() cannot express. The run would move A to 3, B
             // to 4 and C to 5. Z stays on row 5, so C is pruned and stays on row 3, which in turn
             // blocks A. Only B is left, one move where three are needed.
             TrackList stored = tracks({"A", "B", "C"});
             stored.emplace(5, "Z");
             return stored;
         }(),
         tracks({"P", "Q", "A", "B", "C"}),
         {},
         {},
         {0, 0, 2, 1, 1}},
        {"outside the permutation case two unique tracks that trade places stay",
         tracks({"A", "B", "C", "D", "E"}),
         tracks({"A", "E", "C", "D", "B", "X"}),
         {},
         {},
         {3, 0, 1, 0, 0}},
        {"a run of 2 is below the default minimum",
         tracks({"A", "B"}),
         tracks({"X", "A", "B"}),
         {},
         {},
         {0, 0, 1, 0, 0}},
        {"a run of 2 at minimum run length 2",
         tracks({"A", "B"}),
         tracks({"X", "A", "B"}),
         {{1, 2}, {2, 3}},
         {group({1, 2}, {2, 3}, {"A", "B"})},
         {0, 0, 1, 0, 0},
         2},
        {"a run of 1 at minimum run length 1: runs need 2 pairs",
         tracks({"A"}),
         tracks({"X", "Y", "A"}),
         {},
         {},
         {0, 0, 2, 0, 0},
         1},
        {"a run of 3 at minimum run length 4",
         tracks({"A", "B", "C"}),
         tracks({"X", "A", "B", "C"}),
         {},
         {},
         {0, 0, 1, 0, 0},
         4},
        {"a track left behind blocks the run that would move onto its row",
         tracks({"A", "B", "C", "D", "E", "F", "G"}),
         tracks({"X", "A", "B", "C", "Y", "E", "F", "G", "D"}),
         {{5, 6}, {6, 7}, {7, 8}},
         {group({5, 6, 7}, {6, 7, 8}, {"E", "F", "G"})},
         {0, 0, 2, 0, 0}},
        {"a run broken by a pair of another delta",
         tracks({"A", "B", "C", "M", "E", "F", "G"}),
         [] {
             // Filler names on every row keep the live list dense, since a sparse one would
             // propose nothing. They also account for the count of 13 added tracks: 20 rows less
             // the 7 that take stored names.
             TrackList live;
             for (int64_t row = 1; row <= 20; ++row)
                 live.emplace(row, "New " + std::to_string(row));
             // Assignment replaces the filler name; emplace would leave it in place. Both blocks
             // move by 10 rows, but M between them moves from row 4 to row 20, a delta of 16. That
             // splits them into two groups, and M alone is too short to move.
             live[11] = "A", live[12] = "B", live[13] = "C", live[15] = "E", live[16] = "F", live[17] = "G";
             live[20] = "M";
             return live;
         }(),
         {{1, 11}, {2, 12}, {3, 13}, {5, 15}, {6, 16}, {7, 17}},
         {group({1, 2, 3}, {11, 12, 13}, {"A", "B", "C"}), group({5, 6, 7}, {15, 16, 17}, {"E", "F", "G"})},
         {0, 0, 13, 0, 0}},
        {"a run continues over rows that are not adjacent",
         TrackList{{1, "A"}, {2, "B"}, {4, "C"}, {5, "D"}},
         tracks({"X", "A", "B", "Y", "C", "D"}),
         {{1, 2}, {2, 3}, {4, 5}, {5, 6}},
         {group({1, 2, 4, 5}, {2, 3, 5, 6}, {"A", "B", "C", "D"})},
         {0, 0, 2, 0, 0}},
    };
    for (const PlanCase& row : rows) {
        expectPlan(row);
        // The plan is made again because expectPlan returns nothing. This check does not rely on
        // the expected remap, so it would also catch an unsafe move that was written into the
        // table by mistake.
        expectSafeToApply(row.stored,
                          Reconciler::makePlan(row.stored, row.live, rowsOf(row.stored), row.minimumRunLength)
                              .proposedRemap);
    }
}

TEST(MappingSequenceReconciler, OverlappingRunsOfEqualLengthBothDropOut) {
    // A name counts as added or missing only when the other list lacks it altogether. In the first
    // case the second P, Q, R is therefore not added, only X and Y are. In the last case all six
    // rows of P, Q, R and the vanished X are ambiguous, which makes 7, but only X is missing.
    const PlanCase rows[] = {
        {"one stored run, two live runs of equal length",
         tracks({"P", "Q", "R"}),
         tracks({"X", "P", "Q", "R", "Y", "P", "Q", "R"}),
         {},
         {},
         {0, 0, 2, 0, 3}},
        {"one stored run, live runs of 3 and 2 at minimum length 2: the longer stays",
         tracks({"P", "Q", "R"}),
         tracks({"X", "P", "Q", "R", "Y", "P", "Q", "W"}),
         {{1, 2}, {2, 3}, {3, 4}},
         {group({1, 2, 3}, {2, 3, 4}, {"P", "Q", "R"})},
         {0, 2, 3, 0, 0},
         2},
        {"one stored run, two live runs of 2 at minimum length 2",
         tracks({"P", "Q"}),
         tracks({"X", "P", "Q", "Y", "P", "Q"}),
         {},
         {},
         {0, 0, 2, 0, 2},
         2},
        {"two stored runs claim one live run",
         tracks({"P", "Q", "R", "X", "P", "Q", "R"}),
         tracks({"Y", "P", "Q", "R"}),
         {},
         {},
         {0, 0, 1, 1, 7}},
    };
    for (const PlanCase& row : rows)
        expectPlan(row);
}

TEST(MappingSequenceReconciler, NamesMatchAfterCleaningCaseAndCanonicalEquivalence) {
    // "\xC3\x89" is a precomposed capital E with acute; "e\xCC\x81" an e with a combining acute.
    const TrackList stored{{1, " Strings\xC2\xA0"},
                           {2, "BRASS"},
                           {3, "\tWoodwinds\r\n"},
                           {4, "\xC3\x89"
                               "cho"}};
    // The literals are split after the escape because a hex escape takes in every hex digit that
    // follows, and the C of "CHO" is one. The same holds for the c of "cho" in the stored list.
    const TrackList live{{1, "Choir"},
                         {2, "strings"},
                         {3, "brass"},
                         {4, "\xC2\xA0woodWINDS"},
                         {5, "e\xCC\x81"
                             "CHO"}};
    // The group carries the stored spelling with the outer blanks removed, not the live one. Group
    // equality respects case, so "brass" in place of "BRASS" would fail here.
    expectPlan({"cleaned names",
                stored,
                live,
                {{1, 2}, {2, 3}, {3, 4}, {4, 5}},
                {group({1, 2, 3, 4}, {2, 3, 4, 5},
                       {"Strings", "BRASS", "Woodwinds",
                        "\xC3\x89"
                        "cho"})},
                {0, 0, 1, 0, 0}});
}

TEST(MappingSequenceReconciler, RowsBelowOneAndBlankNamesAreIgnored) {
    // Three of the seven stored rows count: rows -2 and 0 lie below the first row, and rows 4 and
    // 5 are blank once cleaned.
    const TrackList stored{{-2, "Ghost"}, {0, "Zero"},        {1, "A"}, {2, "B"},
                           {3, "C"},      {4, " \xC2\xA0\n"}, {5, ""}};
    // Row 0 repeats the name A. Were it counted, A would no longer be unique in the live list, and
    // the span would start one row earlier.
    const TrackList live{{0, "A"}, {1, "X"}, {2, "A"}, {3, "B"}, {4, "C"}, {5, "\t"}};
    // Rows 4 and 5 have no name; mapped, they would stay and block the move onto row 4.
    const Reconciler::Plan plan = Reconciler::makePlan(stored, live, {1, 2, 3});
    EXPECT_EQ(plan.mappedTrackCount, 3);
    EXPECT_EQ(plan.liveTrackCount, 4);
    // Rows 1 to 4 remain, four names over a span of four.
    EXPECT_DOUBLE_EQ(plan.snapshotDensity, 1.0);
    EXPECT_EQ(plan.proposedRemap, (Remap{{1, 2}, {2, 3}, {3, 4}}));
    EXPECT_EQ(plan.addedLiveTrackCount, 1);
    EXPECT_EQ(plan.missingMappedTrackCount, 0);
}

TEST(MappingSequenceReconciler, MappedRowsWithoutANameStay) {
    // Fault found: rows 1-3 named and row 4 holding only a program change gave a "safe" plan that moved
    // row 3 onto row 4, overwriting its mapping. The unnamed mapped row stays, so the whole run is pruned.
    const TrackList stored = tracks({"A", "B", "C"});
    const TrackList live = tracks({"X", "A", "B", "C"});
    // Row 4 is mapped but has no stored name. C may not land on it and stays on row 3, which
    // blocks B, and B on row 2 blocks A.
    const Reconciler::Plan plan = Reconciler::makePlan(stored, live, {1, 2, 3, 4});
    EXPECT_EQ(plan.proposedRemap, Remap{}) << shown(plan.proposedRemap);
    EXPECT_TRUE(plan.moveGroups.empty());
    EXPECT_FALSE(plan.hasSafeRepairs());
    EXPECT_EQ(plan.contextResolvedCount, 0);

    // A blank stored name is no name; a mapped row that the moves do not reach changes nothing.
    TrackList blankAtFour = stored;
    // The row now exists in the stored list, but its name is blank after cleaning, so it must
    // block just as the absent name did.
    blankAtFour[4] = " ";
    EXPECT_EQ(Reconciler::makePlan(blankAtFour, live, {1, 2, 3, 4}).proposedRemap, Remap{});
    // The moves land on rows 2 to 4, so a nameless mapping on row 9 is in nobody's way.
    EXPECT_EQ(Reconciler::makePlan(stored, live, {1, 2, 3, 9}).proposedRemap,
              (Remap{{1, 2}, {2, 3}, {3, 4}}));
}

TEST(MappingSequenceReconciler, RowsBeyondTheLargestListAreAbsent) {
    // A damaged profile row far out neither moves nor blocks; nothing overflows near the 64-bit limit.
    const int64_t largest = std::numeric_limits<int64_t>::max();
    TrackList stored = tracks({"A", "B", "C"});
    // If this row counted, A would occur twice in the stored list and its move from row 1 would
    // rest on a repeated name.
    stored[largest] = "A";
    // The first row past the limit. Together with the live D on the largest row it would form a
    // pair if either list accepted such rows.
    stored[Reconciler::maxRow + 1] = "D";
    TrackList live = tracks({"X", "A", "B", "C"});
    live[largest] = "D";
    // The far rows are passed as mapped too, so the total of 3 below shows that they are dropped
    // from the mapped set as well as from the names.
    const Reconciler::Plan plan = Reconciler::makePlan(stored, live, rowsOf(stored));
    EXPECT_EQ(plan.mappedTrackCount, 3);
    EXPECT_EQ(plan.liveTrackCount, 4);
    EXPECT_EQ(plan.proposedRemap, (Remap{{1, 2}, {2, 3}, {3, 4}}));
}

TEST(MappingSequenceReconciler, ARunCutAfterPruningFreesNoRowForAnotherGroup) {
    // P, Q, R move from rows 1-3 to 9-11, and A, B, C from rows 10-12 to 20-22. Row 22 holds the stored
    // track Z, which stays (it is gone from Cubase), so the move of C is pruned, which cuts A, B, C below
    // three rows: A and B stay on rows 10 and 11. Q and R must not then move onto them.
    TrackList stored{{1, "P"}, {2, "Q"}, {3, "R"}, {10, "A"}, {11, "B"}, {12, "C"}, {22, "Z"}};
    TrackList live;
    // Every row from 1 to 22 is filled, so the density is 1.0 and completeness cannot be the
    // reason for an empty plan.
    for (int64_t row = 1; row <= 22; ++row)
        live.emplace(row, "New " + std::to_string(row));
    live[9] = "P", live[10] = "Q", live[11] = "R", live[20] = "A", live[21] = "B", live[22] = "C";
    // Conflict pruning and the length check affect each other, so one pass of each is not enough.
    // Losing C leaves A and B as a run of two, which drops out. Rows 10 and 11 are then occupied
    // again, which stops Q and R, and P alone is too short.
    const Reconciler::Plan plan = Reconciler::makePlan(stored, live, rowsOf(stored));
    expectSafeToApply(stored, plan.proposedRemap);
    EXPECT_EQ(plan.proposedRemap, Remap{}) << shown(plan.proposedRemap);
    EXPECT_TRUE(plan.moveGroups.empty());
    EXPECT_FALSE(plan.hasSafeRepairs());

    // Without Z the same lists move both blocks.
    stored.erase(22);
    // Rows 10 and 11 are still stored, but A and B leave them in the same plan, so Q and R may
    // land there.
    const Reconciler::Plan clear = Reconciler::makePlan(stored, live, rowsOf(stored));
    EXPECT_EQ(clear.proposedRemap, (Remap{{1, 9}, {2, 10}, {3, 11}, {10, 20}, {11, 21}, {12, 22}}));
    EXPECT_EQ(clear.moveGroups.size(), 2u);
}

// ---- Records ----

TEST(MappingSequenceReconciler, MoveGroupIdDeltaAndEquality) {
    // The id joins the first source row, the first destination row and the number of moves, with 0
    // for a row that is absent. The delta is first destination minus first source, as in 2 - 9 =
    // -7, but 0 when either side is empty: source 4 without a destination gives 0, not -4.
    struct Row {
        Reconciler::MoveGroup group;
        std::string id;
        int64_t delta;
    } rows[] = {
        {group({4, 5, 6}, {7, 8, 9}, {"A", "B", "C"}), "4-7-3", 3},
        {group({9}, {2}, {"A"}), "9-2-1", -7},
        {group({}, {}, {}), "0-0-0", 0},
        {group({4}, {}, {"A"}), "4-0-1", 0},
        {group({}, {7}, {}), "0-7-0", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(row.group.id(), row.id);
        EXPECT_EQ(row.group.delta(), row.delta);
    }
    EXPECT_EQ(group({1}, {2}, {"Caf\xC3\xA9"}), group({1}, {2}, {"Cafe\xCC\x81"}));
    // Equality of groups is stricter than the matching of tracks, which ignores case.
    EXPECT_NE(group({1}, {2}, {"Strings"}), group({1}, {2}, {"strings"}));
    EXPECT_NE(group({1}, {2}, {"A"}), group({1}, {3}, {"A"}));
    EXPECT_NE(group({1}, {2}, {"A"}), group({1}, {2}, {"A", "B"}));
}

// ---- Running time ----

std::vector<std::string> uniqueNames(size_t count) {
    std::vector<std::string> names;
    // The number in a name is the stored row it starts on, so "Track 501" sits on row 501.
    for (size_t i = 0; i < count; ++i)
        names.push_back("Track " + std::to_string(i + 1));
    return names;
}

// The live list made by putting stored row `order[k]` on live row k + 1.
TrackList arranged(const std::vector<std::string>& names, const std::vector<int64_t>& order) {
    TrackList live;
    // The order holds row numbers from 1, hence the - 1; each must lie between 1 and the number of
    // names. The order {3, 1, 2} puts the third name on live row 1.
    for (size_t k = 0; k < order.size(); ++k)
        live.emplace(int64_t(k + 1), names[size_t(order[k] - 1)]);
    return live;
}

// Whole lists of 1,024 tracks. The lists that repeat one name or one pattern make the candidate search
// meet nearly every pair of rows.
TEST(MappingSequenceReconciler, ReconcilesWholeListsOf1024Tracks) {
    constexpr int64_t count = 1024;
    const std::vector<std::string> names = uniqueNames(count);
    const TrackList stored = tracks(names);

    std::vector<int64_t> identity(count);
    for (int64_t k = 0; k < count; ++k)
        identity[size_t(k)] = k + 1;
    // Stored row r goes to live row 1025 - r. The count is even, so no row keeps its place, and
    // neighbours never share a delta, which makes each of the 1,024 moves a group of its own.
    std::vector<int64_t> reversed(identity.rbegin(), identity.rend());
    std::vector<int64_t> rotated = identity;
    // Stored row 101 comes to live row 1 and row 1 to live row 925. That gives two groups, one
    // with delta -100 and one with delta 924.
    std::rotate(rotated.begin(), rotated.begin() + 100, rotated.end());
    std::vector<int64_t> shuffled = identity;
    // A fixed seed and a shuffle written out by hand give the same order with every standard
    // library; the result of std::shuffle may differ between them.
    std::mt19937 random(1024);
    for (size_t k = shuffled.size() - 1; k > 0; --k)
        std::swap(shuffled[k], shuffled[size_t(random() % (k + 1))]);

    struct Row {
        const char* name;
        TrackList stored;
        TrackList live;
        // Stored row to live row of every track expected to move, and the number of groups when known.
        Remap remap;
        std::optional<size_t> groups;
    };
    // Turns an order into the expected remap, from stored row to live row. Tracks that keep their
    // row are left out, as they are in a plan.
    auto movesOf = [](const std::vector<int64_t>& order) {
        Remap remap;
        for (size_t k = 0; k < order.size(); ++k) {
            if (order[k] != int64_t(k + 1)) remap.emplace(order[k], int64_t(k + 1));
        }
        return remap;
    };
    // The list is full: the last stored track is gone when one is inserted.
    std::vector<std::string> inserted = names;
    // Dropping the last name first keeps the list at 1,024 rows. The new name takes row 501, and
    // Track 501 to Track 1023 each move down one row.
    inserted.pop_back();
    inserted.insert(inserted.begin() + 500, "Inserted");
    TrackList storedBeforeInsertion = stored;
    // Track 1024 is gone from the live list, so it would stay on row 1024 if stored. It would then
    // block the move from row 1023, and the pruning would run back through the whole block.
    storedBeforeInsertion.erase(count);
    TrackList same;
    TrackList periodicStored;
    TrackList periodicLive;
    for (int64_t row = 1; row <= count; ++row) {
        same.emplace(row, "Audio");
        // The periodic lists stop one row short, so that the shifted live list ends on row 1,024.
        if (row == count) break;
        // Four-row patterns with the live list one row lower: many short runs on every diagonal.
        periodicStored.emplace(row, row % 4 == 0 ? "Bus" : "Audio");
        // With delta 1 all 1,023 rows match in one run. Shifts by a further multiple of four rows
        // match as well but are shorter, such as 1,019 rows with delta 5, so the longest run must
        // win.
        periodicLive.emplace(row + 1, row % 4 == 0 ? "Bus" : "Audio");
    }
    std::vector<Row> rows;
    rows.push_back({"reversed", stored, arranged(names, reversed), movesOf(reversed), size_t(count)});
    rows.push_back({"rotated", stored, arranged(names, rotated), movesOf(rotated), 2});
    rows.push_back({"shuffled", stored, arranged(names, shuffled), movesOf(shuffled), std::nullopt});
    Remap shiftedAfter500;
    for (int64_t row = 501; row < count; ++row)
        shiftedAfter500.emplace(row, row + 1);
    rows.push_back({"one inserted track", storedBeforeInsertion, tracks(inserted), shiftedAfter500, 1});
    rows.push_back({"one repeated name", same, same, {}, 0});
    Remap periodicShift;
    for (int64_t row = 1; row < count; ++row)
        periodicShift.emplace(row, row + 1);
    rows.push_back({"a repeating pattern one row lower", periodicStored, periodicLive, periodicShift, 1});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Reconciler::Plan plan = Reconciler::makePlan(row.stored, row.live, rowsOf(row.stored));
        EXPECT_EQ(plan.proposedRemap, row.remap);
        if (row.groups) {
            EXPECT_EQ(plan.moveGroups.size(), *row.groups);
        }
        // The sizes of the groups must add up to the number of moves, which is also checked where
        // the number of groups is not known.
        size_t grouped = 0;
        for (const Reconciler::MoveGroup& g : plan.moveGroups)
            grouped += g.sourceIndices.size();
        EXPECT_EQ(grouped, plan.proposedRemap.size());
        expectSafeToApply(row.stored, plan.proposedRemap);
    }
}

} // namespace

} // namespace MappingSequenceReconcilerTestFile
