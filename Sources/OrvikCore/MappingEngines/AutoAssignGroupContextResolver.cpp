/*
 * Filters the candidates down to usable ones, then steps back through the row map from the given
 * row and tests each name against them. Candidates are told apart by the index of their match key
 * rather than by id, so groups whose names give the same key act as one and do not make a row
 * undecided. Equality of the value types goes by canonical equivalence of their texts.
 */
#include "AutoAssignGroupContextResolver.hpp"

#include "AutoAssignText.hpp"
#include "Unicode/UnicodeText.hpp"

#include <vector>

namespace AutoAssignGroupContextResolver {

namespace {

struct UsableCandidate {
    // Points into the caller's span, so it is valid only while resolve runs.
    const Candidate* candidate;
    std::string trimmedName;
    std::vector<std::string> matchTokens;
    // Index of the candidate's match key among the different keys.
    size_t keyIndex;
};

} // namespace

bool operator==(const Candidate& a, const Candidate& b) {
    if (!UnicodeText::canonicallyEqual(a.id, b.id) || a.groupName.has_value() != b.groupName.has_value())
        return false;
    return !a.groupName || UnicodeText::canonicallyEqual(*a.groupName, *b.groupName);
}

bool operator==(const Resolution& a, const Resolution& b) {
    return UnicodeText::canonicallyEqual(a.groupID, b.groupID) &&
           UnicodeText::canonicallyEqual(a.groupName, b.groupName) &&
           a.anchorTrackIndex == b.anchorTrackIndex &&
           UnicodeText::canonicallyEqual(a.anchorTrackName, b.anchorTrackName);
}

std::optional<Resolution> resolve(int64_t trackIndex, const TrackNames& trackNames,
                                  std::span<const Candidate> candidates) {
    std::vector<UsableCandidate> usable;
    std::vector<std::string> keys;
    for (const Candidate& candidate : candidates) {
        if (!candidate.groupName) continue;
        std::string trimmed(UnicodeText::trimWhiteSpace(*candidate.groupName));
        if (trimmed.empty()) continue;
        std::vector<std::string> matchTokens = AutoAssignText::matchTokens(trimmed);
        // This also drops a name such as "--", which survives the trim but yields no tokens.
        if (matchTokens.size() < 2) continue;
        const std::string key = AutoAssignText::matchKey(trimmed);
        // "Horns A" and "Horn a" both have the key "horn a", so they share one index.
        size_t keyIndex = 0;
        while (keyIndex < keys.size() && !UnicodeText::canonicallyEqual(keys[keyIndex], key))
            ++keyIndex;
        if (keyIndex == keys.size()) keys.push_back(key);
        usable.push_back({&candidate, std::move(trimmed), std::move(matchTokens), keyIndex});
    }
    if (keys.size() < 2) return std::nullopt;

    // lower_bound gives the first row at or after trackIndex, and the decrement comes before the
    // first use, so the row itself is never its own anchor. With rows 3, 5 and 8 and trackIndex 6
    // the walk starts at 5.
    for (auto anchor = trackNames.lower_bound(trackIndex); anchor != trackNames.begin();) {
        --anchor;
        const std::vector<std::string> anchorTokens = AutoAssignText::matchTokens(anchor->second);
        const UsableCandidate* firstMatch = nullptr;
        bool severalKeys = false;
        for (const UsableCandidate& each : usable) {
            if (!AutoAssignText::containsSequence(each.matchTokens, anchorTokens)) continue;
            if (!firstMatch)
                firstMatch = &each;
            else if (each.keyIndex != firstMatch->keyIndex)
                severalKeys = true;
        }
        // Nested names conflict too: a row named "Low Horns Left" holds both "Low Horns" and "Low
        // Horns Left", so when both are offered the walk goes on upwards.
        if (firstMatch && !severalKeys)
            return Resolution{firstMatch->candidate->id, firstMatch->trimmedName, anchor->first,
                              anchor->second};
    }
    return std::nullopt;
}

} // namespace AutoAssignGroupContextResolver
