// One native UDP socket that speaks OSC: one message per datagram, sent to a numeric host and port,
// received one at a time with a bounded wait. Owns the socket from construction to destruction.
// Native failures throw ConnectionError with the native text; a datagram that is not valid OSC throws
// the codec's error, so the caller can tell a bad peer from a broken socket. No failure closes it.
#pragma once

#include "OSCMessage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class DatagramSocket {
public:
    struct Datagram {
        OSCMessage message;
        std::string host; // numeric sender address, as ow_udp_send takes it back
        uint16_t port = 0;
    };

    // Binds port (0: any free port). Throws ConnectionError, for instance "bind UDP: ..." when taken.
    explicit DatagramSocket(uint16_t port);
    ~DatagramSocket();
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    uint16_t port() const;

    // Throws the codec's error when the message cannot be encoded (nothing sent), ConnectionError
    // when the native send fails or sends short.
    void send(const OSCMessage& message, const std::string& host, uint16_t port);

    // Waits up to waitMilliseconds. Nothing when no datagram came (an empty datagram reads the same).
    // The datagram is consumed even when its decoding throws.
    std::optional<Datagram> receive(uint32_t waitMilliseconds);

private:
    void* handle_;
    // The 64 KiB that a receive needs, made at the first receive and kept: the listen socket receives
    // once per main-loop turn, up to a thousand times a second, and sender sockets never receive.
    std::vector<uint8_t> buffer_;
};
