// The ow_discovery_ functions: the contract's argument checks and results around the platform's
// registration calls.
#include "DiscoveryPlatform.hpp"
#include "Support.hpp"

#include "ow.h"

#include <new>
#include <string>

extern "C" {

void* ow_discovery_start(uint16_t port) {
    if (port == 0) {
        ow::fail("Invalid discovery port");
        return nullptr;
    }
    // start may throw std::bad_alloc, and an exception must not leave through the C interface, so
    // it becomes null with a failure text.
    try {
        return ow::discovery::start(port);
    } catch (const std::bad_alloc&) {
        ow::fail("Allocation failed");
        return nullptr;
    }
}

// The platform's pending code gives 0, its 0 gives 1, and every other code gives -1 with the code
// in the failure text.
int32_t ow_discovery_status(void* handle) {
    if (handle == nullptr) {
        ow::fail("No DNS-SD registration");
        return -1;
    }
    uint32_t status = ow::discovery::status(handle);
    if (status == ow::discovery::pendingStatus) return 0;
    if (status == 0) return 1;
    ow::fail("DNS-SD callback failed: " + std::to_string(status));
    return -1;
}

int32_t ow_discovery_stop(void* handle) {
    // Nothing to withdraw counts as success.
    if (handle == nullptr) return 1;
    return ow::discovery::stop(handle);
}

} // extern "C"
