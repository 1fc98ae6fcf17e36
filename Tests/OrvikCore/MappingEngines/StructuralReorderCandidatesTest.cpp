#include "StructuralReorderCandidates.hpp"

#include "StructuralRepairProjection.hpp"
#include "TrackSnapshots.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace StructuralReorderCandidatesTestFile {

using Engine = StructuralMappingRepairEngine;
using Snapshot = Engine::Snapshot;
using RowRemap = Engine::RowRemap;
using namespace StructuralReorderCandidates;

namespace {

Engine::Evidence evidenceFor(const Snapshot& current, const Snapshot& mappedNames,
                             std::optional<std::set<int64_t>> mapped = std::nullopt) {
    std::set<int64_t> rows;
    if (mapped) {
        rows = *mapped;
    } else {
        for (const auto& entry : mappedNames)
            rows.insert(entry.first);
    }
    return Engine::Evidence{current, rows, mappedNames, std::nullopt, "settled Cubase capture"};
}

RowRemap remapOf(const std::optional<DenseRemap>& remap) {
    return remap ? remap->rows() : RowRemap{{-1, -1}};
}

// The contiguous-block search exactly as first written: every (start, end, destination) triple in the
// mismatch window, the quick test walking every stored name, then the remap and the stored-name score.
// Names compare as the engine compares them. A mapped row that lands on a row the capture does not list is
// a contradiction when the baseline listed it and the capture lists its name as often as the baseline did
// (so that it cannot have been hidden). The oracle of the faster search.
struct LiteralResult {
    int64_t score = 0;
    size_t remapSize = 0;
    std::string summary;
    RowRemap dense;
};

std::optional<LiteralResult> literalContiguousBlockMove(const Snapshot& baselineSnapshot,
                                                        const Snapshot& currentSnapshot,
                                                        const Engine::Evidence& evidence, int64_t maxIndex) {
    using StructuralRepairProjection::nameAt;
    using StructuralRepairProjection::namesEqual;
    if (maxIndex < 1) return std::nullopt;
    const Snapshot baseline = Engine::cleanedSnapshot(baselineSnapshot);
    const Snapshot current = Engine::cleanedSnapshot(currentSnapshot);
    const auto listedAs = [](const Snapshot& listed, const std::string& name) {
        return std::count_if(listed.begin(), listed.end(),
                             [&name](const auto& entry) { return namesEqual(entry.second, name); });
    };
    const auto mustBeListed = [&](int64_t row, const std::string& name) {
        return baseline.contains(row) && listedAs(current, name) >= listedAs(baseline, name);
    };
    const Snapshot mappedNames = Engine::cleanedSnapshot(evidence.mappedNamesByIndex);
    if (mappedNames.empty()) return std::nullopt;
    std::vector<int64_t> mismatched;
    for (const auto& [row, name] : mappedNames) {
        const auto found = nameAt(current, row);
        if (evidence.mappedIndices.count(row) && found && !namesEqual(name, found)) mismatched.push_back(row);
    }
    if (mismatched.size() < 2) return std::nullopt;
    const int64_t first = mismatched.front();
    const int64_t last = mismatched.back();
    const int64_t count = int64_t(mismatched.size());

    std::vector<LiteralResult> collected;
    for (int64_t oldStart = first; oldStart <= last; ++oldStart) {
        for (int64_t oldEnd = oldStart; oldEnd <= last; ++oldEnd) {
            for (int64_t destination = first; destination <= last; ++destination) {
                if (destination == oldStart) continue;
                int64_t changed = 0;
                bool contradicted = false;
                for (const auto& [row, name] : mappedNames) {
                    const int64_t newRow = blockMoveProjectedIndex(row, oldStart, oldEnd, destination);
                    const auto found = nameAt(current, newRow);
                    if (!found && !mustBeListed(row, name)) continue;
                    if (!found || !namesEqual(name, found)) {
                        contradicted = true;
                        break;
                    }
                    changed += newRow != row ? 1 : 0;
                }
                if (contradicted || changed < count) continue;
                std::vector<int64_t> moved(size_t(oldEnd - oldStart + 1));
                std::iota(moved.begin(), moved.end(), oldStart);
                const std::optional<DenseRemap> dense = denseBlockMoveRemap(maxIndex, moved, destination);
                if (!dense) continue;
                const RowRemap mapping =
                    StructuralRepairProjection::filterRemap(dense->rows(), evidence.mappedIndices);
                if (mapping.empty()) continue;
                int64_t changedMatches = 0;
                int64_t contradictions = 0;
                for (const auto& [row, name] : mappedNames) {
                    const int64_t newRow = dense->newRowOf(row);
                    const auto found = nameAt(current, newRow);
                    if (!found && !mustBeListed(row, name)) continue;
                    if (found && namesEqual(name, found))
                        changedMatches += newRow != row ? 1 : 0;
                    else
                        ++contradictions;
                }
                if (contradictions != 0 || changedMatches < count) continue;
                const int64_t score =
                    900 + 20 * changedMatches - (oldEnd - oldStart + 1) - (last - first + 1 - count);
                collected.push_back({score, mapping.size(),
                                     "Moved Logic mapped row block " + std::to_string(oldStart) + "..<" +
                                         std::to_string(oldEnd + 1) + " to row " +
                                         std::to_string(destination) +
                                         " after visible mapped names rotated exactly.",
                                     dense->rows()});
            }
        }
    }
    if (collected.empty()) return std::nullopt;
    return *std::min_element(collected.begin(), collected.end(), [](const auto& a, const auto& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.remapSize != b.remapSize) return a.remapSize < b.remapSize;
        return a.summary < b.summary;
    });
}

