/*
 * Keeps all entries in one vector split by cursor_: those below it are applied, those from it on
 * are undone and can be redone. The cursor stays within 0 to count(), which the iterator
 * arithmetic in record and the indexing in candidate rely on. A lookup with candidate leaves the
 * cursor alone, so the same entry stays next in line until commit steps past it.
 */
#include "StructuralMappingTransactionJournal.hpp"

#include "StructuralSnapshotMatcher.hpp"
#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// Rows must agree in order and index, names only up to Unicode canonical equivalence. Lists of
// different lengths compare unequal.
bool sameList(const StructuralMappingTransactionJournal::TrackList& a,
              const StructuralMappingTransactionJournal::TrackList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && UnicodeText::canonicallyEqual(x.second, y.second);
    });
}

// The pointer test settles a shared profile without a deep comparison and makes two nulls equal; a
// single null equals nothing else.
bool sameProfile(const MappingProfileSnapshot* a, const MappingProfileSnapshot* b) {
    return a == b || (a && b && *a == *b);
}

} // namespace

std::string_view StructuralMappingTransactionJournal::directionText(Direction direction) {
    return direction == Direction::undo ? "undo" : "redo";
}

bool operator==(const StructuralMappingTransactionJournal::Entry& a,
                const StructuralMappingTransactionJournal::Entry& b) {
    return a.kind == b.kind && sameList(a.visibleBefore, b.visibleBefore) &&
           sameList(a.visibleAfter, b.visibleAfter) && sameList(a.ownershipBefore, b.ownershipBefore) &&
           sameList(a.ownershipAfter, b.ownershipAfter) &&
           sameProfile(a.mappingBefore.get(), b.mappingBefore.get()) &&
           sameProfile(a.mappingAfter.get(), b.mappingAfter.get());
}

StructuralMappingTransactionJournal::StructuralMappingTransactionJournal(int64_t capacity)
    : capacity_(std::max<int64_t>(1, capacity)) {}

// The cursor must go back with the entries, or the next record would start past the end.
void StructuralMappingTransactionJournal::reset() {
    entries_.clear();
    cursor_ = 0;
}

std::vector<StructuralMappingTransactionJournal::Entry>
StructuralMappingTransactionJournal::record(Entry entry) {
    // With entries A, B, C and the cursor at 1, recording D releases B and C and leaves A, D with
    // the cursor at 2.
    std::vector<Entry> released(std::make_move_iterator(entries_.begin() + cursor_),
                                std::make_move_iterator(entries_.end()));
    entries_.erase(entries_.begin() + cursor_, entries_.end());
    entries_.push_back(std::move(entry));
    // Overflow happens only when the journal was full with nothing undone, so a single oldest
    // entry goes: at capacity 12, the 13th entry pushes out the first.
    if (count() > capacity_) {
        auto dropped = entries_.begin() + (count() - capacity_);
        released.insert(released.end(), std::make_move_iterator(entries_.begin()),
                        std::make_move_iterator(dropped));
        entries_.erase(entries_.begin(), dropped);
    }
    cursor_ = count();
    return released;
}

const StructuralMappingTransactionJournal::Entry*
StructuralMappingTransactionJournal::candidate(Direction direction, const TrackList& currentVisibleSnapshot,
                                               const MappingProfileSnapshot& currentMappingSnapshot) const {
    // With the cursor at 2, undo looks at entries_[1] and redo at entries_[2].
    if (direction == Direction::undo) {
        if (cursor_ <= 0) return nullptr;
        const Entry& entry = entries_[size_t(cursor_ - 1)];
        // The track lists first: they differ at once when the capture is not the journal's, where
        // mapping snapshots are compared row by row to the end when they agree.
        if (StructuralSnapshotMatcher::matches(currentVisibleSnapshot, entry.visibleBefore) &&
            sameProfile(&currentMappingSnapshot, entry.mappingAfter.get()))
            return &entry;
        return nullptr;
    }
    if (cursor_ >= count()) return nullptr;
    const Entry& entry = entries_[size_t(cursor_)];
    if (StructuralSnapshotMatcher::matches(currentVisibleSnapshot, entry.visibleAfter) &&
        sameProfile(&currentMappingSnapshot, entry.mappingBefore.get()))
        return &entry;
    return nullptr;
}

// Does not check that candidate found a match.
void StructuralMappingTransactionJournal::commit(Direction direction) {
    if (direction == Direction::undo) {
        if (cursor_ > 0) --cursor_;
    } else if (cursor_ < count()) {
        ++cursor_;
    }
}
