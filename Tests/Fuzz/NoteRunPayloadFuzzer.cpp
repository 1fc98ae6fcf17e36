// Takes the input as the text argument of "/quillweave/midi/run/schedule" and of
// "/quillweave/midi/run/cancel". Only DecodingError may escape decoding; a decoded payload must survive
// encoding and decoding unchanged; a compiled run must be empty exactly when the payload is outside the
// limits, and otherwise hold two events per note, sorted by offset with note-offs first on equal offsets,
// note-ons in note order at multiples of the effective interval, and no offset beyond 4,095 × 60 s + 120 s.
// As few texts decode, the same bytes also build a schedule payload directly (durations mostly whole
// milliseconds, so that events share offsets), which must compile under the same checks.
#include "OrvikRunCancelPayload.hpp"
#include "OrvikRunTimelineCompiler.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {

using namespace OrvikRunTimelineCompiler;

void check(bool condition) {
    if (!condition) std::abort();
}

bool withinLimits(const OrvikRunSchedulePayload& p) {
    auto durationOK = [](uint64_t value) { return value <= maximumDurationNanoseconds; };
    return p.version == 1 && !p.runID.empty() && p.runID.size() <= 256 && p.channelOneBased >= 1 &&
           p.channelOneBased <= 16 && p.velocity >= 1 && p.velocity <= 127 && !p.notes.empty() &&
           p.notes.size() <= 4096 && *std::max_element(p.notes.begin(), p.notes.end()) <= 127 &&
           durationOK(p.startDelayNanoseconds) && durationOK(p.intervalNanoseconds) &&
           durationOK(p.gateNanoseconds) && durationOK(p.overlapNanoseconds);
}

void checkTimeline(const OrvikRunSchedulePayload& payload) {
    std::vector<OrvikRunRelativeEvent> events = compile(payload);
    check(events.empty() == !withinLimits(payload));
    if (events.empty()) return;

    check(events.size() == 2 * payload.notes.size());
    const uint64_t interval = std::max(payload.intervalNanoseconds, minimumIntervalNanoseconds);
    const uint8_t channel = static_cast<uint8_t>(payload.channelOneBased - 1);
    const uint64_t largestOffset = 4095 * maximumDurationNanoseconds + 2 * maximumDurationNanoseconds;
    size_t noteOns = 0;
    size_t noteOffs = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const OrvikRunRelativeEvent& event = events[i];
        check(event.offsetNanoseconds <= largestOffset);
        if (i > 0) {
            const OrvikRunRelativeEvent& before = events[i - 1];
            check(before.offsetNanoseconds < event.offsetNanoseconds ||
                  (before.offsetNanoseconds == event.offsetNanoseconds && before.priority <= event.priority));
        }
        if (event.priority == 1) {
            check(noteOns < payload.notes.size());
            check(event.offsetNanoseconds == noteOns * interval);
            check(event.bytes[0] == (0x90 | channel) && event.bytes[1] == payload.notes[noteOns] &&
                  event.bytes[2] == payload.velocity);
            ++noteOns;
        } else {
            check(event.priority == 0);
            check(event.bytes[0] == (0x80 | channel) && event.bytes[1] <= 127 && event.bytes[2] == 0);
            // Every note sounds for at least 1 ms.
            check(event.offsetNanoseconds >= minimumGateNanoseconds);
            ++noteOffs;
        }
    }
    check(noteOns == payload.notes.size() && noteOffs == payload.notes.size());
    check(events.front().offsetNanoseconds == 0 && events.front().priority == 1);
}

uint64_t durationFrom(FuzzedDataProvider& input) {
    constexpr uint64_t ms = 1'000'000;
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return input.ConsumeIntegralInRange<uint64_t>(0, 200) * ms;
    case 1:
        return input.ConsumeIntegralInRange<uint64_t>(0, maximumDurationNanoseconds + 1);
    case 2:
        return maximumDurationNanoseconds;
    default:
        return input.ConsumeIntegral<uint64_t>();
    }
}

OrvikRunSchedulePayload payloadFrom(FuzzedDataProvider& input) {
    OrvikRunSchedulePayload payload;
    payload.version = input.ConsumeIntegralInRange<int64_t>(0, 2);
    payload.runID.assign(input.ConsumeIntegralInRange<size_t>(0, 257), 'r');
    payload.startDelayNanoseconds = durationFrom(input);
    payload.intervalNanoseconds = durationFrom(input);
    payload.gateNanoseconds = durationFrom(input);
    payload.overlapNanoseconds = durationFrom(input);
    payload.legato = input.ConsumeBool();
    payload.channelOneBased = input.ConsumeIntegralInRange<int64_t>(-1, 17);
    payload.velocity = input.ConsumeIntegral<uint8_t>();
    const bool rawNotes = input.ConsumeIntegralInRange(0, 15) == 0;
    // A few notes from few bytes, with repeats: each byte is a note or, with its top bit, a count.
    while (input.remaining_bytes() > 0 && payload.notes.size() < 4097) {
        uint8_t byte = input.ConsumeIntegral<uint8_t>();
        if (rawNotes || byte < 0x80 || payload.notes.empty())
            payload.notes.push_back(rawNotes ? byte : byte & 0x7F);
        else
            payload.notes.insert(payload.notes.end(),
                                 std::min<size_t>(byte & 0x7F, 4097 - payload.notes.size()),
                                 payload.notes.back());
    }
    return payload;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        OrvikRunSchedulePayload payload = OrvikRunSchedulePayload::decode(text);
        check(OrvikRunSchedulePayload::decode(payload.toJson().dump()) == payload);
        checkTimeline(payload);
    } catch (const OrvikRunSchedulePayload::DecodingError&) {
    }
    try {
        OrvikRunCancelPayload payload = OrvikRunCancelPayload::decode(text);
        check(OrvikRunCancelPayload::decode(payload.toJson().dump()) == payload);
    } catch (const OrvikRunCancelPayload::DecodingError&) {
    }
    FuzzedDataProvider input(data, size);
    checkTimeline(payloadFrom(input));
    return 0;
}
