/*
 * Checks the session that binds a running script to the shown Cubase project window and turns its
 * messages into a track list, selection, tempo and navigation outcomes. Time is a plain number of
 * seconds passed in by the tests: view sets the window, receive takes a message and may return
 * replies, tick returns what is due, and the getters report what is still current. Order matters:
 * an epoch must be adopted and a bind sent before messages under its scope count, and a track list
 * must arrive twice before it settles.
 */
#include "CubaseProjectSession.hpp"

#include "MappingWorkspaceError.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace CubaseProjectSessionTestFile {

namespace {

using nlohmann::json;
using Messages = std::vector<json>;
using Rows = CubaseSessionGate::Rows;
using Selection = CubaseProjectSession::Selection;
using Result = CubaseProjectSession::NavigationResult;
using Results = std::vector<Result>;

// The two window texts differ only in their last part, so a change of window must be noticed from
// that part alone.
const char filmWindow[] = "4242:2026-12-14T10:00:00Z:0x1A2B";
const char otherWindow[] = "4242:2026-12-14T10:00:00Z:0x3C4D";
// The list as the session reports it; orchestraTracks is the same list as a script message carries
// it.
const Rows orchestra{{1, "Flute"}, {2, "Oboe"}};
const json orchestraTracks = json::parse(R"([{"index":1,"name":"Flute"},{"index":2,"name":"Oboe"}])");

// The largest double below the given time. It lets a test look at both sides of a limit: nothing
// yet at justBefore(5.7), the bind at 5.7 itself.
double justBefore(double time) {
    return std::nextafter(time, -std::numeric_limits<double>::infinity());
}

// The defaults describe a single open project in the foreground, for which a plain "hello" is
// enough to bind. Tests that need a doubtful case raise the count or take the foreground away.
WindowsProjectContext film(std::string reference = "name:Film", std::string window = filmWindow,
                           int64_t openProjects = 1, bool foreground = true) {
    return WindowsProjectContext(std::move(reference), std::move(window), "Film", std::nullopt, openProjects,
                                 foreground);
}

json script(const char* event, json keys = json::object()) {
    json message = {{"event", event}, {"version", 1}};
    // Keys given by the caller are merged last and replace "event" or "version" if they repeat
    // them.
    message.update(keys);
    return message;
}

Messages receive(CubaseProjectSession& session, const json& message, double now) {
    // The session takes raw text, so the message is serialised and goes through the same parsing
    // as a real payload.
    return session.receive(message.dump(), now);
}

// A session shown the film window at 0 that adopted epoch "E1" from a "hello" at 0 and sent its first
// "bind" at 0.7, with helpers for the script's messages under that epoch and scope.
struct BoundSession {
    CubaseProjectSession session;
    // Chosen by the session and read from its bind. It stays empty if no single bind came, in
    // which case the constructor has already recorded a failure.
    std::string scope;

    BoundSession() {
        session.view(film(), 0.0);
        EXPECT_TRUE(receive(script("hello", {{"epoch", "E1"}}), 0.0).empty());
        // The bind falls due 0.7 s after the "hello".
        Messages sent = session.tick(0.7);
        // GoogleTest's fatal assertions cannot be used in a constructor, so this one lets the code
        // run on and the size is tested again before the element is read.
        EXPECT_EQ(sent.size(), 1u);
        if (sent.size() == 1) scope = sent[0].value("scope", "");
    }

    Messages receive(const json& message, double now) {
        // The qualified name is needed because this member hides the free function of the same
        // name.
        return CubaseProjectSessionTestFile::receive(session, message, now);
    }

    json matching(const char* event, json keys = json::object()) {
        json message = script(event, {{"epoch", "E1"}, {"scope", scope}});
        // Merged last, so a test can also replace the epoch or the scope.
        message.update(keys);
        return message;
    }
    // The default sequences here and in the helpers below, 4 for the snapshot and 7 for the
    // selection, are the ones a default pulse quotes.
    json snapshot(json tracks = orchestraTracks, int sequence = 4) {
        return matching("snapshot", {{"sequence", sequence}, {"complete", true}, {"tracks", tracks}});
    }
    json selection(int64_t index = 2, const char* name = "Oboe", int sequence = 7) {
        return matching("selection",
                        {{"sequence", sequence}, {"valid", true}, {"index", index}, {"name", name}});
    }
    json tempo(json bpm, int sequence = 2) { return matching("tempo", {{"sequence", sequence}, {"bpm", bpm}}); }
    // Tempo is left unquoted by default, which still confirms the other two messages.
    json pulse(json versions = {{"snapshot", 4}, {"selection", 7}}) {
        return matching("pulse", {{"versions", versions}});
    }
    json navigation(json keys) { return matching("navigation", keys); }

    // `orchestra` offered at 1.0 and settled at 1.25, when "Oboe" is selected and the tempo is 120.
    void settle() {
        // The first copy only offers the list; the second, 0.25 s later, settles it. Everything is
        // then dated 1.25, so without renewal it runs out at 4.25.
        receive(snapshot(), 1.0);
        receive(snapshot(), 1.25);
        receive(selection(), 1.25);
        receive(tempo(120), 1.25);
        // A failed ASSERT leaves only this helper, not the test that called it, so the test goes
        // on and may report further failures.
        ASSERT_EQ(session.snapshot(1.25), orchestra);
        ASSERT_EQ(session.selection(1.25), (Selection{2, "Oboe"}));
        ASSERT_EQ(session.tempo(1.25), 120.0);
    }
};

} // namespace

