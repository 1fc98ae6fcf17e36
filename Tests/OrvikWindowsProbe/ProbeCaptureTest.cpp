/*
 * Drives ProbeCapture with made-up buffers and clock readings, so that no MIDI port or real
 * waiting is involved. JSON messages go through frameOf into turn(), which returns actions: events
 * to report and messages to send, separated by events() and sent() for comparison. BoundCapture
 * plays the opening exchange first, because a snapshot repeats the scope that came with the bind
 * message. The tests then follow a capture from settled to stale and back, the raw display and the
 * failure texts, reading result() and failure() for the state of the run.
 */
#include "ProbeCapture.hpp"

#include "ByteLists.hpp"
#include "OrvikWire.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace ProbeCaptureTestFile {

namespace {

using nlohmann::json;
using Action = ProbeCapture::Action;

const json orchestraTracks = json::parse(R"([{"index":1,"name":"Flute"},{"index":2,"name":"Oboe"}])");

Bytes frameOf(const json& message) { return OrvikWire::encode(message.dump()); }

json script(const char* event, json keys = json::object()) {
    json message = {{"event", event}, {"version", 1}};
    // Merged last, so a key in keys that is also named event or version replaces the value set
    // above.
    message.update(keys);
    return message;
}

// Drops the sends, so a test that compares only events does not notice a message going out.
std::vector<json> events(const std::vector<Action>& actions) {
    std::vector<json> out;
    for (const Action& action : actions)
        if (action.kind == Action::emit) out.push_back(action.value);
    return out;
}

std::vector<json> sent(const std::vector<Action>& actions) {
    std::vector<json> out;
    for (const Action& action : actions)
        if (action.kind == Action::send) out.push_back(action.value);
    return out;
}

// A capture made at 0 whose script said hello at 0 and was asked to bind at 0.7.
struct BoundCapture {
    ProbeCapture capture;
    std::string scope;

    explicit BoundCapture(bool raw = false) : capture(0.0, raw) {
        capture.turn(frameOf(script("hello", {{"epoch", "E1"}, {"driverRevision", "r7"}})), 0.0);
        // This turn brings no bytes: the passing of time alone brings out the bind.
        std::vector<json> binds = sent(capture.turn({}, 0.7));
        // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used
        // in a constructor; the check below keeps an empty list from being indexed.
        EXPECT_EQ(binds.size(), 1u);
        if (!binds.empty()) scope = binds[0].value("scope", "");
    }

    // The sequence stays 1, so repeated calls with the same tracks give identical frames.
    Bytes snapshot(json tracks = orchestraTracks) {
        return frameOf(script("snapshot", {{"epoch", "E1"},
                                           {"scope", scope},
                                           {"sequence", 1},
                                           {"complete", true},
                                           {"tracks", std::move(tracks)}}));
    }
};

} // namespace

