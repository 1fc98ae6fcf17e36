#include "StructuralSnapshotMatcher.hpp"

#include "StructuralMappingRepairEngine.hpp"
#include "Unicode/UnicodeText.hpp"

#include <optional>

bool StructuralSnapshotMatcher::matches(const TrackList& first, const TrackList& second) {
    // Lists that are clean already are compared in place.
    std::optional<TrackList> cleanedFirst;
    std::optional<TrackList> cleanedSecond;
    const TrackList& a = StructuralMappingRepairEngine::isCleanSnapshot(first)
                             ? first
                             : cleanedFirst.emplace(StructuralMappingRepairEngine::cleanedSnapshot(first));
    const TrackList& b = StructuralMappingRepairEngine::isCleanSnapshot(second)
                             ? second
                             : cleanedSecond.emplace(StructuralMappingRepairEngine::cleanedSnapshot(second));
    if (a.empty() || a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x->first != y->first) return false;
        if (x->second != y->second &&
            UnicodeText::canonicalCaseFold(x->second) != UnicodeText::canonicalCaseFold(y->second))
            return false;
    }
    return true;
}
