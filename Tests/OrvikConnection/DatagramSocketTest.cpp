/*
 * Drives the UDP socket over the loopback addresses: OSC messages go from one socket to another
 * and come back with their sender's host and port. Failures are told apart by type,
 * ConnectionError for the network and CodecError for a message that cannot be encoded or decoded.
 * One test uses the C layer directly, to send bytes that the class itself would not produce.
 */
#include "ConnectionError.hpp"
#include "DatagramSocket.hpp"
#include "ow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace DatagramSocketTestFile {

TEST(DatagramSocket, CarriesOneMessagePerDatagramAndNamesTheSender) {
    // Port 0 lets the system choose free ports, so the tests do not depend on a fixed one; port()
    // must then give the chosen number.
    DatagramSocket a(0), b(0);
    EXPECT_NE(a.port(), 0);
    OSCMessage ping("/ping", {int32_t(a.port())});
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        a.send(ping, host, b.port());
        auto got = b.receive(2000);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->message, ping);
        EXPECT_EQ(got->host, host);
        EXPECT_EQ(got->port, a.port());
    }
}

TEST(DatagramSocket, NativeFailuresAreConnectionErrorsWithTheNativeText) {
    DatagramSocket a(0);
    try {
        DatagramSocket duplicate(a.port());
        FAIL() << "the second bind succeeded";
    } catch (const ConnectionError& error) {
        // rfind from position 0 tests the prefix alone, since the rest is the system's own
        // wording.
        EXPECT_EQ(error.description().rfind("bind UDP: ", 0), 0u) << error.description();
    }
    try {
        a.send(OSCMessage("/ping"), "localhost", 9000);
        FAIL() << "a host name was sent to";
    } catch (const ConnectionError& error) {
        EXPECT_EQ(error.description(), "UDP destination must be a numeric IP address");
    }
    EXPECT_THROW(a.send(OSCMessage("no-slash"), "127.0.0.1", 9000), OSCMessage::CodecError);
}

TEST(DatagramSocket, ABadDatagramThrowsTheCodecErrorAndIsConsumed) {
    DatagramSocket a(0), b(0);
    const uint8_t oneByte = 0x2F;
    ASSERT_EQ(ow_udp_send(nullptr, "127.0.0.1", b.port(), &oneByte, 1), 0); // sets a stale text
    void* raw = ow_udp_open(0);
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(ow_udp_send(raw, "127.0.0.1", b.port(), &oneByte, 1), 1);
    a.send(OSCMessage("/next"), "127.0.0.1", b.port());
    try {
        b.receive(2000);
        FAIL() << "a one-byte datagram decoded";
    } catch (const OSCMessage::CodecError& error) {
        EXPECT_EQ(error, OSCMessage::CodecError::malformed);
    }
    // The bad datagram must have left the queue, or this call would throw again instead of
    // returning the next message.
    auto next = b.receive(2000);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->message.address, "/next");
    ow_udp_close(raw);
}

TEST(DatagramSocket, ReceiveWaitsAtMostTheGivenTime) {
    DatagramSocket a(0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(a.receive(0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000)); // no wait at all
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(a.receive(100));
    auto waited = std::chrono::steady_clock::now() - start;
    // 20 ms of slack below the requested 100 allows for coarse timers.
    EXPECT_GE(waited, std::chrono::milliseconds(80));
    EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST(ConnectionError, DefaultTextIsThisThreadsNativeFailure) {
    // A value that differs from the expected empty text, so the check fails if the thread did not
    // write it.
    std::string fresh = "unset";
    std::thread([&fresh] { fresh = ConnectionError().description(); }).join();
    EXPECT_EQ(fresh, "");
    EXPECT_EQ(ConnectionError("Invalid duration").description(), "Invalid duration");
}

} // namespace DatagramSocketTestFile
