/*
 * Pins the events that OrvikRunTimelineCompiler::compile makes from a schedule payload: note-ons
 * and note-offs sorted by offset, with offs first at equal offsets, or an empty list when a field
 * is beyond its limit. Note i starts at i times the interval; it lasts the gate when detached and
 * the interval plus the overlap when legato, unless the same key is struck again first. Most tests
 * start from one example payload, change some fields and compare the events as short text lines.
 * The longer runs are checked event by event for order, ties and pairing.
 */
#include "OrvikRunTimelineCompiler.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace OrvikRunTimelineCompilerTestFile {

namespace {

// Nanoseconds in one millisecond, so that 100 * ms reads as a duration in the unit of the payload
// fields.
constexpr uint64_t ms = 1'000'000;
constexpr uint64_t sixtySeconds = 60'000 * ms;

// The worked example: notes 60, 60, 64 every 100 ms, gate 50 ms, overlap 20 ms, channel 1, velocity 100.
OrvikRunSchedulePayload example(bool legato) {
    OrvikRunSchedulePayload payload;
    payload.version = 1;
    payload.runID = "run-1";
    payload.startDelayNanoseconds = 0;
    payload.intervalNanoseconds = 100 * ms;
    payload.gateNanoseconds = 50 * ms;
    payload.overlapNanoseconds = 20 * ms;
    payload.legato = legato;
    payload.channelOneBased = 1;
    payload.velocity = 100;
    payload.notes = {60, 60, 64};
    return payload;
}

// The change runs after the example is filled in, so a row names only what differs, and it may
// also overwrite the legato flag passed here.
OrvikRunSchedulePayload changed(bool legato, const std::function<void(OrvikRunSchedulePayload&)>& change) {
    OrvikRunSchedulePayload payload = example(legato);
    change(payload);
    return payload;
}

// One line per event: the offset in whole milliseconds when it is one ("99 ms"), else in nanoseconds,
// then the bytes in hex and the priority when it is not the one its kind should have.
std::vector<std::string> lines(const std::vector<OrvikRunRelativeEvent>& events) {
    std::vector<std::string> out;
    for (const OrvikRunRelativeEvent& event : events) {
        char text[96];
        // An offset is shown in milliseconds only when nothing would be rounded away, so 9000001
        // ns cannot pass for 9 ms. The casts match %llu on platforms where uint64_t is another
        // type.
        int length =
            event.offsetNanoseconds % ms == 0
                ? std::snprintf(text, sizeof text, "%llu ms",
                                (unsigned long long)(event.offsetNanoseconds / ms))
                : std::snprintf(text, sizeof text, "%llu ns", (unsigned long long)event.offsetNanoseconds);
        std::string line(text, length);
        for (uint8_t byte : event.bytes) {
            std::snprintf(text, sizeof text, " %02X", byte);
            line += text;
        }
        // The high half of the first byte is the kind and the low half the channel, so 90 and 9F
        // are both note-ons, while 80 and 8F are note-offs.
        bool noteOn = (event.bytes[0] & 0xF0) == 0x90;
        // A priority is written only when it is wrong. Expected lines can leave it out, and a
        // wrong one still breaks the comparison.
        if (event.priority != (noteOn ? 1 : 0)) line += " priority " + std::to_string(event.priority);
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> compiled(const OrvikRunSchedulePayload& payload) {
    return lines(OrvikRunTimelineCompiler::compile(payload));
}

using Lines = std::vector<std::string>;

} // namespace

// Legato: the first 60 would last 120 ms, but the same key follows at 100 ms, so it ends at 99.
// The second starts at 100 and ends at 100 + 100 + 20 = 220, after the 64 has started at 200.
// Detached, each note ends 50 ms after its onset. In hex, 3C is note 60, 40 is note 64 and 64 is
// velocity 100.
TEST(OrvikRunTimelineCompiler, CompilesTheWorkedExample) {
    EXPECT_EQ(compiled(example(true)), (Lines{
                                           "0 ms 90 3C 64",
                                           "99 ms 80 3C 00", // the next note repeats it
                                           "100 ms 90 3C 64", "200 ms 90 40 64",
                                           "220 ms 80 3C 00", // interval plus overlap
                                           "320 ms 80 40 00", // the last note: interval plus overlap
                                       }));
    EXPECT_EQ(compiled(example(false)), (Lines{
                                            "0 ms 90 3C 64",
                                            "50 ms 80 3C 00",
                                            "100 ms 90 3C 64",
                                            "150 ms 80 3C 00",
                                            "200 ms 90 40 64",
                                            "250 ms 80 40 00",
                                        }));
    // Checks one event directly, so the offset, bytes and priority are also confirmed without the
    // text helper.
    std::vector<OrvikRunRelativeEvent> events = OrvikRunTimelineCompiler::compile(example(true));
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[1], (OrvikRunRelativeEvent{99 * ms, {0x80, 60, 0}, 0}));
}

TEST(OrvikRunTimelineCompiler, RefusesPayloadsOutsideTheLimits) {
    // Each row spoils a single field of a valid payload, so the refusal can only come from that
    // field. Channel 2^32 + 1 would become a valid 1 if it were cut to 32 bits before the check.
    // The largest overlap added to the 100 ms interval would wrap round to 1 ns less than 100 ms,
    // so limits have to be checked before durations are added.
    struct Row {
        const char* name;
        std::function<void(OrvikRunSchedulePayload&)> change;
    } rows[] = {
        {"version 2", [](auto& p) { p.version = 2; }},
        {"version 0", [](auto& p) { p.version = 0; }},
        {"empty runID", [](auto& p) { p.runID.clear(); }},
        {"runID of 257 bytes", [](auto& p) { p.runID = std::string(257, 'r'); }},
        {"runID of 129 two-byte characters",
         [](auto& p) {
             p.runID.clear();
             // 129 characters of two bytes make 258 bytes, over the limit of 256, which shows that
             // the limit counts bytes and not characters.
             for (int i = 0; i < 129; ++i)
                 p.runID += "\xC3\xA9";
         }},
        {"channel 0", [](auto& p) { p.channelOneBased = 0; }},
        {"channel 17", [](auto& p) { p.channelOneBased = 17; }},
        {"channel -1", [](auto& p) { p.channelOneBased = -1; }},
        {"channel 2^32 + 1", [](auto& p) { p.channelOneBased = (int64_t(1) << 32) + 1; }},
        {"velocity 0", [](auto& p) { p.velocity = 0; }},
        {"velocity 128", [](auto& p) { p.velocity = 128; }},
        {"velocity 255", [](auto& p) { p.velocity = 255; }},
        {"no notes", [](auto& p) { p.notes.clear(); }},
        {"4,097 notes", [](auto& p) { p.notes.assign(4097, 60); }},
        {"a note of 128",
         [](auto& p) {
             p.notes = {60, 128, 64};
         }},
        {"a note of 255 last",
         [](auto& p) {
             p.notes = {60, 255};
         }},
        {"start delay of 60 s + 1 ns", [](auto& p) { p.startDelayNanoseconds = sixtySeconds + 1; }},
        {"interval of 60 s + 1 ns", [](auto& p) { p.intervalNanoseconds = sixtySeconds + 1; }},
        {"gate of 60 s + 1 ns", [](auto& p) { p.gateNanoseconds = sixtySeconds + 1; }},
        {"overlap of 60 s + 1 ns", [](auto& p) { p.overlapNanoseconds = sixtySeconds + 1; }},
        {"the largest interval", [](auto& p) { p.intervalNanoseconds = UINT64_MAX; }},
        {"the largest overlap", [](auto& p) { p.overlapNanoseconds = UINT64_MAX; }},
    };
    // A payload is refused for a bad gate even when legato, and for a bad overlap even when
    // detached, although that mode takes its note lengths from the other field.
    for (bool legato : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (legato ? ", legato" : ", detached"));
            EXPECT_TRUE(OrvikRunTimelineCompiler::compile(changed(legato, row.change)).empty());
        }
    }
}

