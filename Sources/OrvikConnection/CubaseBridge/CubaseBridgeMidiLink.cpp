#include "CubaseBridge.hpp"

#include "ConnectionError.hpp"
#include "EventLog.hpp"
#include "MappingWorkspaceError.hpp"
#include "OrvikWire.hpp"
#include "ow.h"

#include <algorithm>
#include <span>

namespace {

const char* const portAdvice = "No current Feedback messages; check the Cubase Remote output port";
const char* const activationAdvice =
    "The MIDI Remote script is not bound: too many Cubase windows are open to tell which project it runs "
    "in; activate the project's window in Cubase to bind it";

} // namespace

void CubaseBridge::tick(double now) {
    eventTime_ = now;
    if (peerConnected_) {
        for (OSCMessage& packet : imports_.tick(now)) outgoing_.push_back(std::move(packet));
    }
    // Before the link, which may be closed: a command's result must not wait for Cubase.
    try {
        settleCommands(now);
        watchSave(now);
        watchExports(now);
    } catch (const std::exception& error) {
        log("cubase-error", {{"error", error.what()}});
    }
    try {
        bool refused = false;
        tickLink(now, refused);
        if (!refused) lastRefusal_.reset();
    } catch (const std::exception& error) {
        linkFailed(error.what(), now);
    }
}

bool CubaseBridge::refusedByWorkspace(const std::function<void()>& step, bool& refused) {
    try {
        step();
        return false;
    } catch (const MappingWorkspaceError& error) {
        // A refusal of the mappings (another project's profile, a learn the edit guard refuses) says
        // nothing about the MIDI link: closing it would only drop Cubase's state and reopen it every 5 s
        // for as long as the refusal lasts.
        refused = true;
        if (lastRefusal_ != error.description) log("cubase-error", {{"error", error.description}});
        lastRefusal_ = error.description;
        return true;
    }
}

void CubaseBridge::tickLink(double now, bool& refused) {
    if (refusedByWorkspace([&] { pollWindows(now); }, refused)) return;
    if (handle_ == nullptr) {
        if (now < nextOpen_) return;
        openLink(now);
    }
    readFeedback(now, refused);
    for (const nlohmann::json& frame : session_.tick(now)) send(frame);
    takeNavigationResults();
    refusedByWorkspace([&] { publish(now); }, refused);
    if (session_.awaitsWitnessedActivation()) {
        // The script has spoken and waits for a "bind" that only its activation in the project's window
        // can earn: whether it pulses or not, the ports are fine, and a reopened link would only forget
        // its epoch.
        lastFrame_ = now;
        if (!awaitingActivationSince_) awaitingActivationSince_ = now;
        if (now - *awaitingActivationSince_ > waitingThreshold && !activationAdviceReported_) {
            activationAdviceReported_ = true;
            log("cubase-waiting", {{"detail", activationAdvice}});
        }
        return;
    }
    awaitingActivationSince_.reset();
    activationAdviceReported_ = false;
    if (now - lastFrame_ > waitingThreshold && !waitingReported_) {
        waitingReported_ = true;
        log("cubase-waiting", {{"detail", portAdvice}});
    }
    if (now - lastFrame_ > silenceThreshold) {
        close();
        nextOpen_ = now + reopenDelayAfterSilence;
    }
}

void CubaseBridge::openLink(double now) {
    nextOpen_ = now + openRetryInterval;
    handle_ = ow_midi_open(OrvikWire::feedbackPort, OrvikWire::commandsPort, nullptr);
    if (handle_ == nullptr) {
        ConnectionError failure;
        // Making sure of the ports may have blocked for seconds: the next attempt is spaced from the end
        // of this one, so a host whose ports keep failing still spends most of its turns in its loop.
        nextOpen_ = std::max(now, clock_()) + openRetryInterval;
        throw failure;
    }
    session_ = session_.reopened();
    session_.view(tracker_.context(), now);
    stream_.reset();
    lastFrame_ = now;
    waitingReported_ = false;
    awaitingActivationSince_.reset();
    activationAdviceReported_ = false;
    log("cubase-listening", {{"input", OrvikWire::feedbackPort}, {"output", OrvikWire::commandsPort}});
}

bool CubaseBridge::readFeedback(double now, bool& refused) {
    bool framed = false;
    for (int read = 0; read < readsPerTick; ++read) {
        int32_t count = ow_midi_receive(handle_, buffer_.data(), static_cast<uint32_t>(buffer_.size()), 0);
        if (count < 0) throw ConnectionError();
        if (count == 0) return framed;
        framed = true;
        // The frames may name the project window of this very moment.
        refusedByWorkspace([&] { pollWindows(now, true); }, refused);
        std::span<const uint8_t> bytes(buffer_.data(), static_cast<size_t>(count));
        receiveFrames(stream_.receive(bytes), now);
    }
    return framed;
}

bool CubaseBridge::receiveFrames(const std::vector<std::vector<uint8_t>>& frames, double now) {
    for (const std::vector<uint8_t>& frame : frames) {
        int64_t before = session_.receivedFrames();
        for (const nlohmann::json& reply : session_.receive(std::span<const uint8_t>(frame), now))
            send(reply);
        if (session_.receivedFrames() > before) lastFrame_ = now;
    }
    return !frames.empty();
}

void CubaseBridge::takeNavigationResults() {
    for (const CubaseProjectSession::NavigationResult& result : session_.takeNavigationResults()) {
        std::string bank;
        if (auto found = navigationBanks_.find(result.request); found != navigationBanks_.end()) {
            bank = found->second;
            navigationBanks_.erase(found);
        }
        outgoing_.push_back(navigationResult(result.request, bank, result.success, result.reason, result.index,
                                             result.name));
        log("navigation-result", {{"request", result.request}, {"success", result.success}, {"reason", result.reason}});
        if (result.success && !bank.empty()) {
            // The tablet has just navigated to this bank: remembering it keeps the publication from
            // sending it back.
            std::optional<CubaseProjectSession::Selection> selection = session_.selection(eventTime_);
            lastOrvik_ = selection ? mappings_.bankOrvik(selection->index) : std::nullopt;
        }
    }
}

void CubaseBridge::linkFailed(const std::string& description, double now) {
    log("cubase-error", {{"error", description}});
    close();
    // An open that failed has already spaced its retry from its own end.
    nextOpen_ = std::max(nextOpen_, now + openRetryInterval);
    if (publishedCapture_) log("capture-invalidated");
    if (lastSelection_) log("cubase-selection", {{"valid", false}});
    publishedCapture_.reset();
    lastSelection_.reset();
    session_ = session_.reopened();
    lastOrvik_.reset();
    const std::optional<WindowsProjectContext>& context = tracker_.context();
    try {
        mappings_.view(context ? std::optional<std::string>(context->reference()) : std::nullopt, std::nullopt);
    } catch (const std::exception&) {
        // The workspace follows the project at the next publication anyway.
    }
}
