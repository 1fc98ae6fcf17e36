#include "StructuralBlockMoveCandidates.hpp"

#include "ComparableSnapshot.hpp"
#include "KeptRoom.hpp"
#include "StructuralRepairProjection.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

namespace StructuralBlockMoveCandidates {

namespace {

using Engine = StructuralMappingRepairEngine;
using StructuralReorderCandidates::DenseRemap;

constexpr int64_t basePoints = 78;
// The most stale names times rows the capture lacks, and the most hypotheses that bring a stale name onto
// such a row, for which those are offered before the walk.
constexpr size_t maxGapPairs = 64;
constexpr int64_t maxGapHypotheses = 20000;

// Row numbers 1 to maxRow + 1 in the text order they take in a summary, where each is followed by the given
// character: '.' and ' ' sort before digits (a number before its extensions), ';' after them.
std::vector<int64_t> rowsInTextOrder(char follower) {
    std::vector<std::pair<std::string, int64_t>> texts;
    for (int64_t row = 1; row <= Engine::maxRow + 1; ++row)
        texts.emplace_back(std::to_string(row) + follower, row);
    std::sort(texts.begin(), texts.end());
    std::vector<int64_t> rows;
    for (const auto& entry : texts)
        rows.push_back(entry.second);
    return rows;
}

// Under a hypothesis that passes the quick test every captured row shows the name of the source row that
// lands on it. So a stored name (of a mapped row) is confirmed exactly when it is the source row's name and
// the row lands on a captured row, and contradicted exactly when it differs and the row lands on one: which
// rows land on captured rows is all that a hypothesis decides about the stored names.
//
// The rows 1 to lastRow of one search, and the counts of a hypothesis over a range of new rows, for the
// rows that arrive there from `offset` rows away (old row = new row - offset), each as prefix sums. Every
// hypothesis asks whether rows contradict; only those that pass ask for the stored names, so the two are
// separate tables, each made for an offset on first use.
class BlockMoveSearch {
public:
    struct Counts {
        // Captured rows that do not show the name of the source row arriving there.
        int64_t contradicted = 0;
        // Captured rows reached by a row whose stored name is the source name / another name.
        int64_t confirmed = 0;
        int64_t stale = 0;
    };

    BlockMoveSearch(int64_t lastRow, const std::vector<int32_t>& sourceKeys, std::vector<int32_t> capturedKeys,
                    const std::vector<int32_t>& storedKeys, const Engine::Scratch& scratch)
        : lastRow_(lastRow), captured_(std::move(capturedKeys)),
          source_(size_t(3 * lastRow + 2), ComparableSnapshot::blank), agrees_(source_.size(), 0),
          differs_(source_.size(), 0), contradictedAt_(size_t(2 * lastRow + 1), -1),
          storedAt_(contradictedAt_.size(), -1), contradicted_(scratch.tableRoom(0)),
          stored_(scratch.tableRoom(1)) {
        // Old rows outside 1 to lastRow read as blank, so a table is made without bounds checks.
        for (int64_t old = 1; old <= lastRow; ++old) {
            const int32_t name = sourceKeys[size_t(old)];
            const int32_t stored = storedKeys[size_t(old)];
            const size_t at = padded(old);
            source_[at] = name;
            agrees_[at] = name != ComparableSnapshot::blank && stored == name;
            differs_[at] = name != ComparableSnapshot::blank && stored != ComparableSnapshot::blank && stored != name;
        }
        // Room for every table at once, so that tables never move; only the pages written are used.
        contradicted_->reserve(contradictedAt_.size() * size_t(lastRow + 1));
        stored_->reserve(storedAt_.size() * 2 * size_t(lastRow + 1));
    }

    // Rows first to last (inclusive) of the new rows; nothing for an empty range.
    int64_t contradicted(int64_t offset, int64_t first, int64_t last) {
        if (first > last) return 0;
        const int16_t* table = contradictedTable(offset);
        return table[last] - table[first - 1];
    }
    // Whether none of the rows first to last contradicts. Most offsets fail within their first rows, which
    // are read directly: a table is made only for an offset that passes them.
    bool clean(int64_t offset, int64_t first, int64_t last) {
        if (first > last) return true;
        if (contradictedAt_[size_t(offset + lastRow_)] < 0) {
            const int32_t* source = source_.data() + padded(-offset);
            const int64_t direct = std::min(last, first + directRows - 1);
            for (int64_t row = first; row <= direct; ++row) {
                const int32_t shown = captured_[size_t(row)];
                if (shown != ComparableSnapshot::blank && source[row] != shown) return false;
            }
            if (direct == last) return true;
        }
        return contradicted(offset, first, last) == 0;
    }
    Counts counts(int64_t offset, int64_t first, int64_t last) {
        if (first > last) return {};
        const int16_t* table = storedTable(offset);
        const int64_t end = 2 * last;
        const int64_t before = 2 * (first - 1);
        return Counts{contradicted(offset, first, last), table[end] - table[before],
                      table[end + 1] - table[before + 1]};
    }
    // The first new row from `from` on that contradicts, or lastRow + 1.
    int64_t firstContradicted(int64_t offset, int64_t from) {
        const int16_t* table = contradictedTable(offset);
        return std::upper_bound(table + from, table + lastRow_ + 1, table[from - 1]) - table;
    }
    // The last new row up to `to` that contradicts, or 0.
    int64_t lastContradicted(int64_t offset, int64_t to) {
        const int16_t* table = contradictedTable(offset);
        if (table[to] == 0) return 0;
        return std::lower_bound(table, table + to + 1, table[to]) - table;
    }

private:
    // Rows read directly before an offset's table is made.
    static constexpr int64_t directRows = 8;

