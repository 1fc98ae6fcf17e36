// The rule by which a row transaction moves one per-track table of a mapping profile: rows that the remap
// names or that are deleted leave their places, then every remap entry whose old row is not deleted and
// whose new row is 1 or above puts the old row's value, taken from the unmoved table, at the new row.
// Taking values from the unmoved table makes exchanges and rotations work in one pass. The store's index
// transaction and the check of an applied transaction must move tables by this one rule.
#pragma once

#include <cstdint>
#include <map>
#include <set>

namespace MappingRowRemap {

// Old row to new row; rows count from 1.
using Remap = std::map<int64_t, int64_t>;
using Rows = std::set<int64_t>;

// The table moved by the remap without the deleted rows. The remap is walked in ascending order of its
// old rows, so when two old rows go to one new row the higher one's value ends there.
template <typename Table> Table moved(const Table& table, const Remap& remap, const Rows& deleting) {
    Table result = table;
    for (const auto& entry : remap)
        result.erase(entry.first);
    for (int64_t row : deleting)
        result.erase(row);
    for (const auto& [from, to] : remap) {
        if (deleting.contains(from) || to < 1) continue;
        auto found = table.find(from);
        if (found != table.end()) result.insert_or_assign(to, found->second);
    }
    return result;
}

} // namespace MappingRowRemap
