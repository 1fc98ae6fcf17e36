// Drives the host's turns at chosen times against a fake tablet on real loopback sockets, recording the
// events the host writes.
#include "ConnectionHost.hpp"
#include "CubaseBridgeStandIn.hpp"
#include "EnvironmentVariables.hpp"
#include "EventLog.hpp"
#include "FakePerformanceOutput.hpp"
#include "MappingWorkspace.hpp"
#include "TrackSnapshots.hpp"
#include "WindowsProjectIdentity.hpp"
#include "ow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace ConnectionHostTestFile {

// The disk's syncs, for a save of the host's own Cubase bridge (whose files are the native layer's): while a
// HeldSyncs lives, every sync waits for its end, so that a save hangs at its first sync. A held sync goes on
// after a minute all the same, so that a fault shows as a failed test rather than one that never ends.
struct SyncGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool held = false;
};
inline SyncGate& syncGate() {
    static SyncGate gate;
    return gate;
}
struct HeldSyncs {
    HeldSyncs() {
        std::lock_guard lock(syncGate().mutex);
        syncGate().held = true;
    }
    ~HeldSyncs() {
        std::lock_guard lock(syncGate().mutex);
        syncGate().held = false;
        syncGate().opened.notify_all();
    }
    HeldSyncs(const HeldSyncs&) = delete;
    HeldSyncs& operator=(const HeldSyncs&) = delete;
};

} // namespace ConnectionHostTestFile

#ifndef _WIN32
// Every sync of the program passes here (the host's file layer calls fsync alone).
extern "C" int fsync(int descriptor) {
    static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    ConnectionHostTestFile::SyncGate& gate = ConnectionHostTestFile::syncGate();
    {
        std::unique_lock lock(gate.mutex);
        gate.opened.wait_for(lock, std::chrono::minutes(1), [&] { return !gate.held; });
    }
    return real(descriptor);
}
#endif

namespace ConnectionHostTestFile {

using nlohmann::json;

struct Event {
    std::string name;
    json details;
};

class ConnectionHostTest : public testing::Test {
protected:
    void SetUp() override {
        EventLog::setSink([this](const std::string& name, const json& details) { events.push_back({name, details}); });
        channel = std::make_shared<ConnectionStop>([this](char* buffer, size_t capacity) -> long {
            size_t take = std::min(capacity, input.size());
            std::memcpy(buffer, input.data(), take);
            input.erase(0, take);
            return static_cast<long>(take);
        });
    }
    void TearDown() override { EventLog::resetSink(); }

    // The performance bridge, with "--midi", plays on the fake port `midi`; while `midiOpens` is false
    // the port cannot be opened.
    void start(HostSettings settings = {}) {
        settings.listenPort = 0;
        settings.discoveryEnabled = advertise;
        auto makePerformance = [this]() -> std::unique_ptr<PerformanceBridge> {
            if (!midiOpens) throw ConnectionError("Missing MIDI port: Quill-Weave MIDI");
            PerformanceBridge::Output output = FakePerformanceOutput::output(midi);
            output.close = [this, close = output.close] {
                now += releaseCost;
                close();
            };
            return std::make_unique<PerformanceBridge>(std::move(output));
        };
        host = std::make_unique<ConnectionHost>(
            settings, [this] { return now += clockStep; }, channel, false, makePerformance);
        host->startUp();
    }

    // One turn at the given time; the turn's receive waits up to 100 ms for a datagram.
    void turnAt(double time) {
        now = time;
        host->turn();
    }

    void command(const std::string& line) {
        input += line + "\n";
        channel->readCommands();
    }

    void fromTablet(const OSCMessage& message, DatagramSocket& from, const char* host = "127.0.0.1") {
        from.send(message, host, this->host->listenPort());
    }

    std::optional<OSCMessage> tabletReceives(uint32_t wait = 1000) {
        auto datagram = tablet.receive(wait);
        return datagram ? std::optional<OSCMessage>(datagram->message) : std::nullopt;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Event& event : events) out.push_back(event.name);
        return out;
    }

    const Event* last(const std::string& name) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }

    size_t count(const std::string& name) const {
        size_t n = 0;
        for (const Event& event : events) n += event.name == name;
        return n;
    }

    // Ping the host from the tablet and answer nothing; leaves the tablet's inbox holding the replies.
    void connectTablet(double time) {
        fromTablet(OSCMessage("/ping", {static_cast<int32_t>(tablet.port())}), tablet);
        turnAt(time);
    }

    // Reads the tablet's inbox up to the first message with this address.
    std::optional<OSCMessage> tabletAwaits(const std::string& address) {
        for (int i = 0; i < 20; ++i) {
            auto message = tabletReceives(500);
            if (!message) return std::nullopt;
            if (message->address == address) return message;
        }
        return std::nullopt;
    }

    double now = 1000.0;
    // How far the clock moves at each reading, and while the performance port is closed.
    double clockStep = 0;
    double releaseCost = 0;
    bool advertise = false;
    std::shared_ptr<FakePerformanceOutput> midi = std::make_shared<FakePerformanceOutput>();
    bool midiOpens = true;
    std::string input;
    std::shared_ptr<ConnectionStop> channel;
    std::unique_ptr<ConnectionHost> host;
    std::vector<Event> events;
    DatagramSocket tablet{0};
};

