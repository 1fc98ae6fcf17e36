#include "OrvikRunTimelineCompiler.hpp"

#include <algorithm>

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

    std::vector<OrvikRunRelativeEvent> events;
    events.reserve(2 * notes.size());
    for (size_t i = 0; i < notes.size(); ++i) {
        const uint8_t note = notes[i];
        const uint64_t onset = i * interval;
        const bool repeated = i + 1 < notes.size() && notes[i + 1] == note;
        uint64_t duration = gate;
        if (payload.legato)
            duration = repeated ? std::max(repeatGapNanoseconds, interval - repeatGapNanoseconds)
                                : interval + payload.overlapNanoseconds;
        events.push_back({onset, {uint8_t(0x90 | channel), note, payload.velocity}, 1});
        events.push_back({onset + duration, {uint8_t(0x80 | channel), note, 0}, 0});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const OrvikRunRelativeEvent& a, const OrvikRunRelativeEvent& b) {
                         if (a.offsetNanoseconds != b.offsetNanoseconds)
                             return a.offsetNanoseconds < b.offsetNanoseconds;
                         return a.priority < b.priority;
                     });
    return events;
}