    size_t padded(int64_t old) const { return size_t(old + lastRow_); }

    const int16_t* contradictedTable(int64_t offset) {
        int64_t& at = contradictedAt_[size_t(offset + lastRow_)];
        if (at >= 0) return contradicted_->data() + at;
        at = int64_t(contradicted_->size());
        contradicted_->resize(contradicted_->size() + size_t(lastRow_) + 1);
        int16_t* table = contradicted_->data() + at;
        const int32_t* source = source_.data() + padded(-offset);
        int16_t count = 0;
        table[0] = 0;
        for (int64_t row = 1; row <= lastRow_; ++row) {
            const int32_t shown = captured_[size_t(row)];
            count = int16_t(count + int16_t(shown != ComparableSnapshot::blank && source[row] != shown));
            table[row] = count;
        }
        return table;
    }

    // Two counts per new row from 0 to lastRow, side by side: confirmed, then stale.
    const int16_t* storedTable(int64_t offset) {
        int64_t& at = storedAt_[size_t(offset + lastRow_)];
        if (at >= 0) return stored_->data() + at;
        at = int64_t(stored_->size());
        stored_->resize(stored_->size() + 2 * (size_t(lastRow_) + 1));
        int16_t* table = stored_->data() + at;
        const uint8_t* agrees = agrees_.data() + padded(-offset);
        const uint8_t* differs = differs_.data() + padded(-offset);
        int16_t confirmed = 0;
        int16_t stale = 0;
        for (int64_t row = 1; row <= lastRow_; ++row) {
            const bool shown = captured_[size_t(row)] != ComparableSnapshot::blank;
            confirmed = int16_t(confirmed + int16_t(shown && agrees[row]));
            stale = int16_t(stale + int16_t(shown && differs[row]));
            table[2 * row] = confirmed;
            table[2 * row + 1] = stale;
        }
        return table;
    }

    int64_t lastRow_;
    std::vector<int32_t> captured_;
    // Per old row, at padded(old): its source name, and whether its stored name agrees with it / differs.
    std::vector<int32_t> source_;
    std::vector<uint8_t> agrees_;
    std::vector<uint8_t> differs_;
    // Where each offset's tables start, or -1.
    std::vector<int64_t> contradictedAt_;
    std::vector<int64_t> storedAt_;
    // Kept from one search to the next in the engine state's scratch (about 12 MB for 1,024 rows). Counts
    // up to lastRow (at most maxRow) fit in 16 bits.
    KeptRoom<int16_t> contradicted_;
    KeptRoom<int16_t> stored_;
};

// One hypothesis that explains the capture, with what ranks it and what merges it with its equivalents:
// rows low to high exchange their two parts, split at `split`.
struct Found {
    int64_t score = 0;
    int64_t oldStart = 0;
    int64_t oldEndExclusive = 0;
    int64_t destination = 0;
    int64_t low = 0;
    int64_t split = 0;
    int64_t high = 0;
    int64_t visibleChanged = 0;
};

std::string blockText(int64_t oldStart, int64_t oldEndExclusive) {
    return std::to_string(oldStart) + "..<" + std::to_string(oldEndExclusive);
}

// Where a summary's three numbers put it in text order: the start row, end row and destination's places
// among the rows in text order.
struct TextRank {
    std::vector<int64_t> start;
    std::vector<int64_t> end;
    std::vector<int64_t> destination;
};

const TextRank& textRank() {
    static const TextRank rank = [] {
        TextRank made;
        const auto placed = [](char follower) {
            std::vector<int64_t> place(size_t(Engine::maxRow) + 2, 0);
            const std::vector<int64_t> order = rowsInTextOrder(follower);
            for (size_t i = 0; i < order.size(); ++i)
                place[size_t(order[i])] = int64_t(i);
            return place;
        };
        made.start = placed('.');
        made.end = placed(' ');
        made.destination = placed(';');
        return made;
    }();
    return rank;
}

// Where a hypothesis's summary sorts in text: the places of its start, end and destination.
using TextKey = std::tuple<int64_t, int64_t, int64_t>;

TextKey textKey(const Found& found) {
    const TextRank& rank = textRank();
    return {rank.start[size_t(found.oldStart)], rank.end[size_t(found.oldEndExclusive)],
            rank.destination[size_t(found.destination)]};
}

// The best `limit` hypotheses met so far, in any order, merged by equivalence, best first.
class BestFound {
public:
    explicit BestFound(size_t limit) : limit_(limit) {}

    // Whether no hypothesis scoring at most `bound` whose summary sorts at or after `position` can enter.
    bool closedTo(int64_t bound, const TextKey& position) const {
        if (best_.size() < limit_) return false;
        const Found& last = best_.back();
        return bound < last.score || (bound == last.score && textKey(last) < position);
    }

    void offer(const Found& found) {
        const auto same = std::find_if(best_.begin(), best_.end(), [&](const Found& kept) {
            return kept.low == found.low && kept.split == found.split && kept.high == found.high;
        });
        if (same != best_.end()) {
            if (!before(found, *same)) return;
            *same = found;
        } else if (best_.size() < limit_) {
            best_.push_back(found);
        } else if (before(found, best_.back())) {
            best_.back() = found;
        } else {
            return;
        }
        std::sort(best_.begin(), best_.end(), before);
    }

