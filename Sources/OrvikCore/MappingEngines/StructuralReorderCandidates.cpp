#include "StructuralReorderCandidates.hpp"

#include "KeptRoom.hpp"
#include "StructuralRepairProjection.hpp"
#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace StructuralReorderCandidates {

namespace {

using Engine = StructuralMappingRepairEngine;
using StructuralRepairProjection::nameAt;
using StructuralRepairProjection::namesEqual;
using Kind = Engine::AppliedRepair::Kind;

constexpr int64_t rotationBasePoints = 1200;
constexpr int64_t swapPoints = 1000;
constexpr int64_t contiguousBasePoints = 900;
constexpr int64_t pointsPerMovedMappedMatch = 20;

int64_t plusOne(int64_t row) {
    return row == std::numeric_limits<int64_t>::max() ? row : row + 1;
}

// The mapped rows among the rows a remap moves: the size of its mapping remap.
int64_t movedMappedRows(const std::set<int64_t>& mappedIndices, const DenseRemap& remap) {
    int64_t count = 0;
    for (const DenseRemap::Shift& shift : remap.shifts())
        count += std::distance(mappedIndices.lower_bound(shift.firstOld),
                               mappedIndices.upper_bound(shift.lastOld));
    return count;
}

std::shared_ptr<const Engine::RepairBasis> basisFor(const Snapshot& current, const Snapshot& source,
                                                    const Evidence& evidence, int64_t maxIndex) {
    return std::make_shared<const Engine::RepairBasis>(
        Engine::RepairBasis{current, Engine::cleanedSnapshot(source), evidence.mappedIndices, maxIndex});
}

Candidate blockMoveCandidate(std::shared_ptr<const Engine::RepairBasis> basis, DenseRemap remap,
                             int64_t score, std::string summary, std::string detail) {
    Candidate candidate;
    candidate.kind = Kind::blockMove;
    candidate.summary = std::move(summary);
    candidate.score = score;
    candidate.detail = std::move(detail);
    candidate.denseRemap = std::move(remap);
    candidate.basis = std::move(basis);
    return candidate;
}

bool acceptsPartialVisibility(const MoveProjection& projection, int64_t currentRows) {
    return projection.explainsCurrent() && projection.matches == currentRows &&
           projection.matches >= std::min<int64_t>(3, currentRows) && projection.visibleChangedMatches >= 2;
}

} // namespace

bool operator==(const Unit& a, const Unit& b) {
    return a.start == b.start && a.endExclusive == b.endExclusive &&
           UnicodeText::canonicallyEqual(a.name, b.name);
}

std::vector<Unit> visibleUnits(const Snapshot& snapshot, int64_t maxIndex) {
    const std::vector<Engine::Anchor> anchors = StructuralRepairProjection::sortedAnchors(snapshot);
    std::vector<Unit> units;
    units.reserve(anchors.size());
    for (size_t i = 0; i < anchors.size(); ++i) {
        const int64_t next = i + 1 < anchors.size() ? anchors[i + 1].index : plusOne(maxIndex);
        units.push_back(Unit{anchors[i].index, std::max(next, plusOne(anchors[i].index)), anchors[i].name});
    }
    return units;
}

int64_t blockMoveProjectedIndex(int64_t oldIndex, int64_t oldStart, int64_t oldEnd,
                                int64_t destinationNewStart) {
    const int64_t length = oldEnd - oldStart + 1;
    if (oldIndex >= oldStart && oldIndex <= oldEnd) return destinationNewStart + (oldIndex - oldStart);
    if (destinationNewStart < oldStart)
        return oldIndex >= destinationNewStart && oldIndex < oldStart ? oldIndex + length : oldIndex;
    const int64_t shiftedOldEnd = destinationNewStart + length - 1;
    return oldIndex > oldEnd && oldIndex <= shiftedOldEnd ? oldIndex - length : oldIndex;
}

