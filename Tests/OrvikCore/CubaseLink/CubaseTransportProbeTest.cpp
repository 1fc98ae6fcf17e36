/*
 * Feeds JSON messages and hand-picked times to a transport probe, then checks what it sends back,
 * what its counters say and which track list and selection it reports. Time is passed in with each
 * call, so nothing here waits on a real clock. BoundProbe is the common starting point: it gets an
 * epoch adopted, reads the scope out of the resulting "bind" and builds later messages under both.
 * The expected times rest on four spans: 0.7 from activation to "bind", 1.0 between repeated
 * requests, 0.25 for a list to settle and 3.0 until a list or selection goes stale. Table-driven
 * tests build a new probe for each row, so rows share no probe state.
 */
#include "CubaseTransportProbe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace CubaseTransportProbeTestFile {

namespace {

using nlohmann::json;
using Messages = std::vector<json>;
using Rows = CubaseSessionGate::Rows;
using Selection = CubaseTransportProbe::Selection;

// The same two tracks in the form the probe reports and, below, in the form a message carries.
// Change both together, or settle() fails.
const Rows orchestra{{1, "Flute"}, {2, "Oboe"}};
const json orchestraTracks = json::parse(R"([{"index":1,"name":"Flute"},{"index":2,"name":"Oboe"}])");
// These numbers equal the default sequences in snapshot() and selection(), so a default pulse
// confirms the two default messages. Changing one side alone turns confirmed pulses into
// unconfirmed ones.
const json bothQuoted = {{"snapshot", 4}, {"selection", 7}};

// Gives the largest double below `time`. Checking there and again at `time` itself pins a limit
// exactly: a "bind" due at 0.7 must be absent one step earlier and present at 0.7.
double justBefore(double time) {
    return std::nextafter(time, -std::numeric_limits<double>::infinity());
}

json script(const char* event, json keys = json::object()) {
    json message = {{"event", event}, {"version", 1}};
    // Keys given by the caller replace defaults of the same name, so a test can also override
    // "event" or "version".
    message.update(keys);
    return message;
}

// A probe made at 0 that adopted epoch "E1" from a "hello" at 0 and bound `scope` at 0.7, with helpers
// for the script's messages under that epoch and scope.
struct BoundProbe {
    CubaseTransportProbe probe{0.0};
    std::string scope;

    // gtest's ASSERT macros return from the function and cannot be used in a constructor, hence
    // EXPECT plus the size check before indexing. If no "bind" comes, `scope` stays empty and the
    // test carries on with recorded failures.
    BoundProbe() {
        EXPECT_TRUE(receive(script("hello", {{"epoch", "E1"}, {"driverRevision", "r1"}}), 0.0).empty());
        Messages sent = probe.tick(0.7);
        EXPECT_EQ(sent.size(), 1u);
        if (sent.size() == 1) scope = sent[0].value("scope", "");
    }

