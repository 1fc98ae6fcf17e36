// The row selection while the user drags across a list of tracks: a drag that starts on a selected row
// deselects the rows it covers, one that starts on an unselected row selects them. Both fields are fixed
// when the drag starts; the selection depends only on them and on the row reached now, so dragging back
// restores the rows that leave the covered range.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

struct MappingTrackSelectionDrag {
    // The row where the drag started.
    int64_t anchor = 0;
    // The rows selected when the drag started.
    std::set<int64_t> initialSelection;

    // The rows selected now that the drag has reached `through`, given the rows of the track list in
    // display order. The covered rows are those from the anchor's position to the reached row's position,
    // both included, each taken at its first position; when either row is not in the list, the initial
    // selection comes back unchanged.
    std::set<int64_t> selection(int64_t through, const std::vector<int64_t>& orderedTracks) const;
};
