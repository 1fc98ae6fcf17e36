/*
 * Turns two row lists into cumulative tables so that one fixed offset can be tested at many pivots
 * without rescanning the rows. The factory validates its input, lays the keys of both lists out by
 * row number, then fills staying tables from the top down and shifted tables from the bottom up.
 * The lookups each read one entry per table, and the pivot query joins a staying prefix with a
 * shifted suffix, rejecting the pivot on a contradiction or an unreached captured row. The offset
 * is baked into the shifted tables, so another offset needs another object.
 */
#include "ShiftedProjectionCounts.hpp"

#include "StructuralMappingRepairEngine.hpp"

#include <algorithm>

std::optional<ShiftedProjectionCounts> ShiftedProjectionCounts::make(const ComparableSnapshot& source,
                                                                     const ComparableSnapshot& current,
                                                                     int64_t maxIndex, int64_t offset) {
    constexpr int64_t limit = 4 * StructuralMappingRepairEngine::maxRow;
    const auto named = [](const ComparableSnapshot::Row& row) {
        return row.key != ComparableSnapshot::blank && row.index >= 1;
    };
    // Runs before any arithmetic on the two numbers, so the absolute value and the sums below
    // cannot overflow and the tables stay bounded in size.
    if (maxIndex < 1 || maxIndex > limit || offset < -limit || offset > limit) return std::nullopt;
    if (!std::all_of(source.rows().begin(), source.rows().end(),
                     [&](const auto& row) { return !named(row) || row.index <= maxIndex; }))
        return std::nullopt;
    // Stricter than the source check: one unnamed captured row fails the whole build, which is why
    // the captured keys are later written without a test. An empty capture passes.
    if (!std::all_of(current.rows().begin(), current.rows().end(),
                     [&](const auto& row) { return named(row) && row.index <= limit; }))
        return std::nullopt;

    ShiftedProjectionCounts counts;
    // Rows 0 to rows_ - 1; every row and every row an offset away from one lies inside.
    counts.rows_ = std::max(maxIndex, current.highestRow().value_or(0)) + std::abs(offset) + 2;
    // With maxIndex 3, highest captured row 4 and offset 1 this is 4 + 1 + 2 = 7, so rows 0 to 6.
    const size_t size = size_t(counts.rows_);
    std::vector<int32_t> sourceKey(size, ComparableSnapshot::blank);
    std::vector<int32_t> currentKey(size, ComparableSnapshot::blank);
    for (const ComparableSnapshot::Row& row : source.rows()) {
        if (named(row)) sourceKey[size_t(row.index)] = row.key;
    }
    for (const ComparableSnapshot::Row& row : current.rows())
        currentKey[size_t(row.index)] = row.key;
    // Reads outside the table give blank, so a source row shifted above row 0 counts as missing
    // rather than as a contradiction.
    const auto keyAt = [&](const std::vector<int32_t>& keys, int64_t row) {
        return row >= 0 && row < counts.rows_ ? keys[size_t(row)] : ComparableSnapshot::blank;
    };

    // Prefix sums over rows below r (index r), suffix sums over rows from r (index r).
    for (auto* table : {&counts.stayingMatches_, &counts.stayingContradictions_, &counts.stayingSources_,
                        &counts.unclaimedStaying_, &counts.shiftedMatches_, &counts.shiftedContradictions_,
                        &counts.shiftedSources_, &counts.unclaimedShifted_})
        table->assign(size + 1, 0);
    // Entry r + 1 includes row r, so entry r covers only the rows strictly below r.
    for (size_t r = 0; r < size; ++r) {
        const int32_t own = sourceKey[r];
        const int32_t shown = currentKey[r];
        const bool compared = own != ComparableSnapshot::blank && shown != ComparableSnapshot::blank;
        counts.stayingMatches_[r + 1] = counts.stayingMatches_[r] + (compared && own == shown);
        counts.stayingContradictions_[r + 1] = counts.stayingContradictions_[r] + (compared && own != shown);
        counts.stayingSources_[r + 1] = counts.stayingSources_[r] + (own != ComparableSnapshot::blank);
        counts.unclaimedStaying_[r + 1] = counts.unclaimedStaying_[r] + (shown != ComparableSnapshot::blank &&
                                                                         own == ComparableSnapshot::blank);
    }
    for (size_t r = size; r-- > 0;) {
        const int64_t row = int64_t(r);
        const int32_t own = row <= maxIndex ? sourceKey[r] : ComparableSnapshot::blank;
        const int32_t landing = keyAt(currentKey, row + offset);
        const bool compared = own != ComparableSnapshot::blank && landing != ComparableSnapshot::blank;
        counts.shiftedMatches_[r] = counts.shiftedMatches_[r + 1] + (compared && own == landing);
        counts.shiftedContradictions_[r] =
            counts.shiftedContradictions_[r + 1] + (compared && own != landing);
        counts.shiftedSources_[r] = counts.shiftedSources_[r + 1] + (own != ComparableSnapshot::blank);
        // The inverse of the landing above: the source row that would arrive at this captured row.
        const int64_t from = row - offset;
        const bool reached =
            from >= 1 && from <= maxIndex && keyAt(sourceKey, from) != ComparableSnapshot::blank;
        counts.unclaimedShifted_[r] =
            counts.unclaimedShifted_[r + 1] + (currentKey[r] != ComparableSnapshot::blank && !reached);
    }
    return counts;
}

ShiftedProjectionCounts::Counts ShiftedProjectionCounts::staying(int64_t below) const {
    const size_t r = at(below);
    const int64_t matches = stayingMatches_[r];
    const int64_t contradictions = stayingContradictions_[r];
    // Missing is the remainder: named source rows whose compared row shows no name.
    return Counts{matches, contradictions, stayingSources_[r] - matches - contradictions};
}

// A row past the table clamps to the final entry, which stays 0, so an empty suffix counts
// nothing.
ShiftedProjectionCounts::Counts ShiftedProjectionCounts::shifted(int64_t from) const {
    const size_t r = at(from);
    const int64_t matches = shiftedMatches_[r];
    const int64_t contradictions = shiftedContradictions_[r];
    return Counts{matches, contradictions, shiftedSources_[r] - matches - contradictions};
}

int64_t ShiftedProjectionCounts::unclaimedStaying(int64_t below) const {
    return unclaimedStaying_[at(below)];
}

int64_t ShiftedProjectionCounts::unclaimedShifted(int64_t from) const {
    return unclaimedShifted_[at(from)];
}

// Example: source A, B, C in rows 1 to 3, capture A, X, B, C, offset 1. pivot(2, 2, 3) keeps A and
// moves B and C to rows 3 and 4, giving 3 matches, 0 missing, 2 shifted and 1 stable. Captured row
// 2 lies in neither checked range, so X is accepted as the inserted row. shiftFrom numbers source
// rows, while claimedFrom numbers captured rows.
std::optional<ShiftedProjectionCounts::PivotCounts> ShiftedProjectionCounts::pivot(int64_t stayBelow,
                                                                                 int64_t shiftFrom,
                                                                                 int64_t claimedFrom) const {
    const Counts stay = staying(stayBelow);
    const Counts shift = shifted(shiftFrom);
    if (stay.contradictions != 0 || shift.contradictions != 0 || unclaimedStaying(stayBelow) != 0 ||
        unclaimedShifted(claimedFrom) != 0)
        return std::nullopt;
    return PivotCounts{stay.matches + shift.matches, stay.missing + shift.missing, shift.matches, stay.matches};
}
