/*
 * Tests a repair hypothesis by moving a snapshot's names to their predicted rows and comparing the
 * result with a capture. The source snapshot is cleaned, its deleted rows are dropped and the rest
 * are sent through the remap; two passes then sort the outcome into matches, missing rows,
 * contradictions and unmatched rows. Every name comparison goes through one equality that ignores
 * case and composition. The source is either the ownership baseline or that baseline overlaid with
 * a fallback.
 */
#include "StructuralRepairProjection.hpp"

#include "Unicode/UnicodeText.hpp"

#include <algorithm>

namespace StructuralRepairProjection {

namespace {

using Engine = StructuralMappingRepairEngine;

} // namespace

// The view points into the snapshot's own string, so it must not outlive that entry; do not pass a
// temporary snapshot and keep the result.
std::optional<std::string_view> nameAt(const Snapshot& snapshot, int64_t row) {
    const auto found = snapshot.find(row);
    if (found == snapshot.end()) return std::nullopt;
    return found->second;
}

std::optional<int64_t> highestRow(const Snapshot& snapshot) {
    if (snapshot.empty()) return std::nullopt;
    return snapshot.rbegin()->first;
}

std::string normalized(std::string_view text) {
    // The same replacement and trimming as cleaning a name, then lower-casing.
    return UnicodeText::toLowercase(Engine::cleanedName(text).value_or(std::string()));
}

bool textOrderBefore(std::string_view a, std::string_view b) {
    // UTF-8 bytes order as their code points do; ASCII texts are composed already.
    const auto ascii = [](std::string_view text) {
        // The cast matters where char is signed: a byte of 0x80 or more would be negative there
        // and pass as ASCII.
        return std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)(c) < 0x80; });
    };
    if (ascii(a) && ascii(b)) return a < b;
    // Composing first makes an e followed by a combining acute accent and the single character é
    // tie, so neither sorts before the other. If either text is invalid UTF-8, both are compared
    // as raw bytes. Case still counts here, unlike in namesEqual.
    if (UnicodeText::isValidUtf8(a) && UnicodeText::isValidUtf8(b))
        return UnicodeText::nfc(a) < UnicodeText::nfc(b);
    return a < b;
}

bool namesEqual(std::optional<std::string_view> lhs, std::optional<std::string_view> rhs) {
    const std::optional<std::string> left = Engine::cleanedName(lhs);
    const std::optional<std::string> right = Engine::cleanedName(rhs);
    // Must come before normalising, which turns every blank name into the empty string and would
    // make two blanks equal.
    if (!left || !right) return false;
    // The same cleaned bytes are the same name, with no need to lower either.
    if (*left == *right) return true;
    return UnicodeText::canonicallyEqual(normalized(*left), normalized(*right));
}

std::vector<Anchor> sortedAnchors(const Snapshot& snapshot) {
    const Engine::Cleaned cleaned(snapshot);
    std::vector<Anchor> anchors;
    anchors.reserve(cleaned.rows().size());
    for (const auto& [index, name] : cleaned.rows())
        anchors.push_back(Anchor{index, name});
    return anchors;
}

Snapshot projectSnapshot(const Snapshot& snapshot, const RowRemap& denseRemap,
                         const std::set<int64_t>& deleted) {
    Snapshot updated;
    for (auto& [oldIndex, name] : Engine::cleanedSnapshot(snapshot)) {
        // Deletion is tested before the remap, so a deleted row disappears even if the remap lists
        // it.
        if (deleted.count(oldIndex) != 0) continue;
        const auto target = denseRemap.find(oldIndex);
        const int64_t newIndex = target == denseRemap.end() ? oldIndex : target->second;
        if (newIndex < 1) continue;
        // Rows arrive in ascending order and later ones overwrite. With a remap of 2 to 3 and no
        // entry for row 3, row 2 lands on 3 and is then replaced by row 3, which stays.
        updated.insert_or_assign(newIndex, std::move(name));
    }
    // Every name is clean already and every row above 0, so cleaning again would change nothing.
    return updated;
}

// For example, a source with A at 1 and B at 2, remapped 2 to 3, against a capture with A at 1 and
// B at 3 gives two matches and one changed anchor. A further captured row 2 would be unmatched
// unless the allowed range contains it.
Projection project(const Snapshot& source, const Snapshot& current, const RowRemap& denseRemap,
                   const std::set<int64_t>& deleted, std::optional<RowRange> allowedUnmatchedCurrent) {
    Projection projection;
    projection.projected = projectSnapshot(source, denseRemap, deleted);

    std::set<int64_t> movedTargets;
    for (const auto& [oldIndex, newIndex] : denseRemap) {
        if (oldIndex != newIndex) movedTargets.insert(newIndex);
    }

    for (const auto& [index, expectedName] : projection.projected) {
        // Counted whether or not the capture shows the row; a moved row that has no name in the
        // source adds nothing.
        if (movedTargets.count(index) != 0) ++projection.changedAnchors;
        const std::optional<std::string_view> currentName = nameAt(current, index);
        if (!currentName)
            projection.missingProjected.push_back(index);
        else if (namesEqual(expectedName, currentName))
            ++projection.matches;
        else
            projection.contradictions.push_back(std::to_string(index) + ": expected " + expectedName +
                                                ", found " + std::string(*currentName));
    }
    for (const auto& [index, currentName] : current) {
        const std::optional<std::string_view> projectedName = nameAt(projection.projected, index);
        if (projectedName) {
            // The first pass has already recorded this mismatch from the projected side, so one
            // differing row yields two texts in contradictions.
            if (!namesEqual(projectedName, currentName))
                projection.contradictions.push_back(std::to_string(index) + ": projected " +
                                                    std::string(*projectedName) + ", found " + currentName);
        } else if (!(allowedUnmatchedCurrent && allowedUnmatchedCurrent->contains(index))) {
            projection.unmatchedCurrent.push_back(index);
        }
    }
    // Both lists were filled in ascending row order.
    return projection;
}

RowRemap filterRemap(const RowRemap& denseRemap, const std::set<int64_t>& mappedIndices) {
    RowRemap filtered;
    for (const auto& [oldIndex, newIndex] : denseRemap) {
        // Entries are visited in ascending order, so the end is always the right insertion hint.
        if (oldIndex != newIndex && mappedIndices.count(oldIndex) != 0)
            filtered.emplace_hint(filtered.end(), oldIndex, newIndex);
    }
    return filtered;
}

Snapshot ownershipSource(const State& state, const Snapshot& fallback) {
    const Engine::Cleaned ownership(state.ownershipBaseline);
    return ownership.rows().empty() ? fallback : ownership.rows();
}

Snapshot structuralModelSource(const State& state, const Snapshot& fallback) {
    Snapshot model = ownershipSource(state, fallback);
    const Engine::Cleaned cleanedFallback(fallback);
    // The fallback wins where both name a row: ownership A at 1 and B at 2 with fallback C at 2
    // gives A at 1 and C at 2.
    for (const auto& [index, name] : cleanedFallback.rows())
        model.insert_or_assign(index, name);
    // The model can still hold uncleaned rows, because an empty ownership baseline makes it start
    // as the raw fallback.
    if (Engine::isCleanSnapshot(model)) return model;
    return Engine::cleanedSnapshot(model);
}

} // namespace StructuralRepairProjection
