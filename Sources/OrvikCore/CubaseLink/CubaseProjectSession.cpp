/*
 * Turns script messages, window polls and the clock into session state, outgoing messages and
 * navigation outcomes. Each received message passes through activation, deactivation and the
 * gate's epoch and scope test before it may change the selection, tempo or cache. Track rows live
 * in the gate, while the selection and tempo here carry their own arrival times and count only
 * while fresh. A navigation request ends through finish, which queues its outcome, unless the
 * owner drops it without one.
 */
#include "CubaseProjectSession.hpp"

#include "MappingWorkspaceError.hpp"

namespace protocol = CubaseRemoteProtocol;
using nlohmann::json;

namespace {

std::optional<std::string> referenceOf(const std::optional<WindowsProjectContext>& context) {
    if (!context) return std::nullopt;
    return context->reference();
}

} // namespace

// Untaken outcomes, a pending request and the frame count stay behind with this session, so the
// owner must take the outcomes before replacing it.
CubaseProjectSession CubaseProjectSession::reopened() const {
    CubaseProjectSession next;
    next.witness_ = witness_;
    return next;
}

void CubaseProjectSession::view(const std::optional<WindowsProjectContext>& context, double now) {
    std::optional<std::string> window;
    if (context) window = context->windowKey();
    bool changed = gate_.view(window, context ? context->openProjectCount() : 0, now, window,
                              context && context->openProjectCountIsLowerBound());
    // The reference is compared with the old context, so context_ may be replaced only after this
    // test.
    if (changed || !protocol::sameText(referenceOf(context_), referenceOf(context))) {
        clearState(protocol::projectChanged);
        gate_.invalidateCapture();
    }
    if (changed) {
        acknowledged_ = false;
        // Lets the next tick announce a new scope at once instead of waiting out the interval
        // since the previous window's bind.
        lastBind_ = never;
    }
    context_ = context;
    // A poll that finds the window behind another (perhaps an unlisted project's) cannot tell whether
    // the script was activated there meanwhile.
    if (witness_ &&
        !(context && context->isForeground() && protocol::sameText(context->windowKey(), witness_->window)))
        witness_.reset();
}

std::vector<json> CubaseProjectSession::receive(std::string_view data, double now) {
    return receive(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()), now);
}

std::vector<json> CubaseProjectSession::receive(std::span<const uint8_t> data, double now) {
    std::optional<protocol::Message> parsed = reader_.read(data);
    if (!parsed) return {};
    // Refers into parsed, which is moved into the cache further down; message must not be read
    // after that move.
    const json& message = parsed->value;
    ++receivedFrames_;
    std::optional<std::string> epoch = protocol::text(message, "epoch");
    std::optional<std::string> scope = protocol::text(message, "scope");

    // An activation brings the epoch itself, so it is handled before the gate's epoch and scope
    // test and goes no further than this block.
    if (std::optional<std::string> activated = protocol::activationEpoch(message, gate_.epoch())) {
        // The carried witness stands only for the same run of the script: another epoch is another
        // activation, which may have come from any project.
        const bool carried = witness_ && protocol::sameText(activated, witness_->epoch);
        const bool witnessed =
            context_ && context_->isForeground() && (protocol::isEvent(message, "activate") || carried);
        gate_.activate(*activated, now, witnessed);
        // An unwitnessed activation also removes the old witness, so reopened cannot carry over an
        // epoch that has been replaced.
        witness_.reset();
        if (witnessed) witness_ = Witness{*activated, context_->windowKey()};
        clearState(protocol::sessionActivated);
        acknowledged_ = false;
        lastBind_ = never;
        return {};
    }
    if (protocol::isDeactivation(message, gate_.epoch())) {
        gate_.deactivate();
        witness_.reset();
        acknowledged_ = false;
        clearState(protocol::projectDeactivated);
        return {};
    }
    if (!context_ || !gate_.matches(epoch, scope)) return {};
    // The first matching message shows that the script has taken the binding, which stops tick
    // from repeating the bind.
    acknowledged_ = true;

    if (protocol::isEvent(message, "navigation")) {
        std::optional<std::string> pendingRequest;
        if (pending_) pendingRequest = pending_->request;
        if (std::optional<std::string> reason = protocol::rejection(message, pendingRequest))
            finish(false, *reason);
    }
    if (protocol::isEvent(message, "pulse")) {
        std::optional<std::vector<const json*>> renewed = cache_.renewedFrames(message);
        // The track list, selection and tempo are dropped on each unconfirmed pulse; only the
        // refresh request is limited in rate. The cache keeps its messages, so a later pulse that
        // quotes them exactly can still confirm them. A pending request stays pending until it is
        // confirmed, refused or times out.
        if (!renewed) {
            gate_.invalidateCapture();
            observed_.reset();
            tempoValue_.reset();
            if (!(now - lastRefresh_ >= protocol::refreshInterval) || !epoch || !scope) return {};
            lastRefresh_ = now;
            return {protocol::refreshMessage(*epoch, *scope)};
        }
        // Applying a held message again stamps it with the present time, which keeps an unchanged
        // tempo fresh without the script sending it anew.
        for (const json* held : *renewed)
            accept(*held, cache_.heldTracks(held), now);
    } else {
        accept(message, parsed->tracks ? &*parsed->tracks : nullptr, now);
        // Moved in last: the message itself is not copied for the cache.
        cache_.observe(std::move(*parsed));
    }
    // Success is judged by the reported selection, not by a reply to the select message, so a
    // confirmed pulse can complete a request too.
    if (pending_ && selection(now) == pending_->target) finish(true, protocol::confirmedSelection);
    return {};
}