// The fast search against the literal one on one input; every row of the capture up to maxIndex. Reports
// the input only when they differ, since the differential tests run tens of thousands of inputs.
void expectSameAsLiteral(const Snapshot& baseline, const Snapshot& stored, const Snapshot& current,
                         const std::set<int64_t>& mappedRows, int64_t maxIndex);

std::string describe(const Snapshot& snapshot) {
    std::string text;
    for (const auto& [row, name] : snapshot)
        text += std::to_string(row) + "=" + name + " ";
    return text;
}

void expectSameAsLiteral(const Snapshot& baseline, const Snapshot& stored, const Snapshot& current,
                         const std::set<int64_t>& mappedRows, int64_t maxIndex) {
    const Engine::Evidence evidence = evidenceFor(current, stored, mappedRows);
    const std::optional<LiteralResult> expected =
        literalContiguousBlockMove(baseline, current, evidence, maxIndex);
    const std::optional<Engine::Candidate> found =
        mappedContiguousBlockMoveCandidate(Engine::State{}, baseline, current, evidence, maxIndex);
    const bool same = found.has_value() == expected.has_value() &&
                      (!found || (found->score == expected->score && found->summary == expected->summary &&
                                  found->denseRemap.rows() == expected->dense &&
                                  found->repair().mappingRemap.size() == expected->remapSize));
    if (same) return;
    std::string mapped;
    for (const int64_t row : mappedRows)
        mapped += std::to_string(row) + " ";
    ADD_FAILURE() << "baseline " << describe(baseline) << "| stored " << describe(stored) << "| captured "
                  << describe(current) << "| mapped " << mapped << "| found "
                  << (found ? found->summary : "nothing") << " | literal "
                  << (expected ? expected->summary : "nothing");
}

} // namespace

