// Drives the host's turns at chosen times against a fake tablet on real loopback sockets, recording the
// events the host writes.
#include "ConnectionHost.hpp"
#include "EventLog.hpp"
#include "ow.h"

#include <gtest/gtest.h>

#include <cstring>

using nlohmann::json;

namespace {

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

    void start(HostSettings settings = {}) {
        settings.listenPort = 0;
        settings.discoveryEnabled = false;
        host = std::make_unique<ConnectionHost>(settings, [this] { return now; }, channel, false);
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
    std::string input;
    std::shared_ptr<ConnectionStop> channel;
    std::unique_ptr<ConnectionHost> host;
    std::vector<Event> events;
    DatagramSocket tablet{0};
};

} // namespace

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