    std::vector<Found>& found() { return best_; }

private:
    // By score, then summary in text order.
    static bool before(const Found& a, const Found& b) {
        if (a.score != b.score) return a.score > b.score;
        return textKey(a) < textKey(b);
    }

    size_t limit_;
    std::vector<Found> best_;
};

// The names of the rows 1 to n of the three lists one search compares, as numbers of one Keys (blank where
// a list has no name), with prefix counts over rows 0 to n of the named source rows, captured rows and
// mapped rows.
struct KeyedRows {
    int64_t n = 0;
    // Named rows of the capture, of every row.
    int64_t capturedCount = 0;
    // Source rows that the capture lacks.
    int64_t missing = 0;
    std::vector<int32_t> source;
    std::vector<int32_t> captured;
    std::vector<int32_t> stored;
    std::vector<int64_t> namedBefore;
    std::vector<int64_t> capturedBefore;
    std::vector<int64_t> mappedBefore;
};

KeyedRows keyedRows(int64_t n, const Snapshot& source, const Snapshot& captured, const Snapshot& stored,
                    const std::set<int64_t>& mappedIndices, TrackNameKeys& keys) {
    const ComparableSnapshot sourceRows(source, keys);
    const ComparableSnapshot currentRows(captured, keys);
    const ComparableSnapshot storedRows(stored, keys);
    const auto byRow = [&](const ComparableSnapshot& rows) {
        std::vector<int32_t> table(size_t(n) + 2, ComparableSnapshot::blank);
        for (const ComparableSnapshot::Row& row : rows.rows())
            if (row.index >= 1 && row.index <= n) table[size_t(row.index)] = row.key;
        return table;
    };
    KeyedRows rows;
    rows.n = n;
    rows.capturedCount = currentRows.size();
    rows.missing = sourceRows.size() - rows.capturedCount;
    rows.source = byRow(sourceRows);
    rows.captured = byRow(currentRows);
    rows.stored = byRow(storedRows);
    rows.namedBefore.assign(size_t(n) + 1, 0);
    rows.capturedBefore.assign(size_t(n) + 1, 0);
    rows.mappedBefore.assign(size_t(n) + 1, 0);
    for (int64_t row = 1; row <= n; ++row) {
        rows.namedBefore[size_t(row)] =
            rows.namedBefore[size_t(row - 1)] + (rows.source[size_t(row)] != ComparableSnapshot::blank);
        rows.capturedBefore[size_t(row)] =
            rows.capturedBefore[size_t(row - 1)] + (rows.captured[size_t(row)] != ComparableSnapshot::blank);
        rows.mappedBefore[size_t(row)] = rows.mappedBefore[size_t(row - 1)] + int64_t(mappedIndices.count(row));
    }
    return rows;
}

// What every hypothesis of a search scores at least (fixedPoints) and at most (ceiling), and what bounds
// the stored names' terms.
struct ScoreBounds {
    int64_t fixedPoints = 0;
    int64_t ceiling = 0;
    // The fewest stored names that every hypothesis contradicts.
    int64_t fewestStale = 0;
};

// Nothing when no hypothesis can explain the capture: a name that more rows show than the source has.
std::optional<ScoreBounds> scoreBounds(const KeyedRows& rows, bool selected) {
    const int64_t n = rows.n;
    // Per name: source rows, captured rows, and source rows whose stored name agrees or differs.
    std::map<int32_t, std::array<int64_t, 4>> perName;
    for (int64_t row = 1; row <= n; ++row) {
        const int32_t name = rows.source[size_t(row)];
        if (name != ComparableSnapshot::blank) {
            std::array<int64_t, 4>& counts = perName[name];
            ++counts[0];
            const int32_t stored = rows.stored[size_t(row)];
            if (stored == name) ++counts[2];
            else if (stored != ComparableSnapshot::blank) ++counts[3];
        }
        if (rows.captured[size_t(row)] != ComparableSnapshot::blank) ++perName[rows.captured[size_t(row)]][1];
    }
    // Every captured row must be reached by a distinct source row of its name; a source row of a name that
    // fewer rows show lands on a row the capture lacks. So per name at most as many stored names can be
    // confirmed as rows show it, and at least as many differing stored names contradicted as exceed the
    // source rows left over.
    int64_t mostConfirmed = 0;
    int64_t fewestStale = 0;
    for (const auto& [name, counts] : perName) {
        if (counts[1] > counts[0]) return std::nullopt;
        mostConfirmed += std::min(counts[2], counts[1]);
        fewestStale += std::max<int64_t>(0, counts[3] - (counts[0] - counts[1]));
    }
    ScoreBounds bounds;
    bounds.fewestStale = fewestStale;
    bounds.fixedPoints = basePoints + std::min<int64_t>(90, 8 * rows.capturedCount) +
                         (rows.missing == 0 ? 0 : 30 - std::min<int64_t>(40, rows.missing));
    bounds.ceiling = bounds.fixedPoints + std::min<int64_t>(50, 10 * rows.namedBefore[size_t(n)]) +
                     std::min<int64_t>(40, 4 * rows.mappedBefore[size_t(n)]) +
                     std::min<int64_t>(96, 16 * mostConfirmed) + std::min<int64_t>(48, 24 * mostConfirmed) -
                     std::min<int64_t>(120, 30 * fewestStale) + std::min<int64_t>(32, 16 * rows.capturedCount) +
                     (selected ? 35 : 0);
    return bounds;
}

// Where movement units start and end. Of the units at one row only those named as the source row there
// can pass the quick test (the destination shows that name and the source row lands on it); the first such
// one reaches every end the others reach. The ends a start unit reaches: those of the units from it on.
struct UnitBounds {
    // By row: the position of the unit that may start a block there, or -1.
    std::vector<int64_t> startUnitAt;
    // By end row (exclusive): the position of the last unit ending there, or -1.
    std::vector<int64_t> lastUnitEnding;
};

UnitBounds unitBounds(const std::vector<Unit>& units, const KeyedRows& rows, TrackNameKeys& keys) {
    const int64_t n = rows.n;
    UnitBounds bounds{std::vector<int64_t>(size_t(n) + 2, -1), std::vector<int64_t>(size_t(n) + 2, -1)};
    for (size_t position = 0; position < units.size(); ++position) {
        const Unit& unit = units[position];
        if (unit.start >= 1 && unit.start <= n && bounds.startUnitAt[size_t(unit.start)] < 0 &&
            keys.number(unit.name) == rows.source[size_t(unit.start)])
            bounds.startUnitAt[size_t(unit.start)] = int64_t(position);
        if (unit.endExclusive >= 1 && unit.endExclusive <= n + 1)
            bounds.lastUnitEnding[size_t(unit.endExclusive)] = int64_t(position);
    }
    return bounds;
}

using RowsByName = std::map<int32_t, std::vector<int64_t>>;

const std::vector<int64_t>& listed(const RowsByName& lists, int32_t key) {
    static const std::vector<int64_t> empty;
    const auto found = lists.find(key);
    return found == lists.end() ? empty : found->second;
}

// Calls visit(row) for the rows of an ascending list from `from` to `to`.
template <typename Visit>
void between(const std::vector<int64_t>& list, int64_t from, int64_t to, const Visit& visit) {
    for (auto at = std::lower_bound(list.begin(), list.end(), from); at != list.end() && *at <= to; ++at)
        visit(*at);
}

// The walk over the hypotheses of one search: each is decided and scored from the counts of the search's
// tables, and the best `limit` are kept. Which hypotheses are walked depends on whether the unmoved list
// already contradicts the capture somewhere (then the moved rows must cover those rows) or not (then every
// block is a candidate, walked in the text order of the summaries until nothing left can enter).
class HypothesisWalk {
public:
    HypothesisWalk(const KeyedRows& rows, const ScoreBounds& bounds, UnitBounds units,
                   const std::optional<Engine::SelectionHint>& selected, int32_t selectedKey, size_t limit,
                   const Engine::Scratch& scratch)
        : rows_(rows), n_(rows.n), bounds_(bounds), units_(std::move(units)), selected_(selected),
          selectedKey_(selectedKey), search_(rows.n, rows.source, rows.captured, rows.stored, scratch),
          best_(limit) {
        unmoved_ = search_.counts(0, 1, n_);
        if (unmoved_.contradicted != 0) {
            firstUnexplained_ = search_.firstContradicted(0, 1);
            lastUnexplained_ = search_.lastContradicted(0, n_);
        }
        for (int64_t row = 1; row <= n_; ++row) {
            if (rows.source[size_t(row)] != ComparableSnapshot::blank)
                sourceRowsNamed_[rows.source[size_t(row)]].push_back(row);
            if (rows.captured[size_t(row)] != ComparableSnapshot::blank)
                rowsShowing_[rows.captured[size_t(row)]].push_back(row);
        }
        findStaleRows();
    }

