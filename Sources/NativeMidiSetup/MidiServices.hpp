// The few operations of Windows MIDI Services that the port setup uses, with the operating-system version
// query, the COM set-up and the clock, as a table of calls: machineServices() is this build's own, a test
// may fill one with a fake. Any call may raise PlatformFailure (an HRESULT failure) or another
// std::exception; none of them keeps state for the port setup.
#pragma once

#include "MidiGuid.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct MidiServices {
    // One existing basic-loopback endpoint as the loopback manager lists it.
    struct Entry {
        std::u16string endpointDeviceId;
        std::u16string name;
        MidiGuid removalId;
    };
    // The transport details of an endpoint found by its endpoint device identifier.
    struct Endpoint {
        MidiGuid transportId;
        std::u16string uniqueId; // as the endpoint's transport reports it
    };
    // A MIDI 1.0 port with the endpoint it belongs to.
    struct LegacyPort {
        std::u16string name;
        std::u16string parentEndpointDeviceId;
    };
    // What a new basic-loopback endpoint is made from.
    struct Definition {
        std::u16string name;
        std::u16string uniqueId;
        std::u16string description;
    };
    struct Creation {
        bool success = false;
        std::u16string errorText;
    };

    // The build number of the operating system; nothing when the query is missing or fails.
    std::function<std::optional<uint32_t>()> osBuild;
    // Joins the multithreaded apartment on the calling thread; raises PlatformFailure when that fails, and
    // only a call that returned is followed by uninitialiseCom.
    std::function<void()> initialiseCom;
    std::function<void()> uninitialiseCom;

    std::function<bool()> apiAvailable;
    std::function<bool()> loopbackAvailable;
    std::function<MidiGuid()> loopbackTransportId;
    std::function<std::vector<Entry>()> loopbackEntries;
    // Removes the endpoint that removalId identifies; false when the service refuses.
    std::function<bool(const MidiGuid& removalId)> removeLoopback;
    std::function<bool(std::u16string_view uniqueId)> loopbackExists;
    std::function<Creation(const Definition&)> createLoopback;

    // Nothing when no endpoint has that identifier (any more).
    std::function<std::optional<Endpoint>(std::u16string_view endpointDeviceId)> findEndpoint;
    std::function<std::vector<LegacyPort>(std::u16string_view name)> legacyPortsNamed;
    std::function<std::vector<LegacyPort>(std::u16string_view endpointDeviceId)> legacyPortsOf;

    // Milliseconds of a monotonic clock, and a pause of the calling thread.
    std::function<uint64_t()> tickCount;
    std::function<void(uint32_t ms)> sleep;
};

// This build's table: Windows MIDI Services on Windows, the stand-in over the MIDI stand-in's port entries
// on Linux. Made once per process.
const MidiServices& machineServices();
