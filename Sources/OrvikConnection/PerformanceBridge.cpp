/*
 * Sends MIDI messages through a replaceable output and plays one scheduled run at a time against a
 * monotonic clock. Direct messages, run events and clean-up all pass through send(), which records
 * the channels used and the notes left on, so that recover() can silence them later. schedule()
 * compiles and arms a run, and repeated tick() calls send its events as they fall due.
 */
#include "PerformanceBridge.hpp"

#include "ConnectionError.hpp"
#include "EventLog.hpp"
#include "OrvikWire.hpp"
#include "Unicode/UnicodeText.hpp"
#include "ow.h"

#include <chrono>

uint64_t PerformanceBridge::monotonicNanoseconds() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

PerformanceBridge::Output PerformanceBridge::nativeOutput() {
    std::string port(OrvikWire::performancePort);
    void* handle = ow_midi_open(nullptr, nullptr, port.c_str());
    if (handle == nullptr) throw ConnectionError();
    // send and close share this one handle, so nothing may be sent after close; the destructor
    // therefore recovers first.
    return Output{[handle](uint8_t status, uint8_t a, uint8_t b) {
                      if (ow_midi_send_short(handle, status, a, b) != 1) throw ConnectionError();
                  },
                  [](bool enable) { return ow_midi_run_timing(enable ? 1 : 0) == 1; },
                  [handle] {
                      if (ow_midi_close(handle) != 1) throw ConnectionError();
                  }};
}

PerformanceBridge::PerformanceBridge(Output output, Clock clock)
    : output_(std::move(output)), clock_(std::move(clock)) {}

PerformanceBridge::~PerformanceBridge() {
    // Both steps always run, so one release can report two failures.
    try {
        recover(false);
    } catch (const std::exception& error) {
        log("midi-cleanup-error", {{"error", error.what()}});
    }
    try {
        output_.close();
    } catch (const std::exception& error) {
        log("midi-cleanup-error", {{"error", error.what()}});
    }
}

// The records change only after the output has taken the message: if it throws, notes, channels
// and the count stay as they were, except that nothing is undone on the device.
void PerformanceBridge::send(std::span<const uint8_t> bytes) {
    if (bytes.size() != 2 && bytes.size() != 3) return;
    uint8_t second = bytes.size() == 3 ? bytes[2] : 0;
    output_.send(bytes[0], bytes[1], second);
    int channel = bytes[0] & 0x0F;
    int kind = bytes[0] & 0xF0;
    // One ordered number per channel and note, so a channel is a contiguous range: channel 2, note
    // 60 gives 316, within 256 to 383.
    int key = channel * 128 + bytes[1];
    usedChannels_.insert(static_cast<uint8_t>(channel));
    // A note-on with velocity 0 counts as a note-off, as MIDI defines it.
    if (kind == 0x90 && bytes.size() == 3 && second > 0) {
        activeNotes_.insert(key);
    } else if (kind == 0x80 || (kind == 0x90 && bytes.size() == 3 && second == 0)) {
        activeNotes_.erase(key);
    } else if (kind == 0xB0 && (bytes[1] == 120 || bytes[1] == 123)) {
        activeNotes_.erase(activeNotes_.lower_bound(channel * 128), activeNotes_.lower_bound((channel + 1) * 128));
    }
    ++sentEvents_;
}

void PerformanceBridge::sendThree(uint8_t status, uint8_t a, uint8_t b) {
    const uint8_t bytes[3] = {status, a, b};
    send(bytes);
}

void PerformanceBridge::schedule(const OrvikRunSchedulePayload& payload) {
    // Compiled before the current run is touched, so a rejected payload leaves that run playing.
    std::vector<OrvikRunRelativeEvent> compiled = OrvikRunTimelineCompiler::compile(payload);
    if (compiled.empty()) {
        log("midi-run-rejected");
        return;
    }
    cancelCurrentRun();
    run_ = payload;
    events_ = std::move(compiled);
    nextEvent_ = 0;
    start_ = clock_() + payload.startDelayNanoseconds;
    runTimer_ = output_.runTiming(true);
    log("midi-run-scheduled", {{"runID", payload.runID}, {"notes", static_cast<int64_t>(payload.notes.size())}});
}

void PerformanceBridge::cancel(const OrvikRunCancelPayload& payload) {
    // A cancel that names another run is ignored, so a late one cannot stop its successor.
    if (run_ && UnicodeText::canonicallyEqual(run_->runID, payload.runID)) cancelCurrentRun();
}

void PerformanceBridge::tick() {
    if (!run_) return;
    uint64_t now = clock_();
    // Testing now >= start_ first keeps the unsigned subtraction from wrapping during the start
    // delay. A late tick sends all overdue events in order.
    while (nextEvent_ < events_.size() && now >= start_ && now - start_ >= events_[nextEvent_].offsetNanoseconds) {
        send(events_[nextEvent_].bytes);
        ++nextEvent_;
    }
    if (nextEvent_ == events_.size()) {
        log("midi-run-finished", {{"runID", run_->runID}});
        clearRun();
    }
}

void PerformanceBridge::recover(bool allChannels) {
    clearRun();
    std::vector<int> channels;
    if (allChannels) {
        for (int channel = 0; channel < 16; ++channel) channels.push_back(channel);
    } else {
        channels.assign(usedChannels_.begin(), usedChannels_.end());
    }
    for (int channel : channels) {
        // Gathered before the controllers go out: send() forgets the channel's notes on 123, which
        // would leave no note-offs to send.
        std::vector<int> notes;
        if (allChannels) {
            for (int note = 0; note < 128; ++note) notes.push_back(note);
        } else {
            for (auto it = activeNotes_.lower_bound(channel * 128); it != activeNotes_.end() && *it / 128 == channel; ++it)
                notes.push_back(*it % 128);
        }
        auto status = [channel](int kind) { return static_cast<uint8_t>(kind | channel); };
        for (uint8_t controller : {64, 123, 120}) sendThree(status(0xB0), controller, 0);
        // Data bytes 0x00 and 0x40 make 0x40 * 128 = 8192, the centre of the pitch bend range.
        sendThree(status(0xE0), 0x00, 0x40);
        for (int note : notes) sendThree(status(0x80), static_cast<uint8_t>(note), 0);
    }
    // Cleared last, because the sends above mark their channels as used again.
    activeNotes_.clear();
    usedChannels_.clear();
}

void PerformanceBridge::cancelCurrentRun() {
    std::optional<OrvikRunSchedulePayload> held;
    // Takes the payload out before clearRun() discards it; the run is already gone if a note-off
    // below throws.
    held.swap(run_);
    clearRun();
    if (!held) return;
    std::set<uint8_t> notes(held->notes.begin(), held->notes.end());
    // Channel 1 gives status 0x80, channel 16 gives 0x8F.
    auto status = static_cast<uint8_t>(0x80 | ((held->channelOneBased - 1) & 0x0F));
    for (uint8_t note : notes) sendThree(status, note, 0);
}

void PerformanceBridge::clearRun() {
    run_.reset();
    events_.clear();
    nextEvent_ = 0;
    // Timing is released only if it was granted, and once per grant.
    if (runTimer_) {
        output_.runTiming(false);
        runTimer_ = false;
    }
}