TEST_F(ConnectionHostTest, StartsListeningAndStopsAtItsDeadline) {
    HostSettings settings;
    settings.seconds = 5;
    start(settings);
    ASSERT_EQ(names(), std::vector<std::string>{"listening"});
    EXPECT_EQ(events[0].details["port"], host->listenPort());
    EXPECT_EQ(events[0].details["musicalOutputEnabled"], false);
    EXPECT_EQ(events[0].details["navigationEnabled"], false);
    now = 1004.9;
    EXPECT_TRUE(host->shouldContinue());
    now = 1005.0;
    EXPECT_FALSE(host->shouldContinue());
    host->shutDown();
    EXPECT_EQ(events.back().name, "stopped");
}

TEST_F(ConnectionHostTest, StopLineEndsTheLoopAndZeroSecondsMeansNoDeadline) {
    HostSettings settings;
    settings.seconds = 0;
    start(settings);
    now = 1e12;
    EXPECT_TRUE(host->shouldContinue());
    command("  stop\r");
    EXPECT_FALSE(host->shouldContinue());
}

TEST_F(ConnectionHostTest, APingAdoptsTheTabletAndAPongConfirmsIt) {
    start();
    connectTablet(1000.5);
    EXPECT_TRUE(host->connected());
    const Event* connected = last("peer-connected");
    ASSERT_NE(connected, nullptr);
    EXPECT_EQ(connected->details["host"], "127.0.0.1");
    EXPECT_EQ(connected->details["port"], tablet.port());
    EXPECT_EQ(connected->details["sourcePort"], tablet.port());

    auto pong = tabletReceives();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->address, "/pong");
    auto deviceName = tabletReceives();
    ASSERT_TRUE(deviceName);
    EXPECT_EQ(deviceName->address, "/quillweave/orvik/device/name");
    EXPECT_EQ(deviceName->arguments, pong->arguments);
    EXPECT_EQ(tabletReceives()->address, "/quillweave/workspace/snapshot/request");

    fromTablet(OSCMessage("/pong", {std::string("iPad")}), tablet);
    turnAt(1001);
    EXPECT_TRUE(host->replyConfirmed());
    ASSERT_NE(last("peer-reply-confirmed"), nullptr);
    auto sound = tabletAwaits("/quillweave/orvik/connectedSound");
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->arguments, std::vector<OSCMessage::Argument>{int32_t(350)});
}

TEST_F(ConnectionHostTest, PingsThatCannotNameAPortAreIgnored) {
    start();
    for (const OSCMessage& ping : {OSCMessage("/ping"), OSCMessage("/ping", {int32_t(0)}),
                                   OSCMessage("/ping", {int32_t(65536)}), OSCMessage("/ping", {1.0f}),
                                   OSCMessage("/ping", {std::string("9000")})}) {
        fromTablet(ping, tablet);
        turnAt(now + 0.01);
    }
    EXPECT_FALSE(host->connected());
    EXPECT_EQ(count("peer-connected"), 0u);
    EXPECT_FALSE(tabletReceives(100));
}

TEST_F(ConnectionHostTest, TimeoutsFollowTheHealthRules) {
    start();
    connectTablet(1000);
    fromTablet(OSCMessage("/pong"), tablet);
    turnAt(1000.1);
    ASSERT_TRUE(host->replyConfirmed());

    // Contacts keep coming, replies do not: the reply expires after 10 s, the peer stays.
    fromTablet(OSCMessage("/quillweave/anything"), tablet);
    turnAt(1010.0);
    EXPECT_EQ(count("peer-reply-lost"), 0u);
    turnAt(1010.2);
    EXPECT_EQ(count("peer-reply-lost"), 1u);
    EXPECT_TRUE(host->connected());

    // Last contact at 1010.0: exactly 20 s later nothing, just over it the peer is lost.
    turnAt(1030.0);
    EXPECT_EQ(count("peer-timeout"), 0u);
    turnAt(1030.01);
    const Event* timeout = last("peer-timeout");
    ASSERT_NE(timeout, nullptr);
    EXPECT_NEAR(timeout->details["contactAge"].get<double>(), 20.01, 1e-6);
    EXPECT_FALSE(host->connected());
    // Without --peer the last peer stays the retry target and is pinged at once.
    EXPECT_TRUE(tabletAwaits("/ping"));
}

TEST_F(ConnectionHostTest, OnlyTheActivePeerIsHeard) {
    start();
    connectTablet(1000);
    DatagramSocket other(0);
    for (int i = 0; i < 3; ++i) {
        fromTablet(OSCMessage("/ping", {static_cast<int32_t>(other.port())}), other, "::1");
        turnAt(1001 + i);
    }
    const Event* ignored = last("peer-packet-ignored");
    ASSERT_NE(ignored, nullptr);
    EXPECT_EQ(ignored->details["host"], "::1");
    EXPECT_EQ(ignored->details["activeHost"], "127.0.0.1");
    EXPECT_EQ(ignored->details["address"], "/ping");
    EXPECT_EQ(count("peer-packet-ignored"), 1u); // at most once per 10 s
    EXPECT_EQ(host->peerHost(), "127.0.0.1");
}

