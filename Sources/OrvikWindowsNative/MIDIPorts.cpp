/*
 * Looks up MIDI ports by name, has the setup helper provide them and lists the devices as JSON.
 * uniqueDevice is the shared check: ensureNativePorts uses it to test whether an earlier success
 * still holds, and waitForPorts repeats it until the wanted ports appear. The device list, clock
 * and helper come from system_; the ensured flag is shared by all objects.
 */
#include "MIDIPorts.hpp"

#include "Support.hpp"

namespace ow {

std::atomic<bool> MIDIPorts::ensured{false};

bool MIDIPorts::ensureNativePorts() {
    if (ensured.load()) {
        uint32_t ignored = 0;
        if (uniqueDevice(true, feedbackPort, ignored) && uniqueDevice(false, commandsPort, ignored) &&
            uniqueDevice(false, performancePort, ignored))
            return true;
        // The lookup's text stays, even when the helper then succeeds.
        ensured.store(false);
    }
    if (!system_.runSetupHelper()) return false;
    ensured.store(true);
    return true;
}

bool MIDIPorts::waitForPorts(const char* feedback, const char* commands, const char* performance) {
    const uint64_t deadline = system_.ticksMs() + portWaitMs;
    for (;;) {
        uint32_t ignored = 0;
        // The chain stops at the first port that fails, so after a timeout the failure text names
        // that port even when later ones are missing too.
        bool found = (feedback == nullptr || uniqueDevice(true, feedback, ignored)) &&
                     (commands == nullptr || uniqueDevice(false, commands, ignored)) &&
                     (performance == nullptr || uniqueDevice(false, performance, ignored));
        if (found) return true;
        // Tested after the lookup, so the ports are looked up at least once, and once more after a
        // sleep that crosses the deadline.
        if (system_.ticksMs() >= deadline) return false;
        system_.sleepMs(portRetryMs);
    }
}

bool MIDIPorts::uniqueDevice(bool input, std::string_view name, uint32_t& result) {
    const uint32_t count = system_.deviceCount(input);
    uint32_t matches = 0;
    for (uint32_t id = 0; id < count; ++id) {
        std::string deviceName;
        // An unreadable device has no name; it must not pass for a port asked for by the empty name.
        if (!system_.readDeviceName(input, id, deviceName) || deviceName != name) continue;
        ++matches;
        // Overwritten by each match, so it counts only when true is returned: if devices 1 and 3
        // both match, it holds 3 and the call fails.
        result = id;
    }
    if (matches == 1) return true;
    if (matches == 0) {
        fail("Missing MIDI port: " + std::string(name));
    } else {
        fail("Ambiguous MIDI port (quit loopMIDI when using native MIDI): " + std::string(name));
    }
    return false;
}

char* MIDIPorts::json() {
    std::string text = "[";
    for (bool input : {true, false}) {
        const char* direction = input ? "input" : "output";
        const uint32_t count = system_.deviceCount(input);
        for (uint32_t id = 0; id < count; ++id) {
            std::string name;
            // One unreadable device fails the whole list, whereas uniqueDevice skips it.
            if (!system_.readDeviceName(input, id, name)) return nullptr;
            if (name.empty()) {
                fail("MIDI " + std::string(direction) + " device " + std::to_string(id) + " has no name");
                return nullptr;
            }
            // Anything beyond the opening bracket means an entry exists, so the comma also falls
            // between the last input and the first output.
            if (text.size() > 1) text += ",";
            text += "{\"direction\":\"" + std::string(direction) + "\",\"id\":" + std::to_string(id) +
                    ",\"name\":" + quote(name) + "}";
        }
    }
    text += "]";
    return copy(text);
}

} // namespace ow
