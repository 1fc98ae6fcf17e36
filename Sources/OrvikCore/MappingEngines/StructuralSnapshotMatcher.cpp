#include "StructuralSnapshotMatcher.hpp"

#include "StructuralMappingRepairEngine.hpp"
#include "Unicode/UnicodeText.hpp"

#include <optional>
#include <string_view>

namespace {

using TrackList = StructuralSnapshotMatcher::TrackList;

// Walks a list's rows as cleaning keeps them, without building the cleaned list: a capture that is not
// the recorded one differs within its first rows, and a full project's list is then not walked, let
// alone copied.
class CleanedRows {
public:
    explicit CleanedRows(const TrackList& list) : row_(list.upper_bound(0)), end_(list.end()) { settle(); }

    bool atEnd() const { return row_ == end_; }
    int64_t index() const { return row_->first; }
    std::string_view name() const { return name_; }
    void next() {
        ++row_;
        settle();
    }

private:
    // Moves to the first row from here that keeps a name once cleaned.
    void settle() {
        for (; row_ != end_; ++row_) {
            const std::string& name = row_->second;
            if (StructuralMappingRepairEngine::isCleanName(name)) {
                name_ = name;
                return;
            }
            if (std::optional<std::string> cleaned = StructuralMappingRepairEngine::cleanedName(name)) {
                cleaned_ = std::move(*cleaned);
                name_ = cleaned_;
                return;
            }
        }
    }

    TrackList::const_iterator row_;
    TrackList::const_iterator end_;
    std::string cleaned_;
    std::string_view name_;
};

} // namespace

bool StructuralSnapshotMatcher::matches(const TrackList& first, const TrackList& second) {
    CleanedRows a(first);
    CleanedRows b(second);
    if (a.atEnd()) return false;
    for (; !a.atEnd() && !b.atEnd(); a.next(), b.next()) {
        if (a.index() != b.index()) return false;
        if (a.name() != b.name() &&
            UnicodeText::canonicalCaseFold(a.name()) != UnicodeText::canonicalCaseFold(b.name()))
            return false;
    }
    return a.atEnd() && b.atEnd();
}
