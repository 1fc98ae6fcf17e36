// POSIX stand-in for the UDP family: real BSD sockets with the same contract as the Winsock layer.
// Linux refuses a second bind of a port unless every socket on it asked for sharing, which stands in
// for Windows' exclusive address use; failure texts carry errno where Windows has the Winsock code.
#include "../Support.hpp"
#include "../UDPPlatform.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

namespace {

// The record behind the opaque handle. A socket of -1 means none was opened yet, so closeRecord
// can also clean up after a failed open.
struct UDP {
    int socket = -1;
    uint16_t port = 0;
};

// Reads errno at the moment of the call, so nothing that may change errno can come between the
// failed call and this one.
void failStep(const char* step) { ow::failSocket(step, errno); }

void closeRecord(UDP* udp) {
    if (udp->socket >= 0) close(udp->socket);
    delete udp;
}

bool renderAddress(const sockaddr_in6& address, std::string& text) {
    char buffer[INET6_ADDRSTRLEN + 16] = {};
    if (IN6_IS_ADDR_V4MAPPED(&address.sin6_addr)) {
        in_addr v4;
        std::memcpy(&v4, address.sin6_addr.s6_addr + 12, 4);
        if (inet_ntop(AF_INET, &v4, buffer, sizeof buffer) == nullptr) return false;
        text = buffer;
        return true;
    }
    if (inet_ntop(AF_INET6, &address.sin6_addr, buffer, sizeof buffer) == nullptr) return false;
    text = buffer;
    if (address.sin6_scope_id != 0) text += "%" + std::to_string(address.sin6_scope_id);
    return true;
}

} // namespace

namespace ow::udp {

void* open(uint16_t port) {
    auto* udp = new (std::nothrow) UDP;
    if (udp == nullptr) {
        ow::fail("Allocation failed");
        return nullptr;
    }
    // The failure is recorded before the record is closed, because close may overwrite errno.
    auto abandon = [udp](const char* step) -> void* {
        failStep(step);
        closeRecord(udp);
        return nullptr;
    };
    udp->socket = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (udp->socket < 0) return abandon("socket");

    int off = 0;
    // Must come before bind: with IPV6_V6ONLY off, this one socket serves IPv4 peers too, through
    // mapped addresses.
    if (setsockopt(udp->socket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) return abandon("dual-stack UDP");
    // Linux grants at most net.core.rmem_max and says nothing when it grants less.
    int buffer = static_cast<int>(ow::udp::receiveBufferBytes);
    // The result is ignored on purpose: the socket works with a smaller buffer as well.
    setsockopt(udp->socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);

    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(port);
    if (bind(udp->socket, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return abandon("bind UDP");

    // With port 0 the system picks a free port during bind, so the real number is read back for
    // port() to report.
    sockaddr_in6 bound{};
    socklen_t length = sizeof bound;
    if (getsockname(udp->socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return abandon("UDP address");
    udp->port = ntohs(bound.sin6_port);
    return udp;
}

// Frees the record as well as the descriptor, so the handle must not be used afterwards.
void close(void* socket) { closeRecord(static_cast<UDP*>(socket)); }

uint16_t port(void* socket) { return static_cast<UDP*>(socket)->port; }

// Returns 1 when a datagram can be read, 0 on timeout and -1 on failure. A wait_ms of 1500 becomes
// 1 second and 500000 microseconds; 0 polls without blocking.
int wait(void* socket, uint32_t wait_ms) {
    auto* udp = static_cast<UDP*>(socket);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(udp->socket, &readable);
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(wait_ms / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((wait_ms % 1000) * 1000);
    int ready;
    // Linux's select writes the time left back into timeout, so a retry after a signal waits only
    // for the remainder.
    do {
        ready = select(udp->socket + 1, &readable, nullptr, nullptr, &timeout);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        failStep("UDP select");
        return -1;
    }
    return ready == 0 ? 0 : 1;
}

// The caller's buffer must hold minimumCapacity bytes. A result of 0 is an empty datagram, not an
// end of stream, and without a prior wait the call blocks until something arrives.
int32_t receive(void* socket, uint8_t* bytes, std::string& host, uint16_t& port) {
    auto* udp = static_cast<UDP*>(socket);
    sockaddr_in6 sender{};
    socklen_t senderLength = sizeof sender;
    ssize_t received = recvfrom(udp->socket, bytes, minimumCapacity, 0, reinterpret_cast<sockaddr*>(&sender),
                                &senderLength);
    if (received < 0) {
        failStep("UDP receive");
        return -1;
    }
    if (!renderAddress(sender, host)) {
        failStep("UDP source address");
        return -1;
    }
    port = ntohs(sender.sin6_port);
    return static_cast<int32_t>(received);
}

int64_t send(void* socket, const char* host, uint16_t port, const uint8_t* bytes, uint32_t length) {
    auto* udp = static_cast<UDP*>(socket);
    std::string target = host;
    in_addr v4;
    if (inet_pton(AF_INET, host, &v4) == 1) target = "::ffff:" + target;

    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    // The numeric flags rule out a name lookup, so a host name fails at once instead of blocking
    // on DNS.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* resolved = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(target.c_str(), service.c_str(), &hints, &resolved) != 0 || resolved == nullptr) {
        if (resolved != nullptr) freeaddrinfo(resolved);
        ow::fail("UDP destination must be a numeric IP address");
        return -1;
    }
    ssize_t sent = sendto(udp->socket, bytes, length, 0, resolved->ai_addr, resolved->ai_addrlen);
    // errno is saved first because freeaddrinfo may change it before the failure is reported.
    int code = sent < 0 ? errno : 0;
    freeaddrinfo(resolved);
    if (sent < 0) {
        ow::failSocket("UDP send", code);
        return -1;
    }
    return sent;
}

} // namespace ow::udp