TEST(StructuralReorderCandidates, Geometry) {
    EXPECT_EQ(remapOf(denseBlockMoveRemap(5, {2, 3}, 4)), (RowRemap{{2, 4}, {3, 5}, {4, 2}, {5, 3}}));
    EXPECT_EQ(remapOf(denseBlockMoveRemap(5, {4, 5}, 2)), (RowRemap{{2, 4}, {3, 5}, {4, 2}, {5, 3}}));
    EXPECT_EQ(remapOf(denseBlockMoveRemap(5, {2, 4}, 1)), (RowRemap{{1, 3}, {2, 1}, {3, 4}, {4, 2}}));
    EXPECT_FALSE(denseBlockMoveRemap(5, {2, 3}, 5));
    EXPECT_FALSE(denseBlockMoveRemap(5, {3, 3}, 1));
    EXPECT_FALSE(denseBlockMoveRemap(5, {0, 1}, 3));
    EXPECT_FALSE(denseBlockMoveRemap(0, {1}, 1));
    EXPECT_FALSE(denseBlockMoveRemap(Engine::maxRow + 1, {1}, 2));
    EXPECT_FALSE(denseBlockMoveRemap(5, {2}, std::numeric_limits<int64_t>::max()));

    const std::vector<std::pair<int64_t, int64_t>> down{{1, 1}, {2, 4}, {3, 5}, {4, 2}, {5, 3}, {6, 6}};
    for (const auto& [row, expected] : down)
        EXPECT_EQ(blockMoveProjectedIndex(row, 2, 3, 4), expected) << row;
    EXPECT_EQ(blockMoveProjectedIndex(2, 4, 5, 2), 4);
    EXPECT_EQ(blockMoveProjectedIndex(3, 4, 5, 2), 5);
    EXPECT_EQ(blockMoveProjectedIndex(std::numeric_limits<int64_t>::max(), 4, 5, 2),
              std::numeric_limits<int64_t>::max());

    const std::vector<Unit> units = visibleUnits({{1, "A"}, {4, "B"}, {5, " C "}}, 7);
    EXPECT_EQ(units, (std::vector<Unit>{{1, 4, "A"}, {4, 5, "B"}, {5, 8, "C"}}));
    EXPECT_TRUE(visibleUnits({}, 7).empty());
    EXPECT_EQ(visibleUnits({{std::numeric_limits<int64_t>::max(), "Z"}}, 3).back().endExclusive,
              std::numeric_limits<int64_t>::max());

    // A stored name whose new row the capture lacks neither matches nor contradicts.
    TrackNameKeys keys;
    DenseRemap swap;
    swap.add(1, 1, 1);
    swap.add(2, 2, -1);
    const MappedNameScore score =
        mappedNameProjectionScore(ComparableSnapshot({{1, "A"}, {2, "B"}, {3, "C"}}, keys),
                                  ComparableSnapshot({{1, "B"}, {2, "X"}}, keys), swap);
    EXPECT_EQ(score, (MappedNameScore{1, 1, 1}));
}

TEST(StructuralReorderCandidates, ExactRotation) {
    const Snapshot baseline = rows({"A", "B", "C", "D"});
    const Snapshot mapped = rows({"A", "B", "C", "D"});
    struct Row {
        const char* name;
        Snapshot current;
        std::vector<std::string> summaries;
        RowRemap remap;
        int64_t score;
    } table[] = {
        {"B moved to the end",
         rows({"A", "C", "D", "B"}),
         {"Moved Logic block rows 2..<3 to row 4 after the visible anchor sequence rotated exactly."},
         {{2, 4}, {3, 2}, {4, 3}},
         1304},
        {"D moved up: read as B and C moving down",
         rows({"A", "D", "B", "C"}),
         {"Moved Logic block rows 2..<4 to row 3 after the visible anchor sequence rotated exactly."},
         {{2, 3}, {3, 4}, {4, 2}},
         1304},
        {"not one rotated stretch", rows({"D", "B", "C", "A"}), {}, {}, 0},
        {"a name the baseline lacks", rows({"A", "C", "X", "B"}), {}, {}, 0},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        const auto candidates = exactVisibleRotationBlockMoveCandidates(
            Engine::State{}, baseline, row.current, evidenceFor(row.current, mapped), 4);
        std::vector<std::string> summaries;
        for (const auto& candidate : candidates)
            summaries.push_back(candidate.summary);
        ASSERT_EQ(summaries, row.summaries);
        if (candidates.empty()) continue;
        EXPECT_EQ(candidates[0].denseRemap.rows(), row.remap);
        EXPECT_EQ(candidates[0].score, row.score);
        EXPECT_EQ(candidates[0].repair().newOwnershipBaseline, row.current);
    }
    const auto first =
        exactVisibleRotationBlockMoveCandidates(Engine::State{}, baseline, rows({"A", "C", "D", "B"}),
                                                evidenceFor(rows({"A", "C", "D", "B"}), mapped), 4);
    EXPECT_EQ(first[0].detail, "exactRotation old=2..<3 new=4");

    // Only unmapped rows moved: nothing to remap.
    EXPECT_TRUE(exactVisibleRotationBlockMoveCandidates(Engine::State{}, baseline, rows({"A", "C", "D", "B"}),
                                                        evidenceFor(rows({"A", "C", "D", "B"}), {{1, "A"}}),
                                                        4)
                    .empty());
}

