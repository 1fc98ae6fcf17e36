// The rule by which a row transaction moves one per-track table of a mapping profile: rows that the remap
// names or that are deleted leave their places, then every remap entry whose old row is not deleted and
// whose new row is 1 or above puts the old row's value, taken from the unmoved table, at the new row.
// Taking values from the unmoved table makes exchanges and rotations work in one pass. The store's index
// transaction and the check of an applied transaction must move tables by this one rule.
//
// A transaction runs on every track insert of a project of up to 1,024 tracks, for seven tables, and once
// more to check it: the moved table is worked out in one ordered walk of the table, the remap and the
// deleted rows, and built in key order, never by erasing and inserting row by row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

namespace MappingRowRemap {

// Old row to new row; rows count from 1.
using Remap = std::map<int64_t, int64_t>;
using Rows = std::set<int64_t>;

// A row of the moved table and the entry of the unmoved table whose value ends there.
template <typename Table> using Placement = std::pair<int64_t, typename Table::const_iterator>;

// Every row of the moved table, ascending, each with the entry of `table` whose value ends there (no
// entry appears twice): what moved() builds, for a caller that only reads it. Linear, but for a sort of
// the moving values when the remap does not keep their order (a shift keeps it).
template <typename Table>
std::vector<Placement<Table>> placements(const Table& table, const Remap& remap, const Rows& deleting) {
    // One walk of the table sorts its entries into the values that stay and the values that move; rows
    // the table does not hold have nothing to move.
    std::vector<Placement<Table>> kept, moving;
    kept.reserve(table.size());
    auto named = remap.begin();
    auto gone = deleting.begin();
    for (auto entry = table.begin(); entry != table.end(); ++entry) {
        int64_t row = entry->first;
        while (gone != deleting.end() && *gone < row)
            ++gone;
        if (gone != deleting.end() && *gone == row) continue;
        while (named != remap.end() && named->first < row)
            ++named;
        if (named == remap.end() || named->first != row)
            kept.emplace_back(row, entry);
        else if (named->second >= 1)
            moving.emplace_back(named->second, entry);
    }
    // Stable, so that the values for one new row stay in ascending old rows and the last of them wins.
    auto byRow = [](const Placement<Table>& a, const Placement<Table>& b) { return a.first < b.first; };
    if (!std::is_sorted(moving.begin(), moving.end(), byRow))
        std::stable_sort(moving.begin(), moving.end(), byRow);

    std::vector<Placement<Table>> result;
    result.reserve(kept.size() + moving.size());
    auto stays = kept.begin();
    for (auto next = moving.begin(); next != moving.end(); ++next) {
        for (; stays != kept.end() && stays->first < next->first; ++stays)
            result.push_back(*stays);
        if (stays != kept.end() && stays->first == next->first) ++stays;
        if (!result.empty() && result.back().first == next->first)
            result.back() = *next;
        else
            result.push_back(*next);
    }
    result.insert(result.end(), stays, kept.end());
    return result;
}

// The table moved by the remap without the deleted rows. The remap is walked in ascending order of its
// old rows, so when two old rows go to one new row the higher one's value ends there; a moved value
// replaces a kept row at its new row.
template <typename Table> Table moved(const Table& table, const Remap& remap, const Rows& deleting) {
    std::vector<Placement<Table>> rows = placements(table, remap, deleting);
    Table result;
    if constexpr (requires { result.reserve(rows.size()); }) result.reserve(rows.size());
    for (const auto& [row, entry] : rows)
        result.emplace_hint(result.end(), row, entry->second);
    return result;
}

// The same for a table the caller gives up: its values are moved, not copied (a tree's nodes are moved
// whole); what the transaction drops is freed with it.
template <typename Table>
requires(!std::is_lvalue_reference_v<Table>) Table
    moved(Table&& table, const Remap& remap, const Rows& deleting) {
    std::vector<Placement<Table>> rows = placements(std::as_const(table), remap, deleting);
    Table result;
    if constexpr (requires { table.extract(table.cbegin()); }) {
        for (const auto& [row, entry] : rows) {
            auto node = table.extract(entry);
            node.key() = row;
            result.insert(result.end(), std::move(node));
        }
    } else {
        result.reserve(rows.size());
        for (const auto& [row, entry] : rows) {
            // No entry is placed twice, so each value is moved out once.
            auto& value = table.begin()[entry - table.cbegin()].second;
            result.emplace_hint(result.end(), row, std::move(value));
        }
    }
    return result;
}

} // namespace MappingRowRemap