TEST(OrvikRunTimelineCompiler, AcceptsEveryLimitItself) {
    struct Row {
        const char* name;
        std::function<void(OrvikRunSchedulePayload&)> change;
        Lines events;
    } rows[] = {
        {"runID of exactly 256 bytes, channel 16, velocity 127, notes 0 and 127",
         [](auto& p) {
             p.runID = std::string(256, 'r');
             p.channelOneBased = 16;
             p.velocity = 127;
             p.notes = {0, 127};
             p.legato = false;
         },
         {"0 ms 9F 00 7F", "50 ms 8F 00 00", "100 ms 9F 7F 7F", "150 ms 8F 7F 00"}},
        {"every duration exactly 60 s",
         [](auto& p) {
             // The onsets are 0 and 60 s, and each legato note lasts 60 s + 60 s, so they end at
             // 120 s and 180 s. The start delay moves nothing.
             p.startDelayNanoseconds = p.intervalNanoseconds = p.gateNanoseconds = p.overlapNanoseconds =
                 sixtySeconds;
             p.notes = {60, 62};
         },
         {"0 ms 90 3C 64", "60000 ms 90 3E 64", "120000 ms 80 3C 00", "180000 ms 80 3E 00"}},
        {"interval 0 counts as 10 ms, gate 0 as 1 ms",
         [](auto& p) {
             // Both values are raised to their floors instead of being refused: onsets fall at 0,
             // 10 and 20 ms, and each note ends 1 ms after its onset.
             p.intervalNanoseconds = 0;
             p.gateNanoseconds = 0;
             p.legato = false;
         },
         {"0 ms 90 3C 64", "1 ms 80 3C 00", "10 ms 90 3C 64", "11 ms 80 3C 00", "20 ms 90 40 64",
          "21 ms 80 40 00"}},
        {"interval 0 when legato: the repeat is released 1 ms before, the rest after 10 ms + overlap",
         [](auto& p) { p.intervalNanoseconds = 0; },
         {"0 ms 90 3C 64", "9 ms 80 3C 00", "10 ms 90 3C 64", "20 ms 90 40 64", "40 ms 80 3C 00",
          "50 ms 80 40 00"}},
        {"an interval and a gate just under their floors",
         [](auto& p) {
             // One nanosecond under each floor gives the same times as the floor itself, so no
             // fraction such as 9999999 ns may appear.
             p.intervalNanoseconds = 10 * ms - 1;
             p.gateNanoseconds = ms - 1;
             p.legato = false;
             p.notes = {60, 61};
         },
         {"0 ms 90 3C 64", "1 ms 80 3C 00", "10 ms 90 3D 64", "11 ms 80 3D 00"}},
        {"an interval that is not whole milliseconds",
         [](auto& p) {
             // Offsets keep single nanoseconds. The repeat cuts the first note at 10000001 -
             // 1000000 = 9000001 ns, and the second ends at twice 10000001 plus the 20 ms overlap,
             // which is 40000002 ns.
             p.intervalNanoseconds = 10 * ms + 1;
             p.notes = {60, 60};
         },
         {"0 ms 90 3C 64", "9000001 ns 80 3C 00", "10000001 ns 90 3C 64", "40000002 ns 80 3C 00"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The base payload is legato, so rows about detached notes clear the flag themselves.
        EXPECT_EQ(compiled(changed(true, row.change)), row.events);
    }
}

TEST(OrvikRunTimelineCompiler, TheStartDelayIsInNoOffset) {
    for (uint64_t delay : {uint64_t(0), 500 * ms, sixtySeconds}) {
        SCOPED_TRACE(delay);
        for (bool legato : {false, true}) {
            OrvikRunSchedulePayload payload = example(legato);
            payload.startDelayNanoseconds = delay;
            // Offsets count from the first onset, which stays at 0 ms. Whoever plays the events
            // has to apply the delay separately, or the run starts too early.
            EXPECT_EQ(compiled(payload), compiled(example(legato)));
        }
    }
}

TEST(OrvikRunTimelineCompiler, ANoteOffGoesBeforeANoteOnOfTheSameOffset) {
    // With gate equal to interval, the first 60 ends at 100 ms, just when the second starts. If
    // the note-on came first, the note-off behind it would silence the new note at once. In the
    // row 60, 62, 60 the first note ends at 120 ms, well before its key returns at 200 ms, so it
    // keeps its full length.
    struct Row {
        const char* name;
        bool legato;
        uint64_t interval, gate, overlap;
        std::vector<uint8_t> notes;
        Lines events;
    } rows[] = {
        {"detached with gate equal to the interval, repeated notes too",
         false,
         100 * ms,
         100 * ms,
         0,
         {60, 60, 64},
         {"0 ms 90 3C 64", "100 ms 80 3C 00", "100 ms 90 3C 64", "200 ms 80 3C 00", "200 ms 90 40 64",
          "300 ms 80 40 00"}},
        {"legato with overlap 0 and distinct notes",
         true,
         100 * ms,
         0,
         0,
         {60, 62, 64},
         {"0 ms 90 3C 64", "100 ms 80 3C 00", "100 ms 90 3E 64", "200 ms 80 3E 00", "200 ms 90 40 64",
          "300 ms 80 40 00"}},
        {"legato of one note lasts interval + overlap",
         true,
         100 * ms,
         50 * ms,
         20 * ms,
         {72},
         {"0 ms 90 48 64", "120 ms 80 48 00"}},
        {"legato 60, 62, 60: only adjacent equal notes are repeats",
         true,
         100 * ms,
         50 * ms,
         20 * ms,
         {60, 62, 60},
         {"0 ms 90 3C 64", "100 ms 90 3E 64", "120 ms 80 3C 00", "200 ms 90 3C 64", "220 ms 80 3E 00",
          "320 ms 80 3C 00"}},
        // a's note-off (I + overlap) and the first b's (I − 1 ms, from its onset I) share 2I − 1 ms;
        // equal in offset and priority, they keep note order.
        {"legato a, b, b with overlap I - 1 ms",
         true,
         100 * ms,
         50 * ms,
         99 * ms,
         {62, 60, 60},
         {"0 ms 90 3E 64", "100 ms 90 3C 64", "199 ms 80 3E 00", "199 ms 80 3C 00", "200 ms 90 3C 64",
          "399 ms 80 3C 00"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The example still supplies channel 1 and velocity 100, hence the 90, 80 and 64 in the
        // expected lines.
        OrvikRunSchedulePayload payload = example(row.legato);
        payload.intervalNanoseconds = row.interval;
        payload.gateNanoseconds = row.gate;
        payload.overlapNanoseconds = row.overlap;
        payload.notes = row.notes;
        EXPECT_EQ(compiled(payload), row.events);
    }
}

// The largest run: every note-off of a legato note of 60 s + 60 s lands on a later note's onset or beyond,
// so the sort has to interleave all 8,192 events.
TEST(OrvikRunTimelineCompiler, TheLargestRunIsCompleteAndSorted) {
    OrvikRunSchedulePayload payload = example(true);
    payload.intervalNanoseconds = payload.overlapNanoseconds = payload.startDelayNanoseconds = sixtySeconds;
    payload.notes.clear();
    // Each third note repeats the one before it, so the run begins 0, 1, 1, 3, 4, 4. This mixes
    // shortened notes with full ones. Index 0 takes the other branch, so back() is not called on
    // an empty vector.
    for (size_t i = 0; i < 4096; ++i)
        payload.notes.push_back(static_cast<uint8_t>(i % 3 == 2 ? payload.notes.back() : i % 128));

    std::vector<OrvikRunRelativeEvent> events = OrvikRunTimelineCompiler::compile(payload);
    // 4,096 notes, the most a payload may hold, give one note-on and one note-off each.
    ASSERT_EQ(events.size(), 8192u);
    size_t noteOns = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (i > 0) {
            const OrvikRunRelativeEvent& before = events[i - 1];
            // Neighbours may share both offset and priority, so this requires the order to be
            // non-decreasing, not strict.
            ASSERT_TRUE(before.offsetNanoseconds < events[i].offsetNanoseconds ||
                        (before.offsetNanoseconds == events[i].offsetNanoseconds &&
                         before.priority <= events[i].priority))
                << "event " << i;
        }
        if (events[i].priority == 1) {
            // Note-ons have strictly rising offsets, so they come in note order.
            ASSERT_EQ(events[i].offsetNanoseconds, noteOns * sixtySeconds);
            ASSERT_EQ(events[i].bytes, (std::array<uint8_t, 3>{0x90, payload.notes[noteOns], 100}));
            ++noteOns;
        }
    }
    EXPECT_EQ(noteOns, 4096u);
    // The last note is not repeated: 4,095 × 60 s + 60 s + 60 s, the largest offset there can be.
    EXPECT_EQ(events.back().offsetNanoseconds, 4095 * sixtySeconds + 2 * sixtySeconds);
}

// Equal events keep note order in a run long enough that an unstable sort would move them: in each
// legato triple a, b, b with overlap I − 1 ms, a's note-off (even note) and the first b's (odd note)
// share an offset.
TEST(OrvikRunTimelineCompiler, EqualEventsKeepNoteOrderInALongRun) {
    OrvikRunSchedulePayload payload = example(true);
    // 99 ms of overlap for a 100 ms interval. In the first triple, a ends at 0 + 100 + 99 = 199 ms
    // and the first b at 100 + 99 = 199 ms.
    payload.overlapNanoseconds = payload.intervalNanoseconds - ms;
    payload.notes.clear();
    // k runs through 0 to 49, so triples go from 10, 11, 11 to 108, 109, 109 and stay below 128.
    // The loop stops at 1,365 triples, or 4,095 notes, since another three would pass the limit of
    // 4,096.
    for (uint8_t k = 0; payload.notes.size() + 3 <= 4096; k = uint8_t((k + 1) % 50))
        payload.notes.insert(payload.notes.end(),
                             {uint8_t(10 + 2 * k), uint8_t(11 + 2 * k), uint8_t(11 + 2 * k)});

    std::vector<OrvikRunRelativeEvent> events = OrvikRunTimelineCompiler::compile(payload);
    ASSERT_EQ(events.size(), 2 * payload.notes.size());
    size_t ties = 0;
    for (size_t i = 1; i < events.size(); ++i) {
        // Only pairs of note-offs count as ties. Offs sort before ons, so when the second event of
        // a pair is an off, the first is one too.
        if (events[i - 1].offsetNanoseconds != events[i].offsetNanoseconds || events[i].priority != 0)
            continue;
        // The even note was struck first, so its off must come first; the next line then requires
        // the odd note of the same triple.
        ASSERT_EQ(events[i - 1].bytes[1] % 2, 0) << "event " << i - 1;
        ASSERT_EQ(events[i].bytes[1], events[i - 1].bytes[1] + 1) << "event " << i;
        ++ties;
    }
    // One tie for each triple, 1,365 in all. Without this count the loop would also pass if it met
    // no ties.
    EXPECT_EQ(ties, payload.notes.size() / 3);
}

// Fault: a note struck again while it still sounded was cut short by the earlier note's off, and a stray
// off followed (detached 60 60 with a 150 ms gate every 100 ms: the second 60 lasted 50 ms; the legato
// trill below: the second 60 lasted 5 ms instead of 35). The earlier note now ends 1 ms before the
// re-strike and the later one keeps its whole length.
TEST(OrvikRunTimelineCompiler, ANoteStruckAgainWhileItSoundsEndsJustBeforeTheRestrike) {
    // In the trill a note lasts 15 + 20 = 35 ms. The first 60 would end at 35 ms but returns at
    // 30, so it ends at 29; the last 60 runs from 30 to 65. In the third row the re-strike comes
    // two notes later, so looking at the next note alone would miss it. In the last row the note
    // ends at 99000001 ns, within the final millisecond but before the re-strike, so it is not
    // shortened.
    struct Row {
        const char* name;
        bool legato;
        uint64_t interval, gate, overlap;
        std::vector<uint8_t> notes;
        Lines events;
    } rows[] = {
        {"detached, gate longer than the interval",
         false,
         100 * ms,
         150 * ms,
         0,
         {60, 60},
         {"0 ms 90 3C 64", "99 ms 80 3C 00", "100 ms 90 3C 64", "250 ms 80 3C 00"}},
        {"legato trill with an overlap longer than the interval",
         true,
         15 * ms,
         0,
         20 * ms,
         {60, 62, 60, 62},
         {"0 ms 90 3C 64", "15 ms 90 3E 64", "29 ms 80 3C 00", "30 ms 90 3C 64", "44 ms 80 3E 00",
          "45 ms 90 3E 64", "65 ms 80 3C 00", "80 ms 80 3E 00"}},
        {"detached, a gate that spans two later notes",
         false,
         10 * ms,
         25 * ms,
         0,
         {60, 62, 60},
         {"0 ms 90 3C 64", "10 ms 90 3E 64", "19 ms 80 3C 00", "20 ms 90 3C 64", "35 ms 80 3E 00",
          "45 ms 80 3C 00"}},
        {"a note that ends before its re-strike keeps its length",
         false,
         100 * ms,
         99 * ms + 1,
         0,
         {60, 60},
         {"0 ms 90 3C 64", "99000001 ns 80 3C 00", "100 ms 90 3C 64", "199000001 ns 80 3C 00"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OrvikRunSchedulePayload payload = example(row.legato);
        payload.intervalNanoseconds = row.interval;
        payload.gateNanoseconds = row.gate;
        payload.overlapNanoseconds = row.overlap;
        payload.notes = row.notes;
        EXPECT_EQ(compiled(payload), row.events);
    }
}

// Whatever the gate, overlap and order of notes, every note-on finds its key silent and every note-off
// finds it sounding.
TEST(OrvikRunTimelineCompiler, EveryKeyAlternatesBetweenOnAndOff) {
    for (bool legato : {false, true}) {
        // The lengths run from the shortest gate, through just under and exactly the 10 ms
        // interval, to one that spans several notes and one that outlasts the whole run.
        for (uint64_t length : {ms, 9 * ms, 10 * ms, 35 * ms, sixtySeconds}) {
            SCOPED_TRACE(std::to_string(length) + (legato ? " legato" : " detached"));
            OrvikRunSchedulePayload payload = example(legato);
            payload.intervalNanoseconds = 10 * ms;
            // Both fields are set because detached notes take their length from the gate and
            // legato notes from the overlap, so one list of lengths serves both modes.
            payload.gateNanoseconds = payload.overlapNanoseconds = length;
            // Keys return straight away, after one other note and after several, which covers near
            // and distant re-strikes.
            payload.notes = {60, 60, 62, 60, 64, 62, 62, 60, 64, 64, 60};
            std::array<bool, 128> sounding{};
            for (const OrvikRunRelativeEvent& event : OrvikRunTimelineCompiler::compile(payload)) {
                bool on = event.priority == 1;
                // An on for a key that sounds, or an off for a silent one, makes the two sides
                // equal and fails. Keys start silent, as the braces set the array to false.
                ASSERT_NE(sounding[event.bytes[1]], on) << "at " << event.offsetNanoseconds << " ns";
                sounding[event.bytes[1]] = on;
            }
        }
    }
}

} // namespace OrvikRunTimelineCompilerTestFile
