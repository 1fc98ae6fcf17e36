/*
 * Keeps a UDP link to one peer alive and hands the peer's OSC messages to a MIDI performance
 * bridge and a Cubase bridge. run goes through startUp, repeated turns and shutDown; a turn ticks
 * the bridges, takes queued commands, checks the timeouts, sends what is due and waits last for at
 * most one datagram. That datagram passes peerGate, which leads to contact for a ping or pong and
 * to dispatch for the rest. The steps share peerHost_, connected_ and replyConfirmed_: a ping or
 * pong sets connected_, only a pong sets replyConfirmed_, and peerReset clears both flags.
 */
#include "ConnectionHost.hpp"

#include "ConnectionError.hpp"
#include "EventLog.hpp"
#include "IPadPerformance.hpp"
#include "OrvikWire.hpp"
#include "PeerText.hpp"
#include "StopSignals.hpp"
#include "SystemInfo.hpp"
#ifdef ORVIK_TURN_STATISTICS
#include "TurnStatistics.hpp"
#endif
#include "Unicode/UnicodeText.hpp"
#include "ow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// As the time of a last event, minus infinity makes the elapsed time infinite, so the first ping,
// request or report is due at once.
constexpr double never = -std::numeric_limits<double>::infinity();
constexpr double loopGap = 2.0;
constexpr double loopGapReportSpacing = 10.0;
constexpr double healthReportInterval = 30.0;
constexpr double pingInterval = 3.0;
constexpr double pongAdoptionWindow = 4.0;
constexpr double workspaceRequestInterval = 5.0;
constexpr double ignoredReportSpacing = 10.0;
constexpr double malformedReportSpacing = 10.0;
constexpr double sendErrorReportSpacing = 5.0;
// The two waits are in milliseconds, while the intervals above are in seconds.
constexpr uint32_t idleWait = 100;
constexpr uint32_t runWait = 1;
constexpr size_t senderCacheSize = 4;
constexpr int32_t connectedSound = 350;
const char* const serviceType = "_quillweave-osc._udp";
const std::string quillweavePrefix = "/quillweave/";

// Null when there is no first argument or it is not a string. The pointer leads into message and
// is valid only as long as message is.
const std::string* firstString(const OSCMessage& message) {
    return message.arguments.empty() ? nullptr : std::get_if<std::string>(&message.arguments[0]);
}

} // namespace

// The steady clock does not jump when the system time is set. Its zero point is arbitrary, so only
// differences between readings mean anything.
double ConnectionHost::monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::unique_ptr<PerformanceBridge> ConnectionHost::nativePerformance() {
    return std::make_unique<PerformanceBridge>(PerformanceBridge::nativeOutput());
}

// Opens nothing yet: the socket, the bridges and the advertisement wait for startUp. stop may be
// null, in which case startUp makes one.
ConnectionHost::ConnectionHost(HostSettings settings, Clock clock, std::shared_ptr<ConnectionStop> stop,
                               bool startReader, PerformanceFactory makePerformance)
    : settings_(std::move(settings)), clock_(std::move(clock)), startReader_(startReader),
      makePerformance_(std::move(makePerformance)),
      configuredHost_(settings_.configuredHost), peerHost_(settings_.configuredHost),
      peerPort_(settings_.configuredPort), retryHost_(settings_.retryHost), retryPort_(settings_.configuredPort),
      lastPing_(never), lastIgnoredLog_(never), lastMalformedLog_(never), lastLoopDelayLog_(never),
      lastWorkspaceRequest_(never),
      stop_(std::move(stop)), lastSendError_(never) {}

ConnectionHost::~ConnectionHost() {
    // Whatever run left behind on a failure: the performance bridge silences and closes its port, the
    // sockets close. The advertisement was withdrawn by run before the error left it.
    performance_.reset();
    senders_.clear();
    cubase_.reset();
}

void ConnectionHost::run() {
    startUp();
    try {
        while (shouldContinue()) turn();
    } catch (...) {
        withdrawAdvertisement();
        throw;
    }
    shutDown();
}