    void walk() {
        if (firstUnexplained_ == 0) walkInTextOrder();
        else walkAroundUnexplainedRows();
    }

    std::vector<Found>& found() { return best_.found(); }

private:
    // A hypothesis moving rows oldStart to oldStart + length - 1 to start at row destination, scored when
    // it explains the capture.
    std::optional<Found> decide(int64_t oldStart, int64_t length, int64_t destination) {
        const std::vector<int32_t>& capturedKey = rows_.captured;
        if (destination < 1 || destination > n_ || capturedKey[size_t(destination)] == ComparableSnapshot::blank ||
            oldStart + length > n_ + 1 || destination + length > n_ + 1 ||
            units_.lastUnitEnding[size_t(oldStart + length)] < units_.startUnitAt[size_t(oldStart)])
            return std::nullopt;
        const int64_t shift = destination - oldStart;
        const bool down = shift > 0;
        const int64_t low = down ? oldStart : destination;
        const int64_t high = down ? destination + length - 1 : oldStart + length - 1;
        const int64_t visibleChanged = rows_.capturedBefore[size_t(high)] - rows_.capturedBefore[size_t(low - 1)];
        const int64_t remapped = rows_.mappedBefore[size_t(high)] - rows_.mappedBefore[size_t(low - 1)];
        if (visibleChanged < 2 || remapped == 0) return std::nullopt;
        if (!search_.clean(shift, destination, destination + length - 1)) return std::nullopt;
        const int64_t passedOffset = down ? -length : length;
        const int64_t passedFirst = down ? oldStart : destination + length;
        const int64_t passedLast = down ? destination - 1 : oldStart + length - 1;
        if (!search_.clean(passedOffset, passedFirst, passedLast)) return std::nullopt;
        const BlockMoveSearch::Counts block = search_.counts(shift, destination, destination + length - 1);
        const BlockMoveSearch::Counts passed = search_.counts(passedOffset, passedFirst, passedLast);
        const BlockMoveSearch::Counts inside = search_.counts(0, low, high);
        const int64_t movedConfirmed = block.confirmed + passed.confirmed;
        const int64_t confirmed = unmoved_.confirmed - inside.confirmed + movedConfirmed;
        const int64_t stale = unmoved_.stale - inside.stale + block.stale + passed.stale;
        int64_t score =
            bounds_.fixedPoints +
            std::min<int64_t>(50, 10 * (rows_.namedBefore[size_t(high)] - rows_.namedBefore[size_t(low - 1)])) +
            std::min<int64_t>(40, 4 * remapped) + std::min<int64_t>(96, 16 * confirmed) +
            std::min<int64_t>(48, 24 * movedConfirmed) - std::min<int64_t>(120, 30 * stale) +
            std::min<int64_t>(32, 16 * visibleChanged);
        if (selected_) {
            if (selected_->index == destination && selectedKey_ != ComparableSnapshot::blank &&
                selectedKey_ == rows_.source[size_t(oldStart)])
                score += 35;
            else if (selected_->index >= destination && selected_->index < destination + length)
                score += 12;
        }
        return Found{score, oldStart, oldStart + length, destination, low, down ? oldStart + length : oldStart,
                     high, visibleChanged};
    }

