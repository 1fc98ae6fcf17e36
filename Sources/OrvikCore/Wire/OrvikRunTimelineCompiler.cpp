#include "OrvikRunTimelineCompiler.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace {

using namespace OrvikRunTimelineCompiler;

bool acceptable(const OrvikRunSchedulePayload& payload) {
    return payload.version == supportedVersion && !payload.runID.empty() &&
           payload.runID.size() <= maximumRunIDBytes && payload.channelOneBased >= 1 &&
           payload.channelOneBased <= 16 && payload.velocity >= 1 && payload.velocity <= 127 &&
           !payload.notes.empty() && payload.notes.size() <= maximumNotes &&
           std::all_of(payload.notes.begin(), payload.notes.end(),
                       [](uint8_t note) { return note <= 127; }) &&
           payload.startDelayNanoseconds <= maximumDurationNanoseconds &&
           payload.intervalNanoseconds <= maximumDurationNanoseconds &&
           payload.gateNanoseconds <= maximumDurationNanoseconds &&
           payload.overlapNanoseconds <= maximumDurationNanoseconds;
}

} // namespace

std::vector<OrvikRunRelativeEvent> OrvikRunTimelineCompiler::compile(const OrvikRunSchedulePayload& payload) {
    if (!acceptable(payload)) return {};
    const uint64_t interval = std::max(payload.intervalNanoseconds, minimumIntervalNanoseconds);
    const uint64_t gate = std::max(payload.gateNanoseconds, minimumGateNanoseconds);
    const uint8_t channel = static_cast<uint8_t>(payload.channelOneBased - 1);
    const std::vector<uint8_t>& notes = payload.notes;

    // A MIDI key has one voice: a note struck again while it still sounds would be cut short by the
    // earlier note's off, which would then leave a stray off behind. So a note that would still sound at
    // the next onset of its number ends repeatGap before it; the later note keeps its whole length.
    std::vector<uint64_t> ends(notes.size());
    std::array<std::optional<uint64_t>, 128> nextOnset;
    for (size_t i = notes.size(); i-- > 0;) {
        const uint8_t note = notes[i];
        const uint64_t onset = i * interval;
        const bool repeated = i + 1 < notes.size() && notes[i + 1] == note;
        uint64_t duration = gate;
        if (payload.legato)
            duration = repeated ? std::max(repeatGapNanoseconds, interval - repeatGapNanoseconds)
                                : interval + payload.overlapNanoseconds;
        ends[i] = onset + duration;
        if (nextOnset[note] && ends[i] > *nextOnset[note]) ends[i] = *nextOnset[note] - repeatGapNanoseconds;
        nextOnset[note] = onset;
    }

    std::vector<OrvikRunRelativeEvent> events;
    events.reserve(2 * notes.size());
    for (size_t i = 0; i < notes.size(); ++i) {
        events.push_back({i * interval, {uint8_t(0x90 | channel), notes[i], payload.velocity}, 1});
        events.push_back({ends[i], {uint8_t(0x80 | channel), notes[i], 0}, 0});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const OrvikRunRelativeEvent& a, const OrvikRunRelativeEvent& b) {
                         if (a.offsetNanoseconds != b.offsetNanoseconds)
                             return a.offsetNanoseconds < b.offsetNanoseconds;
                         return a.priority < b.priority;
                     });
    return events;
}
