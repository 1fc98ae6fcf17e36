// What one "--capture" run makes of the feedback port's input: the transport probe's conversation with
// the MIDI Remote script, the counters of the result event and the events of the run. The caller opens
// the ports, passes each input buffer with the time read after its wait, and carries out the returned
// actions in order: an event line is written, a message goes to the script as one frame. It stops at
// the first action that fails. Capture is evidence of the transport only: nothing here claims a project.
#pragma once

#include "CubaseSessionGate.hpp"
#include "CubaseTransportProbe.hpp"
#include "OrvikSysExStream.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class ProbeCapture {
public:
    struct Action {
        enum Kind { emit, send };
        Kind kind;
        nlohmann::json value; // the event, or the message for the script
    };

    // With --raw, the first rawBufferLimit input buffers are shown, each up to rawPrefixBytes.
    static constexpr int64_t rawBufferLimit = 4;
    static constexpr size_t rawPrefixBytes = 64;

    ProbeCapture(double start, bool raw);

    // The "probe-start" event, written once the ports are open.
    static nlohmann::json startEvent();

    // One turn of the capture loop: the bytes of one input buffer (empty when nothing arrived) and the
    // time read after the wait. The replies to a frame come right after that frame's events, the
    // transport probe's own messages after all frames of the buffer, then any change of the settled
    // capture.
    std::vector<Action> turn(std::span<const uint8_t> bytes, double now);

    // The "probe-result" event at a time read after the ports were closed.
    nlohmann::json result(double now) const;

    // Why the run failed when no settled capture was ever current; nothing when one was.
    std::optional<std::string> failure() const;

private:
    static std::string hexPrefix(std::span<const uint8_t> bytes);
    // The raw-feedback event for one reassembled frame.
    static nlohmann::json rawFeedback(const std::vector<uint8_t>& frame);

    bool raw_;
    CubaseTransportProbe probe_;
    OrvikSysExStream stream_;
    int64_t receivedBytes_ = 0;
    int64_t receivedBuffers_ = 0;
    int64_t sentCommands_ = 0;
    bool receivedSettledCapture_ = false;
    std::optional<CubaseSessionGate::Rows> previous_;
};
