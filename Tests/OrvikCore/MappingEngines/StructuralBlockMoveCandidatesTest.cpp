#include "StructuralBlockMoveCandidates.hpp"

#include "TrackSnapshots.hpp"

#include <gtest/gtest.h>

using Engine = StructuralMappingRepairEngine;
using Snapshot = Engine::Snapshot;
using RowRemap = Engine::RowRemap;
using namespace StructuralBlockMoveCandidates;

namespace {

Engine::State stateWithMaximum(int64_t maxIndex) {
    Engine::State state;
    state.maxObservedIndex = maxIndex;
    return state;
}

Engine::Evidence evidenceFor(const Snapshot& current, const Snapshot& mappedNames,
                             std::optional<Engine::SelectionHint> hint = std::nullopt) {
    std::set<int64_t> mapped;
    for (const auto& entry : mappedNames)
        mapped.insert(entry.first);
    return Engine::Evidence{current, mapped, mappedNames, hint, "settled Cubase capture"};
}

} // namespace

TEST(StructuralBlockMoveCandidates, BlockMovedDownReadsTwoWays) {
    const Snapshot baseline = rows({"A", "B", "C", "D"});
    const Snapshot current = rows({"A", "C", "D", "B"});
    const auto candidates =
        blockMoveCandidates(stateWithMaximum(4), baseline, current, evidenceFor(current, baseline));
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].detail, "old=2..<3 new=4 matches=4 visibleChanged=3 partial=false");
    EXPECT_EQ(candidates[1].detail, "old=3..<5 new=2 matches=4 visibleChanged=3 partial=false");
    EXPECT_EQ(candidates[0].summary,
              "Moved Logic block rows 2..<3 to row 4; remapped affected mapping rows 1:1.");
    for (const auto& candidate : candidates) {
        EXPECT_EQ(candidate.score, 296);
        EXPECT_EQ(candidate.denseRemap.rows(), (RowRemap{{2, 4}, {3, 2}, {4, 3}}));
        EXPECT_EQ(candidate.repair().mappingRemap, (RowRemap{{2, 4}, {3, 2}, {4, 3}}));
        EXPECT_EQ(candidate.repair().newOwnershipBaseline, current);
    }

    // The selection hint: 35 for the block's first row at its destination, 12 inside the moved rows.
    const auto hinted = blockMoveCandidates(stateWithMaximum(4), baseline, current,
                                            evidenceFor(current, baseline, Engine::SelectionHint{4, "b"}));
    EXPECT_EQ(hinted[0].score, 296 + 35);
    EXPECT_EQ(hinted[1].score, 296);
    const auto inside = blockMoveCandidates(stateWithMaximum(4), baseline, current,
                                            evidenceFor(current, baseline, Engine::SelectionHint{3, "D"}));
    EXPECT_EQ(inside[0].score, 296);
    EXPECT_EQ(inside[1].score, 296 + 12);
}

TEST(StructuralBlockMoveCandidates, WhatYieldsNothing) {
    const Snapshot baseline = rows({"A", "B", "C", "D"});
    struct Row {
        const char* name;
        Snapshot current;
        Snapshot mapped;
        int64_t maxIndex;
    } table[] = {
        {"the last row changed", rows({"A", "C", "D", "B", "E"}), baseline, 4},
        {"a name lands on a row showing another", rows({"A", "C", "X", "B"}), baseline, 4},
        {"only unmapped rows move", rows({"A", "C", "D", "B"}), {{1, "A"}}, 4},
        {"a damaged maximum row", rows({"A", "C", "D", "B"}), baseline, Engine::maxRow + 1},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(blockMoveCandidates(stateWithMaximum(row.maxIndex), baseline, row.current,
                                        evidenceFor(row.current, row.mapped))
                        .empty());
    }
}

TEST(StructuralBlockMoveCandidates, UnitLimit) {
    // 80 units are searched, 81 are not, whether or not the capture shows as many rows as the baseline.
    for (const int64_t count : {80, 81}) {
        Snapshot baseline;
        for (int64_t row = 1; row <= count; ++row)
            baseline[row] = "T" + std::to_string(row);
        Snapshot current = baseline;
        std::swap(current[2], current[3]);
        std::swap(current[3], current[4]);
        for (const bool hideOne : {false, true}) {
            Snapshot shown = current;
            if (hideOne) shown.erase(10);
            SCOPED_TRACE(testing::Message() << count << (hideOne ? " with a hidden row" : ""));
            EXPECT_EQ(
                blockMoveCandidates(stateWithMaximum(count), baseline, shown, evidenceFor(shown, baseline))
                    .empty(),
                count > int64_t(maxMovementUnits));
        }
    }
}

TEST(StructuralBlockMoveCandidates, UnitsAndNameIndex) {
    Engine::State state = stateWithMaximum(6);
    state.ownershipBaseline = {{1, "A"}, {3, "C"}, {5, "E"}};
    const std::vector<Unit> units = movementUnits(state, {{1, "A"}, {2, "B"}, {3, "C"}, {5, "E"}}, 6);
    EXPECT_EQ(units, (std::vector<Unit>{{1, 2, "A"}, {1, 3, "A"}, {2, 3, "B"}, {3, 5, "C"}, {5, 7, "E"}}));

    const auto index = indicesByNormalizedName({{1, "Violin"}, {2, "Viola"}, {3, "violin "}, {4, " "}});
    EXPECT_EQ(index, (std::map<std::string, std::vector<int64_t>>{{"viola", {2}}, {"violin", {1, 3}}}));
}