void ConnectionHost::startUp() {
    // Counting from the start puts the first health report a full interval later instead of in the
    // first turn.
    lastHealthLog_ = clock_();
    previousLoop_ = lastHealthLog_;
#ifdef ORVIK_TURN_STATISTICS
    turnStatistics_.start();
#endif
    if (settings_.cubase) cubase_ = std::make_unique<CubaseBridge>(clock_);
    if (settings_.midi) createPerformanceBridge();

    if (!stop_) stop_ = std::make_shared<ConnectionStop>();
    if (startReader_) ConnectionStop::startReader(stop_);

    // The socket has to exist before the advertisement starts, because the advertisement carries
    // the port the socket reports.
    socket_ = std::make_unique<DatagramSocket>(settings_.listenPort);

    if (settings_.discoveryEnabled) discovery_ = ow_discovery_start(socket_->port());
    advertisementStarted_ = true;
    double now = clock_();
    discoveryPending_ = discovery_ != nullptr;
    nextDiscoveryRefresh_ = now + PeerConnectionHealth::recoveryDiscoveryInterval;
    if (settings_.discoveryEnabled && discovery_ == nullptr) log("discovery-error", {{"error", ow_last_error()}});

    std::optional<std::string> computerName = SystemInfo::environment("COMPUTERNAME");
    name_ = computerName ? *computerName : SystemInfo::hostName();
    senders_.clear();
    lastSendError_ = never;
    // Zero seconds means no time limit. With 60 seconds and a clock reading of 1000, the loop ends
    // once the clock reaches 1060.
    deadline_ = settings_.seconds == 0 ? std::numeric_limits<double>::infinity() : now + settings_.seconds;
    log("listening", {{"port", socket_->port()},
                      {"navigationEnabled", cubase_ != nullptr},
                      {"musicalOutputEnabled", performance_ != nullptr}});
}

bool ConnectionHost::shouldContinue() {
    // Asked only between turns, so a stop takes effect after the current turn, including its wait
    // for a datagram.
    return clock_() < deadline_ && !stop_->requested() && !StopSignals::received();
}

void ConnectionHost::shutDown() {
    // One deadline for the whole stop, destructors included: the bridge's last saves get what is left of
    // it, and one that has not ended by then is left to end unwatched.
    const double deadline = clock_() + CubaseBridge::stopAllowance;
    // Silence first: whatever the rest of the stop meets, no note sounds on.
    stopping_ = true;
    performance_.reset();
    // A command that the front end sent just before "stop" may not have been taken by a turn yet; the
    // reader reads nothing after the stop line, so the queue holds exactly what came before it.
    if (stop_->requested() || StopSignals::received()) {
        double now = clock_();
        for (const nlohmann::json& command : stop_->takeCommands()) handleCommand(command, now);
    }
    // Every way of stopping ends with the last change of the mappings saved and published, within the
    // deadline.
    if (cubase_) cubase_->finish(clock_(), deadline);
#ifdef ORVIK_TURN_STATISTICS
    turnStatistics_.report();
#endif
    log("stopped");
    senders_.clear();
    withdrawAdvertisement();
    socket_.reset();
    cubase_.reset();
}

void ConnectionHost::withdrawAdvertisement() {
    // The flag lets the withdrawal run once, whether run's failure path or shutDown gets here
    // first.
    if (!advertisementStarted_) return;
    advertisementStarted_ = false;
    if (ow_discovery_stop(discovery_) != 1) log("discovery-cleanup-error", {{"error", ow_last_error()}});
    discovery_ = nullptr;
}

// A ConnectionError leaves performance_ null and the host goes on without MIDI output, which is
// why each use of the bridge tests the pointer. A later "refresh-midi" command can try again.
void ConnectionHost::createPerformanceBridge() {
    try {
        performance_ = makePerformance_();
        log("midi-ready", {{"port", OrvikWire::performancePort}});
    } catch (const ConnectionError& error) {
        log("midi-unavailable", {{"error", error.description()}});
    }
}

void ConnectionHost::dropPerformanceBridge() { performance_.reset(); }

nlohmann::json ConnectionHost::ages(double now) const {
    // An age of -1 in the log means that there is no such age to report.
    return {{"contactAge", health_.contactAge(now).value_or(-1.0)}, {"replyAge", health_.replyAge(now).value_or(-1.0)}};
}

