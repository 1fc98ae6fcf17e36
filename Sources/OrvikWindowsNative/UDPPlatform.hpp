// The system half of the UDP family, one per platform folder: the socket calls and nothing else.
// UDPCommon.cpp holds the ow_udp_ functions themselves, with their argument checks and result handling.
// A function that fails sets the calling thread's failure text before it returns.
#pragma once

#include <cstdint>
#include <string>

namespace ow::udp {

// A receive needs room for this many bytes, whatever the datagram; a send takes at most the largest
// datagram IPv4 can carry.
constexpr uint32_t minimumCapacity = 65536;
constexpr uint32_t largestDatagram = 65507;
// The receive buffer asked of the system: the host handles one datagram per main-loop turn, so a burst
// from the tablet waits here; a system that grants less is no failure.
constexpr uint32_t receiveBufferBytes = 1 << 20;

// A dual-stack socket bound to port (0: any free port), or null.
void* open(uint16_t port);
void close(void* socket);
// The port the socket is bound to.
uint16_t port(void* socket);
// 1 when a datagram waits, 0 when wait_ms passed without one, -1 on failure.
int wait(void* socket, uint32_t wait_ms);
// Reads one waiting datagram into bytes (room for minimumCapacity) and prints its sender's address as
// ow_udp_send takes it back. The datagram's length, or -1.
int32_t receive(void* socket, uint8_t* bytes, std::string& host, uint16_t& port);
// Sends to a numeric IPv4 or IPv6 address. The count of bytes sent, or -1.
int64_t send(void* socket, const char* host, uint16_t port, const uint8_t* bytes, uint32_t length);

} // namespace ow::udp
