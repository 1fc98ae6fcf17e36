// The heartbeat bookkeeping of the link with the tablet peer: when it was last heard from at all (a
// contact) and when it last answered a ping (a reply), plus the intervals that govern the link. It reads
// no clock: every operation takes `now` in seconds of the caller's monotonic clock.
#pragma once

#include <optional>

class PeerConnectionHealth {
public:
    // A reply older than this has expired.
    static constexpr double replyTimeout = 10.0;
    // A contact older than this has expired.
    static constexpr double contactTimeout = 20.0;
    // Least spacing of discovery restarts while no confirmed peer exists.
    static constexpr double recoveryDiscoveryInterval = 10.0;

    PeerConnectionHealth() = default;

    // Records a contact at `now`; a reply is also a contact. A contact without reply keeps the old reply
    // time, so the reply can expire while other messages keep arriving.
    void contact(double now, bool reply = false);
    void reset();

    // Seconds since the last contact or reply, never negative (a `now` before the recorded time gives 0);
    // nothing before the first one.
    std::optional<double> contactAge(double now) const;
    std::optional<double> replyAge(double now) const;

    // Strictly older than the timeout; never true before the first contact or reply.
    bool contactExpired(double now) const;
    bool replyExpired(double now) const;

private:
    std::optional<double> lastContact_;
    std::optional<double> lastReply_;
};