TEST_F(ConnectionHostTest, MalformedDatagramsAreReportedFromAnyoneAndTheNextIsHandled) {
    start();
    command(R"({"action":"network-pause"})");
    turnAt(1000);
    void* raw = ow_udp_open(0);
    const uint8_t junk = 0x2F;
    ASSERT_EQ(ow_udp_send(raw, "127.0.0.1", host->listenPort(), &junk, 1), 1);
    turnAt(1000.1);
    EXPECT_EQ(count("malformed-osc"), 1u);
    ow_udp_close(raw);
    command(R"({"action":"network-resume"})");
    connectTablet(1000.2);
    EXPECT_TRUE(host->connected());
}

TEST_F(ConnectionHostTest, TheWorkspaceArrivesWholeOrRejected) {
    start();
    connectTablet(1000);
    std::string workspace = R"({"sections":[{"name":"Strings","banks":[{"uuid":"b1","name":"Violins",)"
                            R"("sectionName":"Strings","articulationCount":2,"articulationNames":["legato","pizz"]}]}]})";
    fromTablet(OSCMessage("/quillweave/workspace/snapshot", {workspace}), tablet);
    turnAt(1000.1);
    const Event* received = last("workspace-received");
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->details["bankCount"], 1);
    EXPECT_EQ(received->details["workspace"]["sections"][0]["banks"][0]["name"], "Violins");

    fromTablet(OSCMessage("/quillweave/workspace/snapshot", {std::string("{}")}), tablet);
    turnAt(1000.2);
    const Event* rejected = last("message-rejected");
    ASSERT_NE(rejected, nullptr);
    EXPECT_EQ(rejected->details["address"], "/quillweave/workspace/snapshot");

    fromTablet(OSCMessage("/quillweave/device/name", {std::string("Studio iPad")}), tablet);
    turnAt(1000.3);
    ASSERT_NE(last("peer-name"), nullptr);
    EXPECT_EQ(last("peer-name")->details["name"], "Studio iPad");
}

TEST_F(ConnectionHostTest, TheWorkspaceIsRequestedEveryFiveSecondsUntilItArrives) {
    start();
    connectTablet(1000);
    ASSERT_TRUE(tabletAwaits("/quillweave/workspace/snapshot/request"));
    turnAt(1004.9);
    EXPECT_FALSE(tabletAwaits("/quillweave/workspace/snapshot/request"));
    turnAt(1005.0);
    EXPECT_TRUE(tabletAwaits("/quillweave/workspace/snapshot/request"));
}

TEST_F(ConnectionHostTest, LoopDelayAndHealthReportsKeepTheirSpacing) {
    start();
    turnAt(1002.0); // exactly 2 s: no report
    EXPECT_EQ(count("network-loop-delay"), 0u);
    turnAt(1004.5);
    ASSERT_EQ(count("network-loop-delay"), 1u);
    EXPECT_NEAR(last("network-loop-delay")->details["seconds"].get<double>(), 2.5, 1e-9);
    turnAt(1007.5); // a second gap within 10 s of the report
    EXPECT_EQ(count("network-loop-delay"), 1u);

    EXPECT_EQ(count("peer-health"), 0u);
    turnAt(1030.0);
    ASSERT_EQ(count("peer-health"), 1u);
    json health = last("peer-health")->details;
    EXPECT_EQ(health["contactAge"], -1.0);
    EXPECT_EQ(health["connected"], false);
    EXPECT_EQ(health["pingAttempts"], 0);
}

TEST_F(ConnectionHostTest, NetworkCommandsResetTheLinkAndForgetThePreferredPeer) {
    HostSettings settings;
    settings.configuredHost = "127.0.0.1";
    settings.configuredPort = tablet.port();
    start(settings);
    turnAt(1000);
    EXPECT_TRUE(tabletAwaits("/ping")); // the preferred peer is pinged at once
    command(R"({"action":"network-pause"})");
    command(R"({"action":"network-resume","peer":"   "})");
    turnAt(1001);
    std::vector<std::string> expected{"network-paused", "network-resumed"};
    std::vector<std::string> got;
    for (const std::string& name : names())
        if (name.rfind("network-", 0) == 0) got.push_back(name);
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(host->peerHost());
    EXPECT_FALSE(tabletAwaits("/ping")); // no preferred peer and no retry target any more
}

TEST_F(ConnectionHostTest, SenderSocketsAreCachedUpToFour) {
    std::vector<std::unique_ptr<DatagramSocket>> peers;
    start();
    for (int i = 0; i < 5; ++i) {
        peers.push_back(std::make_unique<DatagramSocket>(0));
        fromTablet(OSCMessage("/ping", {static_cast<int32_t>(peers.back()->port())}), *peers.back());
        turnAt(1000 + i * 0.1);
    }
    // One tablet host, five reply ports: one sender per destination, the fifth empties the cache.
    EXPECT_EQ(count("osc-sender-opened"), 5u);
    fromTablet(OSCMessage("/ping", {static_cast<int32_t>(peers[0]->port())}), *peers[0]);
    turnAt(1001);
    EXPECT_EQ(count("osc-sender-opened"), 6u);
}

