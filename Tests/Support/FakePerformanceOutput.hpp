// A performance port for tests: records every message the bridge sends, can refuse sends from a chosen
// one on, and keeps count of timer-resolution requests and closes. Shared, so it outlives the bridges
// that play on it.
#pragma once

#include "ConnectionError.hpp"
#include "PerformanceBridge.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct FakePerformanceOutput {
    using Message = std::array<uint8_t, 3>;

    std::vector<Message> sent;
    // Sends from this index of `sent` on fail with failText.
    std::optional<size_t> failFrom;
    std::string failText = "Send performance: device gone (6)";
    bool grantTiming = true;
    int timingHeld = 0; // granted requests not yet given back
    int closes = 0;
    std::optional<std::string> closeFailure;

    static PerformanceBridge::Output output(std::shared_ptr<FakePerformanceOutput> port) {
        return PerformanceBridge::Output{[port](uint8_t status, uint8_t a, uint8_t b) {
                                             if (port->failFrom && port->sent.size() >= *port->failFrom)
                                                 throw ConnectionError(port->failText);
                                             port->sent.push_back({status, a, b});
                                         },
                                         [port](bool enable) {
                                             if (!enable) {
                                                 --port->timingHeld;
                                                 return true;
                                             }
                                             if (port->grantTiming) ++port->timingHeld;
                                             return port->grantTiming;
                                         },
                                         [port] {
                                             ++port->closes;
                                             if (port->closeFailure)
                                                 throw ConnectionError(*port->closeFailure);
                                         }};
    }

    // What was sent from index `from` on.
    std::vector<Message> sentFrom(size_t from) const {
        return from >= sent.size() ? std::vector<Message>{}
                                   : std::vector<Message>(sent.begin() + from, sent.end());
    }
};