TEST(CubaseProjectSession, PayloadsThatAreNotProtocolMessagesAreNeitherCountedNorUsed) {
    // Payloads are raw text because some of them cannot be built as JSON values. The last one is a
    // valid activation up to its final byte, so it tells apart a reader that stops at the NUL from
    // one that looks at the whole payload.
    struct Row {
        const char* name;
        std::string payload;
    } rows[] = {
        {"not JSON", R"({"event":"hello")"},
        {"array", R"([{"event":"hello","version":1,"epoch":"E2"}])"},
        {"no event", R"({"version":1,"epoch":"E2"})"},
        {"version 2", R"({"event":"hello","version":2,"epoch":"E2"})"},
        {"version as text", R"({"event":"hello","version":"1","epoch":"E2"})"},
        {"activation, then a NUL", std::string(R"({"event":"activate","version":1,"epoch":"E2"})") + '\0'},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoundSession bound;
        bound.settle();
        EXPECT_TRUE(bound.session.receive(row.payload, 1.5).empty());
        // The "hello" of the constructor and the four messages of settle make 5; the row's own
        // payload must not add to them.
        EXPECT_EQ(bound.session.receivedFrames(), 5);
        EXPECT_EQ(bound.session.snapshot(1.5), orchestra);
        EXPECT_EQ(bound.session.selection(1.5), (Selection{2, "Oboe"}));
        // Had the activation of "E2" been used at 1.5, its bind would have been due long before
        // 5.0.
        EXPECT_TRUE(bound.session.tick(5.0).empty()) << "still acknowledged";
    }
}

TEST(CubaseProjectSession, BindWaitsForTheGateAndRepeatsUntilAMessageCarriesTheScope) {
    CubaseProjectSession session;
    session.view(film(), 0.0);
    EXPECT_TRUE(session.tick(5.0).empty()) << "no epoch yet";
    // The window has been shown for 5 s already, but the wait of 0.7 s starts again with the new
    // epoch, so the bind is due at 5.7.
    receive(session, script("hello", {{"epoch", "E1"}}), 5.0);
    EXPECT_TRUE(session.tick(justBefore(5.7)).empty());
    Messages first = session.tick(5.7);
    ASSERT_EQ(first.size(), 1u);
    std::string scope = first[0].value("scope", "");
    // The scope is made up by the session, so it is taken from the message itself; the comparison
    // then fixes the other keys and rules out extra ones.
    EXPECT_EQ(first[0], (json{{"event", "bind"}, {"epoch", "E1"}, {"scope", scope}}));

    // An unacknowledged bind is repeated 1.0 s after the last one, at 5.7, 6.7 and 7.7, with the
    // scope unchanged.
    EXPECT_TRUE(session.tick(justBefore(6.7)).empty());
    EXPECT_EQ(session.tick(6.7), first);
    // Sent before the script adopted the scope: ignored, and the bind goes on.
    receive(session, script("snapshot", {{"epoch", "E1"}, {"scope", "OLD"}, {"complete", true},
                                         {"tracks", orchestraTracks}}),
            7.0);
    // A pulse with the right epoch but no scope does not prove that the script has taken over the
    // binding.
    receive(session, script("pulse", {{"epoch", "E1"}}), 7.0);
    EXPECT_EQ(session.tick(7.7), first);
    // Any event carrying the scope acknowledges it.
    receive(session, script("whatever", {{"epoch", "E1"}, {"scope", scope}}), 7.8);
    EXPECT_TRUE(session.tick(20.0).empty());
    // Counted are the "hello", the snapshot of the old scope, the pulse without scope and the
    // acknowledging event. A message ignored for its scope still counts as received.
    EXPECT_EQ(session.receivedFrames(), 4);
}

