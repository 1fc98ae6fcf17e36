/*
 * Decides which single insertion, deletion or block move turns the trusted track list into a new
 * capture, and keeps that trusted list. evaluate compares the highest rows of both lists, and the
 * sign of the difference selects the generator to ask. Candidates come back in compact form, as
 * row ranges plus a shared basis; only the chosen one is expanded by Candidate::repair, adopted
 * through applyToState and returned. The remaining functions clean names and snapshots, guard the
 * ownership baseline, do overflow-checked row arithmetic and define equality by canonical
 * equivalence of text.
 */
#include "StructuralMappingRepairEngine.hpp"

#include "StructuralBlockMoveCandidates.hpp"
#include "StructuralDeletionCandidates.hpp"
#include "StructuralInsertionCandidates.hpp"
#include "StructuralReorderCandidates.hpp"
#include "StructuralRepairEvaluation.hpp"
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

// Any overflow is reported as the upper limit, so the operands must not be negative; sparsityScore
// passes two that are not.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<int64_t>::max();
    return sum;
}

} // namespace

// The scratch member is left out, so evaluating does not make a state differ from another with the
// same baselines, maximum and anchor.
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

// The factories below keep text and repair apart: noChange and hold carry a text and no repair,
// apply carries a repair and an empty text.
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

// A snapshot that cleans to nothing leaves the whole state as it was. Otherwise the visible
// baseline, the maximum and the anchor follow the snapshot unconditionally, while the ownership
// baseline changes only if shouldReplaceOwnershipBaseline agrees.
void StructuralMappingRepairEngine::acceptBaseline(const Snapshot& snapshot,
                                                   const std::set<int64_t>& mappedIndices,
                                                   std::string_view reason) {
    Snapshot cleaned = cleanedSnapshot(snapshot);
    if (cleaned.empty()) return;
    if (shouldReplaceOwnershipBaseline(state.ownershipBaseline, cleaned, mappedIndices, reason))
        state.ownershipBaseline = cleaned;
    state.maxObservedIndex = cleaned.rbegin()->first;
    updateTerminalAnchor(cleaned);
    // Must stay last, since the move empties the snapshot that the steps above read.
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
            // At the last piece found is npos, and the huge length that results is cut by substr
            // to the end of the text.
            spaced.append(text.substr(start, found - start));
            if (found == std::string_view::npos) break;
            spaced += ' ';
            start = found + noBreakSpace.size();
        }
        // The view now points into spaced, which therefore has to live until the trimmed text is
        // copied out at the return.
        text = spaced;
    }
    const std::string_view trimmed = UnicodeText::trimWhiteSpace(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Must accept only names that cleanedName would return unchanged. cleanedSnapshot skips the
// cleaning on the strength of this test, so a new cleaning rule has to be added in both places.
bool StructuralMappingRepairEngine::isCleanName(std::string_view name) {
    return !name.empty() && name.find(noBreakSpace) == std::string_view::npos &&
           UnicodeText::trimWhiteSpace(name).size() == name.size();
}

bool StructuralMappingRepairEngine::isCleanSnapshot(const Snapshot& snapshot) {
    // Rows ascend, so checking the first one is enough to know that all are positive.
    return (snapshot.empty() || snapshot.begin()->first > 0) &&
           std::all_of(snapshot.begin(), snapshot.end(),
                       [](const auto& row) { return isCleanName(row.second); });
}

Snapshot StructuralMappingRepairEngine::cleanedSnapshot(const Snapshot& snapshot) {
    // Most snapshots met here were cleaned before: a copy of the tree costs far less than building it.
    if (isCleanSnapshot(snapshot)) return snapshot;
    Snapshot cleaned;
    // Starts behind row 0, which drops zero and negative rows. A row whose name cleans to nothing
    // is dropped too, so the result can have gaps or be empty.
    for (auto row = snapshot.upper_bound(0); row != snapshot.end(); ++row) {
        if (std::optional<std::string> name = cleanedName(row->second))
            cleaned.emplace_hint(cleaned.end(), row->first, std::move(*name));
    }
    return cleaned;
}

// The ownership baseline resists being overwritten by a fuller list. Without a permissive reason a
// smaller candidate replaces it, a larger one does not, and at equal size the candidate needs at
// least as many mapped rows. Against 5 existing rows, 4 replace them and 6 do not. With a
// permissive reason the 6 may win as well, if their sparsity score is no lower.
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
    // The words are looked for anywhere in the lowercased reason, so any reason text that merely
    // contains one of them gets the looser rule.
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
    // A tie goes to the candidate, so the newer names win.
    return mappedAnchors(cleanedCandidate) >= mappedAnchors(cleanedExisting);
}