void ConnectionHost::turn() {
    double now = clock_();
    // Measures from the start of one turn to the start of the next. A turn begun at 10 and
    // followed by one at 12.5 gives 2.5, which is above loopGap and gets reported, unless another
    // report was made within the last ten seconds.
    if (now - previousLoop_ > loopGap && now - lastLoopDelayLog_ > loopGapReportSpacing) {
        log("network-loop-delay", {{"seconds", now - previousLoop_}});
        lastLoopDelayLog_ = now;
    }
    previousLoop_ = now;

    // lastHealthLog_ stands still while the network is paused, so after a long pause the report
    // comes in the first turn that finds it enabled.
    if (networkEnabled_ && now - lastHealthLog_ >= healthReportInterval) {
        nlohmann::json details = ages(now);
        details["connected"] = connected_;
        details["replyConfirmed"] = replyConfirmed_;
        details["pingAttempts"] = pingAttempts_;
        details["receivedPings"] = receivedPings_;
        details["receivedPongs"] = receivedPongs_;
        details["receivedMessages"] = receivedMessages_;
        details["ignoredPeerPackets"] = ignoredPeerPackets_;
        log("peer-health", details);
        lastHealthLog_ = now;
    }

    if (performance_) {
        try {
            performance_->tick();
        } catch (const ConnectionError& error) {
            log("midi-error", {{"error", error.description()}});
            // A bridge that failed is given up rather than ticked again; it stays off until
            // "refresh-midi" makes a new one.
            dropPerformanceBridge();
        }
    }

    if (cubase_) cubase_->tick(now);

    // Commands run before the bridge's messages are taken, so what a command makes the bridge
    // queue at once can still go out in this turn.
    for (const nlohmann::json& command : stop_->takeCommands()) handleCommand(command, now);

    // The bridge's messages are sent only to a connected peer; the others are dropped, not held back.
    if (cubase_) {
        for (const OSCMessage& message : cubase_->takeOSC()) {
            if (networkEnabled_ && connected_ && peerHost_) sendToPeer(message, *peerHost_, peerPort_);
        }
    }

    advertisementStatus();
    // The timeouts come before the restart and the ping: both set nextDiscoveryRefresh_ to now,
    // and a contact timeout also clears lastPing_, so recovery starts in the same turn. receive
    // stays last because it is the step that waits.
    contactTimeout(now);
    replyTimeout(now);
    advertisementRestart(now);
    ping(now);
    workspaceRequest(now);
    receive(now);
#ifdef ORVIK_TURN_STATISTICS
    turnStatistics_.turnEnded(now, clock_());
#endif
}

void ConnectionHost::handleCommand(const nlohmann::json& command, double now) {
    auto action = command.find("action");
    // A missing action or one that is not a string becomes the empty name, which matches none of
    // the rules here and goes on to the Cubase link.
    std::string name = action != command.end() && action->is_string() ? action->get<std::string>() : "";
    if (name == "network-pause" || name == "network-resume") {
        networkCommand(name == "network-resume", command, now);
        return;
    }
    // The performance bridge released at the stop stays released.
    if (name == "refresh-midi" && settings_.midi && !stopping_) {
        // The old bridge goes first so that its port is closed before the new one is opened.
        dropPerformanceBridge();
        createPerformanceBridge();
    }
    // Every other command, "refresh-midi" included, belongs to the Cubase link; without it, dropped silently.
    if (cubase_) cubase_->command(command, now);
}

// Pausing and resuming both drop the current peer and stop the advertisement. retryHost_ is kept,
// so after a resume without a peer the pings go to the host last in contact.
void ConnectionHost::networkCommand(bool resume, const nlohmann::json& command, double now) {
    health_.reset();
    networkEnabled_ = resume;
    if (resume) {
        auto peer = command.find("peer");
        std::string text;
        if (peer != command.end() && peer->is_string())
            text = UnicodeText::trimWhiteSpace(peer->get_ref<const std::string&>());
        // A resume without a usable peer text clears the configured host, and peerGate then
        // accepts whichever host pings first. A pause leaves the configured host as it was.
        configuredHost_ = text.empty() ? std::nullopt : std::optional<std::string>(text);
    }
    // Has to follow the change of configuredHost_, which it copies into peerHost_. It also makes
    // the refresh due now, so after a resume advertisementRestart brings back the advertisement
    // stopped below.
    peerReset(now);
    lastWorkspaceRequest_ = never;
    if (ow_discovery_stop(discovery_) != 1) log("discovery-cleanup-error", {{"error", ow_last_error()}});
    discovery_ = nullptr;
    discoveryPending_ = false;
    log(resume ? "network-resumed" : "network-paused");
}

void ConnectionHost::advertisementStatus() {
    if (!discoveryPending_) return;
    int32_t status = ow_discovery_status(discovery_);
    // Zero means that the start has not been decided yet; the next turn asks again instead of
    // waiting here.
    if (status == 0) return;
    discoveryPending_ = false;
    if (status == 1) {
        log("discovery-ready", {{"service", serviceType}, {"port", socket_->port()}});
    } else {
        log("discovery-error", {{"error", ow_last_error()}});
    }
}

