// A track snapshot made ready for the many name comparisons of one candidate search: each row's name is
// turned once into a number that is the same for two names exactly when they are `namesEqual`, and rows are
// found by position rather than by a search. It also gives the counts of a projection without building the
// projected snapshot. Holds a copy of what it needs; the snapshot it was made from may go away.
#pragma once

#include "StructuralMappingRepairEngine.hpp"
#include "TrackNameKeys.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ComparableSnapshot {
public:
    using Snapshot = StructuralMappingRepairEngine::Snapshot;
    using RowRange = StructuralMappingRepairEngine::RowRange;

    // The number of a blank or absent name, which equals no name.
    static constexpr int32_t blank = TrackNameKeys::blank;

    struct Row {
        int64_t index = 0;
        int32_t key = blank;
    };

    // Every row of the snapshot as given, blank names and rows below 1 included.
    ComparableSnapshot(const Snapshot& snapshot, TrackNameKeys& keys);

    // The cleaned name, lower-cased and in canonical composition; nothing for a blank or absent name. The
    // composition makes byte equality of keys the canonical equivalence that `namesEqual` tests.
    static std::optional<std::string> comparisonKey(std::optional<std::string_view> name);

    // Ascending rows.
    const std::vector<Row>& rows() const { return rows_; }
    int64_t size() const { return int64_t(rows_.size()); }
    std::optional<int64_t> highestRow() const;
    const Row* find(int64_t row) const;
    // Whether the snapshot has the row and its name is `namesEqual` to a name of this number.
    bool shows(int64_t row, int32_t key) const {
        const Row* found = find(row);
        return found && key != blank && found->key == key;
    }

    // What `project` counts when every named row above 0 of this snapshot (the source) moves to
    // newRowOf(row), or is dropped when that is below 1; where two rows land on one row, the higher source
    // row stays.
    struct ProjectionCounts {
        // No contradiction and no unmatched current row.
        bool explainsCurrent = false;
        int64_t matches = 0;
        int64_t missingProjected = 0;
    };
    // Stops at the first contradiction or unmatched current row; the counts then mean nothing. With
    // `newRowsAscend` the caller promises that the rows that are kept land in ascending order, so none lands
    // on another, the first contradiction ends the work and nothing is allocated; otherwise the new rows are
    // sorted first.
    template <typename NewRowOf>
    ProjectionCounts projectionCounts(const ComparableSnapshot& current, const NewRowOf& newRowOf,
                                      std::optional<RowRange> allowedUnmatchedCurrent,
                                      bool newRowsAscend) const;

private:
    std::vector<Row> rows_;
    // Position in rows_ by row, for rows from 0 below the size of this table; -1 where there is none.
    std::vector<int32_t> positionByRow_;
    // Whether every row lies in the table above, so that a row outside it needs no search.
    bool tableCoversAll_ = true;
};

template <typename NewRowOf>
ComparableSnapshot::ProjectionCounts
ComparableSnapshot::projectionCounts(const ComparableSnapshot& current, const NewRowOf& newRowOf,
                                     std::optional<RowRange> allowedUnmatchedCurrent,
                                     bool newRowsAscend) const {
    ProjectionCounts counts;
    const Row* const begin = rows_.data();
    const Row* const end = begin + rows_.size();
    const auto projects = [](const Row& row) { return row.key != blank && row.index >= 1; };
    const auto compare = [&](const Row& source, int64_t newRow) {
        const Row* found = current.find(newRow);
        if (!found)
            ++counts.missingProjected;
        else if (found->key != blank && found->key == source.key)
            ++counts.matches;
        else
            return false;
        return true;
    };
    const auto allowed = [&](int64_t row) {
        return allowedUnmatchedCurrent && allowedUnmatchedCurrent->contains(row);
    };

    if (newRowsAscend) {
        for (const Row* row = begin; row != end; ++row) {
            if (!projects(*row)) continue;
            const int64_t newRow = newRowOf(row->index);
            if (newRow >= 1 && !compare(*row, newRow)) return counts;
        }
        // Both sequences ascend: walk them side by side to find the captured rows that nothing predicts.
        const Row* source = begin;
        int64_t projected = 0;
        const auto advanceTo = [&](int64_t row) {
            while (projected < row && source != end) {
                if (projects(*source)) {
                    const int64_t newRow = newRowOf(source->index);
                    projected = newRow >= 1 ? newRow : projected;
                }
                ++source;
            }
        };
        for (const Row& row : current.rows_) {
            advanceTo(row.index);
            const bool isProjected = row.index >= 1 && projected == row.index;
            if (!isProjected && !allowed(row.index)) return counts;
        }
        counts.explainsCurrent = true;
        return counts;
    }

    // New rows in ascending order; where two source rows land on one row, the later one stays.
    std::vector<std::pair<int64_t, const Row*>> landed;
    for (const Row* row = begin; row != end; ++row) {
        if (!projects(*row)) continue;
        if (const int64_t newRow = newRowOf(row->index); newRow >= 1) landed.emplace_back(newRow, row);
    }
    std::stable_sort(landed.begin(), landed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int64_t> projectedRows;
    for (size_t position = 0; position < landed.size(); ++position) {
        const auto& [newRow, row] = landed[position];
        if (position + 1 < landed.size() && landed[position + 1].first == newRow) continue;
        if (!compare(*row, newRow)) return counts;
        projectedRows.push_back(newRow);
    }
    // Rows that both sides hold were compared above.
    for (const Row& row : current.rows_) {
        if (!std::binary_search(projectedRows.begin(), projectedRows.end(), row.index) && !allowed(row.index))
            return counts;
    }
    counts.explainsCurrent = true;
    return counts;
}