// Counts the row numbers absent below the highest row and adds 8 for each gap, however wide. Rows
// 1, 2, 5 and 9 give 9 - 4 = 5 plus two gaps, 21 in all; a list running from row 1 without gaps
// gives 0.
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
    // Keeps the earlier anchor when the last row has no usable name, so that row and name always
    // change together.
    if (!cleaned) return;
    state.terminalAnchorIndex = row;
    state.terminalAnchorName = std::move(cleaned);
}

// The maximum is taken from the repair, not recomputed from the new baseline. The anchor, in
// contrast, is derived from the new baseline's last row.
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

// Ranges are kept ascending and must not overlap, because newRowOf looks at a single range for
// each row. A zero offset is not stored, since an unlisted row already counts as unmoved. Adding
// rows 3 to 5 and then 6 to 8, both by 2, leaves the one range 3 to 8.
void StructuralMappingRepairEngine::DenseRemap::add(int64_t firstOld, int64_t lastOld, int64_t offset) {
    if (firstOld > lastOld || offset == 0) return;
    const Shift shift{firstOld, lastOld, offset};
    const auto position =
        std::lower_bound(shifts_.begin(), shifts_.end(), shift,
                         [](const Shift& a, const Shift& b) { return a.firstOld < b.firstOld; });
    auto added = shifts_.insert(position, shift);
    // Merge with the neighbours that continue it by the same offset, so that equal remaps are equal values.
    if (added != shifts_.begin()) {
        const auto before = std::prev(added);
        if (before->offset == offset && before->lastOld + 1 == firstOld) {
            before->lastOld = lastOld;
            // Erasing invalidates the iterator. The one returned stands just past the widened
            // range, so stepping back makes that range the one tested against its right neighbour;
            // a range that closes a hole thus joins both sides.
            added = std::prev(shifts_.erase(added));
        }
    }
    const auto after = std::next(added);
    if (after != shifts_.end() && after->offset == offset && added->lastOld + 1 == after->firstOld) {
        added->lastOld = after->lastOld;
        shifts_.erase(after);
    }
}

int64_t StructuralMappingRepairEngine::DenseRemap::size() const {
    int64_t rows = 0;
    for (const Shift& shift : shifts_)
        rows += shift.lastOld - shift.firstOld + 1;
    return rows;
}

// Finds the last range starting at or before the row, then checks that the row is not past its
// end. With rows 3 to 8 shifted by 2, row 2 has no such range and stays, 5 becomes 7, and 9 lies
// past the end and stays.
int64_t StructuralMappingRepairEngine::DenseRemap::newRowOf(int64_t row) const {
    const auto after =
        std::upper_bound(shifts_.begin(), shifts_.end(), row,
                         [](int64_t value, const Shift& shift) { return value < shift.firstOld; });
    if (after == shifts_.begin()) return row;
    const Shift& shift = *std::prev(after);
    return row <= shift.lastOld ? row + shift.offset : row;
}

// Makes one entry for every shifted row, so its cost grows with the rows and not with the number
// of ranges.
StructuralMappingRepairEngine::RowRemap StructuralMappingRepairEngine::DenseRemap::rows() const {
    RowRemap remap;
    for (const Shift& shift : shifts_) {
        for (int64_t row = shift.firstOld; row <= shift.lastOld; ++row)
            remap.emplace_hint(remap.end(), row, row + shift.offset);
    }
    return remap;
}

