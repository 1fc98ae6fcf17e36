/*
 * Exercises the UDP functions with real sockets on the loopback addresses. Socket ties a handle to
 * the test's scope, and receive() gathers one call's length, sender and bytes into a Received for
 * comparison. The cases cover binding, replying to a reported sender, argument checks, timeouts
 * and a burst of datagrams. A receive call gives a positive length for a datagram, 0 when the wait
 * runs out and -1 for refused arguments. Sockets are opened on port 0 and asked for their port
 * afterwards, so the tests need no fixed port.
 */
#include "ow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace UDPTestFile {

namespace {

// Opens and closes with the test; a failed open fails the test with the native text.
class Socket {
public:
    // The handle is null when the open fails, so tests assert on it before using the socket.
    // Closing null is allowed, which lets the destructor run either way.
    explicit Socket(uint16_t port = 0) : handle(ow_udp_open(port)) {}
    ~Socket() { ow_udp_close(handle); }
    void* handle;
};

struct Received {
    int32_t length = -1;
    std::string host;
    uint16_t port = 0;
    std::vector<uint8_t> bytes;
};

// Host and port start with marker values, so a caller can tell whether a timeout left them alone.
// The buffer has the full 65536 bytes because the call refuses a smaller size.
Received receive(void* handle, uint32_t wait = 2000) {
    Received out;
    std::vector<uint8_t> buffer(65536);
    char host[64] = "untouched";
    uint16_t port = 7;
    out.length = ow_udp_receive(handle, buffer.data(), 65536, host, &port, wait);
    out.host = host;
    out.port = port;
    // Lengths 0 and -1 carry no datagram, and a negative one would make an invalid iterator range.
    if (out.length > 0) out.bytes.assign(buffer.begin(), buffer.begin() + out.length);
    return out;
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

TEST(UDP, OpenWithPortZeroBindsAFreePortThatASecondOpenCannotTake) {
    Socket first;
    ASSERT_NE(first.handle, nullptr) << ow_last_error();
    uint16_t port = ow_udp_port(first.handle);
    EXPECT_NE(port, 0);
    EXPECT_EQ(ow_udp_port(nullptr), 0);

    // The port is still held by first, so the bind must fail, give null and leave a text that
    // starts with the failed step.
    void* second = ow_udp_open(port);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(startsWith(ow_last_error(), "bind UDP: ")) << ow_last_error();
    ow_udp_close(second);
    ow_udp_close(nullptr);

    // The first socket still works after the refused bind.
    const uint8_t byte = 0x42;
    ASSERT_EQ(ow_udp_send(first.handle, "127.0.0.1", port, &byte, 1), 1) << ow_last_error();
    EXPECT_EQ(receive(first.handle).length, 1);
}

TEST(UDP, SendersAreReportedInTheFormSendTakesBack) {
    Socket a, b;
    ASSERT_NE(a.handle, nullptr);
    ASSERT_NE(b.handle, nullptr);
    const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        ASSERT_EQ(ow_udp_send(a.handle, host, ow_udp_port(b.handle), hello, 5), 1) << ow_last_error();
        Received got = receive(b.handle);
        ASSERT_EQ(got.length, 5) << ow_last_error();
        EXPECT_EQ(got.host, host);
        EXPECT_EQ(got.port, ow_udp_port(a.handle));
        EXPECT_EQ(got.bytes, std::vector<uint8_t>(hello, hello + 5));

        // Answer to exactly what was reported.
        ASSERT_EQ(ow_udp_send(b.handle, got.host.c_str(), got.port, hello, 2), 1) << ow_last_error();
        EXPECT_EQ(receive(a.handle).length, 2);
    }
}

TEST(UDP, SendChecksItsArgumentsAndNeverLooksUpNames) {
    Socket a, b;
    ASSERT_NE(a.handle, nullptr);
    uint16_t port = ow_udp_port(b.handle);
    // 65507 is the largest IPv4 UDP payload: 65535 less 20 bytes of IP header and 8 of UDP header.
    // The row with 65508 claims one byte more than this vector holds, so it must be refused before
    // the data is read.
    std::vector<uint8_t> largest(65507, 0xAB);
    struct Row {
        const char* name;
        void* handle;
        const char* host;
        uint16_t port;
        uint32_t length;
        int32_t result;
        const char* error;
    } rows[] = {
        {"largest datagram", a.handle, "127.0.0.1", port, 65507, 1, nullptr},
        {"one byte too many", a.handle, "127.0.0.1", port, 65508, 0, "Invalid UDP send arguments"},
        {"empty datagram", a.handle, "127.0.0.1", port, 0, 0, "Invalid UDP send arguments"},
        {"port zero", a.handle, "127.0.0.1", 0, 1, 0, "Invalid UDP send arguments"},
        {"null host", a.handle, nullptr, port, 1, 0, "Invalid UDP send arguments"},
        {"null handle", nullptr, "127.0.0.1", port, 1, 0, "Invalid UDP send arguments"},
        {"host name", a.handle, "localhost", port, 1, 0, "UDP destination must be a numeric IP address"},
        {"not an address", a.handle, "300.1.2.3", port, 1, 0, "UDP destination must be a numeric IP address"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ow_udp_send(a.handle, "127.0.0.1", port, largest.data(), 1); // a success never clears the text
        int32_t result = ow_udp_send(row.handle, row.host, row.port, largest.data(), row.length);
        EXPECT_EQ(result, row.result) << ow_last_error();
        if (row.error) {
            EXPECT_STREQ(ow_last_error(), row.error);
        }
    }
    // Drain: the largest datagram arrives whole.
    bool sawLargest = false;
    // Each of the eight rows also sent a one-byte datagram, so the large one is not alone in the
    // queue. The loop ends at the first 200 ms without a datagram.
    for (Received got = receive(b.handle, 200); got.length > 0; got = receive(b.handle, 200))
        sawLargest = sawLargest || got.length == 65507;
    EXPECT_TRUE(sawLargest);
}

TEST(UDP, ReceiveChecksArgumentsAndTimesOut) {
    Socket a;
    ASSERT_NE(a.handle, nullptr);
    std::vector<uint8_t> buffer(65536);
    char host[64];
    uint16_t port;
    // The vector really has 65536 bytes; the stated size of 65535 alone causes the refusal.
    EXPECT_EQ(ow_udp_receive(a.handle, buffer.data(), 65535, host, &port, 0), -1);
    EXPECT_STREQ(ow_last_error(), "Invalid UDP receive arguments");
    EXPECT_EQ(ow_udp_receive(a.handle, buffer.data(), 65536, host, nullptr, 0), -1);
    EXPECT_STREQ(ow_last_error(), "Invalid UDP receive arguments");
    EXPECT_EQ(ow_udp_receive(nullptr, buffer.data(), 65536, host, &port, 0), -1);

    // The clock starts before the poll, so elapsed covers both calls. The lower bound of 120 ms
    // leaves 30 ms of slack for a coarse timer under the 150 ms wait, and the upper bound shows
    // that the poll did not block for long.
    auto start = std::chrono::steady_clock::now();
    Received polled = receive(a.handle, 0);
    EXPECT_EQ(polled.length, 0);
    EXPECT_EQ(polled.host, "untouched");
    EXPECT_EQ(polled.port, 7);
    Received waited = receive(a.handle, 150);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(waited.length, 0);
    EXPECT_GE(elapsed, std::chrono::milliseconds(120));
    EXPECT_LT(elapsed, std::chrono::seconds(3));
}

// A burst of about 600 KiB of datagrams, sent before the receiver reads any, all waits in the receive
// buffer: the system's default of about 200 KiB (Linux) or 64 KiB (Windows) dropped most of it.
TEST(UDP, ABurstWaitsInTheReceiveBufferUntilRead) {
#ifdef _WIN32
    GTEST_SKIP() << "under Wine the grant depends on the Linux host's limit, which the program cannot read";
#else
    std::ifstream limit("/proc/sys/net/core/rmem_max");
    long long rmemMax = 0;
    // The burst carries 300 × 2048 = 614400 bytes. A limit of at least 1048576 leaves room above
    // that for what the kernel counts per datagram; below it the test is skipped. If the limit
    // cannot be read, rmemMax is 0 and the test is skipped too.
    if (!(limit >> rmemMax) || rmemMax < (1 << 20))
        GTEST_SKIP() << "this system grants a receive buffer of at most " << rmemMax << " bytes";
    Socket receiver, sender;
    ASSERT_NE(receiver.handle, nullptr) << ow_last_error();
    ASSERT_NE(sender.handle, nullptr) << ow_last_error();
    const std::vector<uint8_t> datagram(2048, 0x5A);
    constexpr int count = 300;
    // No receive happens until the loop is done, so the whole burst has to fit in the receive
    // buffer at once.
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(ow_udp_send(sender.handle, "127.0.0.1", ow_udp_port(receiver.handle), datagram.data(),
                              static_cast<uint32_t>(datagram.size())),
                  1)
            << ow_last_error();
    // Counting stops at the first timeout, so each dropped datagram lowers the total below count.
    int received = 0;
    while (receive(receiver.handle, 200).length == 2048) ++received;
    EXPECT_EQ(received, count);
#endif
}

} // namespace UDPTestFile
