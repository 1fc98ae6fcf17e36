// The host's side of the MIDI Remote conversation for the Cubase project window that the host shows: adopts
// the script's epoch, binds a scope for that window (CubaseSessionGate), holds the settled track list, the
// selected track and the tempo with their freshness (the held messages in a CubaseFeedbackCache), and runs
// navigation requests ("select") to exactly one outcome each. It sends nothing itself: every operation
// takes `now` (seconds of the host's monotonic clock) and returns the messages to send, which the owner
// writes, in the order returned, as one SysEx frame each on the commands port.
//
// Calling order expected of the owner: `view` right after construction and after every window poll;
// `receive` for every frame in arrival order, then `tick`, then `takeNavigationResults`; the rest whenever
// needed. Bad or non-matching messages are dropped silently; only `select` fails. A new session (`reopened`)
// replaces the old one whenever the owner reopens the MIDI link.
#pragma once

#include "CubaseFeedbackCache.hpp"
#include "CubaseRemoteProtocol.hpp"
#include "CubaseSessionGate.hpp"
#include "WindowsProjectTracker.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CubaseProjectSession {
public:
    // A track row (1-based) with its name: the script's reported selection or a navigation target. Equal
    // when the rows are equal and the names are canonically equivalent.
    using Selection = CubaseRemoteProtocol::Track;

    // The outcome of one navigation request, with the row and name of its target.
    struct NavigationResult {
        std::string request;
        bool success = false;
        std::string reason;
        int64_t index = 0;
        std::string name;

        friend bool operator==(const NavigationResult&, const NavigationResult&) = default;
    };

    // Idle: no context, no epoch, nothing received, no request pending.
    CubaseProjectSession() = default;

    // An idle session for the owner's reopened MIDI link. Only the last witnessed activation carries over,
    // and only while its window has stayed the shown one, in the foreground, since it was witnessed and no
    // other activation came: the running script's first activation with that epoch (a pulse suffices)
    // then counts as witnessed in that window, so a reopened link binds again where the shown project
    // alone cannot bind (a window inventory cut at its limit). Once that window is not in front or not
    // listed, the script may have been activated elsewhere unseen, and only a new activation binds.
    CubaseProjectSession reopened() const;

    // The project window the host shows now (none when there is none). A change of window, to or from
    // none included, drops the binding and everything received; a change of the project reference in the
    // same window keeps the binding but drops the track list, selection, tempo and held messages. Either
    // ends a pending request with projectChanged. Other changes of the context are only stored.
    void view(const std::optional<WindowsProjectContext>& context, double now);

    // Takes the JSON bytes of one script message. Returns the messages to send: nothing, or one "refresh"
    // for a matching pulse that the held messages cannot confirm (at most once per refreshInterval).
    std::vector<nlohmann::json> receive(std::span<const uint8_t> data, double now);
    std::vector<nlohmann::json> receive(std::string_view data, double now);

    // Ends a pending request whose deadline has come, binds a scope once the gate allows it and returns
    // one "bind" while no matching message has arrived since the binding, at most once per
    // bindRepeatInterval; otherwise nothing.
    std::vector<nlohmann::json> tick(double now);

    // Starts the navigation request `request` for row `index` named `name`, ending a pending one as
    // superseded. Returns the "select" message to send, or nothing when the target already is the fresh
    // selection (the request then succeeds at once). Throws MappingWorkspaceError (trackNotCaptured),
    // changing nothing, unless a project window is shown, an epoch and scope are bound and the current
    // settled track list holds `name` at row `index`.
    std::optional<nlohmann::json> select(int64_t index, const std::string& name, const std::string& request,
                                         double now);

    // The script's last reported selection while younger than `freshness` and the current settled track
    // list holds its name at its row.
    std::optional<Selection> selection(double now) const;
    // The current settled track list (rows 1 to n).
    std::optional<CubaseSessionGate::Rows> snapshot(double now) const;
    // The same without a copy (an owner reads it on every main-loop turn): valid until the session
    // changes, null when there is no current list.
    const CubaseSessionGate::Rows* currentRows(double now) const { return gate_.currentRows(now); }
    // Names the settled list as CubaseSessionGate::snapshotStamp does.
    uint64_t rowsStamp() const { return gate_.snapshotStamp(); }
    // The last accepted tempo in beats per minute while younger than `freshness`.
    std::optional<double> tempo(double now) const;

    // The finished navigation outcomes, oldest first; the list is emptied.
    std::vector<NavigationResult> takeNavigationResults();
    // Drops the pending request and the untaken outcomes without reporting them (the peer they were
    // meant for has gone).
    void clearPeerNavigation();
    // Drops the pending request `request` without an outcome: its "select" never reached the script and
    // the owner has answered it already. Other requests and the untaken outcomes stay.
    void abandon(const std::string& request);
    // The shown project window has gone: everything is dropped, the epoch too, and a pending request ends
    // with projectWindowClosed. The next activation (a pulse of the running script suffices) starts over.
    void observedWindowClosed();

    // Messages that passed the version check, whatever their epoch or scope. Only grows.
    int64_t receivedFrames() const { return receivedFrames_; }

    // The script's epoch is held for the shown window, but only a witnessed activation can bind it: the
    // window inventory was cut short, so other projects may be open unlisted
    // (CubaseSessionGate::awaitsWitnessedActivation).
    bool awaitsWitnessedActivation() const { return gate_.awaitsWitnessedActivation(); }

private:
    // Times that have not yet come, so that the first repetition test passes at once.
    static constexpr double never = -std::numeric_limits<double>::infinity();

    struct Pending {
        std::string request;
        Selection target;
        double deadline = 0;
    };

    // A witnessed activation: the script's epoch and the window it was activated in.
    struct Witness {
        std::string epoch;
        std::string window;
    };

    // Drops the held messages, the selection and the tempo, and ends a pending request unsuccessfully.
    void clearState(const char* reason);
    // Records the pending request's outcome, if one is pending, and clears it.
    void finish(bool success, const std::string& reason);
    // Applies one "selection", "tempo" or "snapshot" message; other events change nothing. A snapshot's
    // rows are `tracks` when they were read with it.
    void accept(const nlohmann::json& message, const CubaseRemoteProtocol::TrackList* tracks, double now);

    CubaseSessionGate gate_;
    CubaseRemoteProtocol::TrackListReader reader_;
    CubaseFeedbackCache cache_;
    std::optional<WindowsProjectContext> context_;
    // A matching message arrived since the scope was last bound.
    bool acknowledged_ = false;
    double lastBind_ = never;
    double lastRefresh_ = never;
    std::optional<Selection> observed_;
    double selectedAt_ = never;
    double tempoAt_ = never;
    std::optional<double> tempoValue_;
    std::optional<Pending> pending_;
    // The last witnessed activation, kept while its window stays shown and in front and no other
    // activation or a deactivation comes; what `reopened` carries over.
    std::optional<Witness> witness_;
    std::vector<NavigationResult> results_;
    int64_t receivedFrames_ = 0;
};