// Fault: commands read just before "stop" were never carried out (a "network-pause" followed by "stop"
// was lost every time), because the loop ended before its next take of the queue.
TEST_F(ConnectionHostTest, CommandsReadBeforeStopAreCarriedOutBeforeTheHostStops) {
    HostSettings settings;
    settings.midi = true;
    start(settings);
    connectTablet(1000);
    fromTablet(OSCMessage("/quillweave/midi/event", {std::string("noteOn"), 1, 60, 100}), tablet);
    turnAt(1000.1);
    command(R"({"action":"network-pause"})" "\n" R"({"action":"refresh-midi"})" "\n" "stop");
    EXPECT_FALSE(host->shouldContinue());
    events.clear();
    size_t before = midi->sent.size();
    host->shutDown();
    // The stop releases the performance bridge before anything else, so the note is silenced before the
    // commands run, and "refresh-midi" makes no new one at the stop (it did before the stop silenced first).
    EXPECT_EQ(names(), (std::vector<std::string>{"network-paused", "stopped"}));
    EXPECT_FALSE(host->connected());
    using Messages = std::vector<FakePerformanceOutput::Message>;
    EXPECT_EQ(midi->sentFrom(before),
              (Messages{{0xB0, 64, 0}, {0xB0, 123, 0}, {0xB0, 120, 0}, {0xE0, 0, 0x40}, {0x80, 60, 0}}));
    EXPECT_EQ(midi->closes, 1);
}

// Fault: the peer text of "network-resume" was trimmed of ASCII white space only, so a peer copied with a
// no-break space was never matched.
TEST_F(ConnectionHostTest, NetworkResumeTrimsEveryUnicodeWhiteSpaceFromThePeer) {
    struct Row {
        const char* name;
        std::string peer;
        std::optional<std::string> expected;
    } rows[] = {
        {"ASCII spaces and a line feed", " \t127.0.0.1\n", "127.0.0.1"},
        {"no-break and ideographic spaces", "\u00A0127.0.0.1\u3000", "127.0.0.1"},
        {"next line and line separator", "\u0085::1\u2028", "::1"},
        {"only white space forgets the peer", "\u2003\u00A0 ", std::nullopt},
        {"a zero-width space is no white space", "\u200B127.0.0.1", "\u200B127.0.0.1"},
    };
    start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        command(json{{"action", "network-resume"}, {"peer", row.peer}}.dump());
        turnAt(now + 0.1);
        EXPECT_EQ(host->peerHost(), row.expected);
    }
}

TEST_F(ConnectionHostTest, RefreshMidiReplacesThePerformanceBridge) {
    HostSettings settings;
    settings.midi = true;
    start(settings);
    ASSERT_EQ(names(), (std::vector<std::string>{"midi-ready", "listening"}));
    EXPECT_EQ(events[0].details["port"], "Quill-Weave MIDI");
    EXPECT_EQ(events[1].details["musicalOutputEnabled"], true);
    connectTablet(1000);
    fromTablet(OSCMessage("/quillweave/midi/event", {std::string("noteOn"), 2, 64, 90}), tablet);
    turnAt(1000.1);

    // The old bridge silences what it touched and closes before the new one opens.
    events.clear();
    command(R"({"action":"refresh-midi"})");
    turnAt(1000.2);
    EXPECT_EQ(midi->closes, 1);
    EXPECT_EQ(midi->sent.back(), (FakePerformanceOutput::Message{0x81, 64, 0}));
    EXPECT_EQ(names(), std::vector<std::string>{"midi-ready"});
    EXPECT_TRUE(host->hasPerformanceBridge());

    midiOpens = false;
    command(R"({"action":"refresh-midi"})");
    turnAt(1000.3);
    const Event* unavailable = last("midi-unavailable");
    ASSERT_NE(unavailable, nullptr);
    EXPECT_EQ(unavailable->details["error"], "Missing MIDI port: Quill-Weave MIDI");
    EXPECT_FALSE(host->hasPerformanceBridge());
    EXPECT_EQ(midi->closes, 2);
}

TEST_F(ConnectionHostTest, RefreshMidiWithoutMidiDoesNothing) {
    start();
    command(R"({"action":"refresh-midi"})");
    turnAt(1000);
    EXPECT_EQ(names(), std::vector<std::string>{"listening"});
    EXPECT_FALSE(host->hasPerformanceBridge());
}

