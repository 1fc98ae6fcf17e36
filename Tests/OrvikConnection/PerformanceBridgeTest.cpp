// The performance bridge on a recording fake port and a clock the test sets: what it sends, what it
// tracks, how it plays a note run against the clock, and how it silences and closes.
#include "PerformanceBridge.hpp"
#include "EventLog.hpp"
#include "FakePerformanceOutput.hpp"

#include <gtest/gtest.h>

namespace PerformanceBridgeTestFile {

using nlohmann::json;
using Message = FakePerformanceOutput::Message;
using Messages = std::vector<Message>;

constexpr uint64_t ms = 1'000'000;

struct Event {
    std::string name;
    json details;
};

namespace {

// The messages that silence one channel: sustain off, all notes off, all sound off, pitch-bend centre,
// then a note-off for each note given.
Messages silence(uint8_t channel, std::initializer_list<uint8_t> notes = {}) {
    Messages out{{uint8_t(0xB0 | channel), 64, 0},
                 {uint8_t(0xB0 | channel), 123, 0},
                 {uint8_t(0xB0 | channel), 120, 0},
                 {uint8_t(0xE0 | channel), 0x00, 0x40}};
    for (uint8_t note : notes)
        out.push_back({uint8_t(0x80 | channel), note, 0});
    return out;
}

Messages joined(std::initializer_list<Messages> parts) {
    Messages out;
    for (const Messages& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

OrvikRunSchedulePayload run(const std::string& id, std::vector<uint8_t> notes, uint64_t interval = 20 * ms,
                            uint64_t gate = 10 * ms) {
    OrvikRunSchedulePayload payload;
    payload.version = 1;
    payload.runID = id;
    payload.intervalNanoseconds = interval;
    payload.gateNanoseconds = gate;
    payload.legato = false;
    payload.channelOneBased = 1;
    payload.velocity = 90;
    payload.notes = std::move(notes);
    return payload;
}

OrvikRunCancelPayload cancelOf(const std::string& id) {
    OrvikRunCancelPayload payload;
    payload.runID = id;
    payload.channelOneBased = 1;
    return payload;
}

} // namespace

class PerformanceBridgeTest : public testing::Test {
protected:
    void SetUp() override {
        EventLog::setSink([this](const std::string& name, const json& details) {
            events.push_back({name, details});
        });
        bridge = std::make_unique<PerformanceBridge>(FakePerformanceOutput::output(port),
                                                     [this] { return clock; });
    }
    void TearDown() override {
        bridge.reset();
        EventLog::resetSink();
    }

    void send(std::initializer_list<uint8_t> bytes) { bridge->send(std::vector<uint8_t>(bytes)); }

    void tickAt(uint64_t time) {
        clock = time;
        bridge->tick();
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Event& event : events)
            out.push_back(event.name);
        return out;
    }

    std::shared_ptr<FakePerformanceOutput> port = std::make_shared<FakePerformanceOutput>();
    uint64_t clock = 1'000 * ms;
    std::unique_ptr<PerformanceBridge> bridge;
    std::vector<Event> events;
};

TEST_F(PerformanceBridgeTest, SendsChannelMessagesAndTracksWhatSounds) {
    send({0x91, 60});         // one byte too few for a note, but a valid two-byte length
    send({0x90});             // one byte: nothing
    send({0x90, 60, 100, 0}); // four bytes: nothing
    send({});                 // none: nothing
    EXPECT_EQ(bridge->sentEvents(), 1);
    EXPECT_EQ(port->sent, (Messages{{0x91, 60, 0}}));

    send({0x90, 60, 100}); // channel 0: 60 sounds
    send({0x90, 61, 0});   // velocity 0 is a note-off
    send({0x93, 62, 100}); // channel 3: 62 and 64 sound ...
    send({0x93, 64, 100});
    send({0xB3, 123, 0});  // ... until all notes off on channel 3
    send({0x99, 36, 100}); // channel 9: 36 sounds
    send({0xC9, 5});       // program change: two bytes, no note
    EXPECT_EQ(bridge->sentEvents(), 8);

    size_t before = port->sent.size();
    bridge->recover(false);
    EXPECT_EQ(port->sentFrom(before), joined({silence(0, {60}), silence(1), silence(3), silence(9, {36})}));
    // Nothing is tracked any more: a second recover sends nothing.
    before = port->sent.size();
    bridge->recover(false);
    EXPECT_EQ(port->sentFrom(before), Messages{});
}

TEST_F(PerformanceBridgeTest, ARefusedMessageChangesNoTracking) {
    send({0x90, 60, 100});
    port->failFrom = port->sent.size();
    try {
        send({0x92, 61, 100});
        FAIL() << "the refused send did not throw";
    } catch (const ConnectionError& error) {
        EXPECT_EQ(error.description(), port->failText);
    }
    EXPECT_EQ(bridge->sentEvents(), 1);
    port->failFrom.reset();
    bridge->recover(false);
    EXPECT_EQ(port->sentFrom(1), silence(0, {60})); // channel 2 was never touched
}

TEST_F(PerformanceBridgeTest, PlaysARunAgainstTheClockAndCatchesUpWhenLate) {
    OrvikRunSchedulePayload payload = run("run-1", {64, 67, 69});
    payload.startDelayNanoseconds = 500 * ms;
    bridge->schedule(payload);
    EXPECT_TRUE(bridge->scheduled());
    EXPECT_EQ(port->timingHeld, 1);
    ASSERT_EQ(names(), std::vector<std::string>{"midi-run-scheduled"});
    EXPECT_EQ(events[0].details, (json{{"runID", "run-1"}, {"notes", 3}}));

    tickAt(1'499 * ms);
    EXPECT_TRUE(port->sent.empty());
    tickAt(1'500 * ms);
    EXPECT_EQ(port->sent, (Messages{{0x90, 64, 90}}));
    // 45 ms late: every event due by then, in order, in one tick.
    tickAt(1'545 * ms);
    EXPECT_EQ(port->sent,
              (Messages{{0x90, 64, 90}, {0x80, 64, 0}, {0x90, 67, 90}, {0x80, 67, 0}, {0x90, 69, 90}}));
    EXPECT_TRUE(bridge->scheduled());
    tickAt(1'550 * ms);
    EXPECT_FALSE(bridge->scheduled());
    EXPECT_EQ(port->sent.back(), (Message{0x80, 69, 0}));
    EXPECT_EQ(names().back(), "midi-run-finished");
    EXPECT_EQ(events.back().details, (json{{"runID", "run-1"}}));
    EXPECT_EQ(port->timingHeld, 0);
}

// Fault: a note struck again while it still sounded was cut short by the earlier note's off (detached 60 60
// with a 150 ms gate every 100 ms: the second 60 sounded about 51 ms) and a stray off followed.
TEST_F(PerformanceBridgeTest, ARestruckNoteKeepsItsWholeLength) {
    bridge->schedule(run("restrike", {60, 60}, 100 * ms, 150 * ms));
    std::vector<std::pair<uint64_t, Message>> played;
    for (uint64_t t = clock; bridge->scheduled(); t += ms) {
        size_t before = port->sent.size();
        tickAt(t);
        for (const Message& message : port->sentFrom(before))
            played.push_back({t - 1'000 * ms, message});
    }
    std::vector<std::pair<uint64_t, Message>> expected{
        {0, {0x90, 60, 90}}, {99 * ms, {0x80, 60, 0}}, {100 * ms, {0x90, 60, 90}}, {250 * ms, {0x80, 60, 0}}};
    EXPECT_EQ(played, expected);
}

TEST_F(PerformanceBridgeTest, ANewRunEndsThePlayingOneAndAnInvalidOneLeavesItAlone) {
    bridge->schedule(run("first", {67, 64, 67}));
    tickAt(clock);
    ASSERT_EQ(port->sent.size(), 1u);

    OrvikRunSchedulePayload invalid = run("bad", {60});
    invalid.velocity = 0;
    bridge->schedule(invalid);
    EXPECT_EQ(names().back(), "midi-run-rejected");
    EXPECT_EQ(events.back().details, json::object());
    EXPECT_TRUE(bridge->scheduled());
    EXPECT_EQ(port->timingHeld, 1);
    EXPECT_EQ(port->sent.size(), 1u);

    bridge->schedule(run("second", {72}));
    // Note-offs for every distinct note of the old run, in ascending order, before the new run is taken.
    EXPECT_EQ(port->sentFrom(1), (Messages{{0x80, 64, 0}, {0x80, 67, 0}}));
    EXPECT_EQ(names(),
              (std::vector<std::string>{"midi-run-scheduled", "midi-run-rejected", "midi-run-scheduled"}));
    EXPECT_EQ(port->timingHeld, 1);
}

TEST_F(PerformanceBridgeTest, CancelStopsOnlyTheRunItNames) {
    OrvikRunSchedulePayload payload = run("run-7", {62, 60, 62});
    payload.startDelayNanoseconds = 1'000 * ms;
    bridge->schedule(payload);
    bridge->cancel(cancelOf("run-8"));
    EXPECT_TRUE(bridge->scheduled());
    EXPECT_TRUE(port->sent.empty());
    // Before its start delay has passed: note-offs for all of its notes all the same.
    bridge->cancel(cancelOf("run-7"));
    EXPECT_FALSE(bridge->scheduled());
    EXPECT_EQ(port->sent, (Messages{{0x80, 60, 0}, {0x80, 62, 0}}));
    EXPECT_EQ(port->timingHeld, 0);
    bridge->cancel(cancelOf("run-7"));
    EXPECT_EQ(port->sent.size(), 2u);
    EXPECT_EQ(names(), std::vector<std::string>{"midi-run-scheduled"});
}

TEST_F(PerformanceBridgeTest, RecoverOfAllChannelsSilencesEveryNote) {
    bridge->schedule(run("run-1", {60}));
    bridge->recover(true);
    EXPECT_FALSE(bridge->scheduled());
    EXPECT_EQ(port->timingHeld, 0);
    ASSERT_EQ(port->sent.size(), 2112u);
    EXPECT_EQ(bridge->sentEvents(), 2112);
    for (uint8_t channel = 0; channel < 16; ++channel) {
        SCOPED_TRACE(int(channel));
        auto first = port->sent.begin() + channel * 132;
        EXPECT_EQ(Messages(first, first + 4), silence(channel));
        EXPECT_EQ(first[4], (Message{uint8_t(0x80 | channel), 0, 0}));
        EXPECT_EQ(first[131], (Message{uint8_t(0x80 | channel), 127, 0}));
    }
    EXPECT_EQ(names(), std::vector<std::string>{"midi-run-scheduled"}); // no "midi-run-finished"
}

TEST_F(PerformanceBridgeTest, AFailureInRecoverKeepsWhatIsTrackedForTheNextTry) {
    send({0x90, 60, 100});
    send({0x95, 70, 100});
    port->failFrom = port->sent.size() + 2; // inside channel 0's controllers
    EXPECT_THROW(bridge->recover(false), ConnectionError);
    EXPECT_EQ(port->sent.size(), 4u); // channel 5 untouched
    port->failFrom.reset();
    size_t before = port->sent.size();
    bridge->recover(false);
    EXPECT_EQ(port->sentFrom(before), joined({silence(0), silence(5, {70})}));
}

TEST_F(PerformanceBridgeTest, ARefusedTimerResolutionIsNeitherAnErrorNorGivenBack) {
    port->grantTiming = false;
    bridge->schedule(run("run-1", {60}));
    EXPECT_TRUE(bridge->scheduled());
    bridge->recover(false);
    EXPECT_EQ(port->timingHeld, 0); // nothing was given back that was not granted
}

TEST_F(PerformanceBridgeTest, ReleaseSilencesThenClosesAndReportsWhatFails) {
    struct Row {
        const char* name;
        bool failSends;
        std::optional<std::string> closeFailure;
        std::vector<std::string> errors;
    } rows[] = {
        {"all well", false, std::nullopt, {}},
        {"silencing fails", true, std::nullopt, {"Send performance: device gone (6)"}},
        {"closing fails",
         false,
         "Driver did not release all MIDI resources",
         {"Driver did not release all MIDI resources"}},
        {"both fail",
         true,
         "Driver did not release all MIDI resources",
         {"Send performance: device gone (6)", "Driver did not release all MIDI resources"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto output = std::make_shared<FakePerformanceOutput>();
        auto released = std::make_unique<PerformanceBridge>(FakePerformanceOutput::output(output));
        released->send(std::vector<uint8_t>{0x92, 48, 80});
        if (row.failSends) output->failFrom = output->sent.size();
        output->closeFailure = row.closeFailure;
        events.clear();
        released.reset();
        EXPECT_EQ(output->closes, 1);
        if (!row.failSends) {
            EXPECT_EQ(output->sentFrom(1), silence(2, {48}));
        }
        std::vector<std::string> errors;
        for (const Event& event : events) {
            EXPECT_EQ(event.name, "midi-cleanup-error");
            errors.push_back(event.details.value("error", ""));
        }
        EXPECT_EQ(errors, row.errors);
    }
}

} // namespace PerformanceBridgeTestFile