void ConnectionHost::contactTimeout(double now) {
    if (!connected_ || !health_.contactExpired(now)) return;
    peerReset(now);
    // peerReset leaves health_ alone, so these ages still describe the contact that was lost.
    log("peer-timeout", ages(now));
}

// Losing only the replies keeps connected_ set, so the peer's messages are still handled. The
// advertisement is renewed and pings go on until a pong confirms the path again.
void ConnectionHost::replyTimeout(double now) {
    if (!replyConfirmed_ || !health_.replyExpired(now)) return;
    replyConfirmed_ = false;
    nextDiscoveryRefresh_ = now;
    log("peer-reply-lost", ages(now));
}

// Renews the advertisement at each recovery interval until the peer is connected and its replies
// are confirmed. The old one is stopped before a new one starts.
void ConnectionHost::advertisementRestart(double now) {
    if (!settings_.discoveryEnabled || !networkEnabled_ || (connected_ && replyConfirmed_) ||
        now < nextDiscoveryRefresh_)
        return;
    if (ow_discovery_stop(discovery_) != 1) log("discovery-cleanup-error", {{"error", ow_last_error()}});
    discovery_ = ow_discovery_start(socket_->port());
    discoveryPending_ = discovery_ != nullptr;
    nextDiscoveryRefresh_ = now + PeerConnectionHealth::recoveryDiscoveryInterval;
    log("discovery-restarted", {{"reason", connected_ ? "heartbeat-reply-missing" : "waiting-for-peer"}});
    if (discovery_ == nullptr) log("discovery-error", {{"error", ow_last_error()}});
}

void ConnectionHost::ping(double now) {
    if (!networkEnabled_ || now - lastPing_ < pingInterval) return;
    // Host and port are chosen by the same test so that they stay a pair: the current peer if
    // there is one, otherwise the host remembered for retries.
    const std::optional<std::string>& host = peerHost_ ? peerHost_ : retryHost_;
    if (!host) return;
    uint16_t port = peerHost_ ? peerPort_ : retryPort_;
    // The ping names the listening port because it leaves through a separate sender socket, whose
    // source port is not the one this host receives on.
    sendToPeer(OSCMessage("/ping", {static_cast<int32_t>(socket_->port())}), *host, port);
    pingAttempts_ += 1;
    lastPing_ = now;
}

// Repeats the request that contact sends on connecting, every five seconds until a workspace has
// arrived.
void ConnectionHost::workspaceRequest(double now) {
    if (!connected_ || receivedWorkspace_ || !peerHost_ || now - lastWorkspaceRequest_ < workspaceRequestInterval)
        return;
    sendToPeer(OSCMessage("/quillweave/workspace/snapshot/request"), *peerHost_, peerPort_);
    lastWorkspaceRequest_ = now;
}

// Shortens wait, in milliseconds, to end at a step that is untilStep seconds away. With a wait of
// 100, 0.0123 s gives 13 and 0.25 s stays at 100. Rounding up avoids waking just before the step,
// and a step already due gives 0.
uint32_t ConnectionHost::stepWait(uint32_t wait, double untilStep) {
    if (!(untilStep > 0)) return 0;
    return static_cast<uint32_t>(std::min<double>(wait, std::ceil(untilStep * 1000)));
}

std::optional<DatagramSocket::Datagram> ConnectionHost::waitForDatagram(uint32_t wait) {
#ifdef ORVIK_TURN_STATISTICS
    const TurnStatistics::Wait measured(turnStatistics_, clock_);
#endif
    return socket_->receive(wait);
}

void ConnectionHost::receive(double now) {
    // While a run is scheduled the wait drops to 1 ms so that the bridge's tick comes round often
    // enough.
    uint32_t wait = performance_ && performance_->scheduled() ? runWait : idleWait;
    if (std::optional<double> due = cubase_ ? cubase_->nextSaveLook(now) : std::nullopt)
        wait = stepWait(wait, *due - clock_());
    std::optional<DatagramSocket::Datagram> datagram;
    try {
        datagram = waitForDatagram(wait);
    } catch (const OSCMessage::CodecError&) {
        // A flood of bad datagrams would otherwise write a line each, up to a thousand a second.
        malformedSinceReport_ += 1;
        if (now - lastMalformedLog_ >= malformedReportSpacing) {
            log("malformed-osc", {{"count", malformedSinceReport_}});
            malformedSinceReport_ = 0;
            lastMalformedLog_ = now;
        }
        return;
    }
    if (datagram) peerGate(Received{std::move(datagram->message), std::move(datagram->host), datagram->port}, now);
}

