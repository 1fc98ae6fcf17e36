// The group context of a track: when a track's name matches banks of several tablet groups, the tracks
// above it tell which group it belongs to. The nearest track above whose name holds exactly one of the
// candidate group names (as a run of words, by match key) decides; single-word group names never take
// part. A pure function of its arguments.
#pragma once

#include "IndexMap.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace AutoAssignGroupContextResolver {

// Track names by row; rows count from 1.
using TrackNames = IndexMap<std::string>;

// One bank group offered to the resolver.
struct Candidate {
    // The group's identity as the caller defines it; returned unchanged in the resolution.
    std::string id;
    std::optional<std::string> groupName;

    // Texts compare as Unicode text; an absent group name equals only an absent one.
    friend bool operator==(const Candidate& a, const Candidate& b);
};

struct Resolution {
    // The chosen candidate's id.
    std::string groupID;
    // The chosen candidate's group name, trimmed of white space at both ends.
    std::string groupName;
    // The row of the track above whose name identified the group, and that name as the caller gave it.
    int64_t anchorTrackIndex = 0;
    std::string anchorTrackName;

    friend bool operator==(const Resolution& a, const Resolution& b);
};

// Looks at the tracks above trackIndex, nearest first, for the first whose name holds the names of
// candidates of exactly one match key; gives the first such candidate in the order given. Nothing when
// fewer than two different keys are in play or no track above decides. An anchor holding two different
// group names is passed over.
std::optional<Resolution> resolve(int64_t trackIndex, const TrackNames& trackNames,
                                  std::span<const Candidate> candidates);

} // namespace AutoAssignGroupContextResolver