TEST(StructuralReorderCandidates, TwoRowSwap) {
    const Snapshot mapped = rows({"A", "B", "C", "D", "E"});
    const auto swap = mappedTwoRowSwapCandidate(Engine::State{}, mapped, rows({"A", "D", "C", "B", "E"}),
                                                evidenceFor(rows({"A", "D", "C", "B", "E"}), mapped), 5);
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->score, 1000);
    EXPECT_EQ(swap->denseRemap.rows(), (RowRemap{{2, 4}, {4, 2}}));
    EXPECT_EQ(swap->detail, "mappedTwoRowSwap 2<->4");
    EXPECT_EQ(swap->summary, "Swapped Logic rows 2 and 4 after visible mapped names crossed over exactly.");
    EXPECT_EQ(swap->repair().mappingRemap, (RowRemap{{2, 4}, {4, 2}}));

    // Fault found: A, B, hidden, C became hidden, C, A, B (A and B moved down past the hidden track and
    // C). B and C crossed over, and A, on a row the capture no longer lists while it shows A on row 3,
    // kept its link on the hidden track.
    const Snapshot movedPastHidden{{2, "C"}, {3, "A"}, {4, "B"}};
    EXPECT_FALSE(mappedTwoRowSwapCandidate(Engine::State{}, {{1, "A"}, {2, "B"}, {4, "C"}}, movedPastHidden,
                                           evidenceFor(movedPastHidden, {{1, "A"}, {2, "B"}, {4, "C"}}), 4));
    // A hidden meanwhile, and listed no more, may stay on its row.
    const Snapshot swappedAndHidden{{2, "C"}, {4, "B"}};
    EXPECT_TRUE(mappedTwoRowSwapCandidate(Engine::State{}, {{1, "A"}, {2, "B"}, {4, "C"}}, swappedAndHidden,
                                          evidenceFor(swappedAndHidden, {{1, "A"}, {2, "B"}, {4, "C"}}), 4));

    // A third mismatch, or names that did not cross, give none.
    EXPECT_FALSE(mappedTwoRowSwapCandidate(Engine::State{}, mapped, rows({"A", "D", "X", "B", "E"}),
                                           evidenceFor(rows({"A", "D", "X", "B", "E"}), mapped), 5));
    EXPECT_FALSE(mappedTwoRowSwapCandidate(Engine::State{}, mapped, rows({"A", "D", "C", "X", "E"}),
                                           evidenceFor(rows({"A", "D", "C", "X", "E"}), mapped), 5));
}

