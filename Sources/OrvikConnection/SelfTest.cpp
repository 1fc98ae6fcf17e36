/*
 * Sends real datagrams between two sockets opened with port 0, whose actual ports are read back
 * with port(). The checks share those sockets and run in order, each one taking its datagram off
 * the queue before the next begins, so a lost or extra packet fails at the step that notices it.
 * The pass event is written last, after nothing has thrown.
 */
#include "SelfTest.hpp"

#include "ConnectionError.hpp"
#include "DatagramSocket.hpp"
#include "EventLog.hpp"

namespace {
constexpr uint32_t expectedWait = 1000;
constexpr uint32_t timeoutWait = 10;
} // namespace

void selfTest() {
    DatagramSocket a(0);
    DatagramSocket b(0);
    const OSCMessage ping("/ping", {static_cast<int32_t>(a.port())});
    const OSCMessage pong("/pong", {std::string("Windows Orvik")});

    a.send(ping, "127.0.0.1", b.port());
    auto received = b.receive(expectedWait);
    if (!received || !(received->message == ping) || received->host != "127.0.0.1" || received->port != a.port())
        throw ConnectionError("Loopback ping did not arrive intact");

    // Answers to the host and port that the ping reported, so the pong also proves that a received
    // sender address can be replied to.
    b.send(pong, received->host, received->port);
    auto answer = a.receive(expectedWait);
    if (!answer || !(answer->message == pong)) throw ConnectionError("Loopback pong did not arrive intact");

    bool duplicateOpened = false;
    try {
        DatagramSocket duplicate(a.port()); // closed again at the end of this block
        duplicateOpened = true;
    } catch (const ConnectionError& error) {
        // A failed bind is the wanted outcome here; an error from another cause is passed on
        // rather than counted as exclusive ownership.
        if (error.description().find("bind UDP") == std::string::npos) throw;
    }
    if (duplicateOpened) throw ConnectionError("Duplicate UDP bind unexpectedly succeeded");

    // The pong was the one datagram sent to this socket and has been taken, so this receive must
    // run out its wait and give nothing.
    if (a.receive(timeoutWait)) throw ConnectionError("Unexpected packet");

    a.send(ping, "::1", b.port());
    auto overIPv6 = b.receive(expectedWait);
    if (!overIPv6 || !(overIPv6->message == ping) || overIPv6->host != "::1")
        throw ConnectionError("IPv6 loopback failed");

    log("self-test-pass",
        {{"checks", nlohmann::json::array({"UDP IPv4 ping/pong", "UDP IPv6 ping", "exclusive binding",
                                         "receive timeout"})}});
}
