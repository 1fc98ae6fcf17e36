// Expands a note-run schedule payload into the note-on and note-off events of the run, sorted, with
// offsets counted from the run's time zero (the start delay belongs to the player and is in no offset).
// Holds no state and never fails: a payload outside the limits below compiles to an empty list.
#pragma once

#include "OrvikRunSchedulePayload.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// One event of a compiled run. A plain value: equal when all fields are equal.
struct OrvikRunRelativeEvent {
    // From the run's time zero to the moment the event is due.
    uint64_t offsetNanoseconds = 0;
    // A note-on (0x90 | channel, note, velocity) or a note-off (0x80 | channel, note, 0). Fixed at three
    // so that a run of 8,192 events is built without one allocation per event.
    std::array<uint8_t, 3> bytes{};
    // 1 for a note-on, 0 for a note-off, so that on the same offset the note-off is played first.
    int priority = 0;

    friend bool operator==(const OrvikRunRelativeEvent&, const OrvikRunRelativeEvent&) = default;
};

namespace OrvikRunTimelineCompiler {

inline constexpr int64_t supportedVersion = 1;
inline constexpr size_t maximumRunIDBytes = 256;
// At most 8,192 events, built and sorted once when the run is scheduled.
inline constexpr size_t maximumNotes = 4096;
// Bounds the start delay, interval, gate and overlap (60 s itself is accepted); with it no offset can
// overflow: the largest is 4,095 × 60 s + 120 s.
inline constexpr uint64_t maximumDurationNanoseconds = 60'000'000'000;
// Shorter intervals and gates count as these.
inline constexpr uint64_t minimumIntervalNanoseconds = 10'000'000;
inline constexpr uint64_t minimumGateNanoseconds = 1'000'000;
// A note that a later note strikes again while it sounds ends this long before the re-strike.
inline constexpr uint64_t repeatGapNanoseconds = 1'000'000;

// Empty unless version is 1, runID has 1 to 256 UTF-8 bytes, channelOneBased is 1 to 16, velocity is 1
// to 127, notes has 1 to 4,096 entries each at most 127, and every duration is at most 60 s. Otherwise
// two events per note: note i starts at i × interval and lasts the gate when detached; when legato it
// ends 1 ms before the next note if that note is the same number, else it lasts interval + overlap.
// A note that would still sound when its number is struck again ends 1 ms before that onset instead, so
// no note-off ever cuts a later note of the same number short.
// Sorted by offset, then note-off before note-on; events equal in both keep note order.
std::vector<OrvikRunRelativeEvent> compile(const OrvikRunSchedulePayload& payload);

} // namespace OrvikRunTimelineCompiler