void CubaseProjectSession::accept(const json& message, const protocol::TrackList* tracks, double now) {
    if (tracks ? protocol::observeTracks(message, *tracks, now, gate_, observed_, selectedAt_)
               : protocol::observeTracks(message, now, gate_, observed_, selectedAt_))
        return;
    if (protocol::isEvent(message, "tempo")) {
        // A tempo message without a readable value leaves the previous tempo and its time in
        // place, and that tempo then ages out.
        if (std::optional<double> bpm = protocol::tempo(message)) {
            tempoValue_ = bpm;
            tempoAt_ = now;
        }
    }
}

std::vector<json> CubaseProjectSession::tick(double now) {
    // Reaching the deadline exactly counts as timed out, and this happens even when no scope is
    // bound.
    if (pending_ && now >= pending_->deadline) finish(false, protocol::selectionTimedOut);
    if (!gate_.scope()) gate_.bind(now);
    // The gate may have declined to bind just above, so epoch and scope are tested again before
    // they are dereferenced.
    if (acknowledged_ || !(now - lastBind_ >= protocol::bindRepeatInterval) || !gate_.epoch() ||
        !gate_.scope())
        return {};
    lastBind_ = now;
    return {protocol::bindMessage(*gate_.epoch(), *gate_.scope())};
}

std::optional<json> CubaseProjectSession::select(int64_t index, const std::string& name,
                                                 const std::string& request, double now) {
    if (!context_ || !gate_.epoch() || !gate_.scope() ||
        !gate_.allows(index, name, gate_.epoch(), gate_.scope(), now))
        throw MappingWorkspaceError(protocol::trackNotCaptured);
    // Records the older request's outcome before pending_ is overwritten; in the other order that
    // request would end without an answer.
    finish(false, protocol::selectionSuperseded);
    Selection target{index, name};
    pending_ = Pending{request, target, now + protocol::navigationDeadline};
    // pending_ must be set before this, because finish takes the request and target of the outcome
    // from it.
    if (selection(now) == target) {
        finish(true, protocol::alreadySelected);
        return std::nullopt;
    }
    return protocol::selectMessage(*gate_.epoch(), *gate_.scope(), index, name, request);
}

std::optional<CubaseProjectSession::Selection> CubaseProjectSession::selection(double now) const {
    // Written as a negated comparison so that a time that is not a number counts as stale.
    if (!observed_ || !(now - selectedAt_ < protocol::freshness)) return std::nullopt;
    const CubaseSessionGate::Rows* rows = currentRows(now);
    if (rows == nullptr) return std::nullopt;
    auto row = rows->find(observed_->index);
    // The selection may have been reported against another list: with row 3 observed as "Bass" and
    // now listed as "Drums", there is no selection.
    if (row == rows->end() || !(Selection{row->first, row->second} == *observed_)) return std::nullopt;
    return observed_;
}

std::optional<CubaseSessionGate::Rows> CubaseProjectSession::snapshot(double now) const {
    return gate_.currentSnapshot(now);
}

std::optional<double> CubaseProjectSession::tempo(double now) const {
    if (!tempoValue_ || !(now - tempoAt_ < protocol::freshness)) return std::nullopt;
    return tempoValue_;
}

std::vector<CubaseProjectSession::NavigationResult> CubaseProjectSession::takeNavigationResults() {
    std::vector<NavigationResult> taken;
    taken.swap(results_);
    return taken;
}

void CubaseProjectSession::clearPeerNavigation() {
    pending_.reset();
    results_.clear();
}

void CubaseProjectSession::abandon(const std::string& request) {
    if (pending_ && pending_->request == request) pending_.reset();
}

void CubaseProjectSession::observedWindowClosed() {
    // Runs before the gate is replaced, so that a pending request gets its outcome; outcomes
    // already queued stay for takeNavigationResults.
    clearState(protocol::projectWindowClosed);
    gate_ = CubaseSessionGate();
    witness_.reset();
    context_.reset();
    acknowledged_ = false;
    lastBind_ = never;
    lastRefresh_ = never;
}

void CubaseProjectSession::clearState(const char* reason) {
    cache_ = CubaseFeedbackCache();
    observed_.reset();
    tempoValue_.reset();
    finish(false, reason);
}

void CubaseProjectSession::finish(bool success, const std::string& reason) {
    // Callers may finish without checking first; clearing pending_ afterwards keeps a request from
    // getting a second outcome.
    if (!pending_) return;
    results_.push_back({pending_->request, success, reason, pending_->target.index, pending_->target.name});
    pending_.reset();
}
