#include "CubaseStructuralCapturePolicy.hpp"

#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace CubaseStructuralCapturePolicy {

namespace {

using Names = std::vector<std::string>;
// Folded name and row, sorted: the rows of one name lie together, ascending.
using Positions = std::vector<std::pair<std::string, int64_t>>;

Positions positions(const Capture& capture) {
    Positions result;
    result.reserve(capture.size());
    for (const auto& [row, name] : capture)
        result.emplace_back(folded(name), row);
    std::sort(result.begin(), result.end());
    return result;
}

// The end of the run of `name` that starts at `at`.
Positions::const_iterator runEnd(const Positions& positions, Positions::const_iterator at) {
    return std::find_if(at, positions.end(), [&](const auto& entry) { return entry.first != at->first; });
}

// The folded names in row order when the rows are exactly 1 to n.
std::optional<Names> dense(const Capture& capture) {
    if (capture.empty()) return std::nullopt;
    Names names;
    int64_t expected = 1;
    for (const auto& [row, name] : capture) {
        if (row != expected++) return std::nullopt;
        names.push_back(folded(name));
    }
    return names;
}

// Exactly one cut of the longer list's surplus leaves the shorter list.
bool uniqueRemoval(const Names& longer, const Names& shorter) {
    size_t surplus = longer.size() - shorter.size();
    int matches = 0;
    for (size_t start = 0; start <= shorter.size(); ++start) {
        bool same = true;
        for (size_t i = 0; i < shorter.size() && same; ++i)
            same = shorter[i] == longer[i < start ? i : i + surplus];
        if (same && ++matches > 1) return false;
    }
    return matches == 1;
}

// Exactly one left rotation of the differing span of the baseline gives the current span.
bool uniqueRotation(const Names& baseline, const Names& current) {
    size_t first = 0;
    while (first < baseline.size() && baseline[first] == current[first]) ++first;
    if (first == baseline.size()) return false;
    size_t last = baseline.size() - 1;
    while (baseline[last] == current[last]) --last;
    size_t span = last - first + 1;
    int matches = 0;
    for (size_t shift = 1; shift < span; ++shift) {
        bool same = true;
        for (size_t i = 0; i < span && same; ++i)
            same = baseline[first + (i + shift) % span] == current[first + i];
        if (same && ++matches > 1) return false;
    }
    return matches == 1;
}

// A hash of folded(name): the ASCII names most tracks have are folded as they are hashed, without making
// the folded text. Equal folded names hash equal.
uint64_t foldedHash(const std::string& name) {
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    auto mix = [&hash](unsigned char byte) { hash = (hash ^ byte) * 1099511628211ull; };
    const std::string_view trimmed = UnicodeText::trimWhiteSpace(name);
    if (std::all_of(trimmed.begin(), trimmed.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (char c : trimmed)
            mix(static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    } else {
        for (char c : folded(name))
            mix(static_cast<unsigned char>(c));
    }
    return hash;
}

// False only when no folded name occurs twice in the capture. A full project's list is checked on every
// edit, and most have no repeated name: sorting hashes costs a fraction of sorting the folded names.
bool mayRepeatName(const Capture& capture) {
    std::vector<uint64_t> hashes;
    hashes.reserve(capture.size());
    for (const auto& [row, name] : capture)
        hashes.push_back(foldedHash(name));
    std::sort(hashes.begin(), hashes.end());
    return std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end();
}

bool hasUniqueCompleteEdit(const Capture& baseline, const Capture& current) {
    std::optional<Names> before = dense(baseline);
    std::optional<Names> after = dense(current);
    if (!before || !after) return false;
    if (before->size() > after->size()) return uniqueRemoval(*before, *after);
    if (before->size() < after->size()) return uniqueRemoval(*after, *before);
    return uniqueRotation(*before, *after);
}

} // namespace

std::string folded(const std::string& name) {
    return UnicodeText::toLowercase(UnicodeText::trimWhiteSpace(name));
}

std::vector<std::string> ambiguousDuplicateNames(const Capture& baseline, const Capture& current) {
    // Only a name that occurs at least twice on one side can be ambiguous.
    if (!mayRepeatName(baseline) && !mayRepeatName(current)) return {};
    // Both sides sorted by name are walked in step, so the names come out ascending.
    const Positions before = positions(baseline);
    const Positions after = positions(current);
    const auto sameRows = [](auto a, auto aEnd, auto b, auto bEnd) {
        return std::equal(a, aEnd, b, bEnd,
                          [](const auto& x, const auto& y) { return x.second == y.second; });
    };
    std::vector<std::string> ambiguous;
    auto old = before.begin();
    auto now = after.begin();
    while (old != before.end() || now != after.end()) {
        const bool fromOld = now == after.end() || (old != before.end() && old->first <= now->first);
        const bool fromNew = old == before.end() || (now != after.end() && now->first <= old->first);
        const std::string& name = fromOld ? old->first : now->first;
        const auto oldEnd = fromOld ? runEnd(before, old) : old;
        const auto newEnd = fromNew ? runEnd(after, now) : now;
        const auto oldCount = oldEnd - old;
        const auto newCount = newEnd - now;
        if (std::max(oldCount, newCount) >= 2 && !sameRows(old, oldEnd, now, newEnd))
            ambiguous.push_back(name);
        old = oldEnd;
        now = newEnd;
    }
    if (ambiguous.empty() || hasUniqueCompleteEdit(baseline, current)) return {};
    return ambiguous;
}

} // namespace CubaseStructuralCapturePolicy