TEST(ProbeCapture, ReportsEachSettledCaptureOnceAndItsInvalidation) {
    BoundCapture bound;
    ProbeCapture& capture = bound.capture;
    EXPECT_TRUE(capture.turn(bound.snapshot(), 1.0).empty()); // offered, not settled yet

    json settled = {{"event", "settled-transport-capture"},
                    {"tracks", orchestraTracks},
                    {"projectIdentityVerified", false}};
    // The same list, offered again 0.25 seconds after the first time, settles.
    std::vector<Action> settling = capture.turn(bound.snapshot(), 1.25);
    EXPECT_EQ(events(settling), (std::vector<json>{settled}));
    EXPECT_TRUE(sent(settling).empty()); // answered: no more "bind"
    EXPECT_TRUE(capture.turn(bound.snapshot(), 2.0).empty()); // the same list again: no new event
    // The snapshot at 2.0 gave no event but still renewed the list, so here it is 2.9 seconds old
    // and current.
    EXPECT_TRUE(capture.turn({}, 4.9).empty());

    // Three seconds after its last confirmation the list is no longer current.
    EXPECT_EQ(events(capture.turn({}, 5.0)), (std::vector<json>{{{"event", "capture-invalidated"}}}));
    // The invalidation is told once, not on every later turn.
    EXPECT_TRUE(capture.turn({}, 5.1).empty());

    // When it settles again it is reported again, here with a changed list.
    json changed = json::parse(R"([{"index":1,"name":"Flute"}])");
    // After an invalidation one snapshot is again only an offer: the event comes with the second,
    // at 6.25.
    capture.turn(bound.snapshot(changed), 6.0);
    settled["tracks"] = changed;
    EXPECT_EQ(events(capture.turn(bound.snapshot(changed), 6.25)), (std::vector<json>{settled}));

    EXPECT_EQ(capture.failure(), std::nullopt);
    json result = capture.result(6.5);
    result.erase("receivedBytes"); // counted in the raw test
    // Six frames in six buffers: the hello and the snapshots at 1.0, 1.25, 2.0, 6.0 and 6.25.
    // Turns without bytes count as no buffer, and the one command is the bind. The list was last
    // confirmed at 6.25, so it is fresh at 6.5 but not at 10.0, 3.75 seconds later.
    EXPECT_EQ(result, (json{{"event", "probe-result"},
                            {"receivedFrames", 6},
                            {"receivedBuffers", 6},
                            {"sentCommands", 1},
                            {"malformedFrames", 0},
                            {"receivedSettledCapture", true},
                            {"freshAtEnd", true},
                            {"projectIdentityVerified", false},
                            {"driverRevision", "r7"}}));
    // A run that saw a settled capture succeeds even when it is stale at the end.
    EXPECT_EQ(capture.result(10.0)["freshAtEnd"], false);
}

TEST(ProbeCapture, RawShowsTheFirstFourBuffersAndEveryFrame) {
    BoundCapture bound(true);
    ProbeCapture& capture = bound.capture;

    Bytes hundred(100);
    for (size_t i = 0; i < hundred.size(); ++i)
        hundred[i] = static_cast<uint8_t>(i);
    std::string first64;
    for (int i = 0; i < 64; ++i) {
        static constexpr char digits[] = "0123456789ABCDEF";
        if (i > 0) first64 += ' ';
        // The high half of the byte comes first: 42 gives 2 and 10, written "2A".
        first64 += {digits[i >> 4], digits[i & 15]};
    }
    EXPECT_EQ(events(capture.turn(hundred, 1.0)),
              (std::vector<json>{{{"event", "raw-midi"}, {"byteCount", 100}, {"prefix", first64}}}));
    // 64 pairs of digits and 63 spaces make 128 + 63 = 191. Bytes 64 to 99 are left out of the
    // prefix, while byteCount still tells the full 100.
    EXPECT_EQ(first64.size(), 191u);
    EXPECT_EQ(events(capture.turn(bytesOf({0xF8, 0xAB, 0x0C}), 1.0)),
              (std::vector<json>{{{"event", "raw-midi"}, {"byteCount", 3}, {"prefix", "F8 AB 0C"}}}));

    // The hello was buffer 1: this is the fourth and last one shown, then its frame.
    json ping = script("ping");
    Bytes frame = frameOf(ping);
    std::vector<json> fourth = events(capture.turn(frame, 1.0));
    // ASSERT ends the test here if an event is absent, before the lines below index the list.
    ASSERT_EQ(fourth.size(), 2u);
    EXPECT_EQ(fourth[0]["event"], "raw-midi");
    EXPECT_EQ(fourth[0]["byteCount"], frame.size());
    EXPECT_EQ(fourth[1], (json{{"event", "raw-feedback"}, {"frame", ping}}));

    // A fifth buffer is counted but not shown; its frames still are.
    EXPECT_EQ(events(capture.turn(frame, 1.0)), (std::vector<json>{{{"event", "raw-feedback"}, {"frame", ping}}}));
    json result = capture.result(1.0);
    EXPECT_EQ(result["receivedBuffers"], 5);
    // The sum covers the buffers that were not shown as well: the hello, the 100 bytes, the 3
    // bytes and the ping twice.
    EXPECT_EQ(result["receivedBytes"], frameOf(script("hello", {{"epoch", "E1"}, {"driverRevision", "r7"}})).size() +
                                           100 + 3 + 2 * frame.size());
}