std::optional<DenseRemap> denseBlockMoveRemap(int64_t maxIndex, std::vector<int64_t> movedOldIndices,
                                              int64_t destinationNewStart) {
    if (maxIndex < 1 || maxIndex > Engine::maxRow) return std::nullopt;
    std::sort(movedOldIndices.begin(), movedOldIndices.end());
    if (movedOldIndices.empty() || movedOldIndices.front() < 1 || movedOldIndices.back() > maxIndex ||
        std::adjacent_find(movedOldIndices.begin(), movedOldIndices.end()) != movedOldIndices.end())
        return std::nullopt;
    const int64_t moved = int64_t(movedOldIndices.size());
    if (destinationNewStart < 1 || destinationNewStart > maxIndex - moved + 1) return std::nullopt;

    DenseRemap remap;
    const int64_t first = movedOldIndices.front();
    const int64_t last = movedOldIndices.back();
    if (last - first + 1 == moved) {
        // One block: it moves by the distance to its destination, the rows it passes by its length.
        remap.add(first, last, destinationNewStart - first);
        if (destinationNewStart < first)
            remap.add(destinationNewStart, first - 1, moved);
        else
            remap.add(last + 1, destinationNewStart + moved - 1, -moved);
        return remap;
    }
    // Scattered rows: the remaining rows in order with the moved ones inserted at the destination.
    std::vector<int64_t> order;
    order.reserve(size_t(maxIndex));
    for (int64_t row = 1, next = 0; row <= maxIndex; ++row) {
        if (next < moved && movedOldIndices[size_t(next)] == row)
            ++next;
        else
            order.push_back(row);
    }
    order.insert(order.begin() + (destinationNewStart - 1), movedOldIndices.begin(), movedOldIndices.end());
    for (size_t position = 0; position < order.size(); ++position) {
        const int64_t newRow = int64_t(position) + 1;
        if (order[position] != newRow) remap.add(order[position], order[position], newRow - order[position]);
    }
    return remap;
}

MappedNameScore mappedNameProjectionScore(const ComparableSnapshot& mappedNames,
                                          const ComparableSnapshot& current, const DenseRemap& denseRemap) {
    MappedNameScore score;
    for (const ComparableSnapshot::Row& row : mappedNames.rows()) {
        if (row.key == ComparableSnapshot::blank || row.index < 1) continue;
        const int64_t newRow = denseRemap.newRowOf(row.index);
        const ComparableSnapshot::Row* found = current.find(newRow);
        if (!found || found->key == ComparableSnapshot::blank) continue;
        if (found->key == row.key) {
            ++score.matches;
            if (newRow != row.index) ++score.changedMatches;
        } else {
            ++score.contradictions;
        }
    }
    return score;
}

MoveProjection projectMove(const ComparableSnapshot& source, const ComparableSnapshot& current,
                           const DenseRemap& denseRemap) {
    // One-to-one: no two source rows land on one row, so each captured row is reached at most once.
    MoveProjection projection;
    int64_t reached = 0;
    for (const ComparableSnapshot::Row& row : source.rows()) {
        if (row.key == ComparableSnapshot::blank || row.index < 1) continue;
        const int64_t newRow = denseRemap.newRowOf(row.index);
        if (newRow < 1) continue;
        const bool changed = newRow != row.index;
        if (changed) ++projection.changedAnchors;
        const ComparableSnapshot::Row* found = current.find(newRow);
        if (!found || found->key == ComparableSnapshot::blank) {
            ++projection.missingProjected;
            continue;
        }
        ++reached;
        if (found->key == row.key) {
            ++projection.matches;
            if (changed) ++projection.visibleChangedMatches;
        } else {
            ++projection.contradictions;
        }
    }
    int64_t capturedRows = 0;
    for (const ComparableSnapshot::Row& row : current.rows())
        capturedRows += row.key != ComparableSnapshot::blank && row.index >= 1 ? 1 : 0;
    projection.unmatchedCurrent = capturedRows - reached;
    return projection;
}