void ConnectionHost::peerGate(const Received& received, double now) {
    const OSCMessage& message = received.message;
    if (!networkEnabled_) return;
    // Without a current peer any host gets past this test, but only a ping, or a pong from the
    // retry host, can then make it the peer.
    if (peerHost_ && received.host != *peerHost_) {
        ignoredPeerPackets_ += 1;
        if (now - lastIgnoredLog_ >= ignoredReportSpacing) {
            nlohmann::json details{{"host", received.host}, {"activeHost", *peerHost_}};
            PeerText::put(details, "address", message.address);
            log("peer-packet-ignored", details);
            lastIgnoredLog_ = now;
        }
        return;
    }
    if (message.address == "/ping") {
        const int32_t* port = message.arguments.empty() ? nullptr : std::get_if<int32_t>(&message.arguments[0]);
        // The range is checked before the cast to 16 bits, where 70000 would otherwise turn into
        // port 4464.
        if (port == nullptr || *port < 1 || *port > 65535) return;
        // The first host to ping is adopted and keeps the place until peerReset. The port comes
        // from the ping's argument, not from the datagram's source port.
        peerHost_ = received.host;
        peerPort_ = static_cast<uint16_t>(*port);
        receivedPings_ += 1;
        sendToPeer(OSCMessage("/pong", {name_}), received.host, peerPort_);
        contact(received, false, now);
        return;
    }
    if (message.address == "/pong") {
        if (!peerHost_) {
            // A pong may choose the peer only if it comes from the retry host within four seconds
            // of a ping. After peerReset lastPing_ is never, so no pong passes until a new ping
            // has gone out.
            if (!retryHost_ || received.host != *retryHost_ || !(now - lastPing_ < pongAdoptionWindow)) return;
            peerHost_ = received.host;
            peerPort_ = retryPort_;
        }
        contact(received, true, now);
        return;
    }
    if (!connected_) return;
    // Only addresses under this prefix count as contact. Other messages are still dispatched but
    // do not hold off the timeout.
    if (message.address.compare(0, quillweavePrefix.size(), quillweavePrefix) == 0) {
        health_.contact(now);
        receivedMessages_ += 1;
    }
    dispatch(received, now);
}

// Called with peerPort_ already set for this peer. Connecting and confirming are separate steps: a
// ping connects without confirming, while a first pong does both in one call.
void ConnectionHost::contact(const Received& received, bool reply, double now) {
    health_.contact(now, reply);
    // Remembered outside the peer fields so that peerReset does not erase it and ping can still
    // look for a lost peer.
    retryHost_ = received.host;
    retryPort_ = peerPort_;
    if (!connected_) {
        connected_ = true;
        if (cubase_) cubase_->peerChanged(true);
        log("peer-connected", {{"host", received.host}, {"port", peerPort_}, {"sourcePort", received.port}});
        sendToPeer(OSCMessage("/quillweave/orvik/device/name", {name_}), received.host, peerPort_);
        sendToPeer(OSCMessage("/quillweave/workspace/snapshot/request"), received.host, peerPort_);
        lastWorkspaceRequest_ = now;
    }
    if (reply) {
        receivedPongs_ += 1;
        // Runs on the first pong after a reset or a lost reply, so the sound is not requested
        // again for each heartbeat.
        if (!replyConfirmed_) {
            replyConfirmed_ = true;
            log("peer-reply-confirmed", {{"host", received.host}, {"port", peerPort_}});
            sendToPeer(OSCMessage("/quillweave/orvik/connectedSound", {connectedSound}), received.host, peerPort_);
        }
    }
}

// Returns to the state before contact, with the configured peer if there is one. health_, the
// counters and the retry host are left as they are.
void ConnectionHost::peerReset(double now) {
    connected_ = false;
    replyConfirmed_ = false;
    receivedWorkspace_ = false;
    senders_.clear();
    workspace_ = IPadWorkspaceReceiver();
    if (cubase_) {
        cubase_->mappings().receiveLibrary(std::nullopt);
        cubase_->peerChanged(false);
    }
    peerHost_ = configuredHost_;
    peerPort_ = settings_.configuredPort;
    lastPing_ = never;
    nextDiscoveryRefresh_ = now;
    if (performance_) {
        try {
            // The error is caught here because timeouts and commands also reach this method,
            // outside the handlers in dispatch.
            performance_->recover(false);
        } catch (const ConnectionError& error) {
            log("midi-error", {{"error", error.description()}});
            dropPerformanceBridge();
        }
    }
}