// Found by review: a frame nesting hundreds of thousands of levels was written as a value, which
// recurses once per level and overflowed the stack. It is shown as text.
TEST(ProbeCapture, RawShowsADeeplyNestedFrameAsText) {
    ProbeCapture capture(0.0, true);
    // The brackets balance, so the text is well-formed JSON and only its depth sets it apart.
    std::string deep = "{\"event\":\"x\",\"version\":1,\"deep\":" + std::string(100000, '[') +
                       std::string(100000, ']') + "}";
    std::vector<json> shown = events(capture.turn(OrvikWire::encode(deep), 0.0));
    ASSERT_EQ(shown.size(), 2u);
    // The expected frame is a JSON string holding the whole text, so comparing or printing it does
    // not recurse through the levels.
    EXPECT_EQ(shown[1], (json{{"event", "raw-feedback"}, {"frame", deep}}));
    // Being shown does not make it accepted: the frame still counts as malformed.
    EXPECT_EQ(capture.result(0.0)["malformedFrames"], 1);
}

TEST(ProbeCapture, FailureNamesHowFarTheRunGot) {
    struct Row {
        const char* name;
        std::vector<Bytes> buffers;
        std::optional<std::string> failure;
    } rows[] = {
        {"nothing arrived",
         {},
         "No MIDI SysEx bytes received on Quill-Weave Orvik Feedback. Check Cubase output routing and Windows "
         "MIDI transport."},
        {"bytes but no frame",
         {bytesOf({0x01, 0x02, 0x03}), frameOf({{"event", "hello"}})}, // no "version": not a protocol frame
         "Received " + std::to_string(3 + frameOf({{"event", "hello"}}).size()) +
             " MIDI bytes but no valid Orvik frames. Use --raw to inspect the incoming format."},
        {"frames but never settled",
         {frameOf(script("hello", {{"epoch", "E1"}}))},
         "Orvik messages arrived but no settled capture was received. Check script capture diagnostics and "
         "Cubase version."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProbeCapture capture(0.0, false);
        double now = 0.0;
        // The clock moves before the call, so the first buffer arrives at 0.1 and the second at
        // 0.2.
        for (const Bytes& buffer : row.buffers)
            capture.turn(buffer, now += 0.1);
        // A last turn without bytes lets time pass to 2.0, the moment at which the result is
        // taken.
        capture.turn({}, 2.0);
        // The whole text is compared, including the byte count in the second row, so rewording a
        // message in ProbeCapture means changing its row too.
        EXPECT_EQ(capture.failure(), row.failure);
        json result = capture.result(2.0);
        EXPECT_EQ(result["receivedSettledCapture"], false);
        EXPECT_EQ(result["freshAtEnd"], false);
    }
    ProbeCapture silent(0.0, false);
    // Without a single turn the result still has all its keys: the counts are zero and the
    // revision is "unknown", as no hello has named one.
    EXPECT_EQ(silent.result(1.0), (json{{"event", "probe-result"},
                                       {"receivedFrames", 0},
                                       {"receivedBytes", 0},
                                       {"receivedBuffers", 0},
                                       {"sentCommands", 0},
                                       {"malformedFrames", 0},
                                       {"receivedSettledCapture", false},
                                       {"freshAtEnd", false},
                                       {"projectIdentityVerified", false},
                                       {"driverRevision", "unknown"}}));
}

} // namespace ProbeCaptureTestFile