std::vector<Candidate> exactVisibleRotationBlockMoveCandidates(const State& state, const Snapshot& baseline,
                                                               const Snapshot& current,
                                                               const Evidence& evidence, int64_t maxIndex) {
    if (maxIndex < 1 || maxIndex > Engine::maxRow) return {};
    const std::vector<Unit> oldUnits = visibleUnits(baseline, maxIndex);
    const Engine::Cleaned cleanedCurrent(current);
    const Snapshot& captured = cleanedCurrent.rows();
    const std::vector<Engine::Anchor> currentAnchors = StructuralRepairProjection::sortedAnchors(captured);
    if (oldUnits.size() != currentAnchors.size() || oldUnits.size() < 2) return {};

    TrackNameKeys& keys = state.scratch.nameKeys();
    std::vector<int32_t> oldNames;
    std::vector<int32_t> newNames;
    {
        TrackNameKeys::InOrder inOrder(keys);
        for (const Unit& unit : oldUnits)
            oldNames.push_back(inOrder.number(unit.name));
    }
    {
        TrackNameKeys::InOrder inOrder(keys);
        for (const Engine::Anchor& anchor : currentAnchors)
            newNames.push_back(inOrder.number(anchor.name));
    }
    std::vector<int32_t> oldSorted = oldNames;
    std::vector<int32_t> newSorted = newNames;
    std::sort(oldSorted.begin(), oldSorted.end());
    std::sort(newSorted.begin(), newSorted.end());
    if (oldSorted != newSorted) return {};

    size_t firstMismatch = oldNames.size();
    size_t lastMismatch = 0;
    for (size_t i = 0; i < oldNames.size(); ++i) {
        if (oldNames[i] == newNames[i]) continue;
        firstMismatch = std::min(firstMismatch, i);
        lastMismatch = i;
    }
    if (firstMismatch >= lastMismatch) return {};

    const Snapshot source = StructuralRepairProjection::structuralModelSource(state, baseline);
    const ComparableSnapshot sourceRows(source, keys);
    const ComparableSnapshot currentRows(captured, keys);
    const Engine::Cleaned mappedNames(evidence.mappedNamesByIndex);
    const ComparableSnapshot mappedRows(mappedNames.rows(), keys);
    const int64_t capturedCount = int64_t(captured.size());
    std::shared_ptr<const Engine::RepairBasis> basis;

    std::vector<Candidate> candidates;
    for (size_t split = firstMismatch + 1; split <= lastMismatch; ++split) {
        // The units from split to the last mismatch now stand first, then the moved block.
        const auto head = oldNames.begin() + std::ptrdiff_t(split);
        const auto tail = oldNames.begin() + std::ptrdiff_t(lastMismatch) + 1;
        const auto newFirst = newNames.begin() + std::ptrdiff_t(firstMismatch);
        if (!std::equal(head, tail, newFirst) ||
            !std::equal(oldNames.begin() + std::ptrdiff_t(firstMismatch), head, newFirst + (tail - head)))
            continue;

        const Unit& movedFirst = oldUnits[firstMismatch];
        const Unit& movedLast = oldUnits[split - 1];
        const Unit& affectedLast = oldUnits[lastMismatch];
        const int64_t oldStart = movedFirst.start;
        const int64_t oldEndExclusive = movedLast.endExclusive;
        const int64_t movedLength = oldEndExclusive - oldStart;
        const int64_t destinationNewStart = affectedLast.endExclusive - movedLength;
        std::vector<int64_t> moved;
        for (int64_t row = oldStart; row < oldEndExclusive; ++row)
            moved.push_back(row);
        std::optional<DenseRemap> denseRemap =
            denseBlockMoveRemap(maxIndex, std::move(moved), destinationNewStart);
        if (!denseRemap || movedMappedRows(evidence.mappedIndices, *denseRemap) == 0) continue;

        const MoveProjection projection = projectMove(sourceRows, currentRows, *denseRemap);
        if (!projection.exact() && !acceptsPartialVisibility(projection, capturedCount)) continue;
        const MappedNameScore mapped = mappedNameProjectionScore(mappedRows, currentRows, *denseRemap);
        if (mapped.contradictions != 0) continue;

        const int64_t score = rotationBasePoints + std::min<int64_t>(120, 2 * projection.matches) +
                              std::min<int64_t>(80, 16 * projection.visibleChangedMatches) +
                              std::min<int64_t>(80, 16 * mapped.changedMatches);
        const std::string block = std::to_string(oldStart) + "..<" + std::to_string(oldEndExclusive);
        if (!basis) basis = basisFor(captured, source, evidence, maxIndex);
        candidates.push_back(blockMoveCandidate(
            basis, std::move(*denseRemap), score,
            "Moved Logic block rows " + block + " to row " + std::to_string(destinationNewStart) +
                " after the visible anchor sequence rotated exactly.",
            "exactRotation old=" + block + " new=" + std::to_string(destinationNewStart)));
    }
    return candidates;
}