    void offer(int64_t oldStart, int64_t length, int64_t destination) {
        if (std::optional<Found> found = decide(oldStart, length, destination)) best_.offer(*found);
    }

    bool startsAt(int64_t row) const { return row >= 1 && row <= n_ && units_.startUnitAt[size_t(row)] >= 0; }

    // A row whose stored name differs from its source name is contradicted unless it lands on a row the
    // capture lacks. Where a block of rows from oldStart can bring none of them onto such a row, the
    // ceiling drops by those that must be contradicted. Worth it only for a few such rows.
    void findStaleRows() {
        holesBefore_.assign(size_t(n_) + 1, 0);
        for (int64_t row = 1; row <= n_; ++row) {
            const int32_t name = rows_.source[size_t(row)];
            const bool hole = name != ComparableSnapshot::blank && rows_.captured[size_t(row)] == ComparableSnapshot::blank;
            holesBefore_[size_t(row)] = holesBefore_[size_t(row - 1)] + (hole ? 1 : 0);
            if (name != ComparableSnapshot::blank && rows_.stored[size_t(row)] != ComparableSnapshot::blank &&
                rows_.stored[size_t(row)] != name)
                staleRows_.push_back(row);
        }
    }

    bool holesIn(int64_t from, int64_t to) const {
        from = std::max<int64_t>(from, 1);
        to = std::min(to, n_);
        return from <= to && holesBefore_[size_t(to)] != holesBefore_[size_t(from - 1)];
    }

    int64_t ceilingFor(int64_t oldStart, int64_t length) const {
        if (staleRows_.size() > 16) return bounds_.ceiling;
        int64_t certain = 0;
        for (const int64_t row : staleRows_) {
            bool avoidable = holesIn(row, row);
            if (row >= oldStart && row < oldStart + length)
                avoidable = avoidable || holesIn(row + 1, row + n_ - length + 1 - oldStart) ||
                            holesIn(row - oldStart + 1, row - 1);
            else if (row >= oldStart + length)
                avoidable = avoidable || holesIn(row - length, row - length);
            else
                avoidable = avoidable || holesIn(row + length, row + length);
            certain += avoidable ? 0 : 1;
        }
        return bounds_.ceiling + std::min<int64_t>(120, 30 * bounds_.fewestStale) -
               std::min<int64_t>(120, 30 * std::max(bounds_.fewestStale, certain));
    }

    // Nothing outside the moved rows constrains a hypothesis, so it is walked in the text order of the
    // summaries: one met later ties with no kept one, and the walk ends once nothing left can enter.
    void walkInTextOrder() {
        const int64_t walkCeiling = offerStaleNamesOntoGaps();
        const TextRank& rank = textRank();
        static const std::vector<int64_t> startOrder = rowsInTextOrder('.');
        static const std::vector<int64_t> endOrder = rowsInTextOrder(' ');
        std::vector<int64_t> destinations;
        for (const int64_t oldStart : startOrder) {
            const int64_t startRank = rank.start[size_t(oldStart)];
            if (best_.closedTo(walkCeiling, {startRank, -1, -1})) break;
            if (!startsAt(oldStart)) continue;
            const std::vector<int64_t>& showing = listed(rowsShowing_, rows_.source[size_t(oldStart)]);
            for (const int64_t oldEndExclusive : endOrder) {
                const TextKey position{startRank, rank.end[size_t(oldEndExclusive)], -1};
                if (best_.closedTo(walkCeiling, position)) break;
                if (oldEndExclusive <= oldStart || oldEndExclusive > n_ + 1 ||
                    units_.lastUnitEnding[size_t(oldEndExclusive)] < units_.startUnitAt[size_t(oldStart)])
                    continue;
                const int64_t length = oldEndExclusive - oldStart;
                if (best_.closedTo(std::min(walkCeiling, ceilingFor(oldStart, length)), position)) continue;
                // The rows the block passes must show their names shifted by its length.
                destinations.clear();
                const auto keep = [&](int64_t row) { destinations.push_back(row); };
                between(showing, oldStart + 1,
                        std::min(n_ - length + 1, search_.firstContradicted(-length, oldStart)), keep);
                if (oldStart > 1)
                    between(showing,
                            std::max<int64_t>(1, search_.lastContradicted(length, oldEndExclusive - 1) - length + 1),
                            oldStart - 1, keep);
                std::sort(destinations.begin(), destinations.end(), [&](int64_t a, int64_t b) {
                    return rank.destination[size_t(a)] < rank.destination[size_t(b)];
                });
                for (const int64_t destination : destinations)
                    offer(oldStart, length, destination);
            }
        }
    }

