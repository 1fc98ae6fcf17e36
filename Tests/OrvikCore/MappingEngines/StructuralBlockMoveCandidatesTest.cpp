#include "StructuralBlockMoveCandidates.hpp"

#include "StructuralRepairEvaluation.hpp"
#include "StructuralRepairProjection.hpp"
#include "TrackSnapshots.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

namespace StructuralBlockMoveCandidatesTestFile {

using Engine = StructuralMappingRepairEngine;
using Snapshot = Engine::Snapshot;
using RowRemap = Engine::RowRemap;
using namespace StructuralBlockMoveCandidates;

namespace {

constexpr size_t best = 4;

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

// The block-move search exactly as first written: every run of movement units against every row showing
// its first name, the quick test walking every source row, then the projection, the stored-name score and
// the score table; every hypothesis kept, then merged and ranked as the evaluation does. Names compare as
// the engine compares them. The oracle of the faster search.
std::vector<Candidate> literalBlockMoveCandidates(const Engine::State& state, const Snapshot& baseline,
                                                  const Snapshot& currentSnapshot,
                                                  const Engine::Evidence& evidence) {
    using namespace StructuralRepairProjection;
    // The same comparisons recur thousands of times; remembered, they keep the test quick.
    // The names are those of snapshots that outlive the search.
    std::map<std::pair<std::string_view, std::string_view>, bool> equalNames;
    const auto namesEqual = [&](std::optional<std::string_view> a, std::optional<std::string_view> b) {
        if (!a || !b) return false;
        const auto key = std::make_pair(*a, *b);
        const auto found = equalNames.find(key);
        if (found != equalNames.end()) return found->second;
        return equalNames[key] = StructuralRepairProjection::namesEqual(a, b);
    };
    const int64_t oldMax = state.maxObservedIndex.value_or(highestRow(baseline).value_or(0));
    const Snapshot current = Engine::cleanedSnapshot(currentSnapshot);
    if (oldMax <= 0 || highestRow(current).value_or(0) != oldMax) return {};
    const std::vector<Unit> units = movementUnits(state, baseline, oldMax);
    if (units.size() < 2) return {};
    if (Engine::cleanedSnapshot(baseline).size() == current.size() && units.size() > maxMovementUnits) return {};
    const Snapshot source = structuralModelSource(state, baseline);
    const auto currentNameIndex = indicesByNormalizedName(current);
    const Snapshot mappedNames = Engine::cleanedSnapshot(evidence.mappedNamesByIndex);

    std::vector<Candidate> candidates;
    for (size_t startUnit = 0; startUnit < units.size(); ++startUnit) {
        for (size_t endUnit = startUnit; endUnit < units.size(); ++endUnit) {
            const Unit& first = units[startUnit];
            const int64_t oldStart = first.start;
            const int64_t oldEndExclusive = units[endUnit].endExclusive;
            if (oldStart >= oldEndExclusive) continue;
            const auto destinations = currentNameIndex.find(normalized(first.name));
            if (destinations == currentNameIndex.end()) continue;
            for (const int64_t destination : destinations->second) {
                if (destination == oldStart) continue;
                int64_t fastMatches = 0;
                int64_t fastChanged = 0;
                bool contradicted = false;
                for (const auto& [oldIndex, name] : source) {
                    const int64_t newIndex = StructuralReorderCandidates::blockMoveProjectedIndex(
                        oldIndex, oldStart, oldEndExclusive - 1, destination);
                    const auto found = nameAt(current, newIndex);
                    if (!found) continue;
                    if (!namesEqual(name, found)) {
                        contradicted = true;
                        break;
                    }
                    ++fastMatches;
                    fastChanged += newIndex != oldIndex ? 1 : 0;
                }
                if (contradicted || fastMatches != int64_t(current.size()) || fastChanged < 2) continue;
                std::vector<int64_t> moved(size_t(oldEndExclusive - oldStart));
                std::iota(moved.begin(), moved.end(), oldStart);
                const auto dense = StructuralReorderCandidates::denseBlockMoveRemap(oldMax, moved, destination);
                if (!dense) continue;
                const RowRemap remap = dense->rows();
                const RowRemap mapping = filterRemap(remap, evidence.mappedIndices);
                if (mapping.empty()) continue;
                const Engine::Projection projection = project(source, current, remap, {}, std::nullopt);
                int64_t visibleChanged = 0;
                for (const auto& [row, name] : current) {
                    const bool moved = std::any_of(remap.begin(), remap.end(), [&](const auto& entry) {
                        return entry.second == row && entry.first != row;
                    });
                    const auto projected = nameAt(projection.projected, row);
                    if (moved && projected && StructuralRepairProjection::namesEqual(projected, name)) ++visibleChanged;
                }
                int64_t mappedMatches = 0, mappedChanged = 0, mappedContradictions = 0;
                for (const auto& [row, name] : mappedNames) {
                    const int64_t newRow = remap.count(row) ? remap.at(row) : row;
                    const auto found = nameAt(current, newRow);
                    if (!found) continue;
                    if (namesEqual(name, found)) {
                        ++mappedMatches;
                        mappedChanged += newRow != row ? 1 : 0;
                    } else {
                        ++mappedContradictions;
                    }
                }
                const int64_t rows = int64_t(current.size());
                const bool partial = projection.explainsCurrent() && projection.matches == rows &&
                                     projection.matches >= std::min<int64_t>(3, rows) && visibleChanged >= 2;
                if (!projection.exact() && !partial) continue;
                int64_t score = 78 + std::min<int64_t>(90, 8 * projection.matches) +
                                std::min<int64_t>(50, 10 * projection.changedAnchors) +
                                std::min<int64_t>(40, 4 * int64_t(mapping.size())) +
                                std::min<int64_t>(96, 16 * mappedMatches) + std::min<int64_t>(48, 24 * mappedChanged) -
                                std::min<int64_t>(120, 30 * mappedContradictions);
                const bool partialOnly = !projection.exact();
                if (partialOnly) score += 30 - std::min<int64_t>(40, int64_t(projection.missingProjected.size()));
                score += std::min<int64_t>(32, 16 * visibleChanged);
                if (const auto& selected = evidence.selectedHint) {
                    if (selected->index == destination && namesEqual(selected->name, first.name))
                        score += 35;
                    else if (selected->index >= destination &&
                             selected->index < destination + (oldEndExclusive - oldStart))
                        score += 12;
                }
                const std::string block = std::to_string(oldStart) + "..<" + std::to_string(oldEndExclusive);
                Candidate candidate;
                candidate.kind = Engine::AppliedRepair::Kind::blockMove;
                candidate.summary = "Moved Logic block rows " + block + " to row " + std::to_string(destination) +
                                    "; remapped affected mapping rows 1:1.";
                candidate.score = score;
                candidate.detail = "old=" + block + " new=" + std::to_string(destination) +
                                   " matches=" + std::to_string(projection.matches) +
                                   " visibleChanged=" + std::to_string(visibleChanged) +
                                   " partial=" + (partialOnly ? "true" : "false");
                candidate.denseRemap = *dense;
                candidates.push_back(std::move(candidate));
            }
        }
    }
    candidates = StructuralRepairEvaluation::coalescedEquivalentCandidates(std::move(candidates));
    StructuralRepairEvaluation::sortByRank(candidates);
    if (candidates.size() > best) candidates.resize(best);
    return candidates;
}

std::string describe(const Snapshot& snapshot) {
    std::string text;
    for (const auto& [row, name] : snapshot)
        text += std::to_string(row) + "=" + name + " ";
    return text;
}

std::string describe(const std::vector<Candidate>& candidates) {
    std::string text;
    for (const Candidate& candidate : candidates)
        text += std::to_string(candidate.score) + " " + candidate.detail + " | ";
    return text;
}

// The fast search against the literal one on one input: the same best hypotheses, in the same order, with
// the same texts and remaps. Reports the input only when they differ.
void expectSameAsLiteral(const Engine::State& state, const Snapshot& baseline, const Snapshot& current,
                         const Engine::Evidence& evidence) {
    const std::vector<Candidate> expected = literalBlockMoveCandidates(state, baseline, current, evidence);
    const std::vector<Candidate> found = bestBlockMoveCandidates(state, baseline, current, evidence, best);
    bool same = expected.size() == found.size();
    for (size_t i = 0; same && i < found.size(); ++i)
        same = found[i].score == expected[i].score && found[i].summary == expected[i].summary &&
               found[i].detail == expected[i].detail && found[i].denseRemap == expected[i].denseRemap &&
               found[i].repair().mappingRemap ==
                   StructuralRepairProjection::filterRemap(expected[i].denseRemap.rows(), evidence.mappedIndices);
    if (same) return;
    std::string mapped;
    for (const int64_t row : evidence.mappedIndices)
        mapped += std::to_string(row) + " ";
    ADD_FAILURE() << "baseline " << describe(baseline) << "| ownership " << describe(state.ownershipBaseline)
                  << "| captured " << describe(current) << "| stored " << describe(evidence.mappedNamesByIndex)
                  << "| mapped " << mapped << "| found " << describe(found) << "| literal "
                  << describe(expected);
}

} // namespace

TEST(StructuralBlockMoveCandidates, BlockMovedDownReadsTwoWays) {
    const Snapshot baseline = rows({"A", "B", "C", "D"});
    const Snapshot current = rows({"A", "C", "D", "B"});
    // The block 2..<3 moved to row 4 and the block 3..<5 moved to row 2 are one reordering; the first in
    // text stands for both.
    const auto candidates =
        bestBlockMoveCandidates(stateWithMaximum(4), baseline, current, evidenceFor(current, baseline), best);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].detail, "old=2..<3 new=4 matches=4 visibleChanged=3 partial=false");
    EXPECT_EQ(candidates[0].summary,
              "Moved Logic block rows 2..<3 to row 4; remapped affected mapping rows 1:1.");
    EXPECT_EQ(candidates[0].score, 296);
    EXPECT_EQ(candidates[0].denseRemap.rows(), (RowRemap{{2, 4}, {3, 2}, {4, 3}}));
    EXPECT_EQ(candidates[0].repair().mappingRemap, (RowRemap{{2, 4}, {3, 2}, {4, 3}}));
    EXPECT_EQ(candidates[0].repair().newOwnershipBaseline, current);

    // The selection hint: 35 for the block's first row at its destination, 12 inside the moved rows; the
    // better reading stands for the reordering.
    const auto hinted = bestBlockMoveCandidates(stateWithMaximum(4), baseline, current,
                                                evidenceFor(current, baseline, Engine::SelectionHint{4, "b"}), best);
    ASSERT_EQ(hinted.size(), 1u);
    EXPECT_EQ(hinted[0].score, 296 + 35);
    const auto inside = bestBlockMoveCandidates(stateWithMaximum(4), baseline, current,
                                                evidenceFor(current, baseline, Engine::SelectionHint{3, "D"}), best);
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0].score, 296 + 12);
    EXPECT_EQ(inside[0].detail, "old=3..<5 new=2 matches=4 visibleChanged=3 partial=false");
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
        EXPECT_TRUE(bestBlockMoveCandidates(stateWithMaximum(row.maxIndex), baseline, row.current,
                                            evidenceFor(row.current, row.mapped), best)
                        .empty());
    }
}

