// The host side of the MIDI Remote conversation reduced to what a diagnostic capture needs: adopts the
// script's epoch, binds a scope for one fixed project, collects the settled track list and the script's
// selection, and counts the messages that arrived. The caller passes `now` (seconds of a monotonic clock)
// to every operation and sends each returned message as one SysEx frame on the commands port. Nothing
// fails: bad payloads only raise `malformedFrames`.
#pragma once

#include "CubaseFeedbackCache.hpp"
#include "CubaseRemoteProtocol.hpp"
#include "CubaseSessionGate.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

class CubaseTransportProbe {
public:
    // A selected track: its 1-based row and its name.
    using Selection = CubaseRemoteProtocol::Track;

    explicit CubaseTransportProbe(double now);

    // Binds a scope once the gate allows it and returns one "bind" while no matching message has arrived
    // since the last activation, at most once per bindRepeatInterval; otherwise nothing.
    std::vector<nlohmann::json> tick(double now);

    // Takes the JSON bytes of one script message. Returns one "refresh" when a matching pulse cannot be
    // confirmed by the held messages (at most once per refreshInterval); otherwise nothing.
    std::vector<nlohmann::json> receive(std::span<const uint8_t> data, double now);

    // The settled track list while it is current.
    std::optional<CubaseSessionGate::Rows> snapshot(double now) const;

    // The selection last reported, while younger than `freshness` and the current settled track list
    // holds its name at its row.
    std::optional<Selection> selection(double now) const;

    // Messages that passed the version check, and payloads that were not a JSON object with a text
    // "event" and "version" 1. Both only grow.
    int64_t receivedFrames() const { return receivedFrames_; }
    int64_t malformedFrames() const { return malformedFrames_; }
    // The "driverRevision" of the last activation message, when it was text.
    const std::optional<std::string>& driverRevision() const { return driverRevision_; }

private:
    // The gate is shown this one project for the engine's whole life, so its single-project rule lets
    // every activation bind.
    static constexpr char project[] = "transport-probe";
    // Times that have not yet come, so that the first repetition test passes at once.
    static constexpr double never = -std::numeric_limits<double>::infinity();

    // Applies one "selection" or "snapshot" message; other events change nothing.
    void acceptState(const nlohmann::json& value, double now);

    CubaseSessionGate gate_;
    CubaseFeedbackCache cache_;
    double lastBind_ = never;
    double lastRefresh_ = never;
    // A matching message arrived since the last activation or deactivation.
    bool acknowledged_ = false;
    std::optional<Selection> observedSelection_;
    double selectionAt_ = never;
    int64_t receivedFrames_ = 0;
    int64_t malformedFrames_ = 0;
    std::optional<std::string> driverRevision_;
};
