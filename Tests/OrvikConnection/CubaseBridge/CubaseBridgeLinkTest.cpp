// The Cubase bridge's tick on a clock the test moves: the MIDI link's timers, reads and failures, and the
// state publication at the end of every tick, with a MIDI Remote script played over the Linux stand-in's
// loopback ports and its window inventory fixture.
#include "CubaseBridge.hpp"

#include "CubaseBridgeProbe.hpp"

#include "CubaseBridgeStandIn.hpp"
#include "EventLines.hpp"
#include "Files.hpp"
#include "MappingProfileSnapshot.hpp"
#include "MappingWorkspaceFixture.hpp"
#include "TrackSnapshots.hpp"
#include "WindowsProjectIdentity.hpp"
#include "ow.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace CubaseBridgeLinkTestFile {

using nlohmann::json;

namespace {

using CubaseBridgeStandIn::Event;

#ifdef _WIN32
#define NEEDS_STANDIN() GTEST_SKIP() << "the window inventory and the loopback ports are the Linux stand-in's"
#else
#define NEEDS_STANDIN() (void)0
#endif

// The stand-in's texts for a failed send on the commands port and a failed close.
const char* const failedSendText = "Send command: Input/output error (5)";
const char* const failedCloseText =
    "Driver did not release all MIDI resources; retained until process exit. Restart probe.";
// The waiting notes: nothing arrives, or the script waits for an activation that alone can bind it.
const char* const portAdvice = "No current Feedback messages; check the Cubase Remote output port";
const char* const activationAdvice =
    "The MIDI Remote script is not bound: too many Cubase windows are open to tell which project it runs in; "
    "activate the project's window in Cubase to bind it";

class CubaseBridgeLink : public CubaseBridgeStandIn::Fixture {
protected:
    // The link opened at `time` with a script at its other end, nothing bound; events taken.
    void openLink(double time) {
        showProjectWindow("Song");
        tick(time);
        ASSERT_TRUE(bridge_->linkOpen());
        script_ = std::make_unique<CubaseBridgeStandIn::Script>();
        ASSERT_TRUE(script_->open()) << ow_last_error();
        events_.clear();
    }

    // Flute and Oboe bound, Oboe mapped too (so that following the insertion moves a mapping), then Horn
    // inserted between them: the list sent twice, the first read at 2.5 s, the second left to the next tick.
    void insertHornBeforeMappedOboe() {
        ASSERT_NO_FATAL_FAILURE(bindProject({"Flute", "Oboe"}));
        bridge_->mappings().addTracks(std::vector<int64_t>{2});
        const std::vector<std::string> edited{"Flute", "Horn", "Oboe"};
        script_->snapshot(edited);
        tick(2.5);
        script_->snapshot(edited);
        events_.clear();
    }
    bool followedInsertion() const {
        return bridge_->mappings().live() && bridge_->mappings().live()->size() == 3;
    }

    // The events of one tick at `time`.
    std::vector<std::string> tickEvents(double time) {
        events_.clear();
        tick(time);
        return eventNames();
    }

    // How many messages with this address the tablet was queued since the last call.
    size_t queued(const std::string& address) {
        std::vector<std::string> sent = addresses(bridge_->takeOSC());
        return static_cast<size_t>(std::count(sent.begin(), sent.end(), address));
    }

    const Event* find(const std::string& name) const {
        for (const Event& event : events_)
            if (event.name == name) return &event;
        return nullptr;
    }

    // The project "Song" bound with its tracks; the tablet connected, holding banks named after the tracks
    // ("B1" for the first track, and so on), none linked yet.
    void bindWithTablet(const std::vector<std::string>& tracks) {
        bindProject(tracks);
        bridge_->peerChanged(true);
        std::vector<WorkspaceFixture::Bank> banks;
        for (size_t i = 0; i < tracks.size(); ++i) banks.push_back({"B" + std::to_string(i + 1), tracks[i]});
        bridge_->receiveLibrary(WorkspaceFixture::library(banks));
    }

    // Cubase's list edited: sent twice, the first read by one tick at `time`, the second left to the next
    // tick, which settles the list and follows it.
    void sendEdit(const std::vector<std::string>& edited, double time) {
        script_->snapshot(edited);
        tickOnce(time);
        script_->snapshot(edited);
    }

    // The messages with this address among those queued for the tablet since the last call.
    std::vector<OSCMessage> taken(const std::string& address) {
        std::vector<OSCMessage> found;
        for (OSCMessage& message : bridge_->takeOSC())
            if (message.address == address) found.push_back(std::move(message));
        return found;
    }

    // Ticks once at `time`, then again until no save runs or waits (each one failing quickly), gathering
    // what is queued for the tablet meanwhile.
    std::vector<OSCMessage> tickUntilSaved(double time) {
        std::vector<OSCMessage> sent;
        auto gather = [&] {
            tickOnce(time);
            for (OSCMessage& message : bridge_->takeOSC())
                sent.push_back(std::move(message));
            return !bridge_->mappings().saving();
        };
        EXPECT_TRUE(eventually(gather)) << "the saves did not end";
        return sent;
    }

    // How many times the front end was told that a save of the current project is slow.
    size_t slowSaveNotices() const {
        return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [](const Event& event) {
            return event.name == "mapping-detail" &&
                   event.details.value("title", "") == "Mappings not saved yet";
        }));
    }
};

// The text of a "/quillweave/project/assignments" message, decoded.
json assignmentsOf(const OSCMessage& message) {
    return json::parse(std::get<std::string>(message.arguments.at(0)));
}

const std::string assignmentsAddress = "/quillweave/project/assignments";
const std::string mappingResultAddress = "/quillweave/orvik/mapping/result";

const std::vector<std::string> waiting{"cubase-waiting"};
const std::vector<std::string> listening{"cubase-listening"};
const std::vector<std::string> none{};

// The MIDI link.

TEST_F(CubaseBridgeLink, WaitingIsReportedOnceAfterFiveSecondsWithoutAnAcceptedFrame) {
    NEEDS_STANDIN();
    openLink(0);
    EXPECT_EQ(tickEvents(5.0), none) << "exactly 5.0 s of silence";
    // A frame the session does not take as one of the protocol's postpones nothing.
    script_->send("note", {{"version", 2}});
    script_->sendFrame({0xF0, 0x7D, 0x51, 0x57, 0x24, '%', '7', 'B', 0xF7}); // "{": well framed, not JSON
    ASSERT_EQ(tickEvents(5.25), waiting);
    EXPECT_EQ(events_[0].details, json({{"detail", "No current Feedback messages; check the Cubase Remote output port"}}));
    // Not again in the same open state, even after an accepted frame and another 5 s of silence.
    script_->send("note");
    EXPECT_EQ(tickEvents(6.0), none);
    EXPECT_EQ(tickEvents(11.25), none);
}

