/*
 * Sends and receives OSC messages as single UDP datagrams over one handle, opened in the
 * constructor and closed in the destructor; failed socket calls surface as ConnectionError.
 */
#include "DatagramSocket.hpp"

#include "ConnectionError.hpp"
#include "ow.h"

#include <vector>

namespace {
// Larger than any UDP payload, whose length field has 16 bits.
constexpr uint32_t receiveCapacity = 65536;
constexpr size_t hostCapacity = 64;
} // namespace

DatagramSocket::DatagramSocket(uint16_t port) : handle_(ow_udp_open(port)) {
    // Throwing here skips the destructor, so a null handle is never closed.
    if (handle_ == nullptr) throw ConnectionError();
}

DatagramSocket::~DatagramSocket() { ow_udp_close(handle_); }

uint16_t DatagramSocket::port() const { return ow_udp_port(handle_); }

void DatagramSocket::send(const OSCMessage& message, const std::string& host, uint16_t port) {
    std::vector<uint8_t> bytes = message.encoded();
    if (ow_udp_send(handle_, host.c_str(), port, bytes.data(), static_cast<uint32_t>(bytes.size())) != 1)
        throw ConnectionError();
}

std::optional<DatagramSocket::Datagram> DatagramSocket::receive(uint32_t waitMilliseconds) {
    buffer_.resize(receiveCapacity);
    char host[hostCapacity] = {};
    uint16_t port = 0;
    int32_t length = ow_udp_receive(handle_, buffer_.data(), receiveCapacity, host, &port, waitMilliseconds);
    if (length < 0) throw ConnectionError();
    // Zero means no message for the caller, not an error.
    if (length == 0) return std::nullopt;
    // Only the first length bytes belong to this datagram; the reused buffer may hold older data
    // beyond them.
    OSCMessage message = OSCMessage::decode(std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(length)));
    return Datagram{std::move(message), std::string(host), port};
}
