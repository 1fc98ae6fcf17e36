/*
 * Runs the handshake with the script for one project. An activation message gives the gate its
 * epoch, tick binds a scope and repeats the bind until a message with that epoch and scope
 * arrives, and receive then feeds the gate's rows and the held selection. A pulse either renews
 * the held messages or drops the capture and asks for a refresh.
 */
#include "CubaseTransportProbe.hpp"

#include "Unicode/UnicodeText.hpp"

namespace protocol = CubaseRemoteProtocol;
using nlohmann::json;

CubaseTransportProbe::CubaseTransportProbe(double now) {
    gate_.view(std::string(project), 1, now, std::nullopt);
}

std::vector<json> CubaseTransportProbe::tick(double now) {
    if (!gate_.scope()) gate_.bind(now);
    // With lastBind_ at minus infinity the difference is infinite, so the first bind goes out at
    // once. The negated comparison also holds back a bind when `now` is not a number.
    if (acknowledged_ || !(now - lastBind_ >= protocol::bindRepeatInterval) || !gate_.epoch() ||
        !gate_.scope())
        return {};
    lastBind_ = now;
    return {protocol::bindMessage(*gate_.epoch(), *gate_.scope())};
}

std::vector<json> CubaseTransportProbe::receive(std::span<const uint8_t> data, double now) {
    std::optional<json> parsed = protocol::parse(data);
    if (!parsed) {
        ++malformedFrames_;
        return {};
    }
    const json& message = *parsed;
    ++receivedFrames_;
    std::optional<std::string> epoch = protocol::text(message, "epoch");
    std::optional<std::string> scope = protocol::text(message, "scope");

    // Tested before the scope match, because a new epoch differs from the one the gate holds.
    // Resetting lastBind_ lets the next tick bind without waiting out the interval.
    if (std::optional<std::string> activated = protocol::activationEpoch(message, gate_.epoch())) {
        gate_.activate(*activated, now, false);
        cache_ = CubaseFeedbackCache();
        acknowledged_ = false;
        lastBind_ = never;
        observedSelection_.reset();
        driverRevision_ = protocol::text(message, "driverRevision");
        return {};
    }
    if (protocol::isDeactivation(message, gate_.epoch())) {
        gate_.deactivate();
        cache_ = CubaseFeedbackCache();
        acknowledged_ = false;
        observedSelection_.reset();
        return {};
    }
    if (!gate_.matches(epoch, scope)) return {};
    acknowledged_ = true;

    if (protocol::isEvent(message, "pulse")) {
        // The held messages are applied again under the pulse's time. acceptState leaves cache_
        // untouched, so the pointers it handed out stay valid through the loop.
        if (std::optional<std::vector<const json*>> renewed = cache_.renewedFrames(message)) {
            for (const json* held : *renewed)
                acceptState(*held, now);
            return {};
        }
        gate_.invalidateCapture();
        observedSelection_.reset();
        if (!(now - lastRefresh_ >= protocol::refreshInterval)) return {};
        lastRefresh_ = now;
        return {protocol::refreshMessage(*epoch, *scope)};
    }
    cache_.observe(message);
    acceptState(message, now);
    return {};
}

void CubaseTransportProbe::acceptState(const json& value, double now) {
    protocol::observeTracks(value, now, gate_, observedSelection_, selectionAt_);
}

std::optional<CubaseSessionGate::Rows> CubaseTransportProbe::snapshot(double now) const {
    return gate_.currentSnapshot(now);
}

std::optional<CubaseTransportProbe::Selection> CubaseTransportProbe::selection(double now) const {
    if (!observedSelection_ || !(now - selectionAt_ < protocol::freshness)) return std::nullopt;
    std::optional<CubaseSessionGate::Rows> rows = gate_.currentSnapshot(now);
    if (!rows) return std::nullopt;
    auto row = rows->find(observedSelection_->index);
    if (row == rows->end() || !UnicodeText::canonicallyEqual(row->second, observedSelection_->name))
        return std::nullopt;
    return observedSelection_;
}
