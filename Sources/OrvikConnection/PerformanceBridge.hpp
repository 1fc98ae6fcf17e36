// The host's only writer of musical MIDI: owns the loopback output "Quill-Weave MIDI", sends the tablet's
// live channel messages and the notes of one scheduled note run on it, and remembers which notes sound and
// which channels were touched so that it can silence them again. Used from the main-loop thread only;
// timing comes from the host calling tick() every turn (every millisecond while a run is scheduled).
// Releasing the bridge silences what it touched and closes the port; failures then become
// "midi-cleanup-error" events, never exceptions.
#pragma once

#include "OrvikRunCancelPayload.hpp"
#include "OrvikRunSchedulePayload.hpp"
#include "OrvikRunTimelineCompiler.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <vector>

class PerformanceBridge {
public:
    // Nanoseconds of a monotonic clock; the bridge only compares its own readings.
    using Clock = std::function<uint64_t()>;
    static uint64_t monotonicNanoseconds();

    // The port the bridge plays on. The programs open the native "Quill-Weave MIDI" output with
    // nativeOutput(); tests give a recording fake.
    struct Output {
        // One channel message; b is 0 for a two-byte message. Throws ConnectionError with the reason
        // when the message is refused or the driver fails it.
        std::function<void(uint8_t status, uint8_t a, uint8_t b)> send;
        // true asks for the 1 ms system timer resolution, false gives one such request back. Whether the
        // system accepted; a refusal is no error.
        std::function<bool(bool enable)> runTiming;
        // Closes the port; called once, when the bridge is released. Throws ConnectionError when the
        // port could not be released.
        std::function<void()> close;
    };

    // Opens the performance port through the native layer (provisioning the loopback ports first).
    // Throws ConnectionError with the native text.
    static Output nativeOutput();

    explicit PerformanceBridge(Output output, Clock clock = monotonicNanoseconds);
    ~PerformanceBridge();
    PerformanceBridge(const PerformanceBridge&) = delete;
    PerformanceBridge& operator=(const PerformanceBridge&) = delete;

    // One channel message of two or three bytes; any other length is ignored. Throws ConnectionError
    // when the native layer refuses or fails it; tracking and the counter then stay as they were.
    void send(std::span<const uint8_t> bytes);

    // Takes a run: an invalid payload writes "midi-run-rejected" and leaves the playing run alone;
    // a valid one ends the playing run with its note-offs first. Throws ConnectionError.
    void schedule(const OrvikRunSchedulePayload& payload);

    // Ends the held run with its note-offs when the run IDs are equal; otherwise nothing.
    void cancel(const OrvikRunCancelPayload& payload);

    // Sends every run event that is due, in timeline order. Throws ConnectionError.
    void tick();

    // Stops the held run (without its note-offs), then sustain off, all notes off, all sound off, pitch
    // bend centre and note-offs on the touched channels (all 16 channels and all notes when allChannels).
    void recover(bool allChannels);

    bool scheduled() const { return run_.has_value(); }
    int64_t sentEvents() const { return sentEvents_; }

private:
    void sendThree(uint8_t status, uint8_t a, uint8_t b);
    void cancelCurrentRun();
    void clearRun();

    Output output_;
    Clock clock_;
    std::set<int> activeNotes_; // channel * 128 + note
    std::set<uint8_t> usedChannels_;
    std::optional<OrvikRunSchedulePayload> run_;
    std::vector<OrvikRunRelativeEvent> events_;
    size_t nextEvent_ = 0;
    uint64_t start_ = 0;
    bool runTimer_ = false;
    int64_t sentEvents_ = 0;
};
