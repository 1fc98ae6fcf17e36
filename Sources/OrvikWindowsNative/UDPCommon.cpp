// The ow_udp_ functions: the contract's argument checks and results around the platform's socket calls.
#include "Support.hpp"
#include "UDPPlatform.hpp"

#include "ow.h"

#include <cstring>
#include <string>

namespace {

// The host buffer the interface promises to fill holds 64 bytes with the NUL.
constexpr size_t hostCapacity = 64;

} // namespace

extern "C" {

void* ow_udp_open(uint16_t port) { return ow::udp::open(port); }

void ow_udp_close(void* handle) {
    if (handle != nullptr) ow::udp::close(handle);
}

uint16_t ow_udp_port(void* handle) { return handle ? ow::udp::port(handle) : 0; }

int32_t ow_udp_receive(void* handle, uint8_t* bytes, uint32_t capacity, char* host, uint16_t* port,
                       uint32_t wait_ms) {
    if (handle == nullptr || bytes == nullptr || host == nullptr || port == nullptr ||
        capacity < ow::udp::minimumCapacity) {
        ow::fail("Invalid UDP receive arguments");
        return -1;
    }
    int ready = ow::udp::wait(handle, wait_ms);
    if (ready <= 0) return ready;

    std::string text;
    uint16_t senderPort = 0;
    int32_t received = ow::udp::receive(handle, bytes, text, senderPort);
    if (received < 0) return -1;
    if (text.size() >= hostCapacity) {
        ow::fail("UDP source address is too long");
        return -1;
    }
    std::memcpy(host, text.c_str(), text.size() + 1);
    *port = senderPort;
    return received;
}

int32_t ow_udp_send(void* handle, const char* host, uint16_t port, const uint8_t* bytes, uint32_t length) {
    if (handle == nullptr || host == nullptr || bytes == nullptr || port == 0 || length == 0 ||
        length > ow::udp::largestDatagram) {
        ow::fail("Invalid UDP send arguments");
        return 0;
    }
    int64_t sent = ow::udp::send(handle, host, port, bytes, length);
    if (sent < 0) return 0;
    if (sent != length) {
        // A short send leaves no stale reason behind.
        ow::fail("UDP send was incomplete");
        return 0;
    }
    return 1;
}

} // extern "C"