TEST(StructuralReorderCandidates, ContiguousBlock) {
    const Snapshot current = rows({"A", "C", "D", "B", "E"});
    const Snapshot mapped{{2, "B"}, {3, "C"}, {4, "D"}};
    const auto block = mappedContiguousBlockMoveCandidate(Engine::State{}, rows({"A", "B", "C", "D", "E"}),
                                                          current, evidenceFor(current, mapped), 5);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->score, 959);
    EXPECT_EQ(block->summary,
              "Moved Logic mapped row block 2..<3 to row 4 after visible mapped names rotated exactly.");
    EXPECT_EQ(block->detail, "mappedRangeBlockMove 2..<3 -> 4");
    EXPECT_EQ(block->denseRemap.rows(), (RowRemap{{2, 4}, {3, 2}, {4, 3}}));

    // Fault found: A, B, hidden, C, D, hidden became hidden, C, D, hidden, A, B (the block of the four rows
    // from the third moved up two). Rows 6 and 7 of A and B landing on rows the capture does not list
    // contradicted nothing, so moving C and D up alone explained every stored name the capture lists: A and
    // B kept their links on the hidden rows while the capture showed them on rows 5 and 6.
    const Snapshot hiddenBefore{{1, "A"}, {2, "B"}, {4, "C"}, {5, "D"}};
    const Snapshot hiddenAfter{{2, "C"}, {3, "D"}, {5, "A"}, {6, "B"}};
    EXPECT_FALSE(mappedContiguousBlockMoveCandidate(Engine::State{}, hiddenBefore, hiddenAfter,
                                                    evidenceFor(hiddenAfter, hiddenBefore), 6));
    // B, hidden before or hidden now that the capture lists it no more, may land on a row the capture does
    // not list: it goes down with A when C and D move up to the top.
    const Snapshot stillHidden{{1, "C"}, {2, "D"}, {3, "A"}};
    for (const Snapshot& before : {Snapshot{{1, "A"}, {3, "C"}, {4, "D"}}, rows({"A", "B", "C", "D"})}) {
        const auto withHidden = mappedContiguousBlockMoveCandidate(
            Engine::State{}, before, stillHidden, evidenceFor(stillHidden, rows({"A", "B", "C", "D"})), 4);
        ASSERT_TRUE(withHidden);
        EXPECT_EQ(withHidden->denseRemap.rows(), (RowRemap{{1, 3}, {2, 4}, {3, 1}, {4, 2}}));
    }

    // Mismatches on rows 3 and 7: a move from outside rows 3 to 7 is not found.
    const Snapshot wide = rows({"A", "B", "C", "D", "E", "F", "G", "H"});
    const Snapshot movedFromOutside = rows({"A", "C", "D", "E", "F", "G", "B", "H"});
    EXPECT_FALSE(mappedContiguousBlockMoveCandidate(Engine::State{}, wide, movedFromOutside,
                                                    evidenceFor(movedFromOutside, {{3, "C"}, {7, "G"}}), 8));
}

// Fault found: the search over every (start, end, destination) in the mismatch window was cubic with a
// long inner walk, so two renames far apart stalled the host for tens of seconds. The faster search must
// give exactly what the literal one gives.
TEST(StructuralReorderCandidates, ContiguousBlockSearchEqualsTheLiteralOne) {
    // Every stored and captured list of up to four rows over a few names, blank captured names included.
    const std::vector<std::string> storedNames{"A", "B", "C"};
    const std::vector<std::string> capturedNames{"A", "B", "D", ""};
    for (int64_t n = 2; n <= 4; ++n) {
        int64_t storedCount = 1;
        int64_t capturedCount = 1;
        for (int64_t i = 0; i < n; ++i) {
            storedCount *= int64_t(storedNames.size());
            capturedCount *= int64_t(capturedNames.size());
        }
        for (int64_t s = 0; s < storedCount; ++s) {
            Snapshot stored;
            for (int64_t i = 0, code = s; i < n; ++i, code /= int64_t(storedNames.size()))
                stored[i + 1] = storedNames[size_t(code % int64_t(storedNames.size()))];
            for (int64_t c = 0; c < capturedCount; ++c) {
                Snapshot captured;
                for (int64_t i = 0, code = c; i < n; ++i, code /= int64_t(capturedNames.size()))
                    captured[i + 1] = capturedNames[size_t(code % int64_t(capturedNames.size()))];
                // Every set of mapped rows up to three rows; all rows for four.
                for (int64_t subset = n == 4 ? 15 : 0; subset < (int64_t(1) << n); ++subset) {
                    std::set<int64_t> mappedRows;
                    for (int64_t i = 0; i < n; ++i)
                        if (subset & (int64_t(1) << i)) mappedRows.insert(i + 1);
                    // The baseline lists every row, or only those the capture lists.
                    expectSameAsLiteral(stored, stored, captured, mappedRows, n);
                    expectSameAsLiteral(captured, stored, captured, mappedRows, n);
                }
            }
        }
    }
}