    // A stale stored name costs every hypothesis that brings it onto a captured row, so the ceiling, which
    // assumes none does, is out of reach when no hypothesis brings the row onto one the capture lacks, and
    // the walk in text order would not end early. Those that do are pinned by the row and the gap: the
    // block carries the row there (its shift is fixed) or passes it (its length is fixed), and the rows
    // that move with it must show their names around the gap. When they are few they are offered here;
    // every other hypothesis counts each stale name on a captured row, which lowers the ceiling of the walk.
    // Gives that ceiling.
    int64_t offerStaleNamesOntoGaps() {
        std::vector<int64_t> gaps;
        for (int64_t row = 1; row <= n_; ++row)
            if (rows_.captured[size_t(row)] == ComparableSnapshot::blank) gaps.push_back(row);
        std::vector<int64_t> shownStale;
        for (const int64_t row : staleRows_)
            if (rows_.captured[size_t(row)] != ComparableSnapshot::blank) shownStale.push_back(row);
        // The rows around `row` (which shows no name) that do not contradict at `offset`.
        const auto runAround = [&](int64_t offset, int64_t row) {
            return std::make_pair(search_.lastContradicted(offset, row) + 1, search_.firstContradicted(offset, row) - 1);
        };
        // The hypotheses that bring a stale name onto a gap (and some that cannot pass), as ranges: the
        // block's start from `firstStart` to `lastStart` and, per start, a second number from `from` to `to`
        // that is its last row (a shift is given) or its destination (a length is given).
        struct GapRange {
            int64_t firstStart, lastStart, from, to, shift, length;
            int64_t size() const { return std::max<int64_t>(0, lastStart - firstStart + 1) * std::max<int64_t>(0, to - from + 1); }
        };
        std::vector<GapRange> gapRanges;
        const bool fewGaps = !shownStale.empty() && shownStale.size() * gaps.size() <= maxGapPairs;
        if (!fewGaps) return bounds_.ceiling;
        for (const int64_t row : shownStale) {
            for (const int64_t gap : gaps) {
                // Carried by the block, whose last row runs from the stale row to the run's end.
                const int64_t shift = gap - row;
                const auto [low, high] = runAround(shift, gap);
                gapRanges.push_back({std::max<int64_t>(1, low - shift), row, row, std::min(n_, high - shift), shift, 0});
                if (gap > row) {
                    // Passed by a block moved up from below it.
                    const int64_t length = gap - row;
                    const auto [first, last] = runAround(length, gap);
                    gapRanges.push_back({row + 1, last - length + 1, std::max<int64_t>(1, first - length), row, 0, length});
                } else {
                    // Passed by a block moved down from above it.
                    const int64_t length = row - gap;
                    const auto [first, last] = runAround(-length, gap);
                    gapRanges.push_back({std::max<int64_t>(1, first), gap, gap + 1, std::min(last + 1, n_ - length + 1), 0, length});
                }
            }
        }
        int64_t work = 0;
        for (const GapRange& range : gapRanges)
            work += range.size();
        if (work > maxGapHypotheses) return bounds_.ceiling;
        for (const GapRange& range : gapRanges)
            for (int64_t oldStart = range.firstStart; oldStart <= range.lastStart; ++oldStart)
                for (int64_t second = range.from; second <= range.to; ++second) {
                    if (range.length == 0) offer(oldStart, second - oldStart + 1, oldStart + range.shift);
                    else offer(oldStart, range.length, second);
                }
        return bounds_.ceiling + std::min<int64_t>(120, 30 * bounds_.fewestStale) -
               std::min<int64_t>(120, 30 * std::max<int64_t>(bounds_.fewestStale, int64_t(shownStale.size())));
    }

    // The rows outside the moved ones keep their number, so every captured row that the unmoved list does
    // not explain (the first and last at rows first and last) lies among the moved rows, and is explained
    // by the block's shift or by its length (the passed rows' shift). Each case pins the hypothesis by a
    // name that must land on one of these rows, so few are looked at. Each case is walked by the shift that
    // brings the right name onto an unexplained row: the rows that move by it must not contradict from
    // there to that row, which leaves a short run of starts or destinations rather than every row.
    void walkAroundUnexplainedRows() {
        walkBlocksMovedDownOverTheLast();
        walkBlocksMovedDownPastTheLast();
        walkBlocksMovedUpOverTheFirst();
        walkBlocksMovedUpPastTheFirst();
    }