TEST_F(ConnectionHostTest, AFailedMidiSendIsReportedAndTheOutputStaysOffUntilRefreshed) {
    HostSettings settings;
    settings.midi = true;
    start(settings);
    connectTablet(1000);
    const OSCMessage noteOn("/quillweave/midi/event", {std::string("noteOn"), 1, 60, 100});
    fromTablet(noteOn, tablet);
    turnAt(1000.1);
    ASSERT_NE(last("midi-forwarded"), nullptr);
    EXPECT_EQ(last("midi-forwarded")->details, (json{{"bytes", {0x90, 60, 100}}, {"count", 1}}));

    midi->failFrom = midi->sent.size();
    fromTablet(noteOn, tablet);
    turnAt(1000.2);
    const Event* error = last("midi-error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->details["error"], midi->failText);
    EXPECT_FALSE(host->hasPerformanceBridge());
    // The release tried once more to silence the channel, and closed the port.
    EXPECT_EQ(count("midi-cleanup-error"), 1u);
    EXPECT_EQ(midi->closes, 1);

    events.clear();
    fromTablet(noteOn, tablet);
    turnAt(1000.3);
    EXPECT_TRUE(events.empty());

    midi->failFrom.reset();
    command(R"({"action":"refresh-midi"})");
    fromTablet(noteOn, tablet);
    turnAt(1000.4);
    EXPECT_EQ(names(), (std::vector<std::string>{"midi-ready", "midi-forwarded"}));
    EXPECT_EQ(midi->sent.back(), (FakePerformanceOutput::Message{0x90, 60, 100}));
}

TEST_F(ConnectionHostTest, TheRecoverMessageSilencesEveryChannelAndAnswersOnTheGivenPort) {
    HostSettings settings;
    settings.midi = true;
    start(settings);
    connectTablet(1000);
    DatagramSocket replies(0);
    const std::string replyPort = std::to_string(replies.port());
    struct Row {
        const char* name;
        std::vector<OSCMessage::Argument> arguments;
    } ignored[] = {
        {"port 0", {std::string("req-0"), std::string("0")}},
        {"port abc", {std::string("req-0"), std::string("abc")}},
        {"port 70000", {std::string("req-0"), std::string("70000")}},
        {"one argument", {std::string("req-0")}},
        {"three arguments", {std::string("req-0"), replyPort, replyPort}},
        {"an integer port", {std::string("req-0"), int32_t(replies.port())}},
    };
    for (const Row& row : ignored) {
        SCOPED_TRACE(row.name);
        fromTablet(OSCMessage("/quillweave/midi/recover", row.arguments), tablet);
        turnAt(now + 0.01);
        EXPECT_EQ(count("midi-recovered"), 0u);
        EXPECT_TRUE(midi->sent.empty());
    }
    EXPECT_FALSE(replies.receive(100));

    fromTablet(OSCMessage("/quillweave/midi/recover", {std::string("req-1"), replyPort}), tablet);
    turnAt(now + 0.01);
    EXPECT_EQ(midi->sent.size(), 2112u);
    auto reply = replies.receive(1000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->message, OSCMessage("/quillweave/midi/recovered", {std::string("req-1")}));
    EXPECT_EQ(names().back(), "midi-recovered");
    // The bridge's count includes the recovery traffic: the next live event is its 2,113th, not its first.
    fromTablet(OSCMessage("/quillweave/midi/event", {std::string("cc"), 1, 7, 100}), tablet);
    turnAt(now + 0.01);
    EXPECT_EQ(count("midi-forwarded"), 0u); // 2,113 is no multiple of 100
}

TEST_F(ConnectionHostTest, ARetryPeerIsPingedAndAdoptedByItsPong) {
    HostSettings settings;
    settings.retryHost = "127.0.0.1";
    settings.configuredPort = tablet.port();
    start(settings);
    turnAt(1000);
    auto ping = tabletReceives();
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->address, "/ping");
    EXPECT_FALSE(host->peerHost());

    // Only the retry host's pong is adopted; anyone else's is dropped without a word.
    DatagramSocket other(0);
    fromTablet(OSCMessage("/pong"), other, "::1");
    turnAt(1000.5);
    EXPECT_FALSE(host->connected());
    EXPECT_EQ(count("peer-packet-ignored"), 0u);

    fromTablet(OSCMessage("/pong"), tablet);
    turnAt(1001);
    EXPECT_TRUE(host->connected());
    EXPECT_TRUE(host->replyConfirmed());
    EXPECT_EQ(host->peerHost(), "127.0.0.1");
    const Event* connected = last("peer-connected");
    ASSERT_NE(connected, nullptr);
    EXPECT_EQ(connected->details["port"], tablet.port());
    ASSERT_NE(last("peer-reply-confirmed"), nullptr);
}

TEST_F(ConnectionHostTest, AFailedSendIsReportedAtMostEveryFiveSeconds) {
    HostSettings settings;
    settings.configuredHost = "tablet.local"; // not a numeric address: every send fails
    start(settings);
    for (double time : {1000.0, 1003.0, 1006.0}) turnAt(time);
    EXPECT_EQ(count("osc-sender-opened"), 3u); // each failure drops its socket
    ASSERT_EQ(count("network-send-error"), 2u);
    const Event* error = last("network-send-error");
    EXPECT_EQ(error->details["host"], "tablet.local");
    EXPECT_EQ(error->details["error"], "UDP destination must be a numeric IP address");
}