TEST_F(CubaseBridgeLink, ThirtySecondsOfSilenceCloseTheLinkAndItReopensOneSecondLater) {
    NEEDS_STANDIN();
    openLink(0);
    script_->send("note");
    tick(6.0);
    ASSERT_EQ(tickEvents(11.25), waiting);
    EXPECT_EQ(tickEvents(36.0), none) << "exactly 30.0 s after the last accepted frame";
    EXPECT_TRUE(bridge_->linkOpen());
    // Closed without an error, reopened on the first tick 1.0 s or more later.
    EXPECT_EQ(tickEvents(36.5), none);
    EXPECT_FALSE(bridge_->linkOpen());
    EXPECT_EQ(bridge_->nextOpen(), 37.5);
    EXPECT_EQ(tickEvents(37.25), none);
    EXPECT_FALSE(bridge_->linkOpen());
    EXPECT_EQ(tickEvents(37.5), listening);
    EXPECT_TRUE(bridge_->linkOpen());
    // The new open state reports its own silence.
    EXPECT_EQ(tickEvents(42.5), none);
    EXPECT_EQ(tickEvents(42.75), waiting);
}

// Fault: beyond the window inventory's limit (one project window with many child windows) a script that
// said "hello" and waited for its "bind" was answered with advice to check the port, and the link was
// closed after 30 s as if silent, forgetting the script's epoch; nothing said what binds.
TEST_F(CubaseBridgeLink, BeyondTheWindowLimitAnUnboundScriptIsToldToActivateTheProjectWindow) {
    NEEDS_STANDIN();
    childWindows = 200;
    openLink(0);
    script_->send("hello");
    EXPECT_EQ(tickEvents(1.0), none);
    EXPECT_EQ(tickEvents(6.0), none) << "exactly 5.0 s of waiting";
    ASSERT_EQ(tickEvents(6.25), waiting);
    EXPECT_EQ(events_[0].details, json({{"detail", activationAdvice}}));
    // Neither repeated nor followed by the port's advice or a close for silence, though nothing arrives.
    std::vector<std::string> later;
    for (double time = 6.5; time <= 45.0; time += 0.5) {
        for (const std::string& name : tickEvents(time)) later.push_back(name);
    }
    EXPECT_EQ(later, none);
    EXPECT_TRUE(bridge_->linkOpen());
    EXPECT_TRUE(script_->read().empty()) << "bound without a witnessed activation";

    // Cubase's window closes: the wait ends, and the silence timers count from its end.
    showProjectWindows({});
    tickEvents(45.5);
    EXPECT_EQ(find("cubase-waiting"), nullptr);
    EXPECT_EQ(tickEvents(50.0), none);
    ASSERT_EQ(tickEvents(50.25), waiting);
    EXPECT_EQ(events_[0].details, json({{"detail", portAdvice}}));

    // Open again and activated in the project's window: bound.
    showProjectWindow("Song");
    script_->send("activate");
    tick(50.5);
    tick(51.25);
    script_->read();
    EXPECT_TRUE(script_->scope) << "the activation bound nothing";
}

TEST_F(CubaseBridgeLink, ATickReadsAtMostFourBuffers) {
    NEEDS_STANDIN();
    openLink(0);
    // One frame per buffer.
    for (int i = 0; i < 6; ++i) script_->send("note");
    tick(0.5);
    EXPECT_EQ(bridge_->session().receivedFrames(), 4);
    tick(0.75);
    EXPECT_EQ(bridge_->session().receivedFrames(), 6);

}

TEST_F(CubaseBridgeLink, AFailedSendTakesTheErrorPath) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe"});
    failPort("commands", "send");
    // A pulse the session cannot renew from what it holds is answered with "refresh".
    script_->send("pulse");
    tick(2.5);
    ASSERT_EQ(eventNames(), (std::vector<std::string>{"cubase-error", "capture-invalidated", "cubase-selection"}));
    EXPECT_EQ(events_[0].details, json({{"error", failedSendText}}));
    EXPECT_EQ(events_[2].details, json({{"valid", false}}));
    EXPECT_FALSE(bridge_->linkOpen());
    EXPECT_EQ(bridge_->nextOpen(), 7.5);
    EXPECT_FALSE(bridge_->session().snapshot(2.5));

    // Both were forgotten with the report: the reopened link does not report them again, and its next
    // failure is the error alone.
    events_.clear();
    tick(7.5);
    ASSERT_TRUE(bridge_->linkOpen());
    std::vector<std::string> reopened = eventNames();
    EXPECT_EQ(std::count(reopened.begin(), reopened.end(), "capture-invalidated"), 0);
    EXPECT_EQ(std::count(reopened.begin(), reopened.end(), "cubase-selection"), 0);
    script_->epoch = "E2";
    script_->send("hello");
    tick(8.0);
    events_.clear();
    tick(8.75);
    EXPECT_EQ(eventNames(), std::vector<std::string>{"cubase-error"}) << "the bind could not be sent";
}

// Fault: beyond the window inventory's limit a link reopened after an error could not bind the running
// script again, though the project window it had been activated in was still in front.
TEST_F(CubaseBridgeLink, BeyondTheWindowLimitALinkReopenedAfterAnErrorBindsTheScriptAgain) {
    NEEDS_STANDIN();
    childWindows = 200;
    bindProject({"Flute", "Oboe"}, "activate");
    failPort("commands", "send");
    script_->send("pulse"); // answered with "refresh", which cannot be sent
    tick(2.5);
    ASSERT_FALSE(bridge_->linkOpen());
    recover("commands");
    tick(7.5);
    ASSERT_TRUE(bridge_->linkOpen());
    const std::optional<std::string> before = script_->scope;
    script_->send("pulse");
    tick(8.0);
    tick(9.0);
    script_->read();
    EXPECT_NE(script_->scope, before) << "not bound again";
}

TEST_F(CubaseBridgeLink, AFailedCloseIsReportedAndTheLinkIsClosedAnyway) {
    NEEDS_STANDIN();
    openLink(0);
    failPort("feedback", "close");
    ASSERT_EQ(tickEvents(5.25), waiting);
    ASSERT_EQ(tickEvents(30.5), std::vector<std::string>{"cubase-cleanup-error"});
    EXPECT_EQ(events_[0].details, json({{"error", failedCloseText}}));
    EXPECT_FALSE(bridge_->linkOpen());
    EXPECT_EQ(tickEvents(31.5), listening);
}

