// The system half of the DNS-SD family, one per platform folder: registering, polling and withdrawing
// one advertisement. DiscoveryCommon.cpp holds the ow_discovery_ functions themselves, with their
// argument checks and result handling. A function that fails sets the calling thread's failure text.
#pragma once

#include <cstdint>

namespace ow::discovery {

// The status of a registration that has not completed yet (the Windows "request pending" code).
constexpr uint32_t pendingStatus = 9506;

// Starts registering the advertisement for port (never 0); its handle, or null. May throw
// std::bad_alloc.
void* start(uint16_t port);
// The registration's status: pendingStatus, 0 for registered, or the system's failure code.
uint32_t status(void* advertisement);
// Cancels or withdraws the registration: 1, or 0 on failure; frees the handle unless the failure text
// says it is retained.
int32_t stop(void* advertisement);

} // namespace ow::discovery
