#include "CubaseStructuralCapturePolicy.hpp"

#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace CubaseStructuralCapturePolicy {

namespace {

using Positions = std::unordered_map<std::string, std::vector<int64_t>>;
using Names = std::vector<std::string>;

Positions positions(const Capture& capture) {
    Positions result;
    result.reserve(capture.size());
    for (const auto& [row, name] : capture) result[folded(name)].push_back(row); // rows ascend with the map
    return result;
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
    Positions before = positions(baseline);
    Positions after = positions(current);
    static const std::vector<int64_t> none;
    std::vector<std::string> ambiguous;
    for (const auto& [name, oldRows] : before) {
        auto now = after.find(name);
        const std::vector<int64_t>& newRows = now == after.end() ? none : now->second;
        if (std::max(oldRows.size(), newRows.size()) >= 2 && oldRows != newRows) ambiguous.push_back(name);
    }
    for (const auto& [name, newRows] : after)
        if (newRows.size() >= 2 && !before.contains(name)) ambiguous.push_back(name);
    if (ambiguous.empty() || hasUniqueCompleteEdit(baseline, current)) return {};
    std::sort(ambiguous.begin(), ambiguous.end());
    return ambiguous;
}

} // namespace CubaseStructuralCapturePolicy