// Expands the ranges into the lists a caller applies. The mapping remap holds only mapped rows
// that move: with rows 2 and 4 mapped and rows 3 to 8 shifted by 2, it contains just 4 to 6.
// Mapped rows that were deleted appear in deletedIndices instead.
StructuralMappingRepairEngine::AppliedRepair StructuralMappingRepairEngine::Candidate::repair() const {
    static const RepairBasis noBasis;
    const RepairBasis& shared = basis ? *basis : noBasis;
    AppliedRepair repair;
    repair.kind = kind;
    repair.summary = summary;
    repair.confidence = score;
    for (const DenseRemap::Shift& shift : denseRemap.shifts()) {
        for (auto row = shared.mappedIndices.lower_bound(shift.firstOld);
             row != shared.mappedIndices.end() && *row <= shift.lastOld; ++row)
            repair.mappingRemap.emplace_hint(repair.mappingRemap.end(), *row, *row + shift.offset);
    }
    for (int64_t row = inserted.lowerBound; row < inserted.upperBound; ++row)
        repair.insertedIndices.push_back(row);
    for (int64_t row = deleted.lowerBound; row < deleted.upperBound; ++row)
        repair.deletedIndices.push_back(row);
    repair.newVisibleBaseline = shared.newVisibleBaseline;
    // Carries the ownership names through the same edit. After deleting rows 3 and 4, both are
    // skipped and the name from row 5 lands on row 3; a name that would land below row 1 is
    // dropped.
    Snapshot newOwnership;
    for (const auto& [row, name] : shared.ownershipSource) {
        if (deleted.contains(row)) continue;
        // Where two rows land on one row, the higher source row stays.
        if (const int64_t newRow = denseRemap.newRowOf(row); newRow >= 1)
            newOwnership.insert_or_assign(newRow, name);
    }
    // If no ownership name survives the edit, the visible names take over, so the ownership
    // baseline is empty only when both are.
    repair.newOwnershipBaseline = newOwnership.empty() ? shared.newVisibleBaseline : std::move(newOwnership);
    repair.newMaxObservedIndex = shared.newMaxObservedIndex;
    return repair;
}

namespace {

constexpr int64_t minimumScore = 100;
constexpr int64_t minimumLead = 15;
// Also the number of block moves requested in evaluate. It must stay at 2 or more, or the
// runner-up needed for the lead test would be missing.
constexpr size_t previewLength = 4;

using Candidate = StructuralMappingRepairEngine::Candidate;

std::string preview(const std::vector<Candidate>& candidates, bool withKind) {
    std::string text;
    for (size_t i = 0; i < candidates.size() && i < previewLength; ++i) {
        if (i != 0) text += " | ";
        if (withKind)
            text +=
                std::string(StructuralMappingRepairEngine::AppliedRepair::kindText(candidates[i].kind)) + ":";
        text += std::to_string(candidates[i].score) + " " + candidates[i].summary;
    }
    return text;
}

} // namespace

