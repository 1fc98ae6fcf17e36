/*
 * Keeps the time of the last contact and of the last reply, and derives ages and expiry from them
 * through one shared helper, which hands "nothing recorded yet" on as an empty age.
 */
#include "PeerConnectionHealth.hpp"

#include <algorithm>

namespace {

std::optional<double> ageSince(const std::optional<double>& time, double now) {
    if (!time) return std::nullopt;
    return std::max(0.0, now - *time);
}

} // namespace

void PeerConnectionHealth::contact(double now, bool reply) {
    lastContact_ = now;
    if (reply) lastReply_ = now;
}

void PeerConnectionHealth::reset() {
    lastContact_.reset();
    lastReply_.reset();
}

std::optional<double> PeerConnectionHealth::contactAge(double now) const {
    return ageSince(lastContact_, now);
}

std::optional<double> PeerConnectionHealth::replyAge(double now) const {
    return ageSince(lastReply_, now);
}

bool PeerConnectionHealth::contactExpired(double now) const {
    std::optional<double> age = contactAge(now);
    // An empty age gives false before it is dereferenced; an age of exactly 20.0 has not expired.
    return age && *age > contactTimeout;
}

bool PeerConnectionHealth::replyExpired(double now) const {
    std::optional<double> age = replyAge(now);
    return age && *age > replyTimeout;
}