TEST_F(ConnectionHostTest, TheAdvertisementIsReportedRenewedAndWithdrawn) {
#ifdef _WIN32
    GTEST_SKIP() << "outcomes are steered through the Linux stand-in's mode file; Wine has no DNS-SD";
#else
    namespace fs = std::filesystem;
    fs::path folder = fs::path(ORVIK_TEST_WORK_DIR) / "host-advertisement";
    fs::remove_all(folder);
    fs::create_directories(folder);
    setenv("ORVIK_STANDIN_DIR", folder.c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("ORVIK_STANDIN_DIR"); }
    } unset;
    auto mode = [&folder](const std::string& text) { std::ofstream(folder / "discovery-mode") << text; };
    auto withdrawals = [&folder] {
        size_t n = 0;
        std::ifstream in(folder / "discovery.log");
        for (std::string line; std::getline(in, line);)
            n += json::parse(line).at("event") != "register";
        return n;
    };

    advertise = true;
    start();
    turnAt(1000);
    const Event* ready = last("discovery-ready");
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->details, (json{{"port", host->listenPort()}, {"service", "_quillweave-osc._udp"}}));

    // No peer: renewed 10 s after start-up; a registration that fails is reported at the next poll.
    mode("fail 1234");
    turnAt(1009.9);
    EXPECT_EQ(count("discovery-restarted"), 0u);
    turnAt(1010);
    EXPECT_EQ(last("discovery-restarted")->details, (json{{"reason", "waiting-for-peer"}}));
    turnAt(1010.1);
    EXPECT_EQ(last("discovery-error")->details, (json{{"error", "DNS-SD callback failed: 1234"}}));

    // A registration the system refuses is reported at once.
    mode("reject 87");
    turnAt(1020);
    EXPECT_EQ(names().back(), "discovery-error");
    EXPECT_EQ(count("discovery-error"), 2u);

    // A connected peer that never answers a ping: renewed with the other reason.
    mode("succeed");
    connectTablet(1025);
    turnAt(1030);
    EXPECT_EQ(last("discovery-restarted")->details, (json{{"reason", "heartbeat-reply-missing"}}));

    // "network-pause" withdraws it and keeps it withdrawn; "network-resume" brings it back in its turn.
    size_t before = withdrawals();
    command(R"({"action":"network-pause"})");
    turnAt(1031);
    EXPECT_EQ(withdrawals(), before + 1);
    size_t restarts = count("discovery-restarted");
    turnAt(1045);
    EXPECT_EQ(count("discovery-restarted"), restarts);
    command(R"({"action":"network-resume"})");
    turnAt(1046);
    EXPECT_EQ(count("discovery-restarted"), restarts + 1);
    turnAt(1046.1);
    EXPECT_EQ(names().back(), "discovery-ready");

    host->shutDown();
    EXPECT_EQ(withdrawals(), before + 2);
#endif
}

// A flood of bad datagrams wrote one "malformed-osc" each, up to a thousand lines a second.
TEST_F(ConnectionHostTest, MalformedDatagramsAreReportedAtMostEveryTenSecondsWithTheirCount) {
    start();
    void* raw = ow_udp_open(0);
    const uint8_t junk = 0x2F;
    auto junkAt = [&](double time) {
        ASSERT_EQ(ow_udp_send(raw, "127.0.0.1", host->listenPort(), &junk, 1), 1);
        turnAt(time);
    };
    junkAt(1000);
    for (int i = 1; i <= 5; ++i) junkAt(1000 + i);
    ASSERT_EQ(count("malformed-osc"), 1u);
    EXPECT_EQ(last("malformed-osc")->details, (json{{"count", 1}}));
    junkAt(1009.9);
    EXPECT_EQ(count("malformed-osc"), 1u);
    junkAt(1010);
    ASSERT_EQ(count("malformed-osc"), 2u);
    EXPECT_EQ(last("malformed-osc")->details, (json{{"count", 7}}));
    ow_udp_close(raw);
}

// A datagram could put 64 KiB of the tablet's text into one event line.
TEST_F(ConnectionHostTest, PeerTextInAnEventIsCutAtACodePointAndSaysSo) {
    HostSettings settings;
    settings.configuredHost = "::1";
    start(settings);
    std::string accents;
    for (int i = 0; i < 300; ++i) accents += "\u00E9";       // 600 bytes: cut to 128 characters
    const std::string shifted = "a" + accents;              // cut to 1 + 127 characters, 255 bytes
    const std::string longAddress = "/" + std::string(999, 'x');
    const std::string exact(256, 'n');
    struct Row {
        const char* name;
        std::string text;
        std::string kept;
        bool cut;
    } rows[] = {
        {"two-byte characters", accents, accents.substr(0, 256), true},
        {"a character across the bound", shifted, shifted.substr(0, 255), true},
        {"exactly the bound", exact, exact, false},
    };
    DatagramSocket fromIPv6(0);
    fromTablet(OSCMessage("/ping", {static_cast<int32_t>(fromIPv6.port())}), fromIPv6, "::1");
    turnAt(1000);
    ASSERT_TRUE(host->connected());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fromTablet(OSCMessage("/quillweave/device/name", {row.text}), fromIPv6, "::1");
        turnAt(now + 0.01);
        json expected{{"name", row.kept}};
        if (row.cut) expected["truncated"] = {"name"};
        EXPECT_EQ(last("peer-name")->details, expected);
    }
    fromTablet(OSCMessage(longAddress), tablet);
    turnAt(now + 0.01);
    const Event* ignored = last("peer-packet-ignored");
    ASSERT_NE(ignored, nullptr);
    EXPECT_EQ(ignored->details["address"], longAddress.substr(0, 256));
    EXPECT_EQ(ignored->details["truncated"], json{"address"});
}

