/*
 * Each call looks up both ends in the display order and changes a fresh copy of the initial
 * selection, so nothing carries over from one call to the next.
 */
#include "MappingTrackSelectionDrag.hpp"

#include <algorithm>
#include <iterator>

std::set<int64_t> MappingTrackSelectionDrag::selection(int64_t through,
                                                       const std::vector<int64_t>& orderedTracks) const {
    const auto anchorAt = std::find(orderedTracks.begin(), orderedTracks.end(), anchor);
    const auto throughAt = std::find(orderedTracks.begin(), orderedTracks.end(), through);
    if (anchorAt == orderedTracks.end() || throughAt == orderedTracks.end()) return initialSelection;
    const auto first = std::min(anchorAt, throughAt);
    // The end is exclusive, one past the later row, so either drag direction covers both ends: in
    // 5, 2, 9 an anchor of 9 reaching 5 covers all three.
    const auto last = std::next(std::max(anchorAt, throughAt));

    std::set<int64_t> result = initialSelection;
    const bool deselecting = initialSelection.count(anchor) != 0;
    for (auto row = first; row != last; ++row) {
        if (deselecting)
            result.erase(*row);
        else
            result.insert(*row);
    }
    return result;
}
