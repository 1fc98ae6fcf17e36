// Whether two track lists are the same list, forgiving only letter case and white space around names:
// how a settled capture is recognised as a recorded list come back after an undo or redo in the DAW.
// Pure, no state.
#pragma once

#include "IndexMap.hpp"

#include <cstdint>
#include <string>

struct StructuralSnapshotMatcher {
    // Row (counted from 1) to track name.
    using TrackList = IndexMap<std::string>;

    // Both lists cleaned (no-break spaces become spaces, white space trimmed, rows below 1 and empty names
    // dropped) hold the same rows, the first is not empty, and the names at each row are equal ignoring
    // case (full case folding, the same in every locale; accents and other marks count). Symmetric.
    static bool matches(const TrackList& first, const TrackList& second);

    StructuralSnapshotMatcher() = delete;
};