// A step of the Cubase bridge that is due cuts the wait for the tablet short, to whole milliseconds; one
// due now or overdue is taken at once. (Fault found: the steps of following an edit waited 100 ms each while
// the tablet was silent.)
TEST(ConnectionHostWait, AStepDueCutsTheWaitForTheTabletShort) {
    struct Row {
        uint32_t wait;
        double untilStep;
        uint32_t expected;
    };
    const std::vector<Row> rows = {
        {100, 5.0, 100},  {100, 0.1, 100}, {100, 0.0041, 5},
        {100, 0.0003, 1}, {100, 0.0, 0},   {100, -0.002, 0},
        {1, 0.004, 1},    {1, 0.0, 0},     {100, std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.wait) + " ms, step in " + std::to_string(row.untilStep) + " s");
        EXPECT_EQ(ConnectionHost::stepWait(row.wait, row.untilStep), row.expected);
    }
}

// With "--cubase": what reaches the Cubase bridge. Its mapping folder and the stand-in's state live in a
// folder of the test's own; no loopback port exists, so the bridge's port open fails and is retried.
class ConnectionHostCubaseTest : public ConnectionHostTest {
protected:
    void SetUp() override {
        ConnectionHostTest::SetUp();
        folder = std::filesystem::path(ORVIK_TEST_WORK_DIR) / "host-cubase" /
                 testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        setVariable("LOCALAPPDATA", (folder / "local").string());
        setVariable("ORVIK_STANDIN_DIR", (folder / "standin").string());
    }
    void TearDown() override {
        host.reset();
        unsetVariable("LOCALAPPDATA");
        unsetVariable("ORVIK_STANDIN_DIR");
        ConnectionHostTest::TearDown();
    }

    void startWithCubase(bool midi = false) {
        HostSettings settings;
        settings.cubase = true;
        settings.midi = midi;
        start(settings);
        ASSERT_NE(host->cubase(), nullptr);
    }

    std::filesystem::path folder;
};

TEST_F(ConnectionHostCubaseTest, EveryCommandButTheNetworkOnesReachesTheBridge) {
    startWithCubase();
    events.clear();
    command(R"({"request":"q1"})");
    command(R"({"action":"network-pause","request":"q2"})");
    turnAt(1000.1);
    std::vector<json> results;
    for (const Event& event : events)
        if (event.name == "command-result") results.push_back(event.details);
    ASSERT_EQ(results.size(), 1u) << "a command without \"action\" is the bridge's; the network ones never are";
    EXPECT_EQ(results[0], (json{{"request", "q1"},
                                {"success", false},
                                {"error", "The Cubase project changed. Select its window and try linking again."}}));
}

TEST_F(ConnectionHostCubaseTest, RefreshMidiReachesBothBridges) {
    startWithCubase(true);
    turnAt(1000);
    ASSERT_NE(last("cubase-error"), nullptr) << "the ports were opened";
    ASSERT_EQ(host->cubase()->nextOpen(), 1005);
    command(R"({"action":"refresh-midi"})");
    turnAt(1000.1);
    EXPECT_EQ(midi->closes, 1) << "the performance bridge was kept";
    EXPECT_EQ(host->cubase()->nextOpen(), 0) << "the Cubase link was not reset";
}

TEST_F(ConnectionHostCubaseTest, WhilePausedTheTabletAndTheBridgeAreNotHeard) {
    startWithCubase();
    const OSCMessage learn("/quillweave/bank/orvik/learn", {std::string("a"), std::string("B")});
    connectTablet(1000);
    fromTablet(learn, tablet);
    turnAt(1000.1);
    ASSERT_NE(last("learn-error"), nullptr) << "the bridge did not hear the tablet";

    command(R"({"action":"network-pause"})");
    turnAt(1000.2);
    events.clear();
    // The tablet pings and asks again: neither reaches the host's link nor the bridge.
    connectTablet(1000.3);
    fromTablet(learn, tablet);
    turnAt(1000.4);
    EXPECT_FALSE(host->connected());
    EXPECT_EQ(last("learn-error"), nullptr);

    // What the bridge queues for the tablet meanwhile is dropped, not kept for later.
    command(R"({"action":"refresh-workspace"})");
    turnAt(1000.5);
    EXPECT_TRUE(host->cubase()->takeOSC().empty());
}

