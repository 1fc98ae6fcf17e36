/*
 * Checks a form of a track snapshot that holds a number for each name, and requires it to agree
 * with the comparison and projection done on the names themselves. The numbers come from a
 * TrackNameKeys object, which the snapshots under comparison share so that equal names get equal
 * numbers. After the tests of keys, row lookup and name checks, a randomised test moves and
 * deletes rows and compares the resulting counts with those of StructuralRepairProjection.
 */
#include "ComparableSnapshot.hpp"
#include "StructuralRepairProjection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ComparableSnapshotTestFile {

using Engine = StructuralMappingRepairEngine;
using Snapshot = Engine::Snapshot;

namespace {

// Names that are equal, or nearly so, under the name comparison, and some that are blank or not UTF-8.
const std::vector<std::optional<std::string>> names{
    std::nullopt,
    "",
    " ",
    "\xC2\xA0",
    "A",
    "a ",
    "\xC2\xA0"
    "A\xC2\xA0",
    "B",
    "Caf\xC3\xA9",
    "CAFE\xCC\x81",
    "Cafe",
    "K",
    "\xE2\x84\xAA", // KELVIN SIGN, canonically K
    "\xFF"
    "A",
    "\xFF"
    "a",
    "Solo  Violin",
    "Solo Violin",
    "\xCE\xA3\xCE\x91\xCE\xA3",
    "\xCF\x83\xCE\xB1\xCF\x82",
};

} // namespace

TEST(ComparableSnapshot, KeysAreEqualExactlyWhenNamesAre) {
    for (const auto& lhs : names) {
        for (const auto& rhs : names) {
            SCOPED_TRACE(lhs.value_or("<absent>") + " | " + rhs.value_or("<absent>"));
            const std::optional<std::string> left = ComparableSnapshot::comparisonKey(lhs);
            const std::optional<std::string> right = ComparableSnapshot::comparisonKey(rhs);
            const bool equal = StructuralRepairProjection::namesEqual(lhs, rhs);
            // A key missing on either side counts as unequal, so two names without a key do not
            // match each other.
            EXPECT_EQ(left && right && *left == *right, equal);
            TrackNameKeys keys;
            const int32_t leftNumber = keys.number(lhs);
            // The blank number needs its own exclusion, because two blank names could share it
            // without counting as equal.
            EXPECT_EQ(leftNumber != ComparableSnapshot::blank && leftNumber == keys.number(rhs), equal);
        }
    }
}

TEST(ComparableSnapshot, FindsRowsOfAnyShape) {
    // At 2^40 this row lies beyond the 32-bit range and leaves a gap far too wide for a table with
    // one slot per row.
    const int64_t far = int64_t(1) << 40;
    struct Row {
        const char* label;
        Snapshot snapshot;
        std::vector<int64_t> present;
        std::vector<int64_t> absent;
    } table[] = {
        {"compact", {{1, "A"}, {2, "B"}, {4, "D"}}, {1, 2, 4}, {0, 3, 5, -1, far}},
        {"with row zero", {{0, "Z"}, {3, "C"}}, {0, 3}, {1, -1, 4}},
        {"with negative rows", {{-5, "N"}, {2, "B"}}, {-5, 2}, {-4, 0, 1, 3}},
        {"far apart", {{1, "A"}, {far, "F"}}, {1, far}, {2, far - 1, far + 1}},
        {"empty", {}, {}, {0, 1}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.label);
        TrackNameKeys keys;
        const ComparableSnapshot snapshot(row.snapshot, keys);
        for (const int64_t index : row.present) {
            const ComparableSnapshot::Row* found = snapshot.find(index);
            ASSERT_NE(found, nullptr) << index;
            EXPECT_EQ(found->index, index);
            // Asking again for the number of a name already seen must return the same number.
            EXPECT_EQ(found->key, keys.number(row.snapshot.at(index)));
        }
        for (const int64_t index : row.absent)
            EXPECT_EQ(snapshot.find(index), nullptr) << index;
    }
}

TEST(ComparableSnapshot, ShowsComparesByName) {
    TrackNameKeys keys;
    const ComparableSnapshot snapshot({{1, " Violins "}, {2, "  "}}, keys);
    EXPECT_TRUE(snapshot.shows(1, keys.number("violins")));
    EXPECT_FALSE(snapshot.shows(1, keys.number("Violas")));
    // Row 1 has a name, so it does not show blank. The next check goes further: row 2 is blank,
    // yet even its own number is not shown.
    EXPECT_FALSE(snapshot.shows(1, ComparableSnapshot::blank));
    EXPECT_FALSE(snapshot.shows(2, keys.number("  ")));
    EXPECT_FALSE(snapshot.shows(3, keys.number("violins")));
}