TEST_F(CubaseBridgeLink, AClosedProjectWindowEndsAPendingNavigation) {
    NEEDS_STANDIN();
    bindWithTablet({"Flute", "Oboe"});
    bridge_->mappings().assign("B2", {2});
    tick(2.5);
    bridge_->takeOSC();
    ASSERT_TRUE(bridge_->receiveOSC(
        OSCMessage("/quillweave/navigation/direct/select", {std::string("N1"), std::string("B2")}), 2.5));
    ASSERT_TRUE(bridge_->takeOSC().empty()) << "answered before Cubase was asked";

    showProjectWindows({});
    events_.clear();
    tick(2.75);
    const Event* result = find("navigation-result");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->details,
              json({{"request", "N1"}, {"success", false}, {"reason", "The Cubase project window closed."}}));
    std::vector<OSCMessage> replies = bridge_->takeOSC();
    auto reply = std::find_if(replies.begin(), replies.end(), [](const OSCMessage& message) {
        return message.address == "/quillweave/navigation/direct/result";
    });
    ASSERT_NE(reply, replies.end());
    EXPECT_EQ(*reply, CubaseBridge::navigationResult("N1", "B2", false, "The Cubase project window closed.", 2, "Oboe"));
}

// The state publication.

TEST_F(CubaseBridgeLink, TempoIsSentAtOnceOnChangeAndAgainEveryTwoSeconds) {
    NEEDS_STANDIN();
    bindWithTablet({"Flute"});
    bridge_->takeOSC();
    const std::string tempo = "/quillweave/logic/tempo";
    struct Step {
        double time;
        double bpm;
        std::vector<OSCMessage> sent;
    } steps[] = {
        {2.5, 120, {OSCMessage(tempo, {120.0f})}},
        {3.5, 120, {}},
        {4.25, 120, {}},
        {4.5, 120, {OSCMessage(tempo, {120.0f})}}, // exactly 2.0 s after the last send
        {5.0, 121, {OSCMessage(tempo, {121.0f})}},
        {5.5, 121, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.time);
        script_->send("tempo", {{"bpm", step.bpm}});
        tick(step.time);
        std::vector<OSCMessage> sent;
        for (const OSCMessage& message : bridge_->takeOSC())
            if (message.address == tempo) sent.push_back(message);
        EXPECT_EQ(sent, step.sent);
    }
}

TEST_F(CubaseBridgeLink, ProjectAssignmentsAnswerTheFirstRequestAndThenEveryChangeOfTheirSignature) {
    NEEDS_STANDIN();
    bindWithTablet({"Flute", "Oboe"});
    const std::string assignments = "/quillweave/project/assignments";
    tick(2.5);
    EXPECT_EQ(queued(assignments), 0u) << "sent before the tablet asked";

    bridge_->receiveOSC(OSCMessage("/quillweave/project/assignments/request", {std::string("R1")}), 2.5);
    tick(2.75);
    EXPECT_EQ(queued(assignments), 1u);
    tick(3.0);
    EXPECT_EQ(queued(assignments), 0u) << "the same signature again";

    // Another selected track, then another revision: each sent unasked.
    script_->selection(2, "Oboe");
    tick(3.25);
    EXPECT_EQ(queued(assignments), 1u);
    bridge_->mappings().addTracks(std::nullopt);
    tick(3.5);
    EXPECT_EQ(queued(assignments), 1u);

    // A new tablet link: nothing unasked until it asks.
    bridge_->peerChanged(true);
    script_->selection(1, "Flute");
    tick(3.75);
    EXPECT_EQ(queued(assignments), 0u);
}

TEST_F(CubaseBridgeLink, WithFollowSelectionOffAnUnmappedSelectionStillForgetsTheLastBank) {
    NEEDS_STANDIN();
    bindWithTablet({"Flute", "Oboe"});
    bridge_->mappings().assign("B1", {1});
    const std::string bank = "/quillweave/bank/orvik";
    tick(2.5);
    ASSERT_EQ(queued(bank), 1u) << "the selected track's bank";

    bridge_->followSelection = false;
    script_->selection(2, "Oboe");
    tick(2.75);
    script_->selection(1, "Flute");
    events_.clear();
    tick(3.0);
    EXPECT_EQ(queued(bank), 0u);
    EXPECT_EQ(find("bank-orvik"), nullptr);

    // Following again, the mapped track's bank goes out again: the unmapped track in between made it new.
    bridge_->followSelection = true;
    tick(3.25);
    EXPECT_EQ(queued(bank), 1u);
}

TEST_F(CubaseBridgeLink, TheImportFollowUpReportsWhatBecameOfIt) {
    NEEDS_STANDIN();
    bindWithTablet({"Flute", "Oboe"});
    const WindowsProjectContext context = *bridge_->context();
    ImportMappingFollowup& followup = CubaseBridgeProbe::importFollowup(*bridge_);
    auto mappingEvent = [this]() -> json {
        const Event* event = find("expression-mapping");
        return event ? event->details : json();
    };

    // Ran: a newer tablet workspace after the import's end and a capture.
    followup.arm(context.reference(), context.windowKey());
    followup.completed(1, bridge_->workspaceGeneration(), 2.4);
    bridge_->receiveLibrary(WorkspaceFixture::library({{"B1", "Flute"}, {"B2", "Oboe"}}));
    events_.clear();
    tick(2.5);
    EXPECT_NE(find("auto-assign"), nullptr);
    EXPECT_EQ(mappingEvent(), json({{"success", true},
                                    {"message", "Imported banks refreshed; Cubase tracks added and Auto Assign "
                                                "completed."}}));
    EXPECT_FALSE(followup.pending());

    // Cancelled: armed for another window.
    followup.arm(context.reference(), "4242:another");
    events_.clear();
    tick(2.75);
    EXPECT_EQ(mappingEvent(), json({{"success", false},
                                    {"message", "Project changed during import. Run Add Tracks and Auto Assign in "
                                                "the intended project."}}));
}

