// A bounded undo/redo history of the structural repairs applied to one project's mapping profile. Each
// entry keeps the track list and the repair engine's ownership baseline from before and after one repair,
// and the whole profile from before and after it, so that a capture reproducing a recorded list (the DAW's
// own undo or redo) restores the recorded profile instead of being repaired anew. A plain value: it never
// changes a profile itself.
#pragma once

#include "IndexMap.hpp"
#include "MappingProfileSnapshot.hpp"
#include "StructuralMappingRepairEngine.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class StructuralMappingTransactionJournal {
public:
    using TrackList = IndexMap<std::string>;

    using Profile = std::shared_ptr<const MappingProfileSnapshot>;
    enum class Direction { undo, redo };
    // "undo" or "redo".
    static std::string_view directionText(Direction direction);

    struct Entry {
        StructuralMappingRepairEngine::AppliedRepair::Kind kind =
            StructuralMappingRepairEngine::AppliedRepair::Kind::insertionOffset;
        // The engine's visible baseline before the edit, and the capture the repair was made for.
        TrackList visibleBefore;
        TrackList visibleAfter;
        TrackList ownershipBefore;
        TrackList ownershipAfter;
        // The whole profile before and after the repair's row remap, shared as the store hands it out: one
        // entry's result is the next one's start, and the last result is the store's own profile until it
        // changes.
        Profile mappingBefore;
        Profile mappingAfter;

        friend bool operator==(const Entry& a, const Entry& b);
    };

    static constexpr int64_t defaultCapacity = 12;

    // A capacity below 1 becomes 1.
    explicit StructuralMappingTransactionJournal(int64_t capacity = defaultCapacity);

    int64_t count() const { return int64_t(entries_.size()); }
    int64_t cursor() const { return cursor_; }
    int64_t capacity() const { return capacity_; }
    const std::vector<Entry>& entries() const { return entries_; }
    bool canUndo() const { return cursor_ > 0; }
    bool canRedo() const { return cursor_ < count(); }

    void reset();

    // Discards the undone entries, appends the entry, drops the oldest beyond the capacity and puts the
    // cursor at the end. Returns the entries discarded and dropped: each may hold the last share of a whole
    // profile, whose release costs about as much as its copy, and the caller frees them when it suits it.
    std::vector<Entry> record(Entry entry);

    // The entry next to the cursor in the direction (before it for undo, at it for redo) when the profile
    // is exactly that entry's result (mappingAfter for undo, mappingBefore for redo) and the live list
    // matches that entry's other list (visibleBefore for undo, visibleAfter for redo); otherwise nothing.
    // Older entries are never matched directly. Changes nothing. The entry is the journal's own, valid until
    // the next record or reset. A profile that is the entry's own (the store's, shared) is not compared.
    const Entry* candidate(Direction direction, const TrackList& currentVisibleSnapshot,
                                   const MappingProfileSnapshot& currentMappingSnapshot) const;

    // One step of the cursor in the direction; nothing at either end.
    void commit(Direction direction);

private:
    std::vector<Entry> entries_;
    int64_t cursor_ = 0;
    int64_t capacity_;
};
