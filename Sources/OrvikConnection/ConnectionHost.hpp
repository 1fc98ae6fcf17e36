// The connection host: its parts, its state and its main loop. Start-up creates the parts in a fixed
// order, the loop runs turns until the deadline passes or the front end says "stop", and shutdown
// releases the parts in a fixed order. Everything runs on the calling thread except the command reader.
// Each turn reads the clock once and passes that reading to every step; the wait for one datagram at the
// end of a turn is the loop's only sleep.
//
// The clock is injectable so tests can drive turns at chosen times; the programs use monotonicSeconds.
#pragma once

#include "ConnectionStop.hpp"
#include "CubaseBridge.hpp"
#include "DatagramSocket.hpp"
#include "HostSettings.hpp"
#include "IPadWorkspaceReceiver.hpp"
#include "PeerConnectionHealth.hpp"
#include "PerformanceBridge.hpp"
#ifdef ORVIK_TURN_STATISTICS
#include "TurnStatistics.hpp"
#endif

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class ConnectionHost {
public:
    using Clock = std::function<double()>;
    static double monotonicSeconds();

    // Makes the performance bridge on start-up and on "refresh-midi"; throws ConnectionError when it
    // cannot. The programs play on the native port (nativePerformance); tests on a fake output.
    using PerformanceFactory = std::function<std::unique_ptr<PerformanceBridge>()>;
    static std::unique_ptr<PerformanceBridge> nativePerformance();

    // The wait for a datagram, in milliseconds, when the Cubase bridge looks at its saves again `untilStep`
    // seconds from now: `wait` or less, rounded up to whole milliseconds, and none when that is due.
    static uint32_t stepWait(uint32_t wait, double untilStep);

    // Nothing is created yet; startUp does that. `stop` is the command channel to use (a new one reading
    // standard input when null); its reader thread is started by startUp only when `startReader` is true.
    ConnectionHost(HostSettings settings, Clock clock = monotonicSeconds,
                   std::shared_ptr<ConnectionStop> stop = nullptr, bool startReader = true,
                   PerformanceFactory makePerformance = nativePerformance);
    ~ConnectionHost();
    ConnectionHost(const ConnectionHost&) = delete;
    ConnectionHost& operator=(const ConnectionHost&) = delete;

    // Start-up, main loop and shutdown. Throws the error that ends the program; the advertisement is
    // withdrawn before the error leaves, and no "stopped" is written then.
    void run();

    // The pieces of run, for tests that drive the loop themselves. The loop ends at the deadline, on the
    // front end's "stop", or on Ctrl-C, a termination request or the closing of the console (once the
    // program has installed StopSignals); shutDown first releases the performance bridge (its notes
    // silenced), then carries out, in order, every command that was read before a stop, and lets the Cubase
    // bridge finish, save and publish what it was following, all within CubaseBridge::stopAllowance.
    void startUp();
    bool shouldContinue();
    void turn();
    void shutDown();

    uint16_t listenPort() const { return socket_ ? socket_->port() : 0; }
    bool connected() const { return connected_; }
    bool replyConfirmed() const { return replyConfirmed_; }
    const std::optional<std::string>& peerHost() const { return peerHost_; }
    uint16_t peerPort() const { return peerPort_; }
    bool hasPerformanceBridge() const { return performance_ != nullptr; }
    // Present only with "--cubase", from start-up to the end of the process.
    CubaseBridge* cubase() const { return cubase_.get(); }

private:
    struct Received {
        OSCMessage message;
        std::string host;
        uint16_t port;
    };

    // Steps of a turn.
    void handleCommand(const nlohmann::json& command, double now);
    void networkCommand(bool resume, const nlohmann::json& command, double now);
    void advertisementStatus();
    void contactTimeout(double now);
    void replyTimeout(double now);
    void advertisementRestart(double now);
    void ping(double now);
    void workspaceRequest(double now);
    void receive(double now);
    // The turn's one sleep; a bad datagram throws OSCMessage::CodecError.
    std::optional<DatagramSocket::Datagram> waitForDatagram(uint32_t wait);

    // The peer link.
    void peerGate(const Received& received, double now);
    void contact(const Received& received, bool reply, double now);
    void peerReset(double now);
    void dispatch(const Received& received, double now);
    void dispatchRules(const Received& received, double now);

    void sendToPeer(const OSCMessage& message, const std::string& host, uint16_t port);
    void createPerformanceBridge();
    void dropPerformanceBridge();
    void withdrawAdvertisement();
    nlohmann::json ages(double now) const;

    HostSettings settings_;
    Clock clock_;
    bool startReader_;
    PerformanceFactory makePerformance_;

    // Host state; times are seconds of the clock, -infinity for a moment that has not come yet.
    std::optional<std::string> configuredHost_;
    std::optional<std::string> peerHost_;
    uint16_t peerPort_;
    std::optional<std::string> retryHost_;
    uint16_t retryPort_;
    bool networkEnabled_ = true;
    PeerConnectionHealth health_;
    double lastPing_;
    bool connected_ = false;
    bool replyConfirmed_ = false;
    int64_t pingAttempts_ = 0;
    int64_t receivedPings_ = 0;
    int64_t receivedPongs_ = 0;
    int64_t receivedMessages_ = 0;
    int64_t ignoredPeerPackets_ = 0;
    double lastHealthLog_ = 0;
    double lastIgnoredLog_;
    // Bad datagrams since the last "malformed-osc", which is written at most every 10 s.
    int64_t malformedSinceReport_ = 0;
    double lastMalformedLog_;
    double previousLoop_ = 0;
    double lastLoopDelayLog_;
#ifdef ORVIK_TURN_STATISTICS
    TurnStatistics turnStatistics_;
#endif
    IPadWorkspaceReceiver workspace_;
    double lastWorkspaceRequest_;
    bool receivedWorkspace_ = false;
    std::unique_ptr<PerformanceBridge> performance_;
    std::unique_ptr<CubaseBridge> cubase_;
    std::shared_ptr<ConnectionStop> stop_;
    std::unique_ptr<DatagramSocket> socket_;
    void* discovery_ = nullptr;
    bool advertisementStarted_ = false; // the clean-up runs once, when run is left after this
    bool discoveryPending_ = false;
    double nextDiscoveryRefresh_ = 0;
    std::string name_;
    std::map<std::string, std::unique_ptr<DatagramSocket>> senders_;
    double lastSendError_;
    double deadline_ = 0;
    // Set once shutDown has begun.
    bool stopping_ = false;
};