TEST_F(CubaseBridgeLink, AnImportFollowUpWhoseAddFailsIsReportedAndThePassGoesOn) {
    NEEDS_STANDIN();
    // Another project's profile at the place of "Song": the workspace refuses every edit.
    std::filesystem::path profile = bridge_->mappings().location(WorkspaceFixture::named("Song"));
    std::filesystem::create_directories(profile.parent_path());
    std::ofstream(profile, std::ios::binary)
        << WorkspaceFixture::profile({{1, "Flute"}}, WorkspaceFixture::named("Other Song")).dump();
    bindWithTablet({"Flute", "Oboe"});
    std::string refusal;
    try {
        bridge_->mappings().addTracks(std::nullopt);
    } catch (const std::exception& error) {
        refusal = error.what();
    }
    ASSERT_FALSE(refusal.empty());

    const WindowsProjectContext context = *bridge_->context();
    ImportMappingFollowup& followup = CubaseBridgeProbe::importFollowup(*bridge_);
    followup.arm(context.reference(), context.windowKey());
    followup.completed(1, bridge_->workspaceGeneration(), 2.4);
    bridge_->receiveLibrary(WorkspaceFixture::library({{"B1", "Flute"}}));
    script_->selection(2, "Oboe");
    events_.clear();
    tick(2.5);
    std::vector<std::string> names = eventNames();
    auto mapping = std::find(names.begin(), names.end(), "expression-mapping");
    ASSERT_NE(mapping, names.end());
    EXPECT_EQ(events_[mapping - names.begin()].details, json({{"success", false}, {"message", refusal}}));
    EXPECT_NE(std::find(mapping, names.end(), "cubase-selection"), names.end()) << "the pass stopped";
    EXPECT_TRUE(bridge_->linkOpen());
}

TEST_F(CubaseBridgeLink, AnotherProjectWindowPublishesItsCaptureAfreshWithoutInvalidatingTheOldOne) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe"});
    const std::string song = bridge_->context()->reference();
    showProjectWindows({{"0x2b0", "Concerto"}, {"0x1a0", "Song"}});
    tick(2.75);
    ASSERT_NE(bridge_->context()->reference(), song);
    const std::string concerto = bridge_->context()->reference();
    // The switch: the new context, and no word of the old window's capture or selection.
    EXPECT_EQ(find("capture-invalidated"), nullptr);
    EXPECT_EQ(find("cubase-selection"), nullptr);
    ASSERT_NE(find("project-context"), nullptr);

    // The same tracks in the new window are published again, under the new project.
    events_.clear();
    script_->epoch = "E2";
    settle({"Flute", "Oboe"}, 2.75, "activate");
    const Event* capture = find("settled-project-capture");
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->details, json({{"project", concerto},
                                      {"tracks", {{{"index", 1}, {"name", "Flute"}}, {{"index", 2}, {"name", "Oboe"}}}}}));
    const Event* selection = find("cubase-selection");
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->details, json({{"valid", true}, {"index", 1}, {"name", "Flute"}}));
}

TEST_F(CubaseBridgeLink, TheCaptureAndMappingStateLinesAreWhatTheirDetailsWrittenAsATreeGive) {
    NEEDS_STANDIN();
    // The lines themselves, as the host writes them to standard output.
    std::vector<std::string> lines;
    EventLog::resetSink();
    EventLog::setLineSink(keepLines(lines));
    showProjectWindow("Song \"Nocturne\"");
    tick(0.0);
    ASSERT_TRUE(bridge_->linkOpen());
    script_ = std::make_unique<CubaseBridgeStandIn::Script>();
    ASSERT_TRUE(script_->open()) << ow_last_error();
    const std::vector<std::string> tracks{"Flute \"solo\"", "Back\\slash \\", "Caf\xC3\xA9 \xE2\x99\xAB", "Tab\there"};
    settle(tracks, 0.0);

    auto lineOf = [&lines](const std::string& event) -> std::optional<std::string> {
        for (auto line = lines.rbegin(); line != lines.rend(); ++line)
            if (json::parse(*line)["event"] == event) return *line;
        return std::nullopt;
    };
    std::optional<std::string> capture = lineOf("settled-project-capture");
    ASSERT_TRUE(capture);
    json tracksTree = json::array();
    for (size_t i = 0; i < tracks.size(); ++i) tracksTree.push_back({{"index", i + 1}, {"name", tracks[i]}});
    double time = json::parse(*capture)["time"].get<double>();
    EXPECT_EQ(*capture, EventLog::line("settled-project-capture",
                                       {{"project", bridge_->context()->reference()}, {"tracks", tracksTree}}, time));
    std::optional<std::string> state = lineOf("mapping-state");
    ASSERT_TRUE(state);
    time = json::parse(*state)["time"].get<double>();
    EXPECT_EQ(*state, EventLog::line("mapping-state", bridge_->mappings().state(), time));
}

// A followed edit's mapping state is published only once its save has ended: the rows the front end is
// shown are on the disk when they are shown, and the host is kept from waiting long for the tablet while
// the save runs. The capture follows Cubase and is published at once (it used to wait for the save too).
TEST_F(CubaseBridgeLink, AFollowedEditIsPublishedOnceItsSaveHasEnded) {
    NEEDS_STANDIN();
    ASSERT_NO_FATAL_FAILURE(insertHornBeforeMappedOboe());
    const std::filesystem::path file = bridge_->mappings().active()->fileURL();
    tickOnce(2.8);
    ASSERT_TRUE(followedInsertion());
    EXPECT_EQ(bridge_->mappings().active()->name(3), "Oboe");
    bool published = false;
    for (int turn = 0; turn < 10000 && !published; ++turn) {
        if (bridge_->mappings().saving()) {
            std::optional<double> due = bridge_->nextSaveLook(2.8);
            ASSERT_TRUE(due);
            EXPECT_LE(*due - 2.8, CubaseBridge::diskLookInterval + 1e-9);
        }
        published = find("mapping-state") != nullptr;
        if (published) {
            EXPECT_NE(find("settled-project-capture"), nullptr);
            EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(file)).trackIndexToName.at(3), "Oboe")
                << "the state was published before it was on the disk";
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            tickOnce(2.8);
        }
    }
    EXPECT_TRUE(published);
    EXPECT_FALSE(bridge_->nextSaveLook(2.8)) << "nothing is left, yet the host is kept from waiting";
}

