// Which duplicated track names make a change of Cubase's track list ambiguous. After deleting one of two
// tracks called Violin nothing in the names tells which one went, so live reconciliation holds such a
// change for review instead of letting the repair engine guess. Names are folded (Unicode white space
// trimmed at both ends, then lower-cased) before any comparison. Pure functions.
#pragma once

#include "IndexMap.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace CubaseStructuralCapturePolicy {

using Capture = IndexMap<std::string>;

// The folded names carried by two or more rows on either side whose rows differ between the two
// captures, ascending; empty when there are none or when exactly one contiguous insertion, deletion or
// rotation of a complete (rows 1 to n) list explains the whole change.
std::vector<std::string> ambiguousDuplicateNames(const Capture& baseline, const Capture& current);

// The name as compared here: trimmed of Unicode white space, then lower-cased.
std::string folded(const std::string& name);

} // namespace CubaseStructuralCapturePolicy
