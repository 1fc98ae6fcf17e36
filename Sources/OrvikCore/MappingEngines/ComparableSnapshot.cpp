/*
 * Replaces the names of a snapshot by numbers and finds rows by index, through a direct table or,
 * when row numbers are negative or too sparse, by binary search. Both ways rely on the snapshot
 * giving its rows in ascending order.
 */
#include "ComparableSnapshot.hpp"

#include "StructuralRepairProjection.hpp"
#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

ComparableSnapshot::ComparableSnapshot(const Snapshot& snapshot, TrackNameKeys& keys) {
    rows_.reserve(snapshot.size());
    TrackNameKeys::InOrder inOrder(keys);
    for (const auto& [index, name] : snapshot)
        rows_.push_back(Row{index, inOrder.number(name)});
    if (rows_.empty()) return;
    const int64_t lowest = rows_.front().index;
    const int64_t highest = rows_.back().index;
    // A table that would be mostly empty is not worth its memory; such snapshots are searched instead.
    if (lowest < 0 || highest > 4 * size() + 64) {
        // With 10 rows the limit is 104: a highest row of 104 still gets a table, 105 does not.
        // The cleared flag sends find to the binary search.
        tableCoversAll_ = false;
        return;
    }
    // -1 marks a row number that the snapshot does not hold.
    positionByRow_.assign(size_t(highest) + 1, -1);
    for (size_t position = 0; position < rows_.size(); ++position)
        positionByRow_[size_t(rows_[position].index)] = int32_t(position);
}

std::optional<std::string> ComparableSnapshot::comparisonKey(std::optional<std::string_view> name) {
    std::optional<std::string> cleaned = StructuralMappingRepairEngine::cleanedName(name);
    if (!cleaned) return std::nullopt;
    // NFC comes last, so canonically equivalent names end as identical bytes.
    return UnicodeText::nfc(StructuralRepairProjection::normalized(*cleaned));
}

std::optional<int64_t> ComparableSnapshot::highestRow() const {
    if (rows_.empty()) return std::nullopt;
    return rows_.back().index;
}

const ComparableSnapshot::Row* ComparableSnapshot::find(int64_t row) const {
    if (row >= 0 && row < int64_t(positionByRow_.size())) {
        const int32_t position = positionByRow_[size_t(row)];
        return position < 0 ? nullptr : &rows_[size_t(position)];
    }
    // A complete table reaches up to the highest row, so a row outside it is absent.
    if (tableCoversAll_) return nullptr;
    const auto found =
        std::lower_bound(rows_.begin(), rows_.end(), row,
                         [](const Row& entry, int64_t wanted) { return entry.index < wanted; });
    // The search stops at the first row not below the wanted one, which may be a later row, hence
    // the equality test.
    return found != rows_.end() && found->index == row ? &*found : nullptr;
}
