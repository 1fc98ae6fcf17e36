// Keeps the three loopback ports of LoopbackPort in Windows MIDI Services and lists the basic-loopback
// endpoints, over a table of platform calls that must outlive it. Each operation blocks until done and
// returns the failure text for the calling thread's last error, or nothing on success; none throws.
#pragma once

#include "MidiServices.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class PortSetup {
public:
    explicit PortSetup(const MidiServices& services) : services_(services) {}

    // Checks the platform, refuses while another MIDI provider uses a port name, then keeps, migrates or
    // creates each port in turn. A failure leaves the ports as far as it got.
    std::optional<std::string> ensure() const;

    // Hands writeLine one line per basic-loopback endpoint: name, " | ", endpoint device identifier,
    // " | ", unique identifier, "\n" (UTF-8). writeLine may throw to stop the listing as a failure.
    std::optional<std::string> list(const std::function<void(std::string_view line)>& writeLine) const;

private:
    void ensurePorts() const;

    const MidiServices& services_;
};