    Messages receive(const json& message, double now) { return receiveText(message.dump(), now); }
    Messages receiveText(const std::string& text, double now) {
        // The length is passed explicitly, so bytes after an embedded NUL reach the probe too; one
        // malformed payload depends on this.
        return probe.receive({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, now);
    }

    // Reads `scope` at the time of the call. A test that rebinds must store the new scope first,
    // or its messages still belong to the old conversation. Passing "epoch" or "scope" in `keys`
    // overrides the current one.
    json matching(const char* event, json keys = json::object()) {
        json message = script(event, {{"epoch", "E1"}, {"scope", scope}});
        message.update(keys);
        return message;
    }
    json snapshot(json tracks = orchestraTracks, int sequence = 4, bool complete = true) {
        return matching("snapshot", {{"sequence", sequence}, {"complete", complete}, {"tracks", tracks}});
    }
    json selection(int64_t index = 2, const char* name = "Oboe", int sequence = 7) {
        return matching("selection",
                        {{"sequence", sequence}, {"valid", true}, {"index", index}, {"name", name}});
    }
    json pulse(json versions = bothQuoted) { return matching("pulse", {{"versions", versions}}); }

    // `orchestra` offered at `at` and settled 0.25 later, when "Oboe" is selected.
    void settle(double at = 1.0) {
        // One snapshot is not enough: the same list must be confirmed again 0.25 later. With the
        // default start this means 1.0 and 1.25, so the list and the selection stay fresh until
        // 4.25 unless renewed.
        receive(snapshot(), at);
        receive(snapshot(), at + 0.25);
        receive(selection(), at + 0.25);
        // A failed ASSERT leaves settle() but not the test that called it, so later checks still
        // run and may report follow-on failures.
        ASSERT_EQ(probe.snapshot(at + 0.25), orchestra);
        ASSERT_EQ(probe.selection(at + 0.25), (Selection{2, "Oboe"}));
    }
};

} // namespace

TEST(CubaseTransportProbe, MalformedPayloadsAreCountedAndChangeNothing) {
    // Most payloads name the epoch "E2", which differs from the adopted "E1", so wrongly accepting
    // an activation among them would show up as lost state and a new "bind".
    struct Row {
        const char* name;
        std::string payload;
    } rows[] = {
        {"not JSON", "{\"event\": \"hello\""},
        {"empty", ""},
        {"array", R"([{"event":"hello","version":1,"epoch":"E2"}])"},
        {"text", R"("hello")"},
        {"no event", R"({"version":1,"epoch":"E2"})"},
        {"event not text", R"({"event":1,"version":1,"epoch":"E2"})"},
        {"no version", R"({"event":"activate","epoch":"E2"})"},
        {"version 2", R"({"event":"activate","version":2,"epoch":"E2"})"},
        {"version as text", R"({"event":"activate","version":"1","epoch":"E2"})"},
        {"version as fraction", R"({"event":"activate","version":1.0,"epoch":"E2"})"},
        {"nested too deep", std::string(100, '[') + std::string(100, ']')},
        // Was counted as received and activated E2: the JSON reader stopped at the NUL.
        {"activation, then a NUL and more",
         std::string(R"({"event":"activate","version":1,"epoch":"E2"})") + '\0' + R"({"event":"x"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoundProbe bound;
        bound.settle();
        EXPECT_TRUE(bound.receiveText(row.payload, 1.5).empty());
        EXPECT_EQ(bound.probe.malformedFrames(), 1);
        // One "hello" plus the three messages of settle(). A malformed payload adds to its own
        // counter and not to this one.
        EXPECT_EQ(bound.probe.receivedFrames(), 4);
        EXPECT_EQ(bound.probe.snapshot(1.5), orchestra);
        EXPECT_EQ(bound.probe.selection(1.5), (Selection{2, "Oboe"}));
        EXPECT_EQ(bound.probe.driverRevision(), "r1");
        // Had a payload activated "E2" at 1.5, a "bind" would have been due at 2.2, so silence at
        // 5.0 shows that no activation took place.
        EXPECT_TRUE(bound.probe.tick(5.0).empty());
    }
}

TEST(CubaseTransportProbe, BindWaitsAfterActivationAndRepeatsUntilAnswered) {
    // The delay runs from the "hello", not from creation: with creation at 1.0 and "hello" at 1.5,
    // the "bind" is due at 1.5 + 0.7 = 2.2, not at 1.7.
    struct Row {
        const char* name;
        double createdAt;
        double helloAt;
        double bindAt;
    } rows[] = {
        {"hello at creation", 0.0, 0.0, 0.7},
        {"hello later", 0.0, 0.5, 1.2},
        {"hello before the creation delay passed", 1.0, 1.5, 2.2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CubaseTransportProbe probe(row.createdAt);
        // This tick lies later than the "hello" that follows, so a tick without an epoch must not
        // leave a time behind that delays the "bind".
        EXPECT_TRUE(probe.tick(row.createdAt + 5.0).empty()) << "no epoch yet";
        std::string hello = script("hello", {{"epoch", "E1"}}).dump();
        probe.receive({reinterpret_cast<const uint8_t*>(hello.data()), hello.size()}, row.helloAt);

        EXPECT_TRUE(probe.tick(justBefore(row.bindAt)).empty());
        Messages first = probe.tick(row.bindAt);
        ASSERT_EQ(first.size(), 1u);
        ASSERT_TRUE(first[0]["scope"].is_string());
        std::string scope = first[0]["scope"];
        // Comparing the whole object also rules out extra keys: unlike the incoming messages, a
        // "bind" carries no "version".
        EXPECT_EQ(first[0], (json{{"event", "bind"}, {"epoch", "E1"}, {"scope", scope}}));
        EXPECT_EQ(scope.size(), 36u);

        EXPECT_TRUE(probe.tick(justBefore(row.bindAt + 1.0)).empty());
        // The repeat must carry the same scope. A fresh one each time would make an answer to an
        // earlier "bind" fail to match.
        EXPECT_EQ(probe.tick(row.bindAt + 1.0), Messages{first[0]});
        EXPECT_TRUE(probe.tick(row.bindAt + 1.5).empty());
        EXPECT_EQ(probe.tick(row.bindAt + 2.0), Messages{first[0]});
    }
}

TEST(CubaseTransportProbe, NewActivationBindsWithoutWaitingForTheBindRepeat) {
    BoundProbe bound; // "bind" sent at 0.7
    bound.receive(script("hello", {{"epoch", "E2"}}), 0.75);
    // The new epoch's "bind" is due at 0.75 + 0.7 = 1.45. The repeat of the old one would have
    // been due at 1.7, so a message at 1.5 shows that the old repeat timer no longer counts.
    EXPECT_TRUE(bound.probe.tick(1.4).empty());
    Messages sent = bound.probe.tick(1.5);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["epoch"], "E2");
}

TEST(CubaseTransportProbe, OnlyAMatchingMessageAnswersTheBind) {
    // The content of a message does not matter for answering: an unknown event or a pulse without
    // versions is enough, as long as epoch and scope both match.
    struct Row {
        const char* name;
        bool otherScope;
        json keys;
        bool answers;
    } rows[] = {
        {"unknown event", false, script("whatever"), true},
        {"pulse that cannot be confirmed", false, script("pulse"), true},
        {"navigation", false, script("navigation", {{"request", "r"}, {"accepted", true}}), true},
        {"another scope", true, script("selection"), false},
        {"another epoch", false, script("selection", {{"epoch", "E0"}}), false},
        {"no scope", false, script("selection", {{"scope", nullptr}}), false},
        {"scope not text", false, script("selection", {{"scope", 7}}), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoundProbe bound;
        // Starts from a message that matches, then lays the row's keys over it, so a row states
        // just what differs.
        json message = bound.matching(row.keys["event"].get<std::string>().c_str());
        message.update(row.keys);
        if (row.otherScope) message["scope"] = "00000000-0000-0000-0000-000000000000";
        // A null scope in the table stands for a missing key, since update() can replace keys but
        // not remove them.
        if (message["scope"].is_null()) message.erase("scope");
        bound.receive(message, 1.0);
        // The "hello" and this message. Messages that do not match still count as received.
        EXPECT_EQ(bound.probe.receivedFrames(), 2);
        // The "bind" went out at 0.7, so an unanswered one repeats at 1.7. The later tick shows
        // that an answer ends the repeats for good, while without one they go on.
        EXPECT_EQ(bound.probe.tick(1.7).size(), row.answers ? 0u : 1u);
        EXPECT_EQ(bound.probe.tick(10.0).size(), row.answers ? 0u : 1u);
    }
}

TEST(CubaseTransportProbe, HelloWithTheSameEpochKeepsTheBindingAndActivateStartsOver) {
    BoundProbe bound;
    bound.settle();
    EXPECT_TRUE(bound.receive(script("hello", {{"epoch", "E1"}}), 1.5).empty());
    EXPECT_EQ(bound.probe.snapshot(1.5), orchestra);
    EXPECT_EQ(bound.probe.selection(1.5), (Selection{2, "Oboe"}));
    EXPECT_EQ(bound.probe.driverRevision(), "r1") << "a repeated hello is no activation";
    EXPECT_TRUE(bound.probe.tick(1.5).empty());

    // Unlike "hello", "activate" starts over even when the epoch is the one already held.
    EXPECT_TRUE(bound.receive(script("activate", {{"epoch", "E1"}, {"driverRevision", "r2"}}), 2.0).empty());
    EXPECT_EQ(bound.probe.driverRevision(), "r2");
    EXPECT_EQ(bound.probe.snapshot(2.0), std::nullopt);
    EXPECT_EQ(bound.probe.selection(2.0), std::nullopt);
    // The held messages went with the old scope: a pulse under it no longer matches, so asks nothing.
    EXPECT_TRUE(bound.receive(bound.pulse(), 2.1).empty());

    EXPECT_TRUE(bound.probe.tick(justBefore(2.7)).empty());
    Messages rebound = bound.probe.tick(2.7);
    ASSERT_EQ(rebound.size(), 1u);
    EXPECT_EQ(rebound[0]["epoch"], "E1");
    // A new scope is what separates the two conversations, as the epoch is still "E1" in both.
    EXPECT_NE(rebound[0]["scope"], bound.scope);

    // Under the new scope the conversation starts from nothing: the old selection is gone although the
    // new list settles while it would still be fresh, and the first pulse asks for a refresh.
    bound.scope = rebound[0]["scope"];
    bound.receive(bound.snapshot(), 3.0);
    bound.receive(bound.snapshot(), 3.25);
    EXPECT_EQ(bound.probe.snapshot(3.25), orchestra);
    EXPECT_EQ(bound.probe.selection(3.25), std::nullopt);
    // The pulse quotes snapshot 4, which is held, and selection 7, which has not arrived under
    // this scope. One unmatched version is enough to leave the pulse unconfirmed.
    Messages refresh = bound.receive(bound.pulse(), 3.5);
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(refresh[0], (json{{"event", "refresh"}, {"epoch", "E1"}, {"scope", bound.scope}}));
}

TEST(CubaseTransportProbe, ActivationNeedsANonEmptyTextEpoch) {
    // A pulse can stand in for a lost "hello" while no epoch is held; a "selection" cannot, even
    // with a usable epoch.
    struct Row {
        const char* name;
        json message;
        std::optional<std::string> activated;
    } rows[] = {
        {"hello", script("hello", {{"epoch", "E1"}}), "E1"},
        {"activate", script("activate", {{"epoch", "E1"}}), "E1"},
        {"pulse while no epoch is known", script("pulse", {{"epoch", "E2"}, {"scope", "S"}}), "E2"},
        {"hello with an empty epoch", script("hello", {{"epoch", ""}}), std::nullopt},
        {"hello without epoch", script("hello"), std::nullopt},
        {"hello with a number epoch", script("hello", {{"epoch", 1}}), std::nullopt},
        {"pulse with an empty epoch", script("pulse", {{"epoch", ""}}), std::nullopt},
        {"selection", script("selection", {{"epoch", "E1"}}), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CubaseTransportProbe probe(0.0);
        std::string text = row.message.dump();
        EXPECT_TRUE(probe.receive({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, 0.0).empty());
        // A well-formed message with an unusable epoch counts as received, not as malformed; it
        // just activates nothing.
        EXPECT_EQ(probe.receivedFrames(), 1);
        EXPECT_EQ(probe.malformedFrames(), 0);
        Messages sent = probe.tick(0.7);
        if (row.activated) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0]["epoch"], *row.activated);
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
}

TEST(CubaseTransportProbe, PulseOfAnotherEpochIsIgnoredWhileAnEpochIsHeld) {
    BoundProbe bound;
    bound.settle();
    // The scope is the current one, so the epoch alone makes this pulse foreign. It gets no
    // "refresh" and leaves the list in place.
    EXPECT_TRUE(bound.receive(script("pulse", {{"epoch", "E2"}, {"scope", bound.scope}}), 1.5).empty());
    EXPECT_EQ(bound.probe.receivedFrames(), 5);
    EXPECT_EQ(bound.probe.snapshot(1.5), orchestra);
    EXPECT_TRUE(bound.probe.tick(5.0).empty());
}

TEST(CubaseTransportProbe, DriverRevisionFollowsEveryActivation) {
    BoundProbe bound;
    EXPECT_EQ(bound.probe.driverRevision(), "r1");
    bound.receive(script("hello", {{"epoch", "E1"}, {"driverRevision", "r9"}}), 1.0);
    EXPECT_EQ(bound.probe.driverRevision(), "r1") << "the same epoch is no activation";
    // A revision that is not text clears the stored one instead of leaving "r1", which would
    // describe the previous activation.
    bound.receive(script("hello", {{"epoch", "E2"}, {"driverRevision", 3}}), 1.0);
    EXPECT_EQ(bound.probe.driverRevision(), std::nullopt) << "not text";
    bound.receive(script("activate", {{"epoch", "E2"}, {"driverRevision", "r2"}}), 1.0);
    EXPECT_EQ(bound.probe.driverRevision(), "r2");
    bound.receive(script("activate", {{"epoch", "E2"}}), 1.0);
    EXPECT_EQ(bound.probe.driverRevision(), std::nullopt);
}

TEST(CubaseTransportProbe, DeactivateWithTheCurrentEpochEndsTheConversation) {
    struct Row {
        const char* name;
        json message;
        bool ends;
    } rows[] = {
        {"current epoch", script("deactivate", {{"epoch", "E1"}}), true},
        {"another epoch", script("deactivate", {{"epoch", "E0"}}), false},
        {"no epoch", script("deactivate"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoundProbe bound;
        bound.settle();
        EXPECT_TRUE(bound.receive(row.message, 1.5).empty());
        EXPECT_EQ(bound.probe.snapshot(1.5).has_value(), !row.ends);
        EXPECT_EQ(bound.probe.selection(1.5).has_value(), !row.ends);
        // The revision outlives the conversation; it changes on activation, not on "deactivate".
        EXPECT_EQ(bound.probe.driverRevision(), "r1");
        EXPECT_TRUE(bound.probe.tick(5.0).empty());
        if (!row.ends) continue;

        // No epoch is held, so a pulse (even under the old scope) activates its epoch anew.
        EXPECT_TRUE(bound.receive(bound.pulse(), 5.0).empty());
        // The waiting time starts anew with the activating pulse: 5.0 + 0.7 = 5.7.
        EXPECT_TRUE(bound.probe.tick(justBefore(5.7)).empty());
        Messages rebound = bound.probe.tick(5.7);
        ASSERT_EQ(rebound.size(), 1u);
        EXPECT_EQ(rebound[0]["epoch"], "E1");
        EXPECT_NE(rebound[0]["scope"], bound.scope);
    }
}

TEST(CubaseTransportProbe, UnconfirmedPulsesDropTheListAndAskForRefreshOncePerSecond) {
    BoundProbe bound;
    bound.settle();
    json expected = {{"event", "refresh"}, {"epoch", "E1"}, {"scope", bound.scope}};

    // Snapshot 4 matches but selection 8 does not match the held 7, and this drops both the list
    // and the selection.
    EXPECT_EQ(bound.receive(bound.pulse({{"snapshot", 4}, {"selection", 8}}), 1.5), Messages{expected});
    EXPECT_EQ(bound.probe.snapshot(1.5), std::nullopt);
    EXPECT_EQ(bound.probe.selection(1.5), std::nullopt);

    // The list settles again, but the selection went with the unconfirmed pulse.
    bound.receive(bound.snapshot(), 1.75);
    bound.receive(bound.snapshot(), 2.0);
    EXPECT_EQ(bound.probe.snapshot(2.0), orchestra);
    EXPECT_EQ(bound.probe.selection(2.0), std::nullopt);
    // Leaving out the selection version also makes a pulse unconfirmed. The last "refresh" went
    // out at 1.5, so another is held back until 2.5.
    EXPECT_TRUE(bound.receive(bound.pulse({{"snapshot", 4}}), 2.0).empty());
    EXPECT_EQ(bound.probe.snapshot(2.0), std::nullopt) << "dropped although no refresh was sent";
    EXPECT_TRUE(bound.receive(bound.pulse(json::array()), justBefore(2.5)).empty());
    EXPECT_EQ(bound.receive(bound.pulse(json::array()), 2.5), Messages{expected});
    // The "hello", three messages from settle(), two snapshots and four pulses make ten.
    EXPECT_EQ(bound.probe.receivedFrames(), 10);
}

TEST(CubaseTransportProbe, ConfirmedPulsesSettleAndKeepTheListFresh) {
    BoundProbe bound;
    bound.receive(bound.snapshot(), 1.0);
    bound.receive(bound.selection(), 1.0);
    // Settling happens when a confirming message arrives, not when the list is read. This pulse
    // comes one step too early, so reading at 1.25 still gives nothing until the next pulse
    // arrives.
    EXPECT_TRUE(bound.receive(bound.pulse(), justBefore(1.25)).empty());
    EXPECT_EQ(bound.probe.snapshot(1.25), std::nullopt) << "confirmed before the settle delay";
    EXPECT_TRUE(bound.receive(bound.pulse(), 1.25).empty());
    EXPECT_EQ(bound.probe.snapshot(1.25), orchestra);

    // A pulse renews the selection too: it stays fresh as long as the pulses keep coming.
    EXPECT_TRUE(bound.receive(bound.pulse(), 4.0).empty());
    // Each pulse comes before the previous one runs out: 1.25 lasts until 4.25, 4.0 until 7.0, and
    // 6.5 until 9.5, where freshness ends exactly.
    EXPECT_TRUE(bound.receive(bound.pulse(), 6.5).empty());
    EXPECT_EQ(bound.probe.snapshot(justBefore(9.5)), orchestra);
    EXPECT_EQ(bound.probe.selection(justBefore(9.5)), (Selection{2, "Oboe"}));
    EXPECT_EQ(bound.probe.snapshot(9.5), std::nullopt);
    EXPECT_EQ(bound.probe.selection(9.5), std::nullopt);
}

TEST(CubaseTransportProbe, MalformedSnapshotDropsTheTrackList) {
    json tooMany = json::array();
    for (int index = 1; index <= 1025; ++index)
        tooMany.push_back({{"index", index}, {"name", "T" + std::to_string(index)}});
    // The limit is tested from both sides: 1,024 tracks are accepted and one more rejects the
    // whole list. Indexes run from 1 without gaps, so size is the sole difference.
    json mostAllowed = tooMany;
    mostAllowed.erase(mostAllowed.size() - 1);
    Rows mostRows;
    for (int index = 1; index <= 1024; ++index)
        mostRows[index] = "T" + std::to_string(index);

    // In these rows `{}` for `settled` means no list at all, not an empty one.
    struct Row {
        const char* name;
        json tracks;
        bool complete;
        std::optional<Rows> settled;
    } rows[] = {
        {"valid", orchestraTracks, true, orchestra},
        {"1,024 tracks", mostAllowed, true, mostRows},
        {"repeated index", json::parse(R"([{"index":1,"name":"A"},{"index":1,"name":"B"}])"), true, {}},
        {"index 0", json::parse(R"([{"index":0,"name":"A"},{"index":1,"name":"B"}])"), true, {}},
        {"index as text", json::parse(R"([{"index":"1","name":"A"}])"), true, {}},
        {"empty name", json::parse(R"([{"index":1,"name":"A"},{"index":2,"name":""}])"), true, {}},
        {"name of spaces only", json::parse(R"([{"index":1,"name":"   "}])"), true, {}},
        {"gap", json::parse(R"([{"index":1,"name":"A"},{"index":3,"name":"C"}])"), true, {}},
        {"1,025 tracks", tooMany, true, {}},
        {"complete false", orchestraTracks, false, {}},
        {"a track not an object", json::parse(R"([{"index":1,"name":"A"},2])"), true, {}},
        {"tracks not an array", json::object(), true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoundProbe bound;
        // A list is already settled, so a rejected snapshot must remove it; keeping the old tracks
        // would fail the row.
        bound.settle();
        bound.receive(bound.snapshot(row.tracks, 5, row.complete), 1.5);
        // Sent twice, 0.25 apart, so that an acceptable list has time to settle and an empty
        // result can be put down to rejection.
        bound.receive(bound.snapshot(row.tracks, 5, row.complete), 1.75);
        EXPECT_EQ(bound.probe.snapshot(1.75), row.settled);
    }
}

TEST(CubaseTransportProbe, SelectionNeedsAValidReportMatchingTheCurrentList) {
    // "Oboe" is already selected when a row's report arrives, so a rejected report must clear the
    // selection rather than leave the earlier one standing.
    struct Row {
        const char* name;
        json keys;
        std::optional<Selection> selected;
    } rows[] = {
        {"valid", {{"valid", true}, {"index", 1}, {"name", "Flute"}}, Selection{1, "Flute"}},
        {"valid false", {{"valid", false}, {"index", 1}, {"name", "Flute"}}, std::nullopt},
        {"valid missing", {{"index", 1}, {"name", "Flute"}}, std::nullopt},
        {"index 0", {{"valid", true}, {"index", 0}, {"name", "Flute"}}, std::nullopt},
        {"empty name", {{"valid", true}, {"index", 1}, {"name", ""}}, std::nullopt},
        {"name not trimmed", {{"valid", true}, {"index", 1}, {"name", " Flute"}}, std::nullopt},
        {"other name at the row", {{"valid", true}, {"index", 1}, {"name", "Oboe"}}, std::nullopt},
        {"row not in the list", {{"valid", true}, {"index", 3}, {"name", "Flute"}}, std::nullopt},
        {"without sequence",
         {{"valid", true}, {"index", 1}, {"name", "Flute"}, {"sequence", nullptr}},
         Selection{1, "Flute"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoundProbe bound;
        bound.settle();
        json message = bound.matching("selection", {{"sequence", 8}});
        message.update(row.keys);
        // A null sequence stands for a missing key. Such a report is still accepted, as the last
        // row expects.
        if (message["sequence"].is_null()) message.erase("sequence");
        bound.receive(message, 1.5);
        EXPECT_EQ(bound.probe.selection(1.5), row.selected);
        // The list was confirmed at 1.25; re-confirm it so that only the selection's age counts.
        bound.receive(bound.snapshot(), 4.0);
        // The report came at 1.5 and lasts until 4.5. Without the snapshot at 4.0 the list would
        // run out at 4.25, and a missing selection could no longer be put down to its own age.
        EXPECT_EQ(bound.probe.selection(justBefore(4.5)), row.selected);
        EXPECT_EQ(bound.probe.selection(4.5), std::nullopt);
        EXPECT_EQ(bound.probe.snapshot(4.5), orchestra);
    }
}

} // namespace CubaseTransportProbeTestFile