// Applying a repair or reporting no change moves the trusted baselines forward, whereas a hold
// leaves them alone. After a hold, the next capture is therefore still measured against the same
// list.
StructuralMappingRepairEngine::Decision StructuralMappingRepairEngine::evaluate(const Evidence& evidence) {
    using namespace StructuralRepairEvaluation;
    // The generators key their snapshots from this table during the call, so any clearing has to
    // happen before the first of them runs.
    state.scratch.nameKeys().forgetIfFull();
    const Snapshot current = cleanedSnapshot(evidence.currentVisibleSnapshot);
    // Tested before readiness, so an empty capture can never become the first baseline, and the
    // highest row can be read below.
    if (current.empty()) return Decision::hold("Current Logic visible-anchor snapshot is empty.");
    if (!state.isReady()) {
        acceptBaseline(current, evidence.mappedIndices, "first structural evidence");
        return Decision::noChange("Accepted first structural evidence as the reconciliation baseline.");
    }
    const Snapshot baseline = cleanedSnapshot(state.visibleBaseline);
    if (baseline.empty()) return Decision::hold("Trusted visible-anchor baseline is empty.");

    const int64_t newMax = current.rbegin()->first;
    // Leaves the ownership baseline as it is, unlike a repair, which replaces both.
    const auto adoptCurrent = [&](const char* text) {
        state.visibleBaseline = current;
        state.maxObservedIndex = newMax;
        updateTerminalAnchor(current);
        return Decision::noChange(text);
    };
    // The chosen candidate's repair, adopted as the new baselines.
    const auto apply = [&](const Candidate& chosen) {
        AppliedRepair repair = chosen.repair();
        // Has to precede the return, which moves the repair's snapshots away.
        applyToState(repair);
        return Decision::apply(std::move(repair));
    };
    if (snapshotsEqual(baseline, current))
        return adoptCurrent("Settled Logic snapshot matches the trusted reconciliation baseline.");

    const int64_t oldMax = *state.maxObservedIndex;
    // Both rows come from snapshots of any 64-bit rows; a difference beyond 64 bits is as far from 0 as the
    // limit, which no generator takes.
    int64_t delta = 0;
    if (__builtin_sub_overflow(newMax, oldMax, &delta))
        delta = newMax > oldMax ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min() + 1;

    // With an unchanged highest row, the narrow explanations are tried before the general block
    // move search. Their order matters: a mere change in visibility must be ruled out before
    // anything is moved, and the first exact case found ends the evaluation.
    if (delta == 0) {
        if (isVisibilityOnlyRefresh(state, baseline, current, evidence.mappedNamesByIndex))
            return adoptCurrent("Accepted AX visibility-only structural baseline refresh.");
        // The exact cases: a rotation of the visible rows, a swap of two mapped rows, a moved block.
        const std::vector<Candidate> rotations = coalescedEquivalentCandidates(
            StructuralReorderCandidates::exactVisibleRotationBlockMoveCandidates(state, baseline, current,
                                                                                 evidence, oldMax));
        // Exact cases skip the score and lead tests below, so uniqueness is what qualifies a
        // rotation. Two or more lead straight to a hold, without trying the swap or the block;
        // none lets the next cases run.
        if (rotations.size() == 1) return apply(rotations.front());
        if (rotations.size() > 1)
            return Decision::hold("Exact visible block rotation remained ambiguous. candidates=" +
                                  preview(rotations, false));
        if (const std::optional<Candidate> swap = StructuralReorderCandidates::mappedTwoRowSwapCandidate(
                state, baseline, current, evidence, oldMax))
            return apply(*swap);
        if (const std::optional<Candidate> block = StructuralReorderCandidates::mappedContiguousBlockMoveCandidate(
                state, baseline, current, evidence, oldMax))
            return apply(*block);
    }

    // The size of the delta is the size of the block: 3 asks for three rows inserted together, -2
    // for two rows deleted together.
    std::vector<Candidate> candidates;
    if (delta > 0)
        candidates =
            StructuralInsertionCandidates::insertionCandidates(state, baseline, current, delta, evidence);
    else if (delta < 0)
        candidates =
            StructuralDeletionCandidates::deletionCandidates(state, baseline, current, -delta, evidence);
    else
        // Only the best few take part in the decision and its texts.
        candidates = StructuralBlockMoveCandidates::bestBlockMoveCandidates(state, baseline, current, evidence,
                                                                            previewLength);
    // Equivalent candidates are merged before ranking. Left separate, they could score within the
    // required lead of each other and force a hold although they lead to the same repair.
    candidates = coalescedEquivalentCandidates(std::move(candidates));
    if (candidates.empty()) {
        const char* editKind = delta == 0 ? "reorder/block move" : delta > 0 ? "insertion" : "deletion";
        return Decision::hold(std::string("No watertight ") + editKind +
                              " candidate explained the visible anchors. delta=" + std::to_string(delta) + ".");
    }
    sortByRank(candidates);
    const Candidate& best = candidates.front();
    // A lone candidate is measured against 0, so once it reaches the minimum score it also has the
    // lead.
    const int64_t secondScore = candidates.size() > 1 ? candidates[1].score : 0;
    if (best.score < minimumScore)
        return Decision::hold("Best structural candidate was too weak: score=" + std::to_string(best.score) + ". " +
                              best.detail);
    // Both limits are inclusive. Scores of 120 and 105 apply the first, while 120 and 106 leave a
    // lead of 14 and hold.
    if (best.score - secondScore >= minimumLead) return apply(best);
    return Decision::hold("Structural edit remained ambiguous. candidates=" + preview(candidates, true));
}
