/*
 * Files accepted messages by kind under one epoch and scope, and checks a pulse's quoted sequences
 * against them. Confirmation is all or nothing: one quoted kind that is missing or differs rejects
 * the whole pulse, so the owner never renews a mixture of old and new state.
 */
#include "CubaseFeedbackCache.hpp"

#include "CubaseRemoteProtocol.hpp"

namespace {

using nlohmann::json;

constexpr const char* kinds[] = {"snapshot", "selection", "tempo"};

} // namespace

void CubaseFeedbackCache::observe(json frame) {
    observe(CubaseRemoteProtocol::Message{std::move(frame), std::nullopt});
}

void CubaseFeedbackCache::observe(CubaseRemoteProtocol::Message message) {
    const json& frame = message.value;
    std::optional<std::string> epoch = CubaseRemoteProtocol::text(frame, "epoch");
    std::optional<std::string> scope = CubaseRemoteProtocol::text(frame, "scope");
    // The new pair is stored even when a part of it is absent; renewedFrames then confirms nothing
    // until a message with both has come.
    if (!CubaseRemoteProtocol::sameText(epoch, epoch_) || !CubaseRemoteProtocol::sameText(scope, scope_)) {
        epoch_ = std::move(epoch);
        scope_ = std::move(scope);
        frames_.clear();
    }
    for (const char* kind : kinds) {
        if (!CubaseRemoteProtocol::isEvent(frame, kind)) continue;
        auto sequence = frame.find("sequence"); // an object: it has an "event"
        if (sequence != frame.end() && sequence->is_number_integer())
            frames_.insert_or_assign(kind, std::move(message));
        // The message may have been moved into the map just above, and frame refers into it, so
        // the loop must end here without reading frame again.
        return;
    }
}

std::optional<std::vector<const json*>> CubaseFeedbackCache::renewedFrames(const json& pulse) const {
    if (!epoch_ || !scope_ || scope_->empty()) return std::nullopt;
    if (!CubaseRemoteProtocol::sameText(CubaseRemoteProtocol::text(pulse, "epoch"), epoch_) ||
        !CubaseRemoteProtocol::sameText(CubaseRemoteProtocol::text(pulse, "scope"), scope_))
        return std::nullopt;

    if (!pulse.is_object()) return std::nullopt;
    auto versions = pulse.find("versions");
    if (versions == pulse.end() || !versions->is_object()) return std::nullopt;
    // Every entry is checked, also those of kinds not held here, so one malformed number voids the
    // pulse.
    for (const json& quoted : *versions)
        if (!quoted.is_number_integer()) return std::nullopt;
    if (!versions->contains("snapshot") || !versions->contains("selection")) return std::nullopt;

    std::vector<const json*> renewed;
    for (const char* kind : kinds) {
        auto quoted = versions->find(kind);
        // A kind that the pulse does not quote is left out, even when it is held; only tempo can
        // be missing here, since the other two were required above.
        if (quoted == versions->end()) continue;
        auto held = frames_.find(kind);
        // With snapshot 7 and selection 3 held, a pulse quoting snapshot 7 and selection 4 gives
        // nothing, not the snapshot alone.
        if (held == frames_.end()) return std::nullopt;
        const json& message = held->second.value;
        auto sequence = message.find("sequence");
        if (sequence == message.end() || !CubaseRemoteProtocol::sameInteger(*sequence, *quoted))
            return std::nullopt;
        renewed.push_back(&message);
    }
    return renewed;
}

const CubaseRemoteProtocol::TrackList* CubaseFeedbackCache::heldTracks(const json* frame) const {
    // Finds the message by address, not by content, so a copy of a held message has no rows here.
    for (const auto& [kind, held] : frames_)
        if (&held.value == frame) return held.tracks ? &*held.tracks : nullptr;
    return nullptr;
}