namespace {

// The swap and the contiguous block rest on the stored names, and take a mapped row that stands on a row
// the capture does not list as hidden. A track the baseline listed can have been hidden only when the
// capture lists its name fewer times than the baseline did; otherwise it stands listed elsewhere, and taking
// it as hidden would leave its link on whatever track stands hidden on the row. Such a row must stand on
// its own name like any other.
class HiddenTracks {
public:
    HiddenTracks(const Snapshot& baseline, const ComparableSnapshot& current, TrackNameKeys& keys)
        : baseline_(baseline), current_(current), keys_(keys) {}

    // Whether the mapped row of the name (a key of the same Keys) must stand on a row the capture lists.
    bool mustBeListed(int64_t row, int32_t key) {
        // The baseline is looked at, and the names counted, only once a mapped row may stand on a row the
        // capture does not list, which only hidden rows make.
        if (!baselineRows_) {
            cleanedBaseline_.emplace(baseline_);
            baselineRows_.emplace(cleanedBaseline_->rows(), keys_);
            for (const ComparableSnapshot::Row& listed : baselineRows_->rows())
                ++fewer_[listed.key];
            for (const ComparableSnapshot::Row& listed : current_.rows())
                --fewer_[listed.key];
        }
        if (baselineRows_->find(row) == nullptr) return false;
        auto fewer = fewer_.find(key);
        return fewer == fewer_.end() || fewer->second <= 0;
    }

private:
    const Snapshot& baseline_;
    const ComparableSnapshot& current_;
    TrackNameKeys& keys_;
    std::optional<Engine::Cleaned> cleanedBaseline_;
    std::optional<ComparableSnapshot> baselineRows_;
    // By name: how many more times the baseline listed it than the capture does.
    std::unordered_map<int32_t, int64_t> fewer_;
};

} // namespace

std::optional<Candidate> mappedTwoRowSwapCandidate(const State& state, const Snapshot& baseline,
                                                   const Snapshot& current, const Evidence& evidence,
                                                   int64_t maxIndex) {
    if (maxIndex < 1 || maxIndex > Engine::maxRow) return std::nullopt;
    const Engine::Cleaned cleanedMapped(evidence.mappedNamesByIndex);
    const Snapshot& mappedNames = cleanedMapped.rows();
    if (mappedNames.empty()) return std::nullopt;

    struct Mismatch {
        int64_t index;
        std::string expected;
        std::string found;
    };
    std::vector<Mismatch> mismatches;
    for (const auto& [row, expected] : mappedNames) {
        if (evidence.mappedIndices.count(row) == 0) continue;
        std::optional<std::string> found = Engine::cleanedName(nameAt(current, row));
        if (!found || namesEqual(expected, *found)) continue;
        mismatches.push_back(Mismatch{row, expected, std::move(*found)});
        if (mismatches.size() > 2) return std::nullopt;
    }
    if (mismatches.size() != 2) return std::nullopt;
    const Mismatch& first = mismatches[0];
    const Mismatch& second = mismatches[1];
    if (!namesEqual(first.expected, second.found) || !namesEqual(second.expected, first.found))
        return std::nullopt;
    if (first.index > maxIndex || second.index > maxIndex) return std::nullopt;
    // The other mapped rows stay: none may stay on a row the capture no longer lists while its track is
    // listed elsewhere.
    const Engine::Cleaned cleanedCurrent(current);
    TrackNameKeys& keys = state.scratch.nameKeys();
    const ComparableSnapshot currentRows(cleanedCurrent.rows(), keys);
    HiddenTracks hidden(baseline, currentRows, keys);
    for (const auto& [row, expected] : mappedNames) {
        if (row != first.index && row != second.index && currentRows.find(row) == nullptr &&
            hidden.mustBeListed(row, keys.number(expected)))
            return std::nullopt;
    }

    DenseRemap remap;
    remap.add(first.index, first.index, second.index - first.index);
    remap.add(second.index, second.index, first.index - second.index);
    const std::string a = std::to_string(first.index);
    const std::string b = std::to_string(second.index);
    return blockMoveCandidate(
        basisFor(cleanedCurrent.rows(), StructuralRepairProjection::ownershipSource(state, baseline),
                 evidence, maxIndex),
        std::move(remap), swapPoints,
        "Swapped Logic rows " + a + " and " + b + " after visible mapped names crossed over exactly.",
        "mappedTwoRowSwap " + a + "<->" + b);
}

