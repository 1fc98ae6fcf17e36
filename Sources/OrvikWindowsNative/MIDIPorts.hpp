// The loopback ports' provisioning, name lookup and port list: one algorithm for the Windows layer and the
// Linux stand-in, each of which supplies its device list, its setup helper launch and its clock as a
// MIDIPorts::System. The System must outlive the MIDIPorts. Ports are opened from one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace ow {

class MIDIPorts {
public:
    // The ports the setup helper provides; callers pass the same names to ow_midi_open.
    static constexpr std::string_view feedbackPort = "Quill-Weave Orvik Feedback"; // an input
    static constexpr std::string_view commandsPort = "Quill-Weave Orvik Commands"; // an output
    static constexpr std::string_view performancePort = "Quill-Weave MIDI";        // an output

    // The helper is given 15 s, then 1 s more to die once terminated; the ports that were asked for get
    // 5 s to appear after it, checked every 100 ms.
    static constexpr uint32_t helperWaitMs = 15000;
    static constexpr uint32_t helperKillWaitMs = 1000;
    static constexpr uint32_t portWaitMs = 5000;
    static constexpr uint32_t portRetryMs = 100;

    static constexpr const char* helperNotLocated = "Could not locate native MIDI setup";
    static constexpr const char* helperUnavailable =
        "Native MIDI setup helper is unavailable; run Orvik Setup again.";
    static constexpr const char* helperFailed =
        "Native MIDI setup failed or timed out. Quit loopMIDI to avoid duplicate Quill-Weave port names. "
        "Requires Windows 11 25H2+ and Microsoft's MIDI loopback component.";

    // What a platform offers. Failures set the calling thread's failure text.
    class System {
    public:
        virtual ~System() = default;
        virtual uint32_t deviceCount(bool input) = 0;
        // The device's name as UTF-8; false with the "midiInGetDevCaps"/"midiOutGetDevCaps" step text
        // when its capabilities cannot be read.
        virtual bool readDeviceName(bool input, uint32_t id, std::string& name) = 0;
        // Starts the setup helper from the program's folder and waits for it (helperWaitMs, then
        // terminated). True when it ended with exit code 0; else false with helperNotLocated,
        // helperUnavailable or helperFailed.
        virtual bool runSetupHelper() = 0;
        virtual uint64_t ticksMs() = 0; // monotonic
        virtual void sleepMs(uint32_t ms) = 0;
    };

    explicit MIDIPorts(System& system) : system_(system) {}

    // Runs the helper unless an earlier run of this process succeeded and each of the three ports is
    // still held by exactly one device. False with the helper's failure text.
    bool ensureNativePorts();

    // Waits up to portWaitMs until each given name (null: not wanted) is held by exactly one device of
    // its direction. False with the last lookup's text.
    bool waitForPorts(const char* feedback, const char* commands, const char* performance);

    // The index of the one device of the direction named exactly name; false with "Missing MIDI port: "
    // or "Ambiguous MIDI port (...): " and the name. A device that cannot be read matches no name.
    bool uniqueDevice(bool input, std::string_view name, uint32_t& result);

    // The text of ow_ports_json, made with copy; null with a failure text.
    char* json();

    // Set by a helper run that ended with 0, cleared when a later check finds a port missing or doubled.
    // Process-wide; tests clear it to stand for a new process.
    static std::atomic<bool> ensured;

private:
    System& system_;
};

} // namespace ow