// A ConnectionError counts as a MIDI failure and costs the bridge; any other standard exception
// costs only this message. Either way the loop goes on.
void ConnectionHost::dispatch(const Received& received, double now) {
    try {
        dispatchRules(received, now);
    } catch (const ConnectionError& error) {
        log("midi-error", {{"error", error.description()}});
        dropPerformanceBridge();
    } catch (const std::exception& error) {
        log("message-rejected", {{"address", received.message.address}, {"error", error.what()}});
    }
}

// The first rule that fits takes the message. A rule whose arguments do not fit is passed over for
// the ones below, except for MIDI events, which end here even without bytes or a bridge.
void ConnectionHost::dispatchRules(const Received& received, double now) {
    const OSCMessage& message = received.message;
    if (message.address == IPadMIDIEvent::address) {
        std::optional<std::vector<uint8_t>> bytes = IPadMIDIEvent::bytes(message);
        if (!bytes || !performance_) return;
        performance_->send(*bytes);
        int64_t count = performance_->sentEvents();
        // Logs events 1, 100, 200 and so on, not each one.
        if (count == 1 || count % 100 == 0) log("midi-forwarded", {{"count", count}, {"bytes", *bytes}});
        return;
    }
    const std::string* text = firstString(message);
    if (message.address == OrvikRunSchedulePayload::address && text) {
        if (performance_) performance_->schedule(OrvikRunSchedulePayload::decode(*text));
        return;
    }
    if (message.address == OrvikRunCancelPayload::address && text) {
        if (performance_) performance_->cancel(OrvikRunCancelPayload::decode(*text));
        return;
    }
    if (message.address == "/quillweave/midi/recover" && performance_ && message.arguments.size() == 2) {
        const auto* request = std::get_if<std::string>(&message.arguments[0]);
        const auto* portText = std::get_if<std::string>(&message.arguments[1]);
        std::optional<uint16_t> port = portText ? HostSettings::port(*portText) : std::nullopt;
        if (request && port) {
            // Recovery comes before the answer: if it throws, the peer is not told that it worked.
            // The answer repeats the request text and goes to the port named in the message, not
            // to peerPort_.
            performance_->recover(true);
            sendToPeer(OSCMessage("/quillweave/midi/recovered", {*request}), received.host, *port);
            log("midi-recovered");
            return;
        }
    }
    if (cubase_ && cubase_->receiveOSC(message, now)) return;
    if (std::optional<RemoteWorkspaceSnapshot> snapshot = workspace_.receive(message, now)) {
        // Stops the repeated workspace requests until the next peerReset.
        receivedWorkspace_ = true;
        if (cubase_) cubase_->receiveLibrary(*snapshot);
        log("workspace-received", {{"workspace", snapshot->toJson()},
                                   {"bankCount", static_cast<int64_t>(snapshot->banks().size())}});
        return;
    }
    if (message.address == "/quillweave/device/name" && text) {
        nlohmann::json details = nlohmann::json::object();
        PeerText::put(details, "name", *text);
        log("peer-name", details);
    }
}

// Sends through a socket kept for each host and port, opened on first use. Standard exceptions end
// here, so callers are not told of a failed send.
void ConnectionHost::sendToPeer(const OSCMessage& message, const std::string& host, uint16_t port) {
    std::string key = host + "|" + std::to_string(port);
    try {
        auto found = senders_.find(key);
        if (found == senders_.end()) {
            // A fifth destination empties the whole cache; the sockets still needed are opened
            // again at their next send.
            if (senders_.size() >= senderCacheSize) senders_.clear();
            auto socket = std::make_unique<DatagramSocket>(0);
            uint16_t localPort = socket->port();
            found = senders_.emplace(key, std::move(socket)).first;
            log("osc-sender-opened", {{"host", host}, {"peerPort", port}, {"localPort", localPort}});
        }
        found->second->send(message, host, port);
    } catch (const std::exception& error) {
        // The failed socket is dropped even when the report is held back, so the next send starts
        // with a new one.
        senders_.erase(key);
        double t = clock_();
        if (t - lastSendError_ >= sendErrorReportSpacing) {
            lastSendError_ = t;
            log("network-send-error", {{"host", host}, {"error", error.what()}});
        }
    }
}
