/*
 * Decides from values the caller passes in, with nothing remembered between calls. One function is
 * a chain of fallbacks over three candidate selections, in which times count only when the command
 * has a start time. The other collects evidence for a duplicated row and gives up at the first
 * piece that is absent or disagrees.
 */
#include "StructuralSelectionHintResolver.hpp"

#include "Unicode/UnicodeText.hpp"

#include <array>
#include <string>
#include <string_view>

namespace {

std::optional<std::string_view> nameAt(const StructuralSelectionHintResolver::Snapshot& snapshot,
                                       int64_t row) {
    const auto found = snapshot.find(row);
    if (found == snapshot.end()) return std::nullopt;
    return found->second;
}

} // namespace

std::optional<StructuralSelectionHintResolver::TrackSelection>
StructuralSelectionHintResolver::preferredSelection(const std::optional<TrackSelection>& recentOrigin,
                                                    const std::optional<TrackSelection>& latestLogicSelection,
                                                    double latestLogicSelectionTime,
                                                    const std::optional<TrackSelection>& lastHandledSelection,
                                                    double lastHandledSelectionTime,
                                                    double commandStartedAt) {
    // With a start of 10.0, a latest selection at 9.5 and a handled one at 10.2, the handled one
    // wins. If both are older than the start, control falls through to the untimed order below, so
    // the result may predate the command.
    if (commandStartedAt > 0) {
        if (latestLogicSelection && latestLogicSelectionTime >= commandStartedAt) return latestLogicSelection;
        if (lastHandledSelection && lastHandledSelectionTime >= commandStartedAt) return lastHandledSelection;
    }
    if (recentOrigin) return recentOrigin;
    if (latestLogicSelection) return latestLogicSelection;
    return lastHandledSelection;
}

std::optional<StructuralSelectionHintResolver::TrackSelection>
StructuralSelectionHintResolver::confirmedDuplicateInsertionSelection(
    const std::optional<TrackSelection>& source, const Snapshot& baseline, const Snapshot& currentSnapshot,
    const Snapshot& mappedNamesByIndex, int64_t insertedCount, bool isDuplicateCommand) {
    if (!isDuplicateCommand || insertedCount != 1 || !source || !source->name) return std::nullopt;
    const int64_t row = source->index;
    // The upper bound is exclusive: the copy sits at row + 1, which must not pass maxRow.
    if (row < 1 || row >= StructuralMappingRepairEngine::maxRow) return std::nullopt;
    const std::string_view name = UnicodeText::trimWhiteSpace(*source->name);
    // Blank names would all compare equal and so prove nothing.
    if (name.empty()) return std::nullopt;
    const int64_t duplicateIndex = row + 1;
    const std::u32string wanted = UnicodeText::canonicalCaseFold(name);
    // For "Bass" duplicated at row 3, row 3 must read "Bass" in all three snapshots and row 4 in
    // the current one. The views point into the caller's snapshots.
    const std::array<std::optional<std::string_view>, 4> matchingNames{
        nameAt(baseline, row), nameAt(mappedNamesByIndex, row), nameAt(currentSnapshot, row),
        nameAt(currentSnapshot, duplicateIndex)};
    for (const std::optional<std::string_view>& candidate : matchingNames) {
        if (!candidate || UnicodeText::canonicalCaseFold(UnicodeText::trimWhiteSpace(*candidate)) != wanted)
            return std::nullopt;
    }
    // The name goes out as the source gave it, untrimmed.
    return TrackSelection{duplicateIndex, source->name};
}