// Before the host stops, a list that has settled is followed, saved and published.
TEST_F(CubaseBridgeLink, FinishingFollowsTheSettledListSavesItAndPublishesIt) {
    NEEDS_STANDIN();
    ASSERT_NO_FATAL_FAILURE(insertHornBeforeMappedOboe());
    const std::filesystem::path file = bridge_->mappings().active()->fileURL();
    // The list's repetition read and followed, its save under way: the host stops right after.
    tickOnce(2.8);
    bridge_->finish(2.8, 2.8 + CubaseBridge::stopAllowance);
    EXPECT_TRUE(followedInsertion());
    EXPECT_FALSE(bridge_->mappings().saving());
    EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(file)).trackIndexToName.at(3), "Oboe");
    const Event* state = find("mapping-state");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->details["rows"].back()["name"], "Oboe");
    EXPECT_EQ(state->details["rows"].back()["index"], 3);
}

// The host's loop never waits for a save: while one is held at the disk, the tablet's mapping requests are
// answered at once from the rows in memory, and what follows Cubase (the selection, the bank of the
// selected track) is published as it happens; only the mapping state waits for the save's end. (Fault
// found: each of the tablet's mapping requests waited up to 5 s for the save, holding the live notes
// behind it, and a turn published nothing at all while a save ran.)
TEST_F(CubaseBridgeLink, WhileASaveRunsTheTabletIsAnsweredAndCubaseFollowedAtOnce) {
    NEEDS_STANDIN();
    bindWithTablet({"Flute", "Oboe"});
    bridge_->takeOSC();
    std::unique_lock held = holdDisk();
    bridge_->mappings().assign("B2", {2});
    ASSERT_TRUE(bridge_->mappings().saving());
    bridge_->takeOSC();

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(bridge_->receiveOSC(OSCMessage("/quillweave/orvik/mapping/query", {std::string("B2")}), now_));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1)) << "the request waited for the save";
    std::vector<OSCMessage> answered = bridge_->takeOSC();
    ASSERT_EQ(addresses(answered), std::vector<std::string>{"/quillweave/orvik/mapping/result"});
    EXPECT_EQ(answered[0].arguments.at(2), OSCMessage::Argument(int32_t(2))) << "not answered from the rows in memory";

    // Cubase selects Oboe, the track just linked.
    events_.clear();
    script_->selection(2, "Oboe");
    tickOnce(2.6);
    EXPECT_TRUE(bridge_->mappings().saving()) << "the held save ended";
    const Event* selection = find("cubase-selection");
    ASSERT_NE(selection, nullptr) << "the selection waited for the save";
    EXPECT_EQ(selection->details["index"], 2);
    EXPECT_EQ(queued("/quillweave/bank/orvik"), 1u) << "the bank of the selected track waited for the save";
    EXPECT_EQ(find("mapping-state"), nullptr) << "rows were shown before they were on the disk";

    held.unlock();
    tick(2.7);
    EXPECT_NE(find("mapping-state"), nullptr);
}

// The tablet's request for the project's assignments is answered by the next turn from the rows in memory
// while the current project's save hangs; the save's failure puts the followed edit back and raises the
// revision, and the assignments are sent again, no longer ready. (Fault found: the assignments waited for
// the save's end, and a hung disk left the tablet without them.)
TEST_F(CubaseBridgeLink, AssignmentsAreAnsweredWhileTheProjectsSaveHangsAndAgainAfterItsRollback) {
    NEEDS_STANDIN();
    ASSERT_NO_FATAL_FAILURE(bindWithTablet({"Flute", "Oboe"}));
    bridge_->mappings().assign("B2", {2});
    tick(2.4);
    sendEdit({"Flute", "Horn", "Oboe"}, 2.5);
    std::unique_lock held = holdDisk();
    tickOnce(2.8);
    ASSERT_TRUE(followedInsertion());
    ASSERT_EQ(bridge_->mappings().active()->name(3), "Oboe");
    ASSERT_TRUE(bridge_->mappings().activeSaving());
    bridge_->takeOSC();

    ASSERT_TRUE(
        bridge_->receiveOSC(OSCMessage("/quillweave/project/assignments/request", {std::string("R1")}), 2.8));
    tickOnce(2.9);
    ASSERT_TRUE(bridge_->mappings().activeSaving()) << "the held save ended";
    std::vector<OSCMessage> sent = taken(assignmentsAddress);
    ASSERT_EQ(sent.size(), 1u) << "the request waited for the save";
    json answered = assignmentsOf(sent[0]);
    EXPECT_EQ(answered["requestID"], "R1");
    EXPECT_EQ(answered["ready"], true);
    EXPECT_EQ(answered["bankIDs"], json({"B2"}));
    // A change meanwhile (another selected track) is sent once the save has ended, in the turn that publishes
    // the mapping state, not in the one that meets it.
    script_->selection(3, "Oboe");
    tickOnce(2.95);
    ASSERT_TRUE(bridge_->mappings().activeSaving());
    EXPECT_TRUE(taken(assignmentsAddress).empty()) << "a change was sent before its save ended";

    disk_->failing = true;
    held.unlock();
    std::vector<OSCMessage> later = tickUntilSaved(3.0);
    disk_->failing = false;
    EXPECT_EQ(bridge_->mappings().active()->name(2), "Oboe") << "the followed edit was not put back";
    std::vector<json> again;
    for (const OSCMessage& message : later)
        if (message.address == assignmentsAddress) again.push_back(assignmentsOf(message));
    ASSERT_FALSE(again.empty()) << "the rollback's assignments were not sent";
    EXPECT_EQ(again.back()["requestID"], "R1");
    EXPECT_EQ(again.back()["ready"], false);
    EXPECT_EQ(again.back()["bankIDs"], json::array());
}