TEST(StructuralReorderCandidates, ContiguousBlockSearchEqualsTheLiteralOneOnReorderings) {
    // Every reordering of up to six distinct names, every row mapped; random ones of seven and eight.
    std::mt19937 random(1214);
    for (int64_t n = 2; n <= 8; ++n) {
        std::vector<int64_t> order(static_cast<size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        Snapshot stored;
        for (int64_t i = 0; i < n; ++i)
            stored[i + 1] = std::string(1, char('A' + i));
        std::set<int64_t> allRows;
        for (int64_t row = 1; row <= n; ++row)
            allRows.insert(row);
        int shuffles = 0;
        do {
            Snapshot captured;
            for (int64_t i = 0; i < n; ++i)
                captured[i + 1] = std::string(1, char('A' + order[size_t(i)]));
            expectSameAsLiteral(stored, stored, captured, allRows, n);
            if (n > 6) std::shuffle(order.begin(), order.end(), random);
        } while (n > 6 ? ++shuffles < 400 : std::next_permutation(order.begin(), order.end()));
    }
}

TEST(StructuralReorderCandidates, ContiguousBlockSearchEqualsTheLiteralOneOnRandomLists) {
    // Random lists to twelve rows: repeated and blank names, stored names the capture lacks, rows mapped
    // without a stored name, and block moves with a rename or two.
    // The last rounds take longer lists of two names, where runs of more than 16 rows are counted from
    // tables rather than looked at one by one.
    std::mt19937 random(20261214);
    for (int round = 0; round < 2040; ++round) {
        const bool longList = round >= 2000;
        const int64_t n = longList ? 20 + int64_t(random() % 15) : 2 + int64_t(random() % 11);
        const int alphabet = longList ? 2 : 2 + int(random() % 6);
        Snapshot stored;
        std::set<int64_t> mappedRows;
        for (int64_t row = 1; row <= n; ++row) {
            if (longList || random() % 8 != 0) stored[row] = std::string(1, char('A' + random() % alphabet));
            if (random() % 6 != 0) mappedRows.insert(row);
        }
        std::vector<int64_t> order(static_cast<size_t>(n));
        std::iota(order.begin(), order.end(), 1);
        const int64_t from = 1 + int64_t(random() % n);
        const int64_t to = from + int64_t(random() % (n - from + 1));
        const int64_t length = to - from + 1;
        const int64_t destination = 1 + int64_t(random() % (n - length + 1));
        std::vector<int64_t> block(order.begin() + (from - 1), order.begin() + to);
        order.erase(order.begin() + (from - 1), order.begin() + to);
        order.insert(order.begin() + (destination - 1), block.begin(), block.end());
        Snapshot captured;
        for (int64_t row = 1; row <= n; ++row) {
            const auto name = stored.find(order[size_t(row - 1)]);
            captured[row] = name == stored.end() ? "" : name->second;
            if (random() % 10 == 0) captured[row] = std::string(1, char('a' + random() % alphabet));
        }
        expectSameAsLiteral(stored, stored, captured, mappedRows, n);
    }
}

TEST(StructuralReorderCandidates, ContiguousBlockRowsFarOutAreHarmless) {
    // A damaged stored row far past the list contradicts nothing and is never shifted.
    const int64_t largest = std::numeric_limits<int64_t>::max();
    Snapshot mapped{{2, "B"}, {3, "C"}, {4, "D"}, {largest, "Z"}};
    const Snapshot current = rows({"A", "C", "D", "B", "E"});
    const auto block = mappedContiguousBlockMoveCandidate(Engine::State{}, current, current,
                                                          evidenceFor(current, mapped), 5);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->repair().mappingRemap, (RowRemap{{2, 4}, {3, 2}, {4, 3}}));
    EXPECT_FALSE(mappedContiguousBlockMoveCandidate(Engine::State{}, current, current,
                                                    evidenceFor(current, mapped), largest));
}

} // namespace StructuralReorderCandidatesTestFile