TEST(StructuralBlockMoveCandidates, UnitLimit) {
    // 80 units are searched and 81 are not while the capture shows as many rows as the baseline; with a row
    // hidden from the capture every count is searched.
    for (const int64_t count : {80, 81, 1024}) {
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
            EXPECT_EQ(bestBlockMoveCandidates(stateWithMaximum(count), baseline, shown, evidenceFor(shown, baseline),
                                              best)
                          .empty(),
                      !hideOne && count > int64_t(maxMovementUnits));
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

// Fault found: with repeated names almost every hypothesis passed the quick test, so one decision on 80
// rows named alike built hundreds of thousands of candidates and took seconds. The faster search must rank
// exactly what the literal one ranks.
TEST(StructuralBlockMoveCandidates, SearchEqualsTheLiteralOne) {
    // Random lists to 14 rows over a small alphabet: a block moved, sometimes a rename or rows hidden from
    // the capture or without a name, stale stored names, a subset of mapped rows, an ownership baseline
    // of its own, and a selection hint.
    std::mt19937 random(20261214);
    const auto below = [&](int64_t bound) { return int64_t(random() % uint64_t(std::max<int64_t>(1, bound))); };
    for (int round = 0; round < 2000; ++round) {
        const int64_t n = 2 + below(13);
        const int alphabet = 1 + int(below(4));
        const auto name = [&] { return std::string(1, char('A' + below(alphabet))); };
        Snapshot baseline;
        for (int64_t row = 1; row <= n; ++row)
            if (row == n || below(6) != 0) baseline[row] = name();
        std::vector<int64_t> order(static_cast<size_t>(n));
        std::iota(order.begin(), order.end(), 1);
        const int64_t from = 1 + below(n);
        const int64_t to = from + below(n - from + 1);
        const int64_t length = to - from + 1;
        const int64_t destination = 1 + below(n - length + 1);
        std::vector<int64_t> block(order.begin() + (from - 1), order.begin() + to);
        order.erase(order.begin() + (from - 1), order.begin() + to);
        order.insert(order.begin() + (destination - 1), block.begin(), block.end());
        Snapshot current;
        for (int64_t row = 1; row <= n; ++row) {
            const auto found = baseline.find(order[size_t(row - 1)]);
            if (found != baseline.end() && below(8) != 0) current[row] = found->second;
            if (below(14) == 0) current[row] = name();
        }
        current[n] = current.count(n) ? current[n] : name();
        Engine::State state = stateWithMaximum(n);
        if (below(3) == 0)
            for (int64_t row = 1; row <= n; ++row)
                if (below(2) == 0) state.ownershipBaseline[row] = name();
        Snapshot stored;
        std::set<int64_t> mapped;
        for (int64_t row = 1; row <= n; ++row) {
            if (below(5) != 0) mapped.insert(row);
            if (below(5) != 0) stored[row] = below(6) == 0 ? name() : baseline.count(row) ? baseline[row] : name();
        }
        std::optional<Engine::SelectionHint> hint;
        if (below(3) == 0) hint = Engine::SelectionHint{1 + below(n), name()};
        expectSameAsLiteral(state, baseline, current,
                            Engine::Evidence{current, mapped, stored, hint, "settled Cubase capture"});
    }
}

// Fault found: with repeated names, a row hidden from the capture and a stale stored name of the same name,
// no hypothesis reached the best score the walk hoped for, so it walked every hypothesis of a full project
// (a second per decision). Those that bring a stale name onto a hidden row are now looked at first; the
// rest of the walk must still rank exactly what the literal search ranks.
TEST(StructuralBlockMoveCandidates, SearchEqualsTheLiteralOneWhenStaleNamesCanHide) {
    {
        // Rows 14 and 15 hidden, rows 7 and 14 stale: the block 14..<21 moved to row 7 carries row 14 onto a
        // hidden row and is looked at first, with the score of the fourth best; the walk must still reach
        // the block 1..<2 moved to row 10, which ties with it and comes first in text.
        const Snapshot baseline = rows({"A", "A", "A", "A", "A", "A", "A", "A", "A", "A", "A",
                                        "B", "B", "A", "A", "A", "A", "A", "B", "B", "A", "A"});
        Snapshot current = baseline;
        current.erase(14);
        current.erase(15);
        Snapshot stored = baseline;
        stored[7] = stored[14] = "Stale";
        std::set<int64_t> mapped;
        for (int64_t row = 1; row <= 21; ++row)
            mapped.insert(row);
        expectSameAsLiteral(stateWithMaximum(22), baseline, current,
                            Engine::Evidence{current, mapped, stored, std::nullopt, "settled Cubase capture"});
    }
    // Lists of 16 to 24 rows, mostly one name, a small block moved or nothing, one to three rows hidden
    // from the capture, one to three stale stored names (often of a hidden row's name), and some
    // unmapped rows.
    std::mt19937 random(20261215);
    const auto below = [&](int64_t bound) { return int64_t(random() % uint64_t(std::max<int64_t>(1, bound))); };
    for (int round = 0; round < 150; ++round) {
        const int64_t n = 16 + below(9);
        const auto name = [&] { return std::string(below(5) == 0 ? "B" : "A"); };
        std::vector<std::string> names;
        for (int64_t row = 1; row <= n; ++row)
            names.push_back(name());
        std::vector<std::string> moved = names;
        if (below(2) == 0) {
            const int64_t length = 1 + below(4);
            const int64_t from = below(n - length);
            std::vector<std::string> block(moved.begin() + from, moved.begin() + from + length);
            moved.erase(moved.begin() + from, moved.begin() + from + length);
            moved.insert(moved.begin() + below(n - length), block.begin(), block.end());
        }
        const auto listed = [](const std::vector<std::string>& list) {
            Snapshot snapshot;
            for (size_t i = 0; i < list.size(); ++i)
                snapshot[int64_t(i) + 1] = list[i];
            return snapshot;
        };
        const Snapshot baseline = listed(names);
        Snapshot current = listed(moved);
        for (int64_t hidden = 1 + below(3); hidden > 0; --hidden)
            current.erase(1 + below(n - 1));
        Snapshot stored = baseline;
        for (int64_t stale = 1 + below(3); stale > 0; --stale)
            stored[1 + below(n)] = below(2) == 0 ? "Stale" : name();
        std::set<int64_t> mapped;
        for (int64_t row = 1; row <= n; ++row)
            if (below(6) != 0) mapped.insert(row);
        expectSameAsLiteral(stateWithMaximum(n), baseline, current,
                            Engine::Evidence{current, mapped, stored, std::nullopt, "settled Cubase capture"});
    }
}
} // namespace StructuralBlockMoveCandidatesTestFile