    // Moved down, the block over the last unexplained row (its first row at or above the first unexplained
    // one): its shift brings a source row of the last one's name there; then every destination that keeps
    // the block's rows up to the last one, and every length its run allows.
    void walkBlocksMovedDownOverTheLast() {
        const int64_t first = firstUnexplained_;
        const int64_t last = lastUnexplained_;
        between(listed(sourceRowsNamed_, rows_.captured[size_t(last)]), 1, last - 1, [&](int64_t reaching) {
            const int64_t shift = last - reaching;
            const int64_t runStart = search_.lastContradicted(shift, last) + 1;
            const int64_t runEnd = search_.firstContradicted(shift, last);
            for (int64_t destination = std::max(runStart, 1 + shift); destination <= std::min(first + shift, last);
                 ++destination) {
                const int64_t oldStart = destination - shift;
                if (!startsAt(oldStart) || rows_.captured[size_t(destination)] == ComparableSnapshot::blank) continue;
                const int64_t longest = std::min(n_ - destination + 1, runEnd - destination);
                // The first passed row, oldStart, receives the row `length` below it.
                const int32_t shown = rows_.captured[size_t(oldStart)];
                for (int64_t length = last - destination + 1; length <= longest; ++length)
                    if (shown == ComparableSnapshot::blank || rows_.source[size_t(oldStart + length)] == shown)
                        offer(oldStart, length, destination);
            }
        });
    }

    // Moved down past the last unexplained row: the passed rows explain every unexplained one, so the last
    // is reached from a source row of its name, `length` rows below, and the passed rows from the start to
    // it do not contradict.
    void walkBlocksMovedDownPastTheLast() {
        const int64_t first = firstUnexplained_;
        const int64_t last = lastUnexplained_;
        between(listed(sourceRowsNamed_, rows_.captured[size_t(last)]), last + 1, n_, [&](int64_t reaching) {
            const int64_t length = reaching - last;
            const int64_t runStart = search_.lastContradicted(-length, last) + 1;
            const int64_t runEnd = search_.firstContradicted(-length, last);
            for (int64_t oldStart = std::max<int64_t>(1, runStart); oldStart <= first; ++oldStart) {
                if (!startsAt(oldStart)) continue;
                between(listed(rowsShowing_, rows_.source[size_t(oldStart)]), last + 1,
                        std::min(n_ - length + 1, runEnd),
                        [&](int64_t destination) { offer(oldStart, length, destination); });
            }
        });
    }

    // Moved up to a destination at or above the first unexplained row, the block over the first
    // unexplained row: its shift brings a source row of the first one's name there.
    void walkBlocksMovedUpOverTheFirst() {
        const int64_t first = firstUnexplained_;
        const int64_t last = lastUnexplained_;
        between(listed(sourceRowsNamed_, rows_.captured[size_t(first)]), first + 1, n_, [&](int64_t reaching) {
            const int64_t shift = first - reaching;
            const int64_t runStart = search_.lastContradicted(shift, first) + 1;
            const int64_t runEnd = search_.firstContradicted(shift, first);
            for (int64_t destination = std::max<int64_t>(1, runStart); destination <= std::min(first, n_ + shift);
                 ++destination) {
                const int64_t oldStart = destination - shift;
                if (!startsAt(oldStart) || rows_.captured[size_t(destination)] == ComparableSnapshot::blank) continue;
                const int64_t longest = std::min(n_ + 1 - oldStart, runEnd - destination);
                // The first passed row, destination, lands `length` rows below it.
                const int32_t passing = rows_.source[size_t(destination)];
                for (int64_t length = std::max(first - destination + 1, last - oldStart + 1); length <= longest;
                     ++length) {
                    const int32_t shown = rows_.captured[size_t(destination + length)];
                    if (shown == ComparableSnapshot::blank || shown == passing) offer(oldStart, length, destination);
                }
            }
        });
    }

    // The block above the first unexplained row, moved up: the passed rows explain every unexplained one,
    // so the first is reached from a source row of its name, `length` rows above, and the passed rows around
    // it do not contradict up to the last one.
    void walkBlocksMovedUpPastTheFirst() {
        const int64_t first = firstUnexplained_;
        const int64_t last = lastUnexplained_;
        between(listed(sourceRowsNamed_, rows_.captured[size_t(first)]), 1, first - 1, [&](int64_t reaching) {
            const int64_t length = first - reaching;
            const int64_t runStart = search_.lastContradicted(length, first) + 1;
            const int64_t runEnd = search_.firstContradicted(length, first);
            if (runEnd <= last) return;
            for (int64_t oldStart = last - length + 1; oldStart <= std::min(runEnd - length, n_ - length + 1);
                 ++oldStart) {
                if (!startsAt(oldStart)) continue;
                between(listed(rowsShowing_, rows_.source[size_t(oldStart)]), std::max<int64_t>(1, runStart - length),
                        std::min(first - length, oldStart - 1),
                        [&](int64_t destination) { offer(oldStart, length, destination); });
            }
        });
    }