namespace {

// For every row offset, counts over the named mapped rows from the window's first row on: how many of
// them would land on a captured row that shows another name (bad) or their own name (good), as prefix sums
// over those rows, so that a run of rows moved by one offset is judged in constant time. A table is made
// on first use of an offset, and only when looking at a run's first rows directly did not settle it.
class ShiftCounts {
public:
    // `listed`: for each row of mappedKeys, whether it must land on a row the capture lists.
    ShiftCounts(int64_t firstRow, int64_t maxIndex, const std::vector<int32_t>& mappedKeys,
                const std::vector<bool>& listed, std::vector<int32_t> currentKeys, std::vector<int16_t>& room)
        : firstRow_(firstRow), maxIndex_(maxIndex), currentKeys_(std::move(currentKeys)),
          tableAt_(size_t(2 * maxIndex + 1), -1), tables_(room) {
        before_.push_back(0);
        for (size_t i = 0; i < mappedKeys.size(); ++i) {
            if (mappedKeys[i] != ComparableSnapshot::blank)
                named_.push_back({firstRow + int64_t(i), mappedKeys[i], listed[i]});
            before_.push_back(int64_t(named_.size()));
        }
        // Room for every table at once: one allocation rather than two per offset, whose churn cost more
        // than the counting; only the pages written are used.
        tables_->reserve(tableAt_.size() * 2 * (named_.size() + 1));
    }

    struct Counts {
        int64_t bad = 0;
        int64_t good = 0;
    };

    // Rows from to to (inclusive), both within the window, moved by offset. A row lands badly on another
    // name, and on a row the capture does not list when it must stand on a listed one.
    Counts over(int64_t from, int64_t to, int64_t offset) {
        if (from > to) return {};
        const size_t begin = size_t(before_[size_t(from - firstRow_)]);
        const size_t end = size_t(before_[size_t(to - firstRow_ + 1)]);
        if (end - begin <= directRows) {
            Counts counts;
            for (size_t k = begin; k < end; ++k) {
                const int32_t found = landing(named_[k].row + offset);
                if (found == ComparableSnapshot::blank && !named_[k].listed) continue;
                if (found != named_[k].key) return Counts{1, 0};
                ++counts.good;
            }
            return counts;
        }
        // With distinct names one of the first rows nearly always lands on another name.
        for (size_t k = begin; k < begin + directRows; ++k) {
            const int32_t found = landing(named_[k].row + offset);
            if ((found != ComparableSnapshot::blank || named_[k].listed) && found != named_[k].key)
                return Counts{1, 0};
        }
        const Table table = tableFor(offset);
        return Counts{table.bad[end] - table.bad[begin], table.good[end] - table.good[begin]};
    }

private:
    static constexpr size_t directRows = 16;

    struct Named {
        int64_t row;
        int32_t key;
        bool listed;
    };
    struct Table {
        const int16_t* bad;
        const int16_t* good;
    };

    int32_t landing(int64_t target) const {
        return target >= 1 && target <= maxIndex_ ? currentKeys_[size_t(target)] : ComparableSnapshot::blank;
    }

    Table tableFor(int64_t offset) {
        const size_t size = named_.size() + 1;
        int64_t& at = tableAt_[size_t(offset + maxIndex_)];
        if (at < 0) {
            at = int64_t(tables_->size());
            tables_->resize(tables_->size() + 2 * size);
            int16_t* bad = tables_->data() + at;
            int16_t* good = bad + size;
            for (size_t k = 0; k < named_.size(); ++k) {
                const int32_t found = landing(named_[k].row + offset);
                const bool compared = found != ComparableSnapshot::blank || named_[k].listed;
                bad[k + 1] = int16_t(bad[k] + (compared && found != named_[k].key ? 1 : 0));
                good[k + 1] = int16_t(good[k] + (compared && found == named_[k].key ? 1 : 0));
            }
        }
        const int16_t* bad = tables_->data() + at;
        return Table{bad, bad + size};
    }

