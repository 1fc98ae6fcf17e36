/*
 * Runs IndexMap and std::map side by side through the same random operations and compares return
 * values, iterator positions and contents, then checks construction from unordered entries with
 * duplicates. The random generator has a fixed seed, so a failing run can be repeated with the
 * same library. The trace of round, step and key tells where the two maps parted.
 */
#include "IndexMap.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace IndexMapTestFile {

using Entries = std::vector<std::pair<int64_t, std::string>>;

// Copies either map into a vector of plain pairs, so that contents and order can be compared
// although the two map types differ.
template <typename Map> Entries entries(const Map& map) {
    return Entries(map.begin(), map.end());
}

// Every operation the track lists use, applied at random to an IndexMap and to a std::map: the two must
// hold the same entries, in the same order, and answer alike, after every step. Keys are few, so that
// inserts land before, between and after existing rows and hit existing ones.
TEST(IndexMap, AnswersAsAStdMapForEveryOperation) {
    std::mt19937 random(7);
    // Both ends are included, so from must not be greater than to.
    auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
    // Each round starts from two empty maps, so small sizes and the empty map come up again and
    // again.
    for (int round = 0; round < 200; ++round) {
        IndexMap<std::string> flat;
        std::map<int64_t, std::string> tree;
        for (int step = 0; step < 60; ++step) {
            // Only 15 keys are possible, from -2 to 12, against 60 steps in a round.
            const int64_t key = pick(-2, 12);
            // The value carries the step number, so an entry that was kept can be told from one
            // that was overwritten.
            const std::string value = "v" + std::to_string(step);
            SCOPED_TRACE("round " + std::to_string(round) + ", step " + std::to_string(step) + ", key " +
                         std::to_string(key));
            switch (pick(0, 8)) {
            case 0: {
                // An existing key keeps its old value, and the iterator must point to that entry
                // and not to a new one.
                auto [at, added] = flat.emplace(key, value);
                auto [treeAt, treeAdded] = tree.emplace(key, value);
                ASSERT_EQ(added, treeAdded);
                ASSERT_EQ(at->second, treeAt->second);
                break;
            }
            case 1:
                ASSERT_EQ(flat.insert({key, value}).second, tree.insert({key, value}).second);
                break;
            case 2:
                // The flag is false for an existing key even though its value is replaced; the
                // value itself is compared after the switch.
                ASSERT_EQ(flat.insert_or_assign(key, value).second, tree.insert_or_assign(key, value).second);
                break;
            case 3:
                // An absent key starts from an empty string, so both the created and the extended
                // entry are covered.
                flat[key] += value;
                tree[key] += value;
                break;
            case 4: {
                // A hint anywhere: right, wrong, or at either end.
                const size_t hint = size_t(pick(0, int(flat.size())));
                // The hint may be wrong but must not change the outcome: the entry still lands in
                // key order, and an existing one keeps its value. std::next walks the tree to the
                // same position, as its iterators cannot be added to.
                auto at = flat.emplace_hint(flat.begin() + hint, key, value);
                auto treeAt = tree.emplace_hint(std::next(tree.begin(), hint), key, value);
                ASSERT_EQ(at->first, key);
                ASSERT_EQ(at->second, treeAt->second);
                break;
            }
            case 5:
                ASSERT_EQ(flat.erase(key), tree.erase(key));
                break;
            case 6:
                // With an empty map the upper end below would be -1, under the lower end, and
                // there would be no entry to erase.
                if (!flat.empty()) {
                    const size_t at = size_t(pick(0, int(flat.size()) - 1));
                    auto next = flat.erase(flat.begin() + at);
                    auto treeNext = tree.erase(std::next(tree.begin(), at));
                    // The erased entry may have been the last one. Then both iterators are at the
                    // end and must not be dereferenced.
                    ASSERT_EQ(next == flat.end(), treeNext == tree.end());
                    if (next != flat.end()) {
                        ASSERT_EQ(next->first, treeNext->first);
                    }
                }
                break;
            case 7:
                // The remainder keeps the sign of the key: key 4 removes 1, 4, 7 and 10, while key
                // -2 removes only -2. The number of removed entries must agree as well.
                ASSERT_EQ(
                    erase_if(flat, [key](const auto& entry) { return entry.first % 3 == key % 3; }),
                    std::erase_if(tree, [key](const auto& entry) { return entry.first % 3 == key % 3; }));
                break;
            case 8: {
                auto lower = flat.lower_bound(key);
                auto upper = flat.upper_bound(key);
                auto treeLower = tree.lower_bound(key);
                auto treeUpper = tree.upper_bound(key);
                // Iterators of different maps cannot be compared, so their distances from the
                // start are. For an absent key both bounds give the same place.
                ASSERT_EQ(lower - flat.begin(), std::distance(tree.begin(), treeLower));
                ASSERT_EQ(upper - flat.begin(), std::distance(tree.begin(), treeUpper));
                ASSERT_EQ(flat.contains(key), tree.contains(key));
                if (tree.contains(key)) {
                    ASSERT_EQ(flat.at(key), tree.at(key));
                } else {
                    ASSERT_THROW(flat.at(key), std::out_of_range);
                }
                break;
            }
            }
            // Compares the whole contents after each step, so a fault shows at the operation that
            // caused it.
            ASSERT_EQ(entries(flat), entries(tree));
        }
    }
}

TEST(IndexMap, BuiltFromUnorderedEntriesKeepsTheFirstOfEachIndex) {
    // Keys 3 and 1 come twice; "c" and "a" stand first and win over the second entries.
    const IndexMap<std::string> built{{3, "c"}, {1, "a"}, {3, "second c"}, {2, "b"}, {1, "second a"}};
    EXPECT_EQ(entries(built), (Entries{{1, "a"}, {2, "b"}, {3, "c"}}));
    EXPECT_EQ(built, (IndexMap<std::string>{{1, "a"}, {2, "b"}, {3, "c"}}));
    // Only one key differs here while the values are the same, so equality has to look at the keys
    // too.
    EXPECT_NE(built, (IndexMap<std::string>{{1, "a"}, {2, "b"}, {4, "c"}}));
}

} // namespace IndexMapTestFile
