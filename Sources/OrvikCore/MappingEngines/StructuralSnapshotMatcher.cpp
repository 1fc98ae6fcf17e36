#include "StructuralSnapshotMatcher.hpp"

#include "StructuralMappingRepairEngine.hpp"
#include "Unicode/UnicodeText.hpp"

bool StructuralSnapshotMatcher::matches(const TrackList& first, const TrackList& second) {
    const StructuralMappingRepairEngine::Cleaned cleanedFirst(first);
    const StructuralMappingRepairEngine::Cleaned cleanedSecond(second);
    const TrackList& a = cleanedFirst.rows();
    const TrackList& b = cleanedSecond.rows();
    if (a.empty() || a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x->first != y->first) return false;
        if (x->second != y->second &&
            UnicodeText::canonicalCaseFold(x->second) != UnicodeText::canonicalCaseFold(y->second))
            return false;
    }
    return true;
}
