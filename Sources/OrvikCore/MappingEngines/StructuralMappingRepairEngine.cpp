#include "StructuralMappingRepairEngine.hpp"

#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace {

using Snapshot = StructuralMappingRepairEngine::Snapshot;

constexpr std::string_view noBreakSpace = "\xC2\xA0";

bool sameText(std::string_view a, std::string_view b) {
    return UnicodeText::canonicallyEqual(a, b);
}

bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return sameText(*a, *b);
}

bool sameSnapshot(const Snapshot& a, const Snapshot& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && sameText(x.second, y.second);
    });
}

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<int64_t>::max();
    return sum;
}

} // namespace

bool operator==(const StructuralMappingRepairEngine::State& a,
                const StructuralMappingRepairEngine::State& b) {
    return sameSnapshot(a.visibleBaseline, b.visibleBaseline) &&
           sameSnapshot(a.ownershipBaseline, b.ownershipBaseline) &&
           a.maxObservedIndex == b.maxObservedIndex && a.terminalAnchorIndex == b.terminalAnchorIndex &&
           sameOptionalText(a.terminalAnchorName, b.terminalAnchorName);
}

bool operator==(const StructuralMappingRepairEngine::SelectionHint& a,
                const StructuralMappingRepairEngine::SelectionHint& b) {
    return a.index == b.index && sameText(a.name, b.name);
}

bool operator==(const StructuralMappingRepairEngine::Evidence& a,
                const StructuralMappingRepairEngine::Evidence& b) {
    return sameSnapshot(a.currentVisibleSnapshot, b.currentVisibleSnapshot) &&
           a.mappedIndices == b.mappedIndices && sameSnapshot(a.mappedNamesByIndex, b.mappedNamesByIndex) &&
           a.selectedHint == b.selectedHint && sameText(a.reason, b.reason);
}

std::string_view StructuralMappingRepairEngine::AppliedRepair::kindText(Kind kind) {
    switch (kind) {
    case Kind::insertionOffset:
        return "insertionOffset";
    case Kind::deletionOffset:
        return "deletionOffset";
    case Kind::blockMove:
        return "blockMove";
    }
    return "";
}

std::optional<StructuralMappingRepairEngine::AppliedRepair::Kind>
StructuralMappingRepairEngine::AppliedRepair::kindFromText(std::string_view text) {
    for (const Kind kind : {Kind::insertionOffset, Kind::deletionOffset, Kind::blockMove}) {
        if (sameText(text, kindText(kind))) return kind;
    }
    return std::nullopt;
}

bool operator==(const StructuralMappingRepairEngine::AppliedRepair& a,
                const StructuralMappingRepairEngine::AppliedRepair& b) {
    return a.kind == b.kind && sameText(a.summary, b.summary) && a.confidence == b.confidence &&
           a.mappingRemap == b.mappingRemap && a.insertedIndices == b.insertedIndices &&
           a.deletedIndices == b.deletedIndices && sameSnapshot(a.newVisibleBaseline, b.newVisibleBaseline) &&
           sameSnapshot(a.newOwnershipBaseline, b.newOwnershipBaseline) &&
           a.newMaxObservedIndex == b.newMaxObservedIndex;
}

StructuralMappingRepairEngine::Decision::Decision(Case which, std::string text,
                                                  std::optional<AppliedRepair> repair)
    : case_(which), text_(std::move(text)), repair_(std::move(repair)) {}

StructuralMappingRepairEngine::Decision StructuralMappingRepairEngine::Decision::noChange(std::string text) {
    return Decision(Case::noChange, std::move(text), std::nullopt);
}

StructuralMappingRepairEngine::Decision StructuralMappingRepairEngine::Decision::apply(AppliedRepair repair) {
    return Decision(Case::apply, std::string(), std::move(repair));
}

StructuralMappingRepairEngine::Decision StructuralMappingRepairEngine::Decision::hold(std::string text) {
    return Decision(Case::hold, std::move(text), std::nullopt);
}

bool operator==(const StructuralMappingRepairEngine::Decision& a,
                const StructuralMappingRepairEngine::Decision& b) {
    return a.case_ == b.case_ && sameText(a.text_, b.text_) && a.repair_ == b.repair_;
}

bool operator==(const StructuralMappingRepairEngine::TrackSelection& a,
                const StructuralMappingRepairEngine::TrackSelection& b) {
    return a.index == b.index && sameOptionalText(a.name, b.name);
}

bool operator==(const StructuralMappingRepairEngine::Anchor& a,
                const StructuralMappingRepairEngine::Anchor& b) {
    return a.index == b.index && sameText(a.name, b.name);
}

StructuralMappingRepairEngine::StructuralMappingRepairEngine(State state) : state(std::move(state)) {}

void StructuralMappingRepairEngine::reset() {
    state = State{};
}

