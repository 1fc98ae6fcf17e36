// UDP over Windows Sockets 2: one dual-stack IPv6 socket per handle, bound with exclusive use of its port.
#include "../Support.hpp"
#include "../UDPPlatform.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <new>
#include <string>

namespace {

// The record behind the opaque handle that open returns. The port is stored once after the bind,
// so port() needs no system call.
struct UDP {
    SOCKET socket = INVALID_SOCKET;
    uint16_t port = 0;
};

// Takes the thread's last Winsock error, so call it before any other call that could replace that
// code.
void failStep(const char* step) { ow::failSocket(step, WSAGetLastError()); }

// Undoes open at whatever step it reached, including before a socket exists. The record is
// deleted, so a handle must not be used or closed again.
void closeRecord(UDP* udp) {
    if (udp->socket != INVALID_SOCKET) closesocket(udp->socket);
    delete udp;
    WSACleanup(); // this handle's start of the library
}

// Prints an address the way the host expects to give it back to ow_udp_send.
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
    // A link-local address means nothing without its interface, so scope 7 gives fe80::1%7.
    if (address.sin6_scope_id != 0) text += "%" + std::to_string(address.sin6_scope_id);
    return true;
}

} // namespace

namespace ow::udp {

void* open(uint16_t port) {
    WSADATA data;
    // Winsock counts its starts: each success needs one WSACleanup, which closeRecord makes once
    // the record exists. A failure is returned directly, not through WSAGetLastError.
    int started = WSAStartup(MAKEWORD(2, 2), &data);
    if (started != 0) {
        ow::fail("WSAStartup: " + std::to_string(started));
        return nullptr;
    }
    auto* udp = new (std::nothrow) UDP;
    if (udp == nullptr) {
        ow::fail("Allocation failed");
        WSACleanup();
        return nullptr;
    }
    auto abandon = [udp](const char* step) -> void* {
        failStep(step); // read the code before closing changes it
        closeRecord(udp);
        return nullptr;
    };
    udp->socket = socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    if (udp->socket == INVALID_SOCKET) return abandon("socket");

    BOOL on = TRUE;
    // This option and IPV6_V6ONLY must be set before bind to take effect.
    if (setsockopt(udp->socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) == SOCKET_ERROR)
        return abandon("exclusive bind");
    // With v6only off, the one IPv6 socket also carries IPv4 traffic, whose peers appear as mapped
    // addresses.
    DWORD v6only = 0;
    if (setsockopt(udp->socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only),
                   sizeof v6only) == SOCKET_ERROR)
        return abandon("dual-stack UDP");
    // A refusal leaves the system's default, which is no reason to fail the socket.
    int buffer = static_cast<int>(ow::udp::receiveBufferBytes);
    setsockopt(udp->socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);

    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(port);
    if (bind(udp->socket, reinterpret_cast<const sockaddr*>(&any), sizeof any) == SOCKET_ERROR)
        return abandon("bind UDP");

    // Port 0 lets the system choose a port, so the real number is read back from the socket.
    sockaddr_in6 bound{};
    int length = sizeof bound;
    if (getsockname(udp->socket, reinterpret_cast<sockaddr*>(&bound), &length) == SOCKET_ERROR)
        return abandon("UDP address");
    udp->port = ntohs(bound.sin6_port);
    return udp;
}

void close(void* socket) { closeRecord(static_cast<UDP*>(socket)); }

uint16_t port(void* socket) { return static_cast<UDP*>(socket)->port; }

// Returns 1 when a receive would not block, 0 on timeout and -1 on failure; a wait of 0 only
// polls.
int wait(void* socket, uint32_t wait_ms) {
    auto* udp = static_cast<UDP*>(socket);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(udp->socket, &readable);
    timeval timeout{};
    // 2500 ms becomes 2 s and 500000 microseconds.
    timeout.tv_sec = static_cast<long>(wait_ms / 1000);
    timeout.tv_usec = static_cast<long>((wait_ms % 1000) * 1000);
    int ready = select(0, &readable, nullptr, nullptr, &timeout);
    if (ready == SOCKET_ERROR) {
        failStep("UDP select");
        return -1;
    }
    return ready == 0 ? 0 : 1;
}

// No capacity is passed, so bytes must have room for minimumCapacity bytes. A result of 0 is an
// empty datagram, not an end; a datagram larger than that makes recvfrom fail, and -1 is returned.
int32_t receive(void* socket, uint8_t* bytes, std::string& host, uint16_t& port) {
    auto* udp = static_cast<UDP*>(socket);
    sockaddr_in6 sender{};
    int senderLength = sizeof sender;
    int received = recvfrom(udp->socket, reinterpret_cast<char*>(bytes), static_cast<int>(minimumCapacity), 0,
                            reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (received == SOCKET_ERROR) {
        failStep("UDP receive");
        return -1;
    }
    if (!renderAddress(sender, host)) {
        failStep("UDP source address");
        return -1;
    }
    port = ntohs(sender.sin6_port);
    return received;
}

int64_t send(void* socket, const char* host, uint16_t port, const uint8_t* bytes, uint32_t length) {
    auto* udp = static_cast<UDP*>(socket);
    std::string target = host;
    in_addr v4;
    if (inet_pton(AF_INET, host, &v4) == 1) target = "::ffff:" + target;

    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    // Numeric only: a host name is refused at once instead of starting a DNS lookup that could
    // block the send.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* resolved = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(target.c_str(), service.c_str(), &hints, &resolved) != 0 || resolved == nullptr) {
        if (resolved != nullptr) freeaddrinfo(resolved);
        ow::fail("UDP destination must be a numeric IP address");
        return -1;
    }
    int sent = sendto(udp->socket, reinterpret_cast<const char*>(bytes), static_cast<int>(length), 0,
                      resolved->ai_addr, static_cast<int>(resolved->ai_addrlen));
    // The code is saved before freeaddrinfo runs, as that call might change it.
    int code = sent == SOCKET_ERROR ? WSAGetLastError() : 0;
    freeaddrinfo(resolved);
    if (sent == SOCKET_ERROR) {
        ow::failSocket("UDP send", code);
        return -1;
    }
    return sent;
}

} // namespace ow::udp