// The counts must be those of the full projection for every hypothesis, including remaps that send two rows
// to one, rows below 1, blank and unnamed rows on both sides and captured rows below 1.
TEST(ComparableSnapshot, ProjectionCountsAgreeWithTheFullProjection) {
    // The fixed seed and the plain modulo in pick repeat the same draws on every run, so a failing
    // round number can be reproduced.
    std::mt19937 random(20240611);
    // Both ends are included, so pick(0, 5) == 0 holds about one time in six.
    const auto pick = [&](int64_t low, int64_t high) {
        return low + int64_t(random() % uint32_t(high - low + 1));
    };
    // Names that the comparison takes as one, so that a capture can repeat a projected name in another form.
    const std::vector<std::vector<std::string>> spellings{
        {"A", "a ",
         "\xC2\xA0"
         "A\xC2\xA0"},
        {"Caf\xC3\xA9", "CAFE\xCC\x81"},
        {"K", "\xE2\x84\xAA"},
        {"\xFF"
         "A"},
        {"Solo  Violin"},
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"}};
    const auto spelling = [&](int64_t group) {
        const std::vector<std::string>& forms = spellings[size_t(group)];
        return forms[size_t(pick(0, int64_t(forms.size()) - 1))];
    };

    // Finds the spelling group of a projected name, so that the capture can repeat it in another
    // form. An unknown name is recorded as a failure, and group 0 lets the round go on.
    const auto groupOf = [&](const std::string& cleaned) {
        for (size_t group = 0; group < spellings.size(); ++group) {
            for (const std::string& form : spellings[group]) {
                if (Engine::cleanedName(form) == cleaned) return int64_t(group);
            }
        }
        ADD_FAILURE() << "no group for " << cleaned;
        return int64_t(0);
    };

    int explained = 0;
    for (int round = 0; round < 2000; ++round) {
        Snapshot source;
        for (int64_t row = pick(-1, 1); row <= 8; ++row) {
            // About 1 row in 6 is blank, 25 in 36 are named, and the remaining 5 in 36 are left
            // out of the snapshot.
            if (pick(0, 5) == 0)
                source[row] = pick(0, 1) == 0 ? "" : " ";
            else if (pick(0, 5) != 0)
                source[row] = spelling(pick(0, int64_t(spellings.size()) - 1));
        }
        Engine::RowRemap remap;
        std::set<int64_t> deleted;
        switch (pick(0, 2)) {
        case 0: { // insertion
            // With pivot 3 and count 2, rows 1 and 2 stay, row 3 goes to 5 and row 8 to 10.
            const int64_t pivot = pick(1, 9), count = pick(1, 2);
            for (int64_t row = pivot; row <= 8; ++row)
                remap[row] = row + count;
            break;
        }
        case 1: { // deletion
            // With start 3 and count 2, rows 3 and 4 are deleted, row 5 goes to 3 and row 8 to 6.
            const int64_t start = pick(1, 8), count = pick(1, 2);
            for (int64_t row = start; row < start + count; ++row)
                deleted.insert(row);
            for (int64_t row = start + count; row <= 8; ++row)
                remap[row] = row - count;
            break;
        }
        default:
            // Targets are drawn independently, so rows can collide, change order or land below 1,
            // which the two regular cases do not cause.
            for (int64_t row = 1; row <= 8; ++row) {
                if (pick(0, 2) == 0)
                    remap[row] = pick(-1, 10);
                else if (pick(0, 5) == 0)
                    deleted.insert(row);
            }
        }
        // The capture: what the hypothesis predicts, with rows hidden, added, renamed or blanked.
        Snapshot current;
        for (const auto& [row, name] : StructuralRepairProjection::projectSnapshot(source, remap, deleted)) {
            // Of 31 values only three disturb the row: 0 hides it, 1 blanks it and 2 draws a new
            // name. Keeping this rare leaves enough rounds in which the hypothesis explains the
            // capture.
            const int64_t change = pick(0, 30);
            if (change == 0) continue;
            if (change == 1)
                current[row] = " ";
            else if (change == 2)
                current[row] = spelling(pick(0, int64_t(spellings.size()) - 1));
            else
                current[row] = spelling(groupOf(name));
        }
        if (pick(0, 3) == 0) current[pick(-1, 11)] = spelling(pick(0, int64_t(spellings.size()) - 1));
        std::optional<Engine::RowRange> allowed;
        if (pick(0, 1) == 0) {
            const int64_t lower = pick(0, 9);
            allowed = Engine::RowRange{lower, lower + pick(0, 3)};
        }

        const Engine::Projection full =
            StructuralRepairProjection::project(source, current, remap, deleted, allowed);
        // States the hypothesis as a function: 0 means deleted, deletion is tested before the
        // remap, and a row without an entry keeps its place. It must agree with the remap and
        // deleted set given to the full projection, or the counts would describe different
        // hypotheses.
        const auto newRowOf = [&](int64_t row) -> int64_t {
            if (deleted.count(row) != 0) return 0;
            const auto target = remap.find(row);
            return target == remap.end() ? row : target->second;
        };
        // Whether the kept named rows land in ascending order, which the quicker path needs.
        bool ascend = true;
        int64_t previous = 0;
        for (const auto& [row, name] : Engine::cleanedSnapshot(source)) {
            const int64_t newRow = newRowOf(row);
            if (newRow < 1) continue;
            // The comparison is strict, so two rows sent to one target, say 2 and 3 both to 5, do
            // not count as ascending. Rows landing below 1 were skipped above and do not affect
            // the result.
            ascend = ascend && newRow > previous;
            previous = newRow;
        }
        TrackNameKeys keys;
        const ComparableSnapshot comparableSource(source, keys);
        const ComparableSnapshot comparableCurrent(current, keys);

        SCOPED_TRACE(testing::Message() << "round " << round);
        // The general path runs in each round. The second pass makes the promise only if the rows
        // do ascend; otherwise it repeats the general path.
        for (const bool promise : {false, ascend}) {
            SCOPED_TRACE(promise ? "ascending" : "any order");
            const ComparableSnapshot::ProjectionCounts counts =
                comparableSource.projectionCounts(comparableCurrent, newRowOf, allowed, promise);
            ASSERT_EQ(counts.explainsCurrent, full.explainsCurrent());
            // The counts are compared only for hypotheses that explain the capture; for the others
            // just the verdict has to agree.
            if (counts.explainsCurrent) {
                explained += promise ? 1 : 0;
                EXPECT_EQ(counts.matches, full.matches);
                EXPECT_EQ(counts.missingProjected, int64_t(full.missingProjected.size()));
            }
        }
    }
    // Enough hypotheses must survive on the quicker path for its counts to have been compared.
    EXPECT_GT(explained, 100);
}

} // namespace ComparableSnapshotTestFile