// "stop" read while the host follows an edit of Cubase's list over several turns: the host stops once the
// edit is saved and published, and the next start reads it in sync with Cubase. (Fault found: the edit was
// dropped, and the next start showed the rows out of sync until the user reconciled by hand.)
TEST_F(ConnectionHostCubaseTest, AStopWhileAnEditIsFollowedEndsWithTheEditSavedAndPublished) {
#ifdef _WIN32
    GTEST_SKIP() << "the window inventory and the loopback ports are the Linux stand-in's";
#endif
    // The three loopback ports exist already, as after a successful setup, and "Song" is in front.
    const std::filesystem::path ports = folder / "standin" / "midi" / "ports";
    std::filesystem::create_directories(ports);
    std::ofstream(ports / "feedback", std::ios::binary) << OrvikWire::feedbackPort;
    std::ofstream(ports / "commands", std::ios::binary) << OrvikWire::commandsPort;
    std::ofstream(ports / "performance", std::ios::binary) << OrvikWire::performancePort;
    ow::MIDIPorts::ensured = true;
    std::ofstream(folder / "standin" / "windows.txt", std::ios::binary)
        << "foreground 0x1a0\nwindow 0x1a0\nprocess 4242\nstarted 133512345678901234\n"
           "executable C:\\\\Program Files\\\\Steinberg\\\\Cubase 13\\\\Cubase13.exe\n"
           "title Cubase Pro Project - Song\n";
    startWithCubase();
    turnAt(0);
    ASSERT_TRUE(host->cubase()->linkOpen());
    CubaseBridgeStandIn::Script script;
    ASSERT_TRUE(script.open()) << ow_last_error();
    script.send("hello", {{"driverRevision", "test"}});
    turnAt(1.0);
    turnAt(1.8);
    script.read();
    ASSERT_TRUE(script.scope) << "the host bound no scope";
    // Flute and Oboe, Oboe mapped.
    auto settle = [&](const std::vector<std::string>& tracks, double time) {
        script.snapshot(tracks);
        turnAt(time);
        script.snapshot(tracks);
        auto settled = [&] {
            std::optional<MappingWorkspace::Capture> list = host->cubase()->session().snapshot(now);
            return list && list->size() == tracks.size();
        };
        for (int turn = 1; turn < 40 && !settled(); ++turn) turnAt(time + turn * 0.3);
        ASSERT_TRUE(settled()) << "the list did not settle";
    };
    settle({"Flute", "Oboe"}, 2.0);
    for (int turn = 1; turn < 40 && !host->cubase()->mappings().live(); ++turn) turnAt(now + 0.01);
    const std::string project = host->cubase()->context()->reference();
    host->cubase()->mappings().addTracks(std::vector<int64_t>{2});

    // Every reading of the clock takes 4 ms from here on: each step of following Horn's insertion takes a
    // turn of its own, and the stop comes in the turn after the list settled.
    clockStep = 0.004;
    settle({"Flute", "Horn", "Oboe"}, now + 0.01);
    turnAt(now + 0.01);
    command("stop");
    ASSERT_FALSE(host->shouldContinue());
    // The save may end in the turns before the stop or in it, as fast as the disk is: either way the last
    // state published before "stopped" shows the edit.
    host->shutDown();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "stopped");
    const Event* state = last("mapping-state");
    ASSERT_NE(state, nullptr) << "the edit was not published";
    EXPECT_EQ(state->details["rows"].size(), 1u);
    for (const json& row : state->details["rows"]) {
        EXPECT_EQ(row["index"], 3);
        EXPECT_EQ(row["name"], "Oboe");
        EXPECT_EQ(row["inSync"], true);
    }
    host.reset();

    MappingWorkspace next(CubaseBridge::mappingFolder());
    next.view(project, rows({"Flute", "Horn", "Oboe"}));
    ASSERT_TRUE(next.active());
    EXPECT_EQ(next.active()->trackIndexToName(), (IndexMap<std::string>{{3, "Oboe"}}));
    ASSERT_NE(next.repairState(project), nullptr);
    EXPECT_EQ(next.repairState(project)->hold, std::nullopt) << "the next start shows the rows out of sync";
}

// The stop's one deadline is read at its start: the release of the performance port and the commands read
// before "stop" take from it, and the Cubase bridge's last saves get what is left. (Fault found: the bridge's
// finish was given a deadline read after the release, so a slow release let the stop run past its
// allowance, and past the few seconds a closing console leaves the program.)
TEST_F(ConnectionHostCubaseTest, AStopEndsByTheDeadlineReadAtItsStartHoweverLongTheReleaseTakes) {
#ifdef _WIN32
    GTEST_SKIP() << "the disk's syncs are held through fsync, which only the Linux build calls";
#endif
    startWithCubase(true);
    HeldSyncs held;
    // The project's new profile is written by a save that hangs at its sync.
    host->cubase()->mappings().view(WindowsProjectIdentity::named("Song"), rows({"Flute"}));
    ASSERT_TRUE(host->cubase()->mappings().saving());
    command("stop");
    ASSERT_FALSE(host->shouldContinue());

    std::optional<double> stoppedAt;
    EventLog::setSink([this, &stoppedAt](const std::string& name, const json& details) {
        events.push_back({name, details});
        if (name == "stopped") stoppedAt = now;
    });
    // Every reading of the clock takes a quarter of a second, the release of the performance port 2 s.
    clockStep = 0.25;
    releaseCost = 2.0;
    const double deadline = now + clockStep + CubaseBridge::stopAllowance;
    host->shutDown();
    EXPECT_EQ(midi->closes, 1);
    EXPECT_NE(last("mapping-save-unfinished"), nullptr) << "the save did not hang";
    ASSERT_TRUE(stoppedAt) << "the host did not stop";
    // The finish stops waiting at the first reading of the clock past the deadline.
    EXPECT_LE(*stoppedAt, deadline + clockStep);
}

} // namespace ConnectionHostTestFile
