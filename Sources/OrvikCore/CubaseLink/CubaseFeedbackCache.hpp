// Holds, for one epoch and scope of the MIDI Remote conversation, the script's latest "snapshot",
// "selection" and "tempo" message, each stamped with an integer "sequence". A "pulse" quotes the latest
// sequence of each kind: when the held messages carry exactly those, the owner applies them again as if
// they had just arrived; when not, the owner drops what it knows and asks for a "refresh". The owner
// observes only messages that matched its session gate and are not pulses. Sends and times nothing.
#pragma once

#include "CubaseRemoteProtocol.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

class CubaseFeedbackCache {
public:
    CubaseFeedbackCache() = default;

    // Takes note of one accepted message. A message of another epoch or scope (an absent or non-text
    // value equals only an absent one) empties the cache first; a "snapshot", "selection" or "tempo"
    // with an integer "sequence" then replaces the held message of its kind, whatever its sequence.
    void observe(nlohmann::json frame);
    // The same for a message read with its snapshot rows (CubaseRemoteProtocol::read): a held snapshot
    // keeps its rows beside it.
    void observe(CubaseRemoteProtocol::Message message);

    // The held messages that this pulse confirms, whole and unchanged, in the order "snapshot",
    // "selection" and ("tempo" only when the pulse quotes one) "tempo". Absent unless the pulse's epoch
    // and scope are the held ones (a held empty scope confirms nothing), its "versions" is an object of
    // integers only that quotes at least "snapshot" and "selection", and every quoted kind is held with
    // exactly the quoted sequence. The messages stay the cache's, unchanged until the next `observe`: a
    // full project's track list is not copied on every pulse.
    std::optional<std::vector<const nlohmann::json*>> renewedFrames(const nlohmann::json& pulse) const;

    // The rows kept beside this held message, one of those renewedFrames gives; none for a message
    // observed without them.
    const CubaseRemoteProtocol::TrackList* heldTracks(const nlohmann::json* frame) const;

private:
    std::optional<std::string> epoch_;
    std::optional<std::string> scope_;
    // At most one message per kind, so never more than three.
    std::map<std::string, CubaseRemoteProtocol::Message> frames_;
};
