/*
 * Sorts a structural edit into a kind once, at construction, and later answers questions about it
 * from that stored kind. The constructor passes the reason text and the first observed delta to
 * kindFor; historyDirection, isContradicted and duplicateInsertionSelection then consult the kind
 * without reading the reason again. Reasons, names and profile keys are compared by canonical
 * equivalence, so a composed and a decomposed spelling of one text are equal, whereas kindFromText
 * compares bytes.
 */
#include "StructuralEditContext.hpp"

#include "StructuralSelectionHintResolver.hpp"
#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace {

using Kind = StructuralEditContext::Kind;

// kindFromText recognises only the kinds listed here, so a new enumerator needs an entry in this
// array as well as a case in kindText.
constexpr std::array<Kind, 6> allKinds{Kind::duplication, Kind::insertion, Kind::deletion,
                                       Kind::reorder,     Kind::undo,      Kind::redo};

// Case-insensitive containment without a locale: both texts fully case folded and composed.
bool containsIgnoringCase(std::string_view text, std::string_view word) {
    // Folding can leave text that is no longer composed, hence the second composition. Both sides
    // must end in the same form because the search below compares bytes.
    const auto folded = [](std::string_view s) {
        return UnicodeText::nfc(UnicodeText::toCasefold(UnicodeText::nfc(s)));
    };
    return folded(text).find(folded(word)) != std::string::npos;
}

// The tests run in order of precedence, and the first hit wins. An undo reason with a delta of -2
// is an undo, not a deletion, and a delete reason stays a deletion even with a positive delta.
// With no known wording, a missing delta counts as 0 and gives a reorder, while 3 gives an
// insertion.
Kind kindFor(std::string_view reason, std::optional<int64_t> observedDelta) {
    if (containsIgnoringCase(reason, "Logic duplicate command")) return Kind::duplication;
    if (containsIgnoringCase(reason, "Logic redo command")) return Kind::redo;
    if (containsIgnoringCase(reason, "Logic undo command")) return Kind::undo;
    const int64_t delta = observedDelta.value_or(0);
    if (containsIgnoringCase(reason, "Logic delete/backspace") || delta < 0) return Kind::deletion;
    if (delta < 1) return Kind::reorder;
    return Kind::insertion;
}

bool sameSnapshot(const StructuralEditContext::Snapshot& a, const StructuralEditContext::Snapshot& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && UnicodeText::canonicallyEqual(x.second, y.second);
    });
}

bool sameKey(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Two absent keys are equal, but an absent key differs from a present one, even an empty one.
    if (!a || !b) return a.has_value() == b.has_value();
    return UnicodeText::canonicallyEqual(*a, *b);
}

} // namespace

std::string_view StructuralEditContext::kindText(Kind kind) {
    switch (kind) {
    case Kind::duplication:
        return "duplication";
    case Kind::insertion:
        return "insertion";
    case Kind::deletion:
        return "deletion";
    case Kind::reorder:
        return "reorder";
    case Kind::undo:
        return "undo";
    case Kind::redo:
        return "redo";
    }
    return "";
}

std::optional<StructuralEditContext::Kind> StructuralEditContext::kindFromText(std::string_view text) {
    for (const Kind kind : allKinds) {
        if (text == kindText(kind)) return kind;
    }
    return std::nullopt;
}

// Members are initialised in declaration order, and kind is declared before reason. That lets
// kindFor read the parameter before it is moved into the member; swapping the two declarations
// would make it read a moved-from string.
StructuralEditContext::StructuralEditContext(std::string reason,
                                             std::optional<TrackSelection> sourceSelection,
                                             Snapshot visibleBaseline, int64_t trustedMaximum,
                                             std::optional<std::string> mappingProfileKey, double startedAt,
                                             std::optional<int64_t> observedDelta)
    : kind(kindFor(reason, observedDelta)), reason(std::move(reason)),
      sourceSelection(std::move(sourceSelection)), visibleBaseline(std::move(visibleBaseline)),
      trustedMaximum(trustedMaximum), mappingProfileKey(std::move(mappingProfileKey)), startedAt(startedAt) {}

std::optional<StructuralMappingTransactionJournal::Direction>
StructuralEditContext::historyDirection() const {
    if (kind == Kind::undo) return StructuralMappingTransactionJournal::Direction::undo;
    if (kind == Kind::redo) return StructuralMappingTransactionJournal::Direction::redo;
    return std::nullopt;
}

bool StructuralEditContext::isContradicted(int64_t observedDelta, int64_t currentTrustedMaximum,
                                           const std::optional<std::string>& currentMappingProfileKey) const {
    // This test comes before the switch so that it binds undo and redo too. In the switch a delta
    // of 0 contradicts no kind.
    if (currentTrustedMaximum != trustedMaximum || !sameKey(currentMappingProfileKey, mappingProfileKey))
        return true;
    switch (kind) {
    case Kind::duplication:
    case Kind::insertion:
        return observedDelta < 0;
    case Kind::deletion:
        return observedDelta > 0;
    case Kind::reorder:
        return observedDelta != 0;
    case Kind::undo:
    case Kind::redo:
        return false;
    }
    return false;
}

std::optional<StructuralEditContext::TrackSelection> StructuralEditContext::duplicateInsertionSelection(
    const Snapshot& currentBaseline, const Snapshot& currentSnapshot, const Snapshot& mappedNamesByIndex,
    int64_t insertedCount) const {
    return StructuralSelectionHintResolver::confirmedDuplicateInsertionSelection(
        sourceSelection, currentBaseline, currentSnapshot, mappedNamesByIndex, insertedCount,
        kind == Kind::duplication);
}

bool operator==(const StructuralEditContext& a, const StructuralEditContext& b) {
    // The kind is compared separately because it may rest on a delta that was not kept: equal
    // reasons can still give different kinds.
    return a.kind == b.kind && UnicodeText::canonicallyEqual(a.reason, b.reason) &&
           a.sourceSelection == b.sourceSelection && sameSnapshot(a.visibleBaseline, b.visibleBaseline) &&
           a.trustedMaximum == b.trustedMaximum && sameKey(a.mappingProfileKey, b.mappingProfileKey) &&
           a.startedAt == b.startedAt;
}