// The tablet keeps the last mapping result it was sent for a bank. A failed follow's rollback takes back the
// links made on top of the edit (a learn while its save ran) and moves the others back: each bank the tablet
// was told of since it connected (by a learn or a query) is sent its result again; a bank it was never told
// of, whose link moved back too, is sent nothing.
TEST_F(CubaseBridgeLink, ARollbackSendsTheTabletTheResultsOfTheBanksItWasToldOf) {
    NEEDS_STANDIN();
    ASSERT_NO_FATAL_FAILURE(bindProject({"Flute", "Oboe", "Cello"}));
    bridge_->peerChanged(true);
    bridge_->receiveLibrary(
        WorkspaceFixture::library({{"B-HORN", "Horn"}, {"B-OBOE", "Oboe"}, {"B-CELLO", "Cello"}}));
    bridge_->mappings().assign("B-OBOE", {2});
    bridge_->mappings().assign("B-CELLO", {3});
    tick(2.4);
    // A new tablet link: it has been told of neither link.
    bridge_->peerChanged(false);
    bridge_->peerChanged(true);
    sendEdit({"Flute", "Horn", "Oboe", "Cello"}, 2.5);
    std::unique_lock held = holdDisk();
    script_->selection(2, "Horn");
    tickOnce(2.8);
    ASSERT_EQ(bridge_->mappings().active()->name(3), "Oboe") << "the insertion was not followed";
    ASSERT_TRUE(bridge_->mappings().activeSaving());
    bridge_->takeOSC();

    // While the follow's save runs, the tablet asks for Oboe's bank and learns Horn's on the selected track:
    // both are answered at once, Horn's linked.
    bridge_->receiveOSC(OSCMessage("/quillweave/orvik/mapping/query", {std::string("B-OBOE")}), 2.8);
    bridge_->receiveOSC(OSCMessage("/quillweave/bank/orvik/learn",
                                   {std::string("L1"), std::string("B-HORN"), std::string("Horn")}),
                        2.8);
    std::vector<OSCMessage> told = taken(mappingResultAddress);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], OSCMessage(mappingResultAddress,
                                  {std::string("B-OBOE"), int32_t(1), int32_t(3), std::string("Oboe"),
                                   std::string("Oboe"), std::string(), std::string(), std::string("Main"),
                                   std::string("workspace-1"), std::string("Orchestra")}));
    EXPECT_EQ(told[1], OSCMessage(mappingResultAddress,
                                  {std::string("B-HORN"), int32_t(1), int32_t(2), std::string("Horn"),
                                   std::string("Horn"), std::string(), std::string(), std::string("Main"),
                                   std::string("workspace-1"), std::string("Orchestra")}));

    disk_->failing = true;
    held.unlock();
    std::vector<OSCMessage> later = tickUntilSaved(2.9);
    disk_->failing = false;
    ASSERT_EQ(bridge_->mappings().active()->name(2), "Oboe") << "the followed edit was not put back";
    std::map<std::string, OSCMessage> resent;
    for (const OSCMessage& message : later)
        if (message.address == mappingResultAddress)
            resent.insert_or_assign(std::get<std::string>(message.arguments.at(0)), message);
    std::vector<std::string> banks;
    for (const auto& [bank, message] : resent)
        banks.push_back(bank);
    EXPECT_EQ(banks, (std::vector<std::string>{"B-HORN", "B-OBOE"}));
    // Each as it stands now: Horn's bank is linked no more, and while the failure stands no link is current.
    for (const auto& [bank, message] : resent)
        EXPECT_EQ(message, bridge_->mappings().mappingResult(bank)) << bank;
    ASSERT_EQ(resent.count("B-HORN"), 1u);
    EXPECT_EQ(resent.at("B-HORN").arguments.at(1), OSCMessage::Argument(int32_t(0))) << "still linked";
}

// A save of the current project that has run 5 s of the bridge's clock without ending is told once; a run of
// short saves, each of which ends, never is, however long saves keep running one after the other.
TEST_F(CubaseBridgeLink, ASaveOfTheCurrentProjectRunningFiveSecondsIsToldOnce) {
    NEEDS_STANDIN();
    ASSERT_NO_FATAL_FAILURE(bindWithTablet({"Flute", "Oboe"}));
    std::unique_lock held = holdDisk();
    bridge_->mappings().addTracks(std::nullopt);
    ASSERT_TRUE(bridge_->mappings().active()->runningJob());
    const struct Step {
        double time;
        size_t notices;
    } steps[] = {{3.0, 0}, {7.9, 0}, {8.0, 1}, {8.5, 0}, {20.0, 0}};
    events_.clear();
    size_t before = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.time);
        tickOnce(step.time);
        ASSERT_TRUE(bridge_->mappings().active()->runningJob()) << "the held save ended";
        EXPECT_EQ(slowSaveNotices() - before, step.notices);
        before = slowSaveNotices();
    }
    // The notice names the project.
    const std::string project = WindowsProjectIdentity::displayName(bridge_->context()->reference());
    for (const Event& event : events_) {
        if (event.details.value("title", "") == "Mappings not saved yet") {
            EXPECT_TRUE(event.details.value("detail", "").starts_with("Project " + project + ": "))
                << event.details;
        }
    }
    held.unlock();
}

TEST_F(CubaseBridgeLink, ARunOfShortSavesIsNeverToldAsSlow) {
    NEEDS_STANDIN();
    ASSERT_NO_FATAL_FAILURE(bindWithTablet({"Flute", "Oboe"}));
    std::unique_lock held = holdDisk();
    events_.clear();
    // A save runs at every turn for 10 s, each one a new save that ends before the next turn's change; the
    // script keeps the list fresh meanwhile.
    for (int second = 0; second <= 10; ++second) {
        script_->snapshot({"Flute", "Oboe"});
        if (second % 2 == 0)
            bridge_->mappings().assign("B1", {1});
        else
            bridge_->mappings().unlinkBanks({1});
        ASSERT_TRUE(bridge_->mappings().active()->runningJob());
        tickOnce(3.0 + second);
        held.unlock();
        ASSERT_TRUE(bridge_->mappings().active()->waitForJob(5));
        held.lock();
    }
    EXPECT_EQ(slowSaveNotices(), 0u);
    held.unlock();
}

