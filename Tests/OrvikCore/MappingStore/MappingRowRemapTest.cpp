// The row transaction's table move, compared with the rule worked literally on many small random cases.
#include "MappingRowRemap.hpp"
#include "IndexMap.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace MappingRowRemapTestFile {

using MappingRowRemap::Remap;
using MappingRowRemap::Rows;

// The rule word for word: the remap's old rows and the deleted rows leave, then the remap, in ascending
// old rows, puts each value that is not deleted at its new row when that is 1 or above, taking the value
// from the unmoved table.
template <typename Table> Table literalRule(const Table& table, const Remap& remap, const Rows& deleting) {
    Table result = table;
    for (const auto& [from, to] : remap)
        result.erase(from);
    for (int64_t row : deleting)
        result.erase(row);
    for (const auto& [from, to] : remap) {
        if (deleting.contains(from) || to < 1) continue;
        if (auto found = table.find(from); found != table.end()) result.insert_or_assign(to, found->second);
    }
    return result;
}

template <typename Rows> std::string text(const Rows& rows) {
    std::ostringstream out;
    for (const auto& row : rows) {
        if constexpr (std::is_same_v<std::decay_t<decltype(row)>, int64_t>)
            out << row << ' ';
        else
            out << row.first << ':' << row.second << ' ';
    }
    return out.str();
}

// Rows from -2 to 9 on tables of a few rows, so that collisions, exchanges, rows below 1, moves onto kept
// rows and deleted rows named in the remap all come up often. For both kinds of table a profile holds.
template <typename Table> void movesTablesAsTheRuleSays() {
    std::mt19937 random(20261215);
    auto row = [&](int low) { return std::uniform_int_distribution<int64_t>(low, 9)(random); };
    auto count = [&](int most) { return std::uniform_int_distribution<int>(0, most)(random); };
    for (int trial = 0; trial < 4000; ++trial) {
        Table table;
        for (int i = count(8); i > 0; --i)
            table.insert_or_assign(row(-2), "value of " + std::to_string(i));
        Remap remap;
        for (int i = count(6); i > 0; --i) {
            // Mostly rows that hold values, so that most entries move something.
            int64_t from = table.empty() || count(3) == 0 ? row(-2) : std::next(table.begin(), count(int(table.size()) - 1))->first;
            remap.insert_or_assign(from, row(-2));
        }
        Rows deleting;
        for (int i = count(3); i > 0; --i)
            deleting.insert(count(2) == 0 && !remap.empty() ? remap.begin()->first : row(-2));

        SCOPED_TRACE("table " + text(table) + "| remap " + text(remap) + "| deleting " + text(deleting));
        const Table expected = literalRule(table, remap, deleting);
        // What the check of a transaction reads in place of the moved table.
        std::vector<std::pair<int64_t, std::string>> placed;
        for (const auto& [row, entry] : MappingRowRemap::placements(table, remap, deleting))
            placed.emplace_back(row, entry->second);
        ASSERT_EQ(placed, (std::vector<std::pair<int64_t, std::string>>(expected.begin(), expected.end())));
        ASSERT_EQ(MappingRowRemap::moved(table, remap, deleting), expected);
        Table given = table;
        ASSERT_EQ(MappingRowRemap::moved(std::move(given), remap, deleting), expected);
    }
}

TEST(MappingRowRemap, MovesTablesAsTheRuleSays) {
    {
        SCOPED_TRACE("an array sorted by row");
        movesTablesAsTheRuleSays<IndexMap<std::string>>();
    }
    {
        SCOPED_TRACE("a tree");
        movesTablesAsTheRuleSays<std::map<int64_t, std::string>>();
    }
}

} // namespace MappingRowRemapTestFile
