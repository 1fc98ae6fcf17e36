// Compares a profile's whole stored track list with Cubase's whole live track list, by names alone, and
// proposes moves of stored rows to the rows where their tracks now stand. A move is justified only by a
// name that is unique in both lists or by a run of consecutive rows whose names match in the same order.
// Pure: no state, no input or output; the caller applies the plan's remap (with no deleted rows) itself.
#pragma once

#include "IndexMap.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct MappingSequenceReconciler {
    // Row (Cubase rows count from 1) to track name. The stored list plays the part of the old rows, the
    // live list that of the new rows.
    using TrackList = IndexMap<std::string>;

    // One proposed group of moves; the three lists run in step.
    struct MoveGroup {
        // The stored rows of the group, ascending.
        std::vector<int64_t> sourceIndices;
        // The live row of each stored row.
        std::vector<int64_t> destinationIndices;
        // The stored (cleaned) name of each stored row.
        std::vector<std::string> names;

        // First stored row, "-", first live row, "-", number of stored rows, with 0 standing for a missing
        // first element: rows 4, 5 and 6 moving to 7, 8 and 9 give "4-7-3".
        std::string id() const;
        // First live row minus first stored row; 0 when either list is empty.
        int64_t delta() const;

        // Names compare as Unicode text (canonically equivalent names are equal).
        friend bool operator==(const MoveGroup& a, const MoveGroup& b);
    };

    struct Plan {
        // Rows of the cleaned live list and of the cleaned stored list.
        int64_t liveTrackCount = 0;
        int64_t mappedTrackCount = 0;
        // Live rows divided by the span of the live rows (highest - lowest + 1); 0 for an empty live list.
        double snapshotDensity = 0;
        // At least 3 live rows and the density at least the minimum density.
        bool snapshotLooksComplete = false;
        // Rows present in both cleaned lists whose names match.
        int64_t alreadyCorrectCount = 0;
        // Stored row to live row; empty unless snapshotLooksComplete. Every move targets a row that holds
        // no mapping or whose stored track moves away itself.
        std::map<int64_t, int64_t> proposedRemap;
        // The moves grouped by run, ascending by first stored row; empty unless snapshotLooksComplete.
        std::vector<MoveGroup> moveGroups;
        // Stored rows placed only through a run of matching names that are keys of the remap.
        int64_t contextResolvedCount = 0;
        // Live rows whose name occurs nowhere in the stored list.
        int64_t addedLiveTrackCount = 0;
        // Stored rows whose name occurs nowhere in the live list.
        int64_t missingMappedTrackCount = 0;
        // Stored rows that neither a unique name nor a run placed.
        int64_t ambiguousMappedTrackCount = 0;

        int64_t proposedMoveCount() const { return int64_t(proposedRemap.size()); }
        bool hasSafeRepairs() const { return snapshotLooksComplete && !proposedRemap.empty(); }

        friend bool operator==(const Plan&, const Plan&) = default;
    };

    // The largest track list; rows beyond it count as absent.
    static constexpr int64_t maxRow = 1024;

    // Both lists are cleaned first: each no-break space becomes a space, white space and line breaks are
    // trimmed from both ends, and rows outside 1 to maxRow and blank names are dropped. Names match when
    // they are equal after that cleaning and Unicode default lower-casing. Runs need at least the larger
    // of 2 and minimumRunLength pairs. mappedRows are the rows that hold a mapping of any kind: one without
    // a stored name (a program change alone, say) cannot be placed, so it stays and no move may land on it.
    // Quadratic in the list sizes at worst, meant for lists of up to 1,024 rows.
    static Plan makePlan(const TrackList& mappedNames, const TrackList& liveNames,
                         const std::set<int64_t>& mappedRows, int64_t minimumRunLength = 3,
                         double minimumSnapshotDensity = 0.85);

    MappingSequenceReconciler() = delete;
};