    int64_t firstRow_;
    int64_t maxIndex_;
    // The named mapped rows from firstRow_ to maxIndex_, ascending; and for each row from firstRow_ to
    // maxIndex_ + 1, how many of them lie below it.
    std::vector<Named> named_;
    std::vector<int64_t> before_;
    // By row from 0 to maxIndex_; blank where nothing is captured.
    std::vector<int32_t> currentKeys_;
    // Where each offset's two tables (bad, then good) start in tables_, or -1.
    std::vector<int64_t> tableAt_;
    // Kept from one search to the next in the engine state's scratch (about 8 MB for 1,024 rows).
    KeptRoom<int16_t> tables_;
};

} // namespace

std::optional<Candidate> mappedContiguousBlockMoveCandidate(const State& state, const Snapshot& baseline,
                                                            const Snapshot& current, const Evidence& evidence,
                                                            int64_t maxIndex) {
    if (maxIndex < 1 || maxIndex > Engine::maxRow) return std::nullopt;
    const Engine::Cleaned cleanedMapped(evidence.mappedNamesByIndex);
    const Snapshot& mappedNames = cleanedMapped.rows();
    if (mappedNames.empty()) return std::nullopt;
    const Engine::Cleaned cleanedCurrent(current);
    const Snapshot& captured = cleanedCurrent.rows();

    TrackNameKeys& keys = state.scratch.nameKeys();
    const ComparableSnapshot currentRows(captured, keys);
    const ComparableSnapshot mappedRows(mappedNames, keys);
    HiddenTracks hidden(baseline, currentRows, keys);

    // Mapped rows whose stored name the capture contradicts where they stand: each must move. The
    // mismatches among them are those of rows that hold a mapping.
    std::vector<int64_t> mismatched;
    int64_t firstContradicted = 0;
    int64_t lastContradicted = 0;
    for (const ComparableSnapshot::Row& row : mappedRows.rows()) {
        const ComparableSnapshot::Row* found = currentRows.find(row.index);
        if (found ? found->key == row.key : !hidden.mustBeListed(row.index, row.key)) continue;
        if (firstContradicted == 0) firstContradicted = row.index;
        lastContradicted = row.index;
        if (found && evidence.mappedIndices.count(row.index) != 0) mismatched.push_back(row.index);
    }
    if (mismatched.size() < 2) return std::nullopt;
    const int64_t firstMismatch = mismatched.front();
    const int64_t lastMismatch = mismatched.back();
    const int64_t mismatchCount = int64_t(mismatched.size());
    const int64_t bridgedRows = lastMismatch - firstMismatch + 1 - mismatchCount;

    // Every hypothesis's block and destination lie in the window from the first to the last mismatch, so
    // the rows it moves start at the first mismatch; a contradicted row above it would stay. The moved rows
    // also end within maxIndex, so a contradicted row beyond it stays too.
    if (firstContradicted < firstMismatch || lastContradicted > maxIndex) return std::nullopt;

    std::vector<int32_t> currentKeys(size_t(maxIndex + 1), ComparableSnapshot::blank);
    int64_t listedRows = 0;
    for (const ComparableSnapshot::Row& row : currentRows.rows()) {
        if (row.index < 1 || row.index > maxIndex) continue;
        currentKeys[size_t(row.index)] = row.key;
        listedRows += row.key != ComparableSnapshot::blank ? 1 : 0;
    }
    std::vector<int32_t> mappedKeys(size_t(maxIndex - firstMismatch + 1), ComparableSnapshot::blank);
    // Whether each row must land on a row the capture lists: it can land on no other when the capture lists
    // every row up to maxIndex.
    const bool someUnlisted = listedRows < maxIndex;
    std::vector<bool> listed(mappedKeys.size(), false);
    std::vector<int64_t> mappedBefore(mappedKeys.size() + 1, 0);
    for (const ComparableSnapshot::Row& row : mappedRows.rows()) {
        if (row.index >= firstMismatch && row.index <= maxIndex) {
            mappedKeys[size_t(row.index - firstMismatch)] = row.key;
            listed[size_t(row.index - firstMismatch)] =
                someUnlisted && hidden.mustBeListed(row.index, row.key);
        }
    }
    for (size_t i = 0; i < mappedKeys.size(); ++i)
        mappedBefore[i + 1] =
            mappedBefore[i] + int64_t(evidence.mappedIndices.count(firstMismatch + int64_t(i)));
    ShiftCounts counts(firstMismatch, maxIndex, mappedKeys, listed, std::move(currentKeys),
                       state.scratch.tableRoom(0));

    struct Best {
        int64_t score = 0;
        int64_t remapSize = 0;
        std::string summary;
        int64_t oldStart = 0;
        int64_t oldEnd = 0;
        int64_t destination = 0;
    };
    std::optional<Best> best;
    const auto summaryOf = [](int64_t oldStart, int64_t oldEnd, int64_t destination) {
        return "Moved Logic mapped row block " + std::to_string(oldStart) + "..<" +
               std::to_string(oldEnd + 1) + " to row " + std::to_string(destination) +
               " after visible mapped names rotated exactly.";
    };
    // The block oldStart..oldEnd moved to destination: rows lowRow to highRow move, the block by its
    // distance and the passed rows by its length.
    const auto consider = [&](int64_t oldStart, int64_t oldEnd, int64_t destination, int64_t passedFrom,
                              int64_t passedTo, int64_t lowRow, int64_t highRow) {
        const int64_t length = oldEnd - oldStart + 1;
        const int64_t passedOffset = destination < oldStart ? length : -length;
        const ShiftCounts::Counts block = counts.over(oldStart, oldEnd, destination - oldStart);
        if (block.bad != 0) return;
        const ShiftCounts::Counts passed = counts.over(passedFrom, passedTo, passedOffset);
        if (passed.bad != 0) return;
        const int64_t changedMatches = block.good + passed.good;
        if (changedMatches < mismatchCount) return;
        const int64_t remapSize =
            mappedBefore[size_t(highRow - firstMismatch + 1)] - mappedBefore[size_t(lowRow - firstMismatch)];
        if (remapSize == 0) return;
        const int64_t score =
            contiguousBasePoints + pointsPerMovedMappedMatch * changedMatches - length - bridgedRows;
        if (best && (score < best->score || (score == best->score && remapSize > best->remapSize))) return;
        std::string summary = summaryOf(oldStart, oldEnd, destination);
        if (best && score == best->score && remapSize == best->remapSize &&
            !StructuralRepairProjection::textOrderBefore(summary, best->summary))
            return;
        best = Best{score, remapSize, std::move(summary), oldStart, oldEnd, destination};
    };

    // The block starts at the first mismatch and moves down: it and the rows it passes end at or after the
    // last contradicted row, and within maxIndex.
    for (int64_t destination = firstMismatch + 1; destination <= lastMismatch; ++destination) {
        const int64_t lowestEnd = std::max(firstMismatch, lastContradicted - destination + firstMismatch);
        const int64_t highestEnd = std::min(lastMismatch, maxIndex - destination + firstMismatch);
        for (int64_t oldEnd = lowestEnd; oldEnd <= highestEnd; ++oldEnd) {
            const int64_t length = oldEnd - firstMismatch + 1;
            consider(firstMismatch, oldEnd, destination, oldEnd + 1, destination + length - 1, firstMismatch,
                     destination + length - 1);
        }
    }
    // The block moves up to the first mismatch: the rows it passes start there, and it ends at or after the
    // last contradicted row.
    for (int64_t oldStart = firstMismatch + 1; oldStart <= lastMismatch; ++oldStart) {
        for (int64_t oldEnd = std::max(oldStart, lastContradicted);
             oldEnd <= std::min(lastMismatch, maxIndex); ++oldEnd)
            consider(oldStart, oldEnd, firstMismatch, firstMismatch, oldStart - 1, firstMismatch, oldEnd);
    }
    if (!best) return std::nullopt;

    std::vector<int64_t> moved;
    for (int64_t row = best->oldStart; row <= best->oldEnd; ++row)
        moved.push_back(row);
    std::optional<DenseRemap> remap = denseBlockMoveRemap(maxIndex, std::move(moved), best->destination);
    if (!remap) return std::nullopt;
    const std::string block = std::to_string(best->oldStart) + "..<" + std::to_string(best->oldEnd + 1);
    return blockMoveCandidate(
        basisFor(captured, StructuralRepairProjection::ownershipSource(state, baseline), evidence, maxIndex),
        std::move(*remap), best->score, std::move(best->summary),
        "mappedRangeBlockMove " + block + " -> " + std::to_string(best->destination));
}

} // namespace StructuralReorderCandidates