TEST(CubaseProjectSession, ActivationBindsWhenWitnessedInTheShownWindowOrOnlyOneProjectIsOpen) {
    // With one open project any adopted epoch can only belong to it, so the foreground does not
    // matter. With two, only "activate" seen while the shown window is in front tells which
    // project the script runs in.
    struct Row {
        const char* name;
        int64_t openProjects;
        bool foreground;
        const char* event;
        bool binds;
    } rows[] = {
        {"one project, hello", 1, false, "hello", true},
        {"one project, pulse of a running script", 1, false, "pulse", true},
        {"two projects, hello", 2, true, "hello", false},
        {"two projects, activate in the foreground window", 2, true, "activate", true},
        {"two projects, activate while another window is in front", 2, false, "activate", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CubaseProjectSession session;
        session.view(film("name:Film", filmWindow, row.openProjects, row.foreground), 0.0);
        EXPECT_TRUE(receive(session, script(row.event, {{"epoch", "E1"}}), 1.0).empty());
        // Adopted at 1.0, so the bind is due at 1.7 and not before.
        EXPECT_TRUE(session.tick(justBefore(1.7)).empty());
        EXPECT_EQ(session.tick(1.7).size(), row.binds ? 1u : 0u);
    }
}

// Fault: an inventory cut at its window limit listed project A's window alone while the script was
// active in project B, whose window it did not list: A counted as the only open project, and B's track
// list was bound as A's.
TEST(CubaseProjectSession, ProjectWindowsLeftUnlistedLeaveOnlyAWitnessedActivationToBind) {
    // Both windows belong to the same process and differ only in handle, title and foreground, so
    // nothing else can tell the projects apart.
    const auto projectWindow = [](std::string handle, std::string name, bool foreground) {
        return WindowsWindowEvidence{.handle = std::move(handle),
                                     .processId = 4242,
                                     .processStarted = "133512345678901234",
                                     .executable = "C:\\Program Files\\Steinberg\\Cubase 13\\Cubase13.exe",
                                     .title = "Cubase Pro Project - " + std::move(name),
                                     .className = "SteinbergWindowClass",
                                     .owner = "0x0",
                                     .foreground = foreground};
    };
    const WindowsWindowEvidence projectA = projectWindow("0x1a0", "A", true);
    const WindowsWindowEvidence projectB = projectWindow("0x2b4", "B", false);
    // The first and third rows list the same single window; only the truncated flag differs, and
    // it alone must turn the count of one into a doubtful one.
    struct Row {
        const char* name;
        WindowsWindowSnapshot windows;
        bool bindsUnwitnessed;
    } rows[] = {
        {"A listed, the inventory cut short (B may be open unlisted)",
         {.foregroundHandle = "0x1a0", .uiaStatus = "disabled", .truncated = true, .windows = {projectA}},
         false},
        {"A and B listed, the inventory whole",
         {.foregroundHandle = "0x1a0", .uiaStatus = "disabled", .windows = {projectA, projectB}},
         false},
        {"A alone, the inventory whole",
         {.foregroundHandle = "0x1a0", .uiaStatus = "disabled", .windows = {projectA}},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowsProjectTracker tracker;
        ASSERT_TRUE(tracker.update(row.windows));
        // A new session, as after the host's start, a reopened link or "refresh-midi".
        CubaseProjectSession session;
        // The context comes from the tracker rather than from a hand-set count, so the test covers
        // the way from the window list to the decision to bind.
        session.view(tracker.context(), 0.0);
        receive(session, script("hello", {{"epoch", "E1"}}), 0.0);
        // A pulse after the "hello" must not make up for the missing witness.
        receive(session, script("pulse", {{"epoch", "E1"}}), 1.0);
        // At 5.0 the 0.7 s wait is long over, so an empty result means refusal and not delay.
        EXPECT_EQ(session.tick(5.0).size(), row.bindsUnwitnessed ? 1u : 0u);
        // Activated while A's window is in front: the script is A's.
        receive(session, script("activate", {{"epoch", "E2"}}), 5.0);
        Messages bind = session.tick(5.7);
        ASSERT_EQ(bind.size(), 1u);
        // In the third row "E1" is already bound, so the epoch shows that the witnessed activation
        // replaced it.
        EXPECT_EQ(bind[0].value("epoch", ""), "E2");
    }
}

// Fault: beyond the window inventory's limit a reopened link (the user's "refresh-midi", silence, an
// error) started a session that could not bind the running script, though the project window it had been
// witnessed in was still in front and listed: only another activation in Cubase bound it again.
TEST(CubaseProjectSession, AReopenedLinkBindsAgainWhileTheWitnessedWindowStayedInFront) {
    // By default the count is marked as a lower bound: one project is known, but others may be
    // open. A "hello" or pulse then cannot bind by itself, and the outcome depends on the
    // remembered witness.
    const auto shown = [](const char* window, bool foreground, int64_t openProjects = 1,
                          bool countIsLowerBound = true) {
        return WindowsProjectContext(std::string("name:") + window, window, "Film", std::nullopt,
                                     openProjects, foreground, countIsLowerBound);
    };
    const WindowsProjectContext front = shown(filmWindow, true);
    const auto reopen = [](CubaseProjectSession& session, const std::optional<WindowsProjectContext>& context,
                           double now) {
        // The next session is made from the old one, so that what was witnessed can carry over. A
        // newly constructed session would start without it and fail the rows that expect a bind.
        session = session.reopened();
        session.view(context, now);
    };
    using Steps = std::function<void(CubaseProjectSession&)>;
    // The rows differ in what happens between the witnessed activation and the pulse at 10. The
    // witness survives only while the same window is seen in front without a break and the
    // script's epoch stays the same.
    struct Row {
        const char* name;
        Steps between; // from the witnessed binding to the reopened link, which the script pulses at 10
        const char* pulseEpoch;
        bool binds;
    } rows[] = {
        {"the window still in front and listed",
         [&](CubaseProjectSession& s) { reopen(s, front, 2.0); },
         "E1", true},
        {"the window in front, the inventory whole with another project listed",
         [&](CubaseProjectSession& s) {
             // Here the count is exact but is 2, so binding without an activation still rests on
             // the witness.
             s.view(shown(filmWindow, true, 2, false), 1.5);
             reopen(s, shown(filmWindow, true, 2, false), 2.0);
         },
         "E1", true},
        {"reopened twice before the script spoke",
         [&](CubaseProjectSession& s) {
             reopen(s, front, 2.0);
             reopen(s, front, 3.0);
         },
         "E1", true},
        {"bound again after a reopening, then reopened again",
         [&](CubaseProjectSession& s) {
             reopen(s, front, 2.0);
             receive(s, script("pulse", {{"epoch", "E1"}, {"scope", "S"}}), 2.0);
             // The pulse at 2.0 brought the epoch to the reopened session, so the bind is due at
             // 2.7. The check makes sure that the second reopening starts from a bound session.
             EXPECT_EQ(s.tick(2.7).size(), 1u) << "the first reopening bound nothing";
             reopen(s, front, 3.0);
         },
         "E1", true},
        // The script may have been activated in an unlisted project's window meanwhile, unseen.
        {"the foreground left for an unlisted window and came back",
         [&](CubaseProjectSession& s) {
             // The same window is still shown; losing the foreground for a single view is enough
             // to end the witness.
             s.view(shown(filmWindow, false), 1.5);
             reopen(s, front, 2.0);
         },
         "E1", false},
        {"the foreground left and came back while the link was closed",
         [&](CubaseProjectSession& s) {
             reopen(s, front, 1.5);
             // Both views come after the reopening and before the script speaks again, so a
             // carried-over witness has to be dropped by the new session as well.
             s.view(shown(filmWindow, false), 1.6);
             s.view(front, 1.7);
         },
         "E1", false},
        {"the window went unlisted for a poll",
         [&](CubaseProjectSession& s) {
             s.view(std::nullopt, 1.5);
             reopen(s, front, 2.0);
         },
         "E1", false},
        {"another project's window was in front",
         [&](CubaseProjectSession& s) {
             s.view(shown(otherWindow, true), 1.5);
             reopen(s, front, 2.0);
         },
         "E1", false},
        {"the window closed",
         [&](CubaseProjectSession& s) {
             s.observedWindowClosed();
             reopen(s, front, 2.0);
         },
         "E1", false},
        {"the script deactivated",
         [&](CubaseProjectSession& s) {
             receive(s, script("deactivate", {{"epoch", "E1"}}), 1.5);
             reopen(s, front, 2.0);
         },
         "E1", false},
        {"another run of the script activated, then this one again, unwitnessed",
         [&](CubaseProjectSession& s) {
             // Adopting "E2" ends what was witnessed for "E1", and a later "hello" of "E1" does
             // not bring it back, because a "hello" is no witness here.
             receive(s, script("hello", {{"epoch", "E2"}}), 1.5);
             receive(s, script("hello", {{"epoch", "E1"}}), 1.6);
             reopen(s, front, 2.0);
         },
         "E1", false},
        {"the script restarted unseen while the link was closed",
         [&](CubaseProjectSession& s) { reopen(s, front, 2.0); }, "E2", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Activated in the film window in front, beyond the inventory's limit: witnessed, so bound.
        CubaseProjectSession session;
        session.view(front, 0.0);
        receive(session, script("activate", {{"epoch", "E1"}}), 0.0);
        // Stops the test if the witnessed activation did not bind, since the rows would then prove
        // nothing about reopening.
        ASSERT_EQ(session.tick(0.7).size(), 1u);
        receive(session, script("pulse", {{"epoch", "E1"}, {"scope", "S"}}), 1.0);
        row.between(session);

        // By now each row shows the same window in front again, so only the history can make the
        // difference.
        session.view(front, 10.0);
        receive(session, script("pulse", {{"epoch", row.pulseEpoch}, {"scope", "S"}}), 10.0);
        // The flag must be the exact opposite of binding: it is set when the script has spoken but
        // only an activation in the window can still help.
        EXPECT_EQ(session.awaitsWitnessedActivation(), !row.binds);
        Messages bind = session.tick(11.0);
        EXPECT_EQ(bind.size(), row.binds ? 1u : 0u);
        if (row.binds && bind.size() == 1) {
            EXPECT_EQ(bind[0].value("epoch", ""), "E1");
        }
        // Whatever came before, an activation witnessed in the window binds.
        receive(session, script("activate", {{"epoch", "E3"}}), 12.0);
        EXPECT_FALSE(session.awaitsWitnessedActivation());
        // The activation at 12.0 makes a bind due at 12.7, for a new epoch and so independent of
        // the row's earlier state.
        EXPECT_EQ(session.tick(13.0).size(), 1u);
    }
}

TEST(CubaseProjectSession, WithoutAProjectWindowOnlyActivationsAndDeactivationsApply) {
    CubaseProjectSession session;
    session.view(std::nullopt, 0.0);
    // The epoch is adopted even with no window shown; only the bind has to wait for one.
    receive(session, script("hello", {{"epoch", "E1"}}), 0.0);
    EXPECT_TRUE(session.tick(5.0).empty()) << "no window to bind for";

    session.view(film(), 5.0);
    // The wait runs from the moment the window is shown, 5.0 + 0.7, although the epoch is much
    // older.
    Messages bind = session.tick(5.7);
    ASSERT_EQ(bind.size(), 1u);
    EXPECT_EQ(bind[0].value("epoch", ""), "E1");

    session.view(std::nullopt, 6.0);
    json snapshot = script("snapshot", {{"epoch", "E1"}, {"scope", bind[0]["scope"]}, {"complete", true},
                                        {"tracks", orchestraTracks}});
    // Two copies 0.5 s apart would settle the list if a window were shown.
    receive(session, snapshot, 6.0);
    receive(session, snapshot, 6.5);
    EXPECT_FALSE(session.snapshot(6.5));
    receive(session, script("deactivate", {{"epoch", "E1"}}), 7.0);
    // The "hello", two snapshots and the deactivation: messages that have no effect without a
    // window are still counted.
    EXPECT_EQ(session.receivedFrames(), 4);

    session.view(film(), 8.0);
    // Contrast with the first part, where the "hello" received without a window led to a bind as
    // soon as one was shown.
    EXPECT_TRUE(session.tick(20.0).empty()) << "the deactivation forgot the epoch";
}

TEST(CubaseProjectSession, TrackListSettlesOnASecondCopyAndStaysCurrentWhileConfirmed) {
    BoundSession bound;
    bound.receive(bound.snapshot(), 1.0);
    bound.receive(bound.snapshot(), 1.2);
    EXPECT_FALSE(bound.session.snapshot(1.2)) << "a copy 0.2 s later does not settle";
    bound.receive(bound.snapshot(), 1.25);
    // The second copy must come at least 0.25 s after the first. The early copy at 1.2 does not
    // restart that wait, or the list could not settle before 1.45.
    EXPECT_EQ(bound.session.snapshot(1.25), orchestra);
    EXPECT_EQ(bound.session.snapshot(justBefore(4.25)), orchestra);
    // A settled list is current for less than 3.0 s after its last confirmation: 1.25 + 3.0 = 4.25
    // is already too late.
    EXPECT_FALSE(bound.session.snapshot(4.25));

    // Asking at 4.25 did not discard the list: the getters judge only by the time they are given,
    // so a copy dated 4.0 can still confirm it.
    bound.receive(bound.snapshot(), 4.0);
    EXPECT_EQ(bound.session.snapshot(6.5), orchestra) << "a further copy confirms it";
    bound.receive(bound.selection(), 4.0);
    // Both messages are dated 4.0 and would run out at 7.0. The pulse quotes their sequences and
    // dates them 6.5, which carries them to 9.5.
    bound.receive(bound.pulse(), 6.5);
    EXPECT_EQ(bound.session.snapshot(9.0), orchestra) << "a pulse quoting the held list confirms it";
    EXPECT_EQ(bound.session.selection(9.0), (Selection{2, "Oboe"}));
}

TEST(CubaseProjectSession, ABadTrackListDropsTheSettledOne) {
    // One row more than the limit; the copy below drops the last row to hit 1,024 exactly.
    json full = json::array();
    for (int index = 1; index <= 1025; ++index)
        full.push_back({{"index", index}, {"name", "Track " + std::to_string(index)}});
    json most = full;
    most.erase(most.end() - 1);
    auto tracks = [](const char* text) { return json::parse(text); };
    struct Row {
        const char* name;
        json snapshot;
        bool settles;
    } rows[] = {
        {"1,024 tracks", {{"complete", true}, {"tracks", most}}, true},
        {"1,025 tracks", {{"complete", true}, {"tracks", full}}, false},
        {"complete false", {{"complete", false}, {"tracks", orchestraTracks}}, false},
        {"complete as text", {{"complete", "true"}, {"tracks", orchestraTracks}}, false},
        {"tracks not an array", {{"complete", true}, {"tracks", {{"index", 1}}}}, false},
        {"index 0", {{"complete", true}, {"tracks", tracks(R"([{"index":0,"name":"A"},{"index":1,"name":"B"}])")}},
         false},
        {"repeated row", {{"complete", true}, {"tracks", tracks(R"([{"index":1,"name":"A"},{"index":1,"name":"B"}])")}},
         false},
        {"empty name", {{"complete", true}, {"tracks", tracks(R"([{"index":1,"name":""}])")}}, false},
        {"blank name", {{"complete", true}, {"tracks", tracks(R"([{"index":1,"name":" "}])")}}, false},
        {"rows 1, 2 and 4",
         {{"complete", true},
          {"tracks", tracks(R"([{"index":1,"name":"A"},{"index":2,"name":"B"},{"index":4,"name":"C"}])")}},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoundSession bound;
        bound.settle();
        // These messages carry no sequence, which does not keep a valid list from settling.
        json message = bound.matching("snapshot", row.snapshot);
        bound.receive(message, 1.5);
        // Even the acceptable list of 1,024 tracks drops the settled one at once, because it
        // differs from it and has been seen only once.
        EXPECT_FALSE(bound.session.snapshot(1.5));
        // The selection is still fresh, but it is reported only against a settled list.
        EXPECT_FALSE(bound.session.selection(1.5));
        // A second copy after 0.25 s is what a good list needs, so the rows still empty now were
        // refused and are not merely waiting.
        bound.receive(message, 1.75);
        EXPECT_EQ(bound.session.snapshot(1.75).has_value(), row.settles);
        if (row.settles) {
            EXPECT_EQ(bound.session.snapshot(1.75)->size(), 1024u);
        }
    }
}

TEST(CubaseProjectSession, SelectionIsReportedWhileFreshAndTheSettledListHoldsItsName) {
    BoundSession bound;
    bound.settle();
    bound.receive(bound.snapshot(), 3.0); // keeps the list current past the selection's age
    // The list now lasts until 6.0, so the loss at 4.25 can only come from the selection's own
    // age, counted from 1.25.
    EXPECT_EQ(bound.session.selection(justBefore(4.25)), (Selection{2, "Oboe"}));
    EXPECT_FALSE(bound.session.selection(4.25)) << "3.0 s old";

    bound.receive(bound.selection(2, "Oboe", 8), 4.5);
    EXPECT_EQ(bound.session.selection(4.5), (Selection{2, "Oboe"}));
    json renamed = json::parse(R"([{"index":1,"name":"Flute"},{"index":2,"name":"Cor anglais"}])");
    bound.receive(bound.snapshot(renamed, 5), 4.6);
    bound.receive(bound.snapshot(renamed, 5), 4.9);
    EXPECT_EQ(bound.session.snapshot(4.9), (Rows{{1, "Flute"}, {2, "Cor anglais"}}));
    // The selection is only 0.4 s old and the new list has settled, so the mismatch of names is
    // the only reason left.
    EXPECT_FALSE(bound.session.selection(4.9)) << "row 2 now holds another name";

    struct Row {
        const char* name;
        json keys;
    } none[] = {
        {"valid false", {{"valid", false}, {"index", 1}, {"name", "Flute"}}},
        {"valid as text", {{"valid", "true"}, {"index", 1}, {"name", "Flute"}}},
        {"index 0", {{"valid", true}, {"index", 0}, {"name", "Flute"}}},
        {"empty name", {{"valid", true}, {"index", 1}, {"name", ""}}},
    };
    for (const Row& row : none) {
        SCOPED_TRACE(row.name);
        // Each row first puts a good selection in place, so that the bad message itself has to
        // remove it and not the row before.
        bound.receive(bound.selection(1, "Flute", 9), 5.0);
        ASSERT_EQ(bound.session.selection(5.0), (Selection{1, "Flute"}));
        bound.receive(bound.matching("selection", row.keys), 5.0);
        EXPECT_FALSE(bound.session.selection(5.0));
    }
}

TEST(CubaseProjectSession, TempoFrom1To1000IsTakenAndReportedForLessThan3Seconds) {
    // A value outside the range or of another type is ignored and does not clear the tempo: the
    // 120 taken at 1.25 is still reported at 2.0.
    struct Row {
        const char* name;
        json bpm;
        std::optional<double> reported;
    } rows[] = {
        {"1", 1, 1.0},
        {"1000", 1000, 1000.0},
        {"fraction", 96.5, 96.5},
        {"below 1", 0.999, 120.0},
        {"above 1000", 1000.001, 120.0},
        {"text", "90", 120.0},
        {"boolean", true, 120.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoundSession bound;
        bound.settle();
        bound.receive(bound.tempo(row.bpm, 3), 2.0);
        EXPECT_EQ(bound.session.tempo(2.0), row.reported);
    }
    BoundSession bound;
    // No track list has been received here, so the tempo does not depend on a settled one.
    bound.receive(bound.tempo(120), 1.0);
    EXPECT_EQ(bound.session.tempo(3.9), 120.0);
    // Received at 1.0, it has reached the age of 3.0 s at 4.0 and is no longer reported.
    EXPECT_FALSE(bound.session.tempo(4.0));
}

TEST(CubaseProjectSession, APulseRenewsTheHeldMessagesOrDropsEverythingAndAsksForARefresh) {
    BoundSession bound;
    bound.settle();
    // The three messages were dated 1.25 and would have run out at 4.25. The pulse at 4.0 dates
    // all of them again, so they are still current at 6.5.
    EXPECT_TRUE(bound.receive(bound.pulse({{"snapshot", 4}, {"selection", 7}, {"tempo", 2}}), 4.0).empty());
    EXPECT_EQ(bound.session.snapshot(6.5), orchestra);
    EXPECT_EQ(bound.session.selection(6.5), (Selection{2, "Oboe"}));
    EXPECT_EQ(bound.session.tempo(6.5), 120.0);

    json refresh = {{"event", "refresh"}, {"epoch", "E1"}, {"scope", bound.scope}};
    // The held snapshot does match, but a pulse that leaves out the selection confirms nothing.
    // Everything is dropped, the tempo included, and the script is asked to send its state again.
    EXPECT_EQ(bound.receive(bound.pulse({{"snapshot", 4}}), 5.0), Messages{refresh}) << "lacks selection";
    EXPECT_FALSE(bound.session.snapshot(5.0));
    EXPECT_FALSE(bound.session.selection(5.0));
    EXPECT_FALSE(bound.session.tempo(5.0));
    // The pulse is still unmatched, but the last request went out at 5.0, so the next may not
    // leave before 6.0.
    EXPECT_TRUE(bound.receive(bound.pulse({{"snapshot", 4}}), justBefore(6.0)).empty()) << "one a second";
    EXPECT_EQ(bound.receive(bound.pulse({{"snapshot", 4}}), 6.0), Messages{refresh});
    json otherScope = bound.pulse();
    otherScope["scope"] = "OTHER";
    // More than a second has passed since the last request, so the silence is due to the foreign
    // scope and not to the limit.
    EXPECT_TRUE(bound.receive(otherScope, 8.0).empty());
}

TEST(CubaseProjectSession, ShowingAnotherWindowRebindsAndAnotherReferenceDropsTheReceivedState) {
    BoundSession bound;
    bound.settle();
    bound.session.view(film(), 1.5);
    bound.session.view(film("name:Film", filmWindow, 3, false), 1.5);
    EXPECT_EQ(bound.session.snapshot(1.5), orchestra) << "count and foreground are only stored";

    // The same window under a new reference: received state is dropped while epoch, scope and
    // binding remain.
    bound.session.view(film("file:///Film.cpr"), 1.5);
    EXPECT_FALSE(bound.session.snapshot(1.5));
    EXPECT_FALSE(bound.session.selection(1.5));
    EXPECT_FALSE(bound.session.tempo(1.5));
    EXPECT_TRUE(bound.session.tick(2.0).empty()) << "the binding stays acknowledged";
    json refresh = {{"event", "refresh"}, {"epoch", "E1"}, {"scope", bound.scope}};
    // The pulse quotes the right numbers, but the messages they stand for were dropped with the
    // old reference, so a refresh is needed.
    EXPECT_EQ(bound.receive(bound.pulse(), 2.0), Messages{refresh});

    bound.session.view(film("file:///Film.cpr", otherWindow), 3.0);
    // The snapshot still carries the scope of the former window, so it is ignored without even a
    // refresh.
    EXPECT_TRUE(bound.receive(bound.snapshot(), 3.1).empty());
    EXPECT_TRUE(bound.session.tick(3.7).empty()) << "two windows seen, and the hello was not witnessed";
    // The shown window is in the foreground by default, so this activation counts as witnessed
    // although the epoch is the same.
    receive(bound.session, script("activate", {{"epoch", "E1"}}), 4.0);
    Messages bind = bound.session.tick(4.7);
    ASSERT_EQ(bind.size(), 1u);
    // A new scope per binding is what lets late messages for the former window be told apart.
    EXPECT_NE(bind[0].value("scope", ""), bound.scope);
}

TEST(CubaseProjectSession, SelectRefusesATrackThatIsNotInTheCurrentCapture) {
    // Each row breaks one condition: the name must match the row, the row must exist, the list
    // must still be current (at 4.25 it is 3.0 s old), a window must be shown and the script must
    // be active.
    struct Row {
        const char* name;
        std::function<void(BoundSession&)> setUp;
        int64_t index;
        const char* track;
        double at;
    } rows[] = {
        {"another name at that row", [](BoundSession&) {}, 1, "Oboe", 1.5},
        {"no such row", [](BoundSession&) {}, 3, "Flute", 1.5},
        {"stale list", [](BoundSession&) {}, 1, "Flute", 4.25},
        {"no window", [](BoundSession& b) { b.session.view(std::nullopt, 1.5); }, 1, "Flute", 1.5},
        {"deactivated", [](BoundSession& b) { b.receive(script("deactivate", {{"epoch", "E1"}}), 1.5); }, 1,
         "Flute", 1.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoundSession bound;
        bound.settle();
        row.setUp(bound);
        try {
            bound.session.select(row.index, row.track, "r1", row.at);
            // Reached only if select did not throw; without it a wrongly accepted track would pass
            // unnoticed.
            ADD_FAILURE() << "selected";
        } catch (const MappingWorkspaceError& error) {
            EXPECT_EQ(error.description, "The mapped track does not match a current Cubase capture.");
        }
        // The exception is the whole answer to a refused request, so no outcome may be queued as
        // well.
        EXPECT_TRUE(bound.session.takeNavigationResults().empty());
    }

    BoundSession bound;
    bound.settle();
    ASSERT_TRUE(bound.session.select(1, "Flute", "r1", 1.5));
    EXPECT_THROW(bound.session.select(1, "Oboe", "r2", 1.5), MappingWorkspaceError);
    // The request made at 1.5 has 1.0 s to be confirmed, so this tick is exactly at its deadline.
    bound.session.tick(2.5);
    EXPECT_EQ(bound.session.takeNavigationResults(),
              (Results{{"r1", false, "Cubase did not confirm the selection in time.", 1, "Flute"}}))
        << "the refused request left the pending one pending";
}

// A request for row 1 "Flute" is pending from 1.5 (deadline 2.5) while "Oboe" is selected; each row acts at
// 1.75. The request ends with the listed outcomes, or, when none is listed, goes on to fail at its deadline.
TEST(CubaseProjectSession, APendingRequestEndsInExactlyOneOutcome) {
    auto failed = [](const char* reason) { return Results{{"r1", false, reason, 1, "Flute"}}; };
    auto closeWindow = [](BoundSession& b) { b.session.observedWindowClosed(); };
    // The helpers capture by value because the functions they return run after the helper's own
    // arguments are gone.
    auto scriptSays = [](json keys) {
        return [keys](BoundSession& b) { b.receive(b.matching("navigation", keys), 1.75); };
    };
    auto receiving = [](json message) { return [message](BoundSession& b) { b.receive(message, 1.75); }; };
    auto showing = [](std::optional<WindowsProjectContext> context) {
        return [context](BoundSession& b) { b.session.view(context, 1.75); };
    };
    struct Row {
        const char* name;
        std::function<void(BoundSession&)> act;
        // Empty means that the action must leave the request pending, which is then proved by its
        // failure at the deadline.
        Results outcomes;
        // True only for the two activations that are adopted anew: a new epoch by "hello", or
        // "activate" even with the epoch already held.
        bool bindsAgain = false;
    } rows[] = {
        {"the script reports the target selected",
         [](BoundSession& b) { b.receive(b.selection(1, "Flute", 8), 1.75); },
         {{"r1", true, "Cubase confirmed the mapped track selection.", 1, "Flute"}}},
        {"the script rejects it with a reason",
         scriptSays({{"request", "r1"}, {"accepted", false}, {"reason", "The track is hidden."}}),
         failed("The track is hidden.")},
        {"the script rejects it with a reason that is not text",
         scriptSays({{"request", "r1"}, {"accepted", false}, {"reason", 3}}),
         failed("Cubase rejected the selection.")},
        {"a newer request", [](BoundSession& b) { b.session.select(2, "Oboe", "r2", 1.75); },
         {{"r1", false, "Superseded by a newer navigation request.", 1, "Flute"},
          {"r2", true, "The mapped track is already selected.", 2, "Oboe"}}},
        {"hello with a new epoch", receiving(script("hello", {{"epoch", "E2"}})),
         failed("Cubase activated a new session."), true},
        {"activate with the same epoch", receiving(script("activate", {{"epoch", "E1"}})),
         failed("Cubase activated a new session."), true},
        {"deactivate", receiving(script("deactivate", {{"epoch", "E1"}})),
         failed("Cubase deactivated the project.")},
        {"another window", showing(film("name:Film", otherWindow)), failed("The Cubase project changed.")},
        {"another reference", showing(film("name:Film 2")), failed("The Cubase project changed.")},
        {"no window", showing(std::nullopt), failed("The Cubase project changed.")},
        {"the window closed", closeWindow, failed("The Cubase project window closed.")},

        {"accepted true", scriptSays({{"request", "r1"}, {"accepted", true}}), {}},
        {"another request rejected", scriptSays({{"request", "r0"}, {"accepted", false}}), {}},
        {"no request rejected", scriptSays({{"accepted", false}}), {}},
        {"accepted not a boolean", scriptSays({{"request", "r1"}, {"accepted", "false"}}), {}},
        {"another row selected", [](BoundSession& b) { b.receive(b.selection(2, "Oboe", 8), 1.75); }, {}},
        {"hello with the same epoch", receiving(script("hello", {{"epoch", "E1"}})), {}},
        {"hello with an empty epoch", receiving(script("hello", {{"epoch", ""}})), {}},
        {"deactivate of another epoch", receiving(script("deactivate", {{"epoch", "E0"}})), {}},
        {"the same window in the background", showing(film("name:Film", filmWindow, 1, false)), {}},
        {"a refused request", [](BoundSession& b) { EXPECT_ANY_THROW(b.session.select(3, "Harp", "r2", 1.75)); },
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoundSession bound;
        bound.settle();
        std::optional<json> sent = bound.session.select(1, "Flute", "r1", 1.5);
        // The request is returned for the caller to send, and it carries the identifier that a
        // rejection must quote to count.
        EXPECT_EQ(sent, (json{{"event", "select"}, {"epoch", "E1"}, {"scope", bound.scope}, {"index", 1},
                              {"name", "Flute"}, {"request", "r1"}}));
        row.act(bound);
        // Taking the outcomes also empties them, so the checks below see only what is added later.
        EXPECT_EQ(bound.session.takeNavigationResults(), row.outcomes);
        // An activation at 1.75 makes its bind due at 2.45, inside this tick, while the request
        // must not time out before 2.5. Messages of both ticks are collected for the count below.
        Messages bind = bound.session.tick(justBefore(2.5));
        EXPECT_TRUE(bound.session.takeNavigationResults().empty());
        for (const json& message : bound.session.tick(2.5))
            bind.push_back(message);
        // A request that has already ended must not fail a second time at its old deadline.
        EXPECT_EQ(bound.session.takeNavigationResults(),
                  row.outcomes.empty() ? failed("Cubase did not confirm the selection in time.") : Results{});
        EXPECT_EQ(bind.size(), row.bindsAgain ? 1u : 0u);
    }
}

TEST(CubaseProjectSession, OutcomesAreTakenOnceAndAPeerChangeDropsThemSilently) {
    BoundSession bound;
    bound.settle();
    // Nothing is returned to send, yet the request still succeeds and its outcome is queued at
    // once.
    EXPECT_FALSE(bound.session.select(2, "Oboe", "r1", 1.5)) << "already selected: nothing to send";
    EXPECT_EQ(bound.session.takeNavigationResults(),
              (Results{{"r1", true, "The mapped track is already selected.", 2, "Oboe"}}));
    EXPECT_TRUE(bound.session.takeNavigationResults().empty());

    bound.session.select(1, "Flute", "r2", 1.5);
    // Replacing "r2" queues its failure and leaves "r3" pending, so the next call has both a
    // finished outcome and an open request to drop.
    bound.session.select(1, "Flute", "r3", 1.5);
    bound.session.clearPeerNavigation();
    EXPECT_TRUE(bound.session.takeNavigationResults().empty());
    // This selection would have confirmed "r3", and the tick at 5.0 is past its deadline of 2.5;
    // neither may produce an outcome now.
    bound.receive(bound.selection(1, "Flute", 8), 1.6);
    bound.session.tick(5.0);
    EXPECT_TRUE(bound.session.takeNavigationResults().empty()) << "the dropped request has no outcome";
}

TEST(CubaseProjectSession, AfterTheWindowClosedTheRunningScriptsPulseActivatesAgain) {
    BoundSession bound;
    bound.settle();
    // The closing drops the epoch together with the received state, so showing the window again is
    // not enough to bind.
    bound.session.observedWindowClosed();
    EXPECT_FALSE(bound.session.snapshot(1.5));
    bound.session.view(film(), 2.0);
    EXPECT_TRUE(bound.session.tick(5.0).empty()) << "the epoch was forgotten";
    // The pulse still carries the former scope. It brings no refresh, but its epoch is adopted as
    // a "hello" would be, and with one open project that is enough to bind.
    EXPECT_TRUE(bound.receive(bound.pulse(), 5.0).empty());
    EXPECT_TRUE(bound.session.tick(justBefore(5.7)).empty());
    // Due 0.7 s after the pulse, not after the window was shown at 2.0.
    Messages bind = bound.session.tick(5.7);
    ASSERT_EQ(bind.size(), 1u);
    EXPECT_EQ(bind[0].value("epoch", ""), "E1");
}

} // namespace CubaseProjectSessionTestFile