    const KeyedRows& rows_;
    const int64_t n_;
    const ScoreBounds& bounds_;
    const UnitBounds units_;
    const std::optional<Engine::SelectionHint>& selected_;
    const int32_t selectedKey_;
    BlockMoveSearch search_;
    BestFound best_;
    // The counts of the list with nothing moved, and the first and last captured rows it does not explain
    // (0 when it explains every one).
    BlockMoveSearch::Counts unmoved_;
    int64_t firstUnexplained_ = 0;
    int64_t lastUnexplained_ = 0;
    RowsByName sourceRowsNamed_;
    RowsByName rowsShowing_;
    std::vector<int64_t> staleRows_;
    std::vector<int64_t> holesBefore_;
};

// The candidates of the hypotheses kept, best first; the repair basis is shared by all of them.
std::vector<Candidate> candidatesOf(const std::vector<Found>& best, const Snapshot& captured,
                                    const Snapshot& source, const Evidence& evidence, int64_t oldMax,
                                    const KeyedRows& rows) {
    std::vector<Candidate> candidates;
    std::shared_ptr<const Engine::RepairBasis> basis;
    for (const Found& found : best) {
        std::vector<int64_t> moved;
        for (int64_t row = found.oldStart; row < found.oldEndExclusive; ++row)
            moved.push_back(row);
        std::optional<DenseRemap> denseRemap =
            StructuralReorderCandidates::denseBlockMoveRemap(oldMax, std::move(moved), found.destination);
        if (!denseRemap) continue;
        if (!basis)
            basis = std::make_shared<const Engine::RepairBasis>(
                Engine::RepairBasis{captured, source, evidence.mappedIndices, oldMax});
        Candidate candidate;
        candidate.kind = Engine::AppliedRepair::Kind::blockMove;
        candidate.summary = "Moved Logic block rows " + blockText(found.oldStart, found.oldEndExclusive) +
                            " to row " + std::to_string(found.destination) + "; remapped affected mapping rows 1:1.";
        candidate.score = found.score;
        candidate.detail = "old=" + blockText(found.oldStart, found.oldEndExclusive) +
                           " new=" + std::to_string(found.destination) +
                           " matches=" + std::to_string(rows.capturedCount) +
                           " visibleChanged=" + std::to_string(found.visibleChanged) +
                           " partial=" + (rows.missing == 0 ? "false" : "true");
        candidate.denseRemap = std::move(*denseRemap);
        candidate.basis = basis;
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

} // namespace

std::vector<Unit> ownershipUnits(const State& state, const Snapshot& fallback, int64_t maxIndex) {
    return StructuralReorderCandidates::visibleUnits(
        StructuralRepairProjection::ownershipSource(state, fallback), maxIndex);
}

std::vector<Unit> movementUnits(const State& state, const Snapshot& visibleBaseline, int64_t maxIndex,
                                size_t enough) {
    std::vector<Unit> result;
    std::set<std::string> seen;
    const auto take = [&](std::vector<Unit> units) {
        for (Unit& unit : units) {
            if (result.size() > enough) return;
            std::string key = std::to_string(unit.start) + ":" + std::to_string(unit.endExclusive) + ":" +
                              ComparableSnapshot::comparisonKey(unit.name).value_or(std::string());
            if (seen.insert(std::move(key)).second) result.push_back(std::move(unit));
        }
    };
    take(StructuralReorderCandidates::visibleUnits(visibleBaseline, maxIndex));
    if (result.size() > enough) return result;
    take(ownershipUnits(state, visibleBaseline, maxIndex));
    if (result.size() > enough) return result;
    std::stable_sort(result.begin(), result.end(), [](const Unit& a, const Unit& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.endExclusive != b.endExclusive) return a.endExclusive < b.endExclusive;
        return StructuralRepairProjection::textOrderBefore(a.name, b.name);
    });
    return result;
}

std::map<std::string, std::vector<int64_t>> indicesByNormalizedName(const Snapshot& snapshot) {
    std::map<std::string, std::vector<int64_t>> index;
    // Rows come in ascending order, so every list is sorted.
    const Engine::Cleaned cleaned(snapshot);
    for (const auto& [row, name] : cleaned.rows())
        index[StructuralRepairProjection::normalized(name)].push_back(row);
    return index;
}

std::vector<Candidate> bestBlockMoveCandidates(const State& state, const Snapshot& baseline,
                                               const Snapshot& current, const Evidence& evidence,
                                               size_t limit) {
    const int64_t oldMax =
        state.maxObservedIndex.value_or(StructuralRepairProjection::highestRow(baseline).value_or(0));
    const Engine::Cleaned cleanedCurrent(current);
    const Snapshot& captured = cleanedCurrent.rows();
    if (limit == 0 || oldMax <= 0 || oldMax > Engine::maxRow ||
        StructuralRepairProjection::highestRow(captured).value_or(0) != oldMax)
        return {};
    const bool sameLength = Engine::Cleaned(baseline).rows().size() == captured.size();
    const std::vector<Unit> units =
        movementUnits(state, baseline, oldMax, sameLength ? maxMovementUnits : SIZE_MAX);
    if (units.size() < 2) return {};
    if (sameLength && units.size() > maxMovementUnits) return {};

    const Snapshot source = StructuralRepairProjection::structuralModelSource(state, baseline);
    TrackNameKeys& keys = state.scratch.nameKeys();
    const Engine::Cleaned stored(evidence.mappedNamesByIndex);
    const KeyedRows rows = keyedRows(oldMax, source, captured, stored.rows(), evidence.mappedIndices, keys);
    const std::optional<Engine::SelectionHint>& selected = evidence.selectedHint;
    const std::optional<ScoreBounds> bounds = scoreBounds(rows, selected.has_value());
    if (!bounds) return {};
    const int32_t selectedKey = selected ? keys.number(selected->name) : ComparableSnapshot::blank;

    HypothesisWalk walk(rows, *bounds, unitBounds(units, rows, keys), selected, selectedKey, limit,
                        state.scratch);
    walk.walk();
    return candidatesOf(walk.found(), captured, source, evidence, oldMax, rows);
}

} // namespace StructuralBlockMoveCandidates