void StructuralMappingRepairEngine::acceptBaseline(const Snapshot& snapshot,
                                                   const std::set<int64_t>& mappedIndices,
                                                   std::string_view reason) {
    Snapshot cleaned = cleanedSnapshot(snapshot);
    if (cleaned.empty()) return;
    if (shouldReplaceOwnershipBaseline(state.ownershipBaseline, cleaned, mappedIndices, reason))
        state.ownershipBaseline = cleaned;
    state.maxObservedIndex = cleaned.rbegin()->first;
    updateTerminalAnchor(cleaned);
    state.visibleBaseline = std::move(cleaned);
}

std::optional<std::string> StructuralMappingRepairEngine::cleanedName(std::optional<std::string_view> name) {
    if (!name) return std::nullopt;
    std::string spaced;
    std::string_view text = *name;
    if (text.find(noBreakSpace) != std::string_view::npos) {
        spaced.reserve(text.size());
        for (size_t start = 0;;) {
            const size_t found = text.find(noBreakSpace, start);
            spaced.append(text.substr(start, found - start));
            if (found == std::string_view::npos) break;
            spaced += ' ';
            start = found + noBreakSpace.size();
        }
        text = spaced;
    }
    const std::string_view trimmed = UnicodeText::trimWhiteSpace(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

Snapshot StructuralMappingRepairEngine::cleanedSnapshot(const Snapshot& snapshot) {
    Snapshot cleaned;
    for (auto row = snapshot.upper_bound(0); row != snapshot.end(); ++row) {
        if (std::optional<std::string> name = cleanedName(row->second))
            cleaned.emplace_hint(cleaned.end(), row->first, std::move(*name));
    }
    return cleaned;
}

bool StructuralMappingRepairEngine::shouldReplaceOwnershipBaseline(const Snapshot& existing,
                                                                   const Snapshot& candidate,
                                                                   const std::set<int64_t>& mappedIndices,
                                                                   std::string_view reason) {
    const Snapshot cleanedCandidate = cleanedSnapshot(candidate);
    const Snapshot cleanedExisting = cleanedSnapshot(existing);
    if (cleanedCandidate.empty()) return false;
    if (cleanedExisting.empty()) return true;

    const std::string lowerReason = UnicodeText::toLowercase(reason);
    constexpr std::array<std::string_view, 3> permissiveReasons{"manual", "reconcile", "profile loaded"};
    const bool permissive =
        std::any_of(permissiveReasons.begin(), permissiveReasons.end(),
                    [&](std::string_view word) { return lowerReason.find(word) != std::string::npos; });
    if (permissive) {
        if (cleanedCandidate.size() <= cleanedExisting.size()) return true;
        return sparsityScore(cleanedCandidate) >= sparsityScore(cleanedExisting);
    }

    if (cleanedCandidate.size() != cleanedExisting.size())
        return cleanedCandidate.size() < cleanedExisting.size();
    const auto mappedAnchors = [&](const Snapshot& snapshot) {
        return std::count_if(snapshot.begin(), snapshot.end(),
                             [&](const auto& row) { return mappedIndices.count(row.first) != 0; });
    };
    return mappedAnchors(cleanedCandidate) >= mappedAnchors(cleanedExisting);
}

int64_t StructuralMappingRepairEngine::sparsityScore(const Snapshot& snapshot) {
    if (snapshot.empty() || snapshot.rbegin()->first <= 0) return 0;
    const int64_t maxIndex = snapshot.rbegin()->first;
    int64_t breaks = 0;
    for (auto previous = snapshot.begin(), row = std::next(previous); row != snapshot.end();
         previous = row++) {
        // Rows ascend, so their distance fits in 64 unsigned bits even when it does not in signed ones.
        if (uint64_t(row->first) - uint64_t(previous->first) >= 2) ++breaks;
    }
    const int64_t rows = int64_t(snapshot.size());
    return saturatingAdd(std::max<int64_t>(0, maxIndex - rows), 8 * breaks);
}

void StructuralMappingRepairEngine::updateTerminalAnchor(const Snapshot& snapshot) {
    if (snapshot.empty()) return;
    const auto& [row, name] = *snapshot.rbegin();
    std::optional<std::string> cleaned = cleanedName(name);
    if (!cleaned) return;
    state.terminalAnchorIndex = row;
    state.terminalAnchorName = std::move(cleaned);
}

void StructuralMappingRepairEngine::applyToState(const AppliedRepair& repair) {
    state.visibleBaseline = repair.newVisibleBaseline;
    state.ownershipBaseline = repair.newOwnershipBaseline;
    state.maxObservedIndex = repair.newMaxObservedIndex;
    updateTerminalAnchor(repair.newVisibleBaseline);
}

std::optional<int64_t> StructuralMappingRepairEngine::offsetRow(int64_t row, int64_t offset) {
    int64_t sum = 0;
    if (__builtin_add_overflow(row, offset, &sum)) return std::nullopt;
    return sum;
}