// An export to a place whose writes hang holds nothing of the profile back: a Cubase edit made meanwhile is
// followed, saved and published within the usual turns, and the front end's edit with the revision it was
// shown goes through. The export, and one asked behind it, are each answered once written, with the profile
// as it was when asked, and each told unwritten once 5 s after it was asked; no save is. (Fault found: exports
// were changes of the profile's own queue, so the edit was never saved or shown, and the front end's edits
// were refused as stale.)
TEST_F(CubaseBridgeLink, AnExportWhoseWriteHangsHoldsNoEditBack) {
    NEEDS_STANDIN();
    ASSERT_NO_FATAL_FAILURE(bindProject({"Flute", "Oboe"}));
    bridge_->mappings().addTracks(std::vector<int64_t>{2});
    tick(2.4);
    const std::filesystem::path exported = folder_ / "hung-export.json";
    disk_->heldOnly = "hung-export";
    std::unique_lock held = holdDisk();
    const json window{{"project", bridge_->context()->reference()},
                      {"window", bridge_->context()->windowKey()}};
    json command = window;
    command.update({{"action", "export"}, {"request", "e1"}, {"path", Files::utf8FromPath(exported)}});
    bridge_->command(command, 2.4);
    const std::filesystem::path behind = folder_ / "behind.json";
    command = window;
    command.update({{"action", "export"}, {"request", "e2"}, {"path", Files::utf8FromPath(behind)}});
    bridge_->command(command, 2.4);
    auto answered = [this](const std::string& request) -> const Event* {
        for (const Event& event : events_)
            if (event.name == "command-result" && event.details.value("request", "") == request)
                return &event;
        return nullptr;
    };

    events_.clear();
    const std::vector<std::string> edited{"Flute", "Horn", "Oboe"};
    script_->snapshot(edited);
    tick(2.5);
    script_->snapshot(edited);
    tick(2.8);
    ASSERT_TRUE(followedInsertion());
    auto shown = std::find_if(events_.rbegin(), events_.rend(),
                              [](const Event& event) { return event.name == "mapping-state"; });
    ASSERT_NE(shown, events_.rend()) << "the followed edit was not shown";
    const Event* state = &*shown;
    EXPECT_EQ(state->details["rows"].back()["index"], 3);
    EXPECT_EQ(
        MappingProfileSnapshot::decode(Files::read(bridge_->mappings().active()->fileURL())).trackIndexToName,
        (MappingStore::Table<std::string>{{3, "Oboe"}}));
    command = window;
    command.update({{"action", "remove"},
                    {"request", "r1"},
                    {"indices", {3}},
                    {"revision", std::to_string(state->details["revision"].get<uint64_t>())}});
    bridge_->command(command, 2.8);
    tick(2.9);
    ASSERT_NE(answered("r1"), nullptr);
    EXPECT_EQ(answered("r1")->details, json({{"request", "r1"}, {"success", true}}));
    EXPECT_TRUE(bridge_->mappings().active()->allMappedIndices().empty());
    EXPECT_EQ(answered("e1"), nullptr) << "answered before its file was written";
    EXPECT_EQ(answered("e2"), nullptr) << "answered before its file was written";

    // Watched from the first turn after they were asked.
    auto exportNotices = [this] {
        return std::count_if(events_.begin(), events_.end(), [](const Event& event) {
            return event.name == "mapping-detail" &&
                   event.details.value("title", "") == "Mappings not exported yet";
        });
    };
    for (const auto& [time, notices] : {std::pair{7.4, 0}, {7.5, 2}, {12.0, 2}}) {
        SCOPED_TRACE(time);
        tickOnce(time);
        EXPECT_EQ(exportNotices(), notices);
    }
    std::vector<std::string> told;
    for (const Event& event : events_)
        if (event.details.value("title", "") == "Mappings not exported yet") told.push_back(event.details["detail"]);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_NE(told[0].find(Files::utf8FromPath(exported)), std::string::npos) << told[0];
    EXPECT_NE(told[1].find(Files::utf8FromPath(behind)), std::string::npos) << told[1];
    EXPECT_EQ(slowSaveNotices(), 0u);

    held.unlock();
    ASSERT_TRUE(eventually([&] {
        tickOnce(12.1);
        return answered("e1") != nullptr && answered("e2") != nullptr;
    }));
    EXPECT_EQ(answered("e1")->details, json({{"request", "e1"}, {"success", true}}));
    EXPECT_EQ(answered("e2")->details, json({{"request", "e2"}, {"success", true}}));
    for (const std::filesystem::path& file : {exported, behind})
        EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(file)).trackIndexToName,
                  (MappingStore::Table<std::string>{{2, "Oboe"}}))
            << "the export holds the profile as it was when asked";
}

// A stop whose save does not end by the deadline reports it, answers the command that waited for it as
// failed and leaves the save to end unwatched: nothing of the bridge waits for it any more.
TEST_F(CubaseBridgeLink, AStopPastItsDeadlineLeavesTheSaveUnwatchedAndSaysSo) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe"});
    std::unique_lock held = holdDisk();
    json command{{"action", "save"}, {"request", "r1"}, {"project", bridge_->context()->reference()},
                 {"window", bridge_->context()->windowKey()}};
    bridge_->command(command, now_);
    events_.clear();
    // The clock reads the deadline by the time the bridge looks at it.
    stepCost = CubaseBridge::stopAllowance;
    bridge_->finish(now_, now_ + CubaseBridge::stopAllowance);
    ASSERT_NE(find("mapping-save-unfinished"), nullptr);
    const Event* result = find("command-result");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->details, json({{"request", "r1"}, {"success", false},
                                     {"error", "The host stopped before the mappings were saved."}}));
    EXPECT_FALSE(bridge_->mappings().saving());
    held.unlock();
}

// A stop on a disk that hangs, with two Cubase edits behind it: the first followed and its save hung, the
// second waiting for that save's end. The stop gives both up for good: nothing of them is reported after it
// (neither the follow nor a rollback), the bridge's end waits for nothing and logs nothing, and no later save
// writes them, though the disk takes every write but the hung one. (Fault found: at the bridge's end the
// first edit was settled again, the waiting list followed, saved and reported, and the end waited for the
// saves as long again as the stop.)
TEST_F(CubaseBridgeLink, AStopOnAHungDiskGivesUpTheEditsForGood) {
    NEEDS_STANDIN();
    // The write armed next hangs until the test ends, and then fails; every other write is made.
    struct HungWrite {
        std::mutex mutex;
        std::condition_variable freed;
        bool armed = false;
        bool free = false;
    };
    auto hung = std::make_shared<HungWrite>();
    MappingStore::FileAccess files;
    files.writeTemporary = [hung, write = files.writeTemporary](const std::filesystem::path& file,
                                                                std::string_view bytes) {
        std::unique_lock lock(hung->mutex);
        if (hung->armed) {
            hung->armed = false;
            hung->freed.wait(lock, [&] { return hung->free; });
            throw Files::Error("Could not write " + Files::utf8FromPath(file) + ": Input/output error");
        }
        lock.unlock();
        return write(file, bytes);
    };
    struct Release {
        std::shared_ptr<HungWrite> hung;
        ~Release() {
            std::lock_guard lock(hung->mutex);
            hung->free = true;
            hung->freed.notify_all();
        }
    } release{hung};
    // The clock reads as the fixture's and, once `running`, moves a second at every reading, so that a wait
    // for the hung save would end.
    struct Readings {
        int count = 0;
        bool running = false;
    };
    auto readings = std::make_shared<Readings>();
    bridge_.reset();
    bridge_ = std::make_unique<CubaseBridge>(
        [this, readings] {
            ++readings->count;
            if (readings->running) now_ += 1;
            return now_ + stepCost;
        },
        files);

    ASSERT_NO_FATAL_FAILURE(bindProject({"Flute", "Oboe"}));
    bridge_->mappings().addTracks(std::vector<int64_t>{2});
    tick(2.4);
    const std::filesystem::path file = bridge_->mappings().active()->fileURL();
    const std::string saved = Files::read(file);
    sendEdit({"Flute", "Horn", "Oboe"}, 2.5);
    hung->mutex.lock();
    hung->armed = true;
    hung->mutex.unlock();
    tickOnce(2.8);
    ASSERT_EQ(bridge_->mappings().active()->name(3), "Oboe") << "the first edit was not followed";
    sendEdit({"Flute", "Horn", "Harp", "Oboe"}, 3.1);
    tickOnce(3.4);
    ASSERT_EQ(bridge_->mappings().live()->size(), 4u) << "the second edit did not settle";
    ASSERT_EQ(bridge_->mappings().active()->name(3), "Oboe") << "the second edit did not wait for the first";

    events_.clear();
    stepCost = CubaseBridge::stopAllowance;
    bridge_->finish(now_, now_ + CubaseBridge::stopAllowance);
    EXPECT_NE(find("mapping-save-unfinished"), nullptr);
    for (const Event& event : events_)
        EXPECT_NE(event.details.value("title", ""), "Mappings followed Cubase edit") << event.name;

    events_.clear();
    stepCost = 0;
    readings->count = 0;
    readings->running = true;
    bridge_.reset();
    for (const Event& event : events_)
        ADD_FAILURE() << "logged at the bridge's end: " << event.name << " " << event.details;
    EXPECT_LE(readings->count, 1) << "the bridge's end waited for a save";
    EXPECT_EQ(Files::read(file), saved) << "a save given up was written";
}

// A send that fails in the bridge's last step before the stop is reported as a turn reports it.
TEST_F(CubaseBridgeLink, AFailedSendAtTheStopIsReportedAsCubaseError) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe"});
    failPort("commands", "send");
    // A pulse the session cannot renew from what it holds is answered with "refresh".
    script_->send("pulse");
    bridge_->finish(2.5, 2.5 + CubaseBridge::stopAllowance);
    const Event* error = find("cubase-error");
    ASSERT_NE(error, nullptr) << "the failed send was passed over";
    EXPECT_EQ(error->details, json({{"error", failedSendText}}));
}

// An edit of Cubase's list that the host is following over several turns, cut short any number of turns
// after the list settled (0: in the turn that settled it), by the host's stop or by another project window.
class CubaseBridgeCutShort : public CubaseBridgeLink, public ::testing::WithParamInterface<int> {
protected:
    // Horn inserted before the mapped Oboe of "Song", settled, and then followed for GetParam() turns, each
    // turn coming once the next step may be taken; the time of the last turn.
    double followForSomeTurns() {
        insertHornBeforeMappedOboe();
        if (HasFatalFailure()) return 0;
        const double cost = 0.004;
        stepCost = cost;
        double time = 2.8;
        tick(time);
        for (int turn = 0; turn < 10 && !bridge_->session().snapshot(time); ++turn) {
            time += 2 * cost + cost / 4;
            tick(time);
        }
        EXPECT_TRUE(bridge_->session().snapshot(time)) << "the edited list did not settle";
        for (int turn = 0; turn < GetParam(); ++turn) {
            time += 2 * cost + cost / 4;
            tick(time);
        }
        return time;
    }

    // The rows of the last "mapping-state" published for the project, by row: name and whether in sync.
    std::optional<std::map<int64_t, std::pair<std::string, bool>>> lastPublishedRows(const std::string& project) {
        for (auto event = events_.rbegin(); event != events_.rend(); ++event) {
            if (event->name != "mapping-state" || event->details.value("project", "") != project) continue;
            std::map<int64_t, std::pair<std::string, bool>> rows;
            for (const json& row : event->details["rows"])
                rows[row["index"].get<int64_t>()] = {row["name"].get<std::string>(), row["inSync"].get<bool>()};
            return rows;
        }
        return std::nullopt;
    }
};

// The bridge's last step before the host stops finishes the edit, saves it and publishes it: the front end's
// last state shows it, and the next start reads it in sync with Cubase. (Fault found: a stop while an edit was
// followed over several turns dropped it, the next start did not follow it again, and every row showed out
// of sync until the user reconciled by hand.)
TEST_P(CubaseBridgeCutShort, AStopSavesAndPublishesTheEditBeingFollowed) {
    NEEDS_STANDIN();
    const double time = followForSomeTurns();
    ASSERT_FALSE(HasFatalFailure());
    const std::string project = bridge_->context()->reference();
    bridge_->finish(time + 0.01, time + 0.01 + CubaseBridge::stopAllowance);
    using Rows = std::map<int64_t, std::pair<std::string, bool>>;
    EXPECT_EQ(lastPublishedRows(project), (Rows{{3, {"Oboe", true}}}));
    bridge_.reset();

    MappingWorkspace next(CubaseBridge::mappingFolder());
    next.view(project, rows({"Flute", "Horn", "Oboe"}));
    ASSERT_TRUE(next.active());
    EXPECT_EQ(next.active()->trackIndexToName(), (IndexMap<std::string>{{3, "Oboe"}}));
    const MappingWorkspace::RepairState* repairs = next.repairState(project);
    ASSERT_NE(repairs, nullptr);
    EXPECT_EQ(repairs->hold, std::nullopt) << "the next start shows the rows out of sync";
}

// Another project's window in front in the middle of the edit: the profile left behind holds the edit when
// the workspace had followed it, else the profile before it, never a profile moved ahead for an edit that was
// not followed.
TEST_P(CubaseBridgeCutShort, AnotherProjectLeavesTheProfileAsFollowed) {
    NEEDS_STANDIN();
    double time = followForSomeTurns();
    ASSERT_FALSE(HasFatalFailure());
    const std::string project = bridge_->context()->reference();
    const std::filesystem::path file = bridge_->mappings().location(project);
    const bool followed = followedInsertion();
    stepCost = 0;
    showProjectWindow("Other");
    for (int poll = 0; poll < 2; ++poll) tick(time += CubaseBridge::windowPollInterval);
    ASSERT_NE(bridge_->mappings().projectReference(), project);

    const IndexMap<std::string> expected =
        followed ? IndexMap<std::string>{{3, "Oboe"}} : IndexMap<std::string>{{2, "Oboe"}};
    EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(file)).trackIndexToName, expected);
}

INSTANTIATE_TEST_SUITE_P(TurnsAfterTheListSettled, CubaseBridgeCutShort, ::testing::Range(0, 18));

} // namespace

} // namespace CubaseBridgeLinkTestFile
