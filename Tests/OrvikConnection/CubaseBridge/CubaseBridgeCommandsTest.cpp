// The front end's commands to the Cubase bridge: the early actions, the guard on project, window and
// revision, one "command-result" per command and the mapping actions with their own refusals. The bridge
// runs against the Linux stand-in: a window inventory fixture shows one Cubase project window and a small
// script played here over the loopback ports binds the project and settles its track list.
#include "CubaseBridge.hpp"

#include "CubaseBridgeProbe.hpp"
#include "CubaseBridgeStandIn.hpp"
#include "EventLines.hpp"
#include "EventLog.hpp"
#include "Files.hpp"
#include "ImportFixtures.hpp"
#include "MappingWorkspaceFixture.hpp"
#include "OrvikWire.hpp"
#include "ow.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace CubaseBridgeCommandsTestFile {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* const revisionChanged = "The project or mappings changed. Review the current rows and try again.";
const char* const windowChanged = "The Cubase project changed. Select its window and try linking again.";

using CubaseBridgeStandIn::Event;
using CubaseBridgeStandIn::Script;

// Each test: a stand-in folder and a mapping folder of its own, every event recorded, a fresh bridge.
class CubaseBridgeCommands : public CubaseBridgeStandIn::Fixture {
protected:
    // The profile at the place of the project "Song" belongs to another project.
    void giveSongAnotherProjectsProfile() {
        fs::path profile = bridge_->mappings().location(WorkspaceFixture::named("Song"));
        fs::create_directories(profile.parent_path());
        std::ofstream(profile, std::ios::binary)
            << WorkspaceFixture::profile({{1, "Flute"}}, WorkspaceFixture::named("Other Song")).dump();
    }

    // The command with the current project, window and revision added (unless it names them itself).
    json guarded(json command) const {
        const std::optional<WindowsProjectContext>& context = bridge_->context();
        if (context && !command.contains("project")) command["project"] = context->reference();
        if (context && !command.contains("window")) command["window"] = context->windowKey();
        if (!command.contains("revision"))
            command["revision"] = std::to_string(bridge_->mappings().revision());
        return command;
    }

    // Runs one command and returns the events it wrote, those of its save's end included: the disk is
    // taken to be quick, as the fixture's tick takes it.
    std::vector<Event> run(const json& command) {
        events_.clear();
        bridge_->command(command, now_);
        settleSaves();
        return events_;
    }
    // Waits for the writes that run and answers the commands that waited for them, as the next tick would;
    // nothing when no write runs and no command waits.
    void settleSaves() {
        if (!bridge_->mappings().writing() && CubaseBridgeProbe::pendingResults(*bridge_) == 0) return;
        eventually([&] {
            CubaseBridgeProbe::settleCommands(*bridge_, now_);
            return !bridge_->mappings().writing() && CubaseBridgeProbe::pendingResults(*bridge_) == 0;
        });
        // The next tick's publication, which shows the rows once they are on the disk.
        try {
            CubaseBridgeProbe::publish(*bridge_, now_);
        } catch (const std::exception&) {
        }
    }

    static std::vector<json> results(const std::vector<Event>& events) {
        std::vector<json> found;
        for (const Event& event : events)
            if (event.name == "command-result") found.push_back(event.details);
        return found;
    }

    // The one "command-result" of a command: its error, or "" for success.
    std::string outcome(const json& command) {
        std::vector<json> found = results(run(command));
        if (found.size() != 1) return "<" + std::to_string(found.size()) + " results>";
        return found[0]["success"] == true ? "" : found[0].value("error", "<no error text>");
    }

    static const Event* find(const std::vector<Event>& events, const std::string& name) {
        for (const Event& event : events)
            if (event.name == name) return &event;
        return nullptr;
    }

    size_t rows() const {
        MappingStore* store = bridge_->mappings().active();
        return store ? store->allMappedIndices().size() : 0;
    }
};

// What runs on both builds: no Cubase window is open (Wine lists none; the stand-in has no fixture).

TEST_F(CubaseBridgeCommands, EarlyActionsRunWithoutTheGuardAndReportNothing) {
    std::vector<Event> events = run({{"action", "refresh-workspace"}, {"request", "r1"}});
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(addresses(bridge_->takeOSC()),
              std::vector<std::string>{"/quillweave/workspace/snapshot/request"});
}

TEST_F(CubaseBridgeCommands, WithoutAProjectWindowEveryMappingActionFails) {
    for (const char* action : {"settings", "save", "add-all", "select", "export", "no-such-action"}) {
        SCOPED_TRACE(action);
        std::vector<json> found = results(run({{"action", action}, {"request", "r7"}, {"revision", "0"}}));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], json({{"request", "r7"}, {"success", false}, {"error", windowChanged}}));
    }
    // A command without "action" and "request" is still answered, with the empty request.
    std::vector<json> found = results(run(json::object()));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["request"], "");
    EXPECT_EQ(found[0]["error"], windowChanged);
}

TEST_F(CubaseBridgeCommands, ExpressionCommandsNeedTheTabletFirst) {
    struct Case {
        const char* name;
        bool tablet;
        json command;
        const char* error;
    };
    const std::string maps = ORVIK_TEST_DATA_DIR "/ExpressionMaps";
    const Case cases[] = {
        {"preview without the tablet, whatever the paths",
         false,
         {{"action", "expression-preview"}, {"paths", {maps}}},
         "Connect the iPad before importing expression maps."},
        {"preview with the paths as one string",
         true,
         {{"action", "expression-preview"}, {"paths", maps}},
         "Connect the iPad before importing expression maps."},
        {"preview with a number among the paths",
         true,
         {{"action", "expression-preview"}, {"paths", {maps, 3}}},
         "Connect the iPad before importing expression maps."},
        {"import without the tablet",
         false,
         {{"action", "expression-import"}, {"token", "T"}},
         "Reconnect the iPad and review the import again."},
        {"import without a token",
         true,
         {{"action", "expression-import"}},
         "Reconnect the iPad and review the import again."},
        {"import into a section written in lower case",
         true,
         {{"action", "expression-import"}, {"token", "T"}, {"section", "strings"}},
         "Choose a workspace section from the import preview."},
        {"import with an unknown token",
         true,
         {{"action", "expression-import"}, {"token", "T"}, {"section", "Strings"}},
         "The import preview expired. Choose the expression maps again."},
        {"import with Auto Assign but no project window",
         true,
         {{"action", "expression-import"}, {"token", "T"}, {"autoAssign", true}},
         windowChanged},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        bridge_->peerChanged(row.tablet);
        json command = row.command;
        command["request"] = "x";
        std::vector<Event> events = run(command);
        std::vector<json> found = results(events);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], json({{"request", "x"}, {"success", false}, {"error", row.error}}));
    }
}

TEST_F(CubaseBridgeCommands, APreviewWithoutAProjectWindowNamesNone) {
    bridge_->peerChanged(true);
    fs::path map = folder_ / "Flute.expressionmap";
    std::ofstream(map, std::ios::binary) << oneSlotExpressionMap("Legato", 24);
    std::vector<Event> events =
        run({{"action", "expression-preview"}, {"paths", {Files::utf8FromPath(map)}}});
    const Event* preview = find(events, "expression-preview");
    ASSERT_NE(preview, nullptr) << (events.empty() ? json() : events[0].details);
    EXPECT_EQ(preview->details["count"], 1);
    EXPECT_FALSE(preview->details.contains("project"));
    EXPECT_FALSE(preview->details.contains("window"));
    EXPECT_TRUE(results(events).empty());

    // The import with Auto Assign for templates only looks at no project and arms no follow-up.
    events = run({{"action", "expression-import"},
                  {"token", preview->details["token"]},
                  {"destination", "userTemplatesOnly"},
                  {"autoAssign", true}});
    EXPECT_TRUE(results(events).empty());
    EXPECT_TRUE(bridge_->imports().busy());
    EXPECT_FALSE(bridge_->importFollowup().pending());
}

// What needs the stand-in's project window and loopback ports: Linux only.

#ifdef _WIN32
#define NEEDS_STANDIN() GTEST_SKIP() << "the window inventory and the loopback ports are the Linux stand-in's"
#else
#define NEEDS_STANDIN() (void)0
#endif

TEST_F(CubaseBridgeCommands, RefreshMidiClosesTheLinkAndStartsTheSessionAndTheBankAfresh) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe"});
    bridge_->peerChanged(true);
    bridge_->receiveLibrary(WorkspaceFixture::library({{"B1", "Flute"}}));
    ASSERT_EQ(outcome(guarded({{"action", "assign-bank"}, {"indices", {1}}, {"bank", "B1"}})), "");
    std::vector<std::string> sent = addresses(bridge_->takeOSC());
    ASSERT_EQ(std::count(sent.begin(), sent.end(), "/quillweave/bank/orvik"), 1) << "the selected track's bank";
    ASSERT_TRUE(bridge_->linkOpen());

    std::vector<Event> events = run({{"action", "refresh-midi"}, {"request", "r2"}});
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(bridge_->linkOpen());
    EXPECT_EQ(bridge_->nextOpen(), 0.0);
    EXPECT_EQ(bridge_->session().receivedFrames(), 0) << "the old session was kept";
    EXPECT_FALSE(bridge_->session().snapshot(now_));

    // The next tick opens the link again; once the script reports the same track selected, the tablet is
    // sent its bank again, as to a tablet that never had it.
    tick(3.0);
    ASSERT_TRUE(bridge_->linkOpen());
    settle({"Flute", "Oboe"}, 3.0);
    sent = addresses(bridge_->takeOSC());
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "/quillweave/bank/orvik"), 1);
}

TEST_F(CubaseBridgeCommands, TheGuardChecksProjectWindowAndRevision) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe"});
    const WindowsProjectContext context = *bridge_->context();
    const std::string current = std::to_string(bridge_->mappings().revision());
    const std::string stale = std::to_string(bridge_->mappings().revision() + 1);
    const std::string exportFile = Files::utf8FromPath(folder_ / "export.json");
    struct Case {
        const char* name;
        json command;
        const char* error; // "" for success
    };
    const Case cases[] = {
        {"no action", {{"revision", current}}, "Unknown workspace command."},
        {"no action with a stale revision", {{"revision", stale}}, revisionChanged},
        {"an unknown action", {{"action", "dance"}}, "Unknown workspace command."},
        {"the action as a number", {{"action", 7}}, "Unknown workspace command."},
        {"another project",
         {{"action", "save"}, {"project", "quillweave-cubase-project:/other"}},
         windowChanged},
        {"another window", {{"action", "save"}, {"window", "1:2:0x3"}}, windowChanged},
        {"no project", {{"action", "save"}, {"project", nullptr}}, windowChanged},
        {"the revision as a number",
         {{"action", "remove"}, {"indices", {1}}, {"revision", 0}},
         revisionChanged},
        {"no revision", {{"action", "add-all"}, {"revision", nullptr}}, revisionChanged},
        {"a revision with a leading zero",
         {{"action", "add-all"}, {"revision", "0" + current}},
         revisionChanged},
        {"import with a stale revision",
         {{"action", "import"}, {"path", exportFile}, {"revision", stale}},
         revisionChanged},
        {"recover with a stale revision", {{"action", "recover"}, {"revision", stale}}, revisionChanged},
        {"settings with a stale revision", {{"action", "settings"}, {"revision", stale}}, ""},
        {"save with a stale revision", {{"action", "save"}, {"revision", stale}}, ""},
        {"export with no revision", {{"action", "export"}, {"path", exportFile}, {"revision", nullptr}}, ""},
        {"reconcile preview with a stale revision",
         {{"action", "reconcile-preview"}, {"revision", stale}},
         ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        json command = guarded(row.command);
        for (auto it = command.begin(); it != command.end();)
            it = it->is_null() ? command.erase(it) : std::next(it);
        EXPECT_EQ(outcome(command), row.error);
    }
    EXPECT_TRUE(fs::exists(folder_ / "export.json"));
    EXPECT_EQ(bridge_->context(), context);
}

// A command that saves is answered once its save has ended, a success or, when the save failed, a failure
// with the recovery message, as the command reported it when it waited for the save; one that only reads
// is answered at once meanwhile. (Fault found: every command waited on the host's loop for the save that
// ran, up to 5 s, holding the live notes behind it.)
TEST_F(CubaseBridgeCommands, ACommandThatSavesIsAnsweredWhenItsSaveHasEnded) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe"});
    struct Case {
        const char* name;
        bool failing;
        const char* error; // the start of the failure's text, "" for success
    };
    const Case cases[] = {
        {"saved", false, ""},
        {"not saved", true, "Mappings could not be saved: Could not write "},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        disk_->failing = row.failing;
        std::unique_lock held = holdDisk();
        events_.clear();
        bridge_->command(guarded({{"action", "save"}, {"request", "saving"}}), now_);
        bridge_->command(guarded({{"action", "settings"}, {"request", "reading"}, {"follow", true}}), now_);
        CubaseBridgeProbe::settleCommands(*bridge_, now_);
        std::vector<json> answered = results(events_);
        ASSERT_EQ(answered.size(), 1u) << "the saving command was answered before its save ended";
        EXPECT_EQ(answered[0], json({{"request", "reading"}, {"success", true}}));

        held.unlock();
        settleSaves();
        answered = results(events_);
        ASSERT_EQ(answered.size(), 2u);
        EXPECT_EQ(answered[1]["request"], "saving");
        EXPECT_EQ(answered[1]["success"], !row.failing);
        EXPECT_TRUE(answered[1].value("error", "").starts_with(row.error)) << answered[1];
    }
}

// Each result is sent once its own save has ended, while a later command's save still runs. (Fault found:
// the results waited until no save ran at all, so with edits faster than the disk none was answered.)
TEST_F(CubaseBridgeCommands, EachResultIsSentOnceItsOwnSaveHasEnded) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe"});
    std::unique_lock held = holdDisk();
    events_.clear();
    bridge_->command(guarded({{"action", "add-all"}, {"request", "first"}}), now_);
    bridge_->command(guarded({{"action", "remove"}, {"request", "second"}, {"indices", {2}}}), now_);
    held.unlock();
    ASSERT_TRUE(bridge_->mappings().active()->waitForJob(5));
    held.lock(); // the second command's save, started by the next look, waits
    CubaseBridgeProbe::settleCommands(*bridge_, now_);
    std::vector<json> answered = results(events_);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0], json({{"request", "first"}, {"success", true}}));
    held.unlock();
    settleSaves();
    answered = results(events_);
    ASSERT_EQ(answered.size(), 2u);
    EXPECT_EQ(answered[1], json({{"request", "second"}, {"success", true}}));

    // A command that changed nothing is done at once, whatever the save before it meets. (Fault found: it
    // took that save's outcome as its own.)
    held.lock();
    events_.clear();
    disk_->failing = true;
    bridge_->command(guarded({{"action", "remove"}, {"request", "third"}, {"indices", {1}}}), now_);
    bridge_->command(guarded({{"action", "unlink-bank"}, {"request", "fourth"}, {"indices", {1}}}), now_);
    answered = results(events_);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0], json({{"request", "fourth"}, {"success", true}}));
    held.unlock();
    settleSaves();
    disk_->failing = false;
    answered = results(events_);
    ASSERT_EQ(answered.size(), 2u);
    EXPECT_EQ(answered[1]["request"], "third");
    EXPECT_EQ(answered[1]["success"], false);
}

// The host's turn answers a command whose save has ended: nothing answers it before, and the turn after the
// end does, whether Cubase's link is open then or closed after a failure (the result must not wait for
// Cubase).
TEST_F(CubaseBridgeCommands, TheTurnAfterASaveHasEndedAnswersItsCommand) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe"});
    struct Case {
        const char* name;
        bool linkFails; // the link fails while the save runs, and is still closed at the next turn
    };
    double time = now_;
    for (const Case& row : {Case{"link open", false}, Case{"link closed", true}}) {
        SCOPED_TRACE(row.name);
        std::unique_lock held = holdDisk();
        events_.clear();
        bridge_->command(guarded({{"action", "save"}, {"request", row.name}}), now_);
        tickOnce(time += 0.1);
        if (row.linkFails) {
            failPort("commands", "send");
            // A pulse the session cannot renew from what it holds is answered with "refresh".
            script_->send("pulse");
            tickOnce(time += 0.1);
            ASSERT_FALSE(bridge_->linkOpen());
        }
        EXPECT_TRUE(results(events_).empty()) << "answered before its save ended";
        held.unlock();
        ASSERT_TRUE(bridge_->mappings().active()->waitForJob(5));
        EXPECT_TRUE(results(events_).empty()) << "answered outside a turn";
        tickOnce(time += 0.1);
        EXPECT_EQ(results(events_), std::vector<json>{json({{"request", row.name}, {"success", true}})});
    }
    EXPECT_FALSE(bridge_->linkOpen());
}

// A save of another project's profile that never ends holds nothing of the current project: its commands
// are answered and its rows published as their own saves end. (Fault found: the results and the mapping
// state waited until no save of any project ran, and one file thread wrote every profile in turn.)
TEST_F(CubaseBridgeCommands, AHungSaveOfAnotherProjectHoldsNothingOfTheCurrentOne) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe"});
    const std::string other = WorkspaceFixture::named("Elsewhere");
    disk_->heldOnly = Files::utf8FromPath(bridge_->mappings().location(other).stem());
    std::unique_lock held = holdDisk();
    bridge_->mappings().view(other, std::nullopt); // its new profile's save hangs
    ASSERT_TRUE(bridge_->mappings().saving());
    CubaseBridgeProbe::publish(*bridge_, now_); // back to the current project
    events_.clear();
    bridge_->command(guarded({{"action", "add-all"}, {"request", "a1"}}), now_);
    ASSERT_TRUE(eventually(
        [&] {
            CubaseBridgeProbe::settleCommands(*bridge_, now_);
            CubaseBridgeProbe::publish(*bridge_, now_);
            return !results(events_).empty() && find(events_, "mapping-state") != nullptr;
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(results(events_)[0], json({{"request", "a1"}, {"success", true}}));
    EXPECT_EQ(rows(), 2u);
    held.unlock();
}

// An export writes its file in the background and is answered once the file is written: a success, or the
// write's failure. (Fault found: the export's synced write ran on the host's loop.)
TEST_F(CubaseBridgeCommands, AnExportIsAnsweredOnceItsFileIsWritten) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe"});
    run(guarded({{"action", "add-all"}}));
    struct Case {
        const char* name;
        fs::path file;
        const char* error; // the start of the failure's text, "" for success
    };
    const Case cases[] = {
        {"written", folder_ / "exported.json", ""},
        {"into a missing folder", folder_ / "missing" / "exported.json", "Could not "},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        events_.clear();
        bridge_->command(guarded({{"action", "export"}, {"request", "e1"}, {"path", Files::utf8FromPath(row.file)}}),
                         now_);
        EXPECT_TRUE(results(events_).empty()) << "answered before the file was written";
        settleSaves();
        std::vector<json> answered = results(events_);
        ASSERT_EQ(answered.size(), 1u);
        EXPECT_EQ(answered[0]["request"], "e1");
        EXPECT_EQ(answered[0]["success"], *row.error == 0);
        EXPECT_TRUE(answered[0].value("error", "").starts_with(row.error)) << answered[0];
        if (*row.error == 0) {
            EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(row.file)).trackIndexToName.size(), 2u);
        }
    }
}

// An export still written when the host stops is waited for within the stop's deadline and answered,
// as a save is. (Fault found: the stop waited for the saves only, and the export's request got no answer.)
TEST_F(CubaseBridgeCommands, AnExportStillWrittenAtTheStopIsAnswered) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe"});
    run(guarded({{"action", "add-all"}}));
    struct Case {
        const char* name;
        bool held; // the export's write never ends within the deadline
    };
    for (const Case& row : {Case{"written in time", false}, Case{"held past the deadline", true}}) {
        SCOPED_TRACE(row.name);
        std::unique_lock held = holdDisk();
        events_.clear();
        bridge_->command(guarded({{"action", "export"}, {"request", "e1"}, {"path", Files::utf8FromPath(folder_ / "x.json")}}),
                         now_);
        if (!row.held) held.unlock();
        stepCost = row.held ? CubaseBridge::stopAllowance : 0;
        bridge_->finish(now_, now_ + CubaseBridge::stopAllowance);
        std::vector<json> answered = results(events_);
        ASSERT_EQ(answered.size(), 1u) << "the export's request got no answer";
        EXPECT_EQ(answered[0]["success"], !row.held) << answered[0];
        EXPECT_EQ(find(events_, "mapping-save-unfinished"), nullptr) << "the profile's saves had all ended";
        stepCost = 0;
    }
}

// A command that replaces the profile as a whole takes effect at once while a save runs, and the commands
// after it are carried out at once too; its result waits for the save that writes it, and the disk ends
// holding the last change. (Fault found: such a command waited for the running save, and every command
// after it, reading ones too, waited behind it: a save that never ended left them all unanswered.)
TEST_F(CubaseBridgeCommands, AClearWhileASaveRunsTakesEffectAtOnceAndIsAnsweredOnceWritten) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe"});
    run(guarded({{"action", "add-all"}}));
    ASSERT_EQ(rows(), 2u);
    std::unique_lock held = holdDisk();
    events_.clear();
    bridge_->command(guarded({{"action", "save"}, {"request", "first"}}), now_);
    bridge_->command(guarded({{"action", "clear"}, {"request", "second"}}), now_);
    bridge_->command(guarded({{"action", "settings"}, {"request", "third"}, {"follow", true}}), now_);
    CubaseBridgeProbe::settleCommands(*bridge_, now_);
    std::vector<json> answered = results(events_);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0]["request"], "third");
    EXPECT_EQ(rows(), 0u) << "the clear waited for the save";
    held.unlock();
    settleSaves();
    std::set<std::string> ended;
    for (const json& result : results(events_)) {
        EXPECT_EQ(result["success"], true) << result;
        ended.insert(result["request"]);
    }
    EXPECT_EQ(ended, (std::set<std::string>{"first", "second", "third"}));
    EXPECT_EQ(rows(), 0u);
    json saved = json::parse(Files::read(bridge_->mappings().active()->fileURL()));
    EXPECT_TRUE(saved["trackIndexToName"].empty()) << saved;
}

TEST_F(CubaseBridgeCommands, ASuccessIsReportedThenRepublished) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe", "Clarinet"});
    uint64_t before = bridge_->mappings().revision();
    std::vector<Event> events = run(guarded({{"action", "add-all"}, {"request", "a1"}}));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].name, "command-result");
    EXPECT_EQ(events[0].details, json({{"request", "a1"}, {"success", true}}));
    const Event* state = find(events, "mapping-state");
    ASSERT_NE(state, nullptr);
    EXPECT_GT(bridge_->mappings().revision(), before);
    EXPECT_EQ(rows(), 3u);
    // The front end saw the new revision: the next command with it passes, the old one fails.
    EXPECT_EQ(outcome(guarded({{"action", "remove"}, {"indices", {3}}})), "");
    EXPECT_EQ(
        outcome(guarded({{"action", "remove"}, {"indices", {2}}, {"revision", std::to_string(before)}})),
        revisionChanged);
    EXPECT_EQ(rows(), 2u);
}

TEST_F(CubaseBridgeCommands, MappingActionsRefuseWithTheirOwnSentences) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe"});
    struct Case {
        const char* name;
        json command;
        const char* error;
    };
    const Case cases[] = {
        {"audition without the tablet",
         {{"action", "audition"}, {"indices", {1}}},
         "Connect the iPad and choose a current bank mapping to audition."},
        {"accept-estimate without a row",
         {{"action", "accept-estimate"}, {"bank", "B1"}},
         "Select a suggested match."},
        {"accept-estimate with the rows as text",
         {{"action", "accept-estimate"}, {"indices", "1"}, {"bank", "B1"}},
         "Select a suggested match."},
        {"accept-estimates without choices",
         {{"action", "accept-estimates"}},
         "Choose current suggested matches."},
        {"accept-estimates with a choice that is no object",
         {{"action", "accept-estimates"}, {"choices", {1}}},
         "Choose current suggested matches."},
        {"accept-estimates with a track as text",
         {{"action", "accept-estimates"},
          {"choices",
           {{{"track", 1}, {"bank", "B1"}},
            {{"track", 2}, {"bank", "B2"}},
            {{"track", "3"}, {"bank", "B3"}}}}},
         "Invalid suggested match."},
        {"accept-estimates with a track as a fraction",
         {{"action", "accept-estimates"}, {"choices", {{{"track", 1.5}, {"bank", "B1"}}}}},
         "Invalid suggested match."},
        {"accept-estimates without a bank",
         {{"action", "accept-estimates"}, {"choices", {{{"track", 1}}}}},
         "Invalid suggested match."},
        {"import without a path", {{"action", "import"}}, "Choose a mapping file."},
        {"export with the path as a list",
         {{"action", "export"}, {"path", {"a.json"}}},
         "Choose a mapping file."},
        {"link-project without a path",
         {{"action", "link-project"}},
         "Choose the .cpr file for the displayed Cubase project."},
        {"link-project with a relative path",
         {{"action", "link-project"}, {"path", "Song.cpr"}},
         "Choose the .cpr file for the displayed Cubase project."},
        {"link-project with a missing file",
         {{"action", "link-project"}, {"path", Files::utf8FromPath(folder_ / "Song.cpr")}},
         "The selected Cubase project file is unavailable."},
        {"select without a row", {{"action", "select"}}, "Select a current track."},
        {"select of a row beyond the capture",
         {{"action", "select"}, {"indices", {3}}},
         "Select a current track."},
        {"select with a row beyond int64",
         {{"action", "select"}, {"indices", {18446744073709551615ull}}},
         "Select a current track."},
        {"shift two steps",
         {{"action", "shift"}, {"indices", {1}}, {"delta", 2}},
         "Choose mapped rows and move one step at a time."},
    };
    std::string before = bridge_->mappings().state().dump();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcome(guarded(row.command)), row.error);
    }
    EXPECT_EQ(bridge_->mappings().state().dump(), before);
    EXPECT_TRUE(bridge_->takeOSC().empty());
}

TEST_F(CubaseBridgeCommands, AcceptingSuggestedMatchesIsBoundedBeforeAnyEntryIsRead) {
    NEEDS_STANDIN();
    bindProject({"Flute"});
    json choices = json::array();
    for (int i = 0; i < 1025; ++i)
        choices.push_back({{"track", "not a number"}});
    EXPECT_EQ(outcome(guarded({{"action", "accept-estimates"}, {"choices", choices}})),
              "Choose current suggested matches.");
    choices.erase(choices.begin());
    // 1,024 entries pass the bound and reach the entries' own check.
    EXPECT_EQ(outcome(guarded({{"action", "accept-estimates"}, {"choices", choices}})),
              "Invalid suggested match.");
    // An empty list passes on to the workspace.
    EXPECT_NE(outcome(guarded({{"action", "accept-estimates"}, {"choices", json::array()}})),
              "Choose current suggested matches.");
}

TEST_F(CubaseBridgeCommands, ShiftAuditionAndAutoAssignReportTheirEvents) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe", "Clarinet"});
    bridge_->peerChanged(true);
    bridge_->receiveLibrary(WorkspaceFixture::library({{"B1", "Flute"}, {"B2", "Oboe"}}));
    bridge_->takeOSC();
    ASSERT_EQ(outcome(guarded({{"action", "add-selected"}, {"indices", {2, 3}}})), "");
    ASSERT_EQ(rows(), 2u);

    std::vector<Event> events = run(guarded({{"action", "shift"}, {"indices", {3, 2}}, {"delta", -1}}));
    const Event* moved = find(events, "mapping-moved");
    ASSERT_NE(moved, nullptr) << results(events)[0];
    EXPECT_EQ(moved->details, json({{"indices", {2, 1}}}));

    // Row 1 now holds the name "Oboe" while Cubase shows "Flute" there: no current link to audition.
    ASSERT_EQ(outcome(guarded({{"action", "shift"}, {"indices", {1, 2}}, {"delta", 1}})), "");
    ASSERT_EQ(outcome(guarded({{"action", "assign-bank"}, {"indices", {2}}, {"bank", "B2"}})), "");
    bridge_->takeOSC();
    EXPECT_EQ(outcome(guarded({{"action", "audition"}, {"indices", {1}}})),
              "Connect the iPad and choose a current bank mapping to audition.");
    events = run(guarded({{"action", "audition"}, {"indices", {2}}}));
    const Event* audition = find(events, "bank-audition");
    ASSERT_NE(audition, nullptr);
    EXPECT_EQ(audition->details, json({{"track", 2}}));
    std::vector<std::string> sent = addresses(bridge_->takeOSC());
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "/quillweave/bank/orvik"), 1);
    // The same linked row without the tablet: refused, nothing queued.
    bridge_->peerChanged(false);
    EXPECT_EQ(outcome(guarded({{"action", "audition"}, {"indices", {2}}})),
              "Connect the iPad and choose a current bank mapping to audition.");
    EXPECT_TRUE(bridge_->takeOSC().empty());
    bridge_->peerChanged(true);

    events = run(guarded({{"action", "add-and-assign"}}));
    const Event* assigned = find(events, "auto-assign");
    ASSERT_NE(assigned, nullptr) << results(events)[0];
    EXPECT_TRUE(assigned->details.contains("revision"));
    EXPECT_EQ(rows(), 3u);

    events = run(guarded({{"action", "reconcile-preview"}}));
    const Event* preview = find(events, "reconcile-preview");
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->details.contains("canApply"));
}

// The states after an Auto Assign that left estimates, as written out, are the lines of the states' trees,
// also once estimates from the middle of the list are confirmed.
TEST_F(CubaseBridgeCommands, TheStatesAfterAutoAssignsEstimatesAreTheLinesOfTheirTrees) {
    NEEDS_STANDIN();
    const std::vector<std::string> tracks(12, "Audio");
    bindProject(tracks);
    bridge_->peerChanged(true);
    std::vector<WorkspaceFixture::Bank> banks;
    for (size_t i = 1; i <= tracks.size(); ++i)
        banks.push_back({"bank-" + std::to_string(i), "Audio"});
    bridge_->receiveLibrary(WorkspaceFixture::library(banks));
    ASSERT_EQ(outcome(guarded({{"action", "add-all"}})), "");

    std::vector<std::string> lines;
    EventLog::resetSink();
    EventLog::setLineSink(keepLines(lines));
    auto expectStateLine = [&](const char* step) {
        SCOPED_TRACE(step);
        auto found = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
            return json::parse(line)["event"] == "mapping-state";
        });
        ASSERT_NE(found, lines.rend());
        const json state = json::parse(*found);
        EXPECT_EQ(*found,
                  EventLog::line("mapping-state", bridge_->mappings().state(), state["time"].get<double>()));
        EXPECT_EQ(state["estimates"].size(), bridge_->mappings().estimates().size());
        lines.clear();
    };
    bridge_->command(guarded({{"action", "auto-assign"}}), now_);
    settleSaves();
    ASSERT_EQ(bridge_->mappings().estimates().size(), tracks.size());
    expectStateLine("Auto Assign");
    for (size_t index : {5, 0, 9}) {
        const EstimatedAutoAssignMatch& estimate = bridge_->mappings().estimates()[index];
        bridge_->command(guarded({{"action", "accept-estimate"},
                                  {"indices", {estimate.trackIndex()}},
                                  {"bank", estimate.candidates().front().target().bankUUID}}),
                         now_);
        // The state follows once the confirmation is on the disk.
        settleSaves();
        expectStateLine("an estimate confirmed");
    }
    ASSERT_EQ(bridge_->mappings().estimates().size(), tracks.size() - 3);
}

TEST_F(CubaseBridgeCommands, SelectSendsTheScriptTheRequestedTrack) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe"});
    script_->read();
    EXPECT_EQ(outcome(guarded({{"action", "select"}, {"indices", {2}}, {"request", "sel-1"}})), "");
    bool sent = false;
    for (const json& message : script_->read())
        if (message["event"] == "select") {
            sent = true;
            EXPECT_EQ(message["index"], 2);
            EXPECT_EQ(message["name"], "Oboe");
            EXPECT_EQ(message["request"], "sel-1");
        }
    EXPECT_TRUE(sent);

    // The selected track is not sent again; the request still succeeds.
    EXPECT_EQ(outcome(guarded({{"action", "select"}, {"indices", {1}}, {"request", "sel-2"}})), "");
    for (const json& message : script_->read())
        EXPECT_NE(message["event"], "select");
}

TEST_F(CubaseBridgeCommands, SettingsChangeOnlyWhatTheyName) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe"});
    EXPECT_TRUE(bridge_->directNavigation);
    EXPECT_TRUE(bridge_->followSelection);
    EXPECT_FALSE(bridge_->addTracksOnSelection);
    struct Case {
        const char* name;
        json keys;
        bool navigate, follow, learn;
    };
    const Case cases[] = {
        {"follow off", {{"follow", false}}, true, false, false},
        {"navigate off", {{"navigate", false}}, false, false, false},
        {"keys of another type change nothing",
         {{"navigate", 1}, {"follow", "true"}, {"learn", nullptr}},
         false,
         false,
         false},
        {"both on again", {{"navigate", true}, {"follow", true}}, true, true, false},
        {"an empty command keeps them", json::object(), true, true, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        json command = guarded(row.keys);
        command["action"] = "settings";
        ASSERT_EQ(outcome(command), "");
        EXPECT_EQ(bridge_->directNavigation, row.navigate);
        EXPECT_EQ(bridge_->followSelection, row.follow);
        EXPECT_EQ(bridge_->addTracksOnSelection, row.learn);
        // The navigation mode goes to the tablet again after every settings command.
        std::vector<std::string> sent = addresses(bridge_->takeOSC());
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "/quillweave/navigation/direct/mode"), 1);
    }
}

TEST_F(CubaseBridgeCommands, LearnSwitchedOnAddsTheSelectedTrackAtOnce) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe"});
    ASSERT_EQ(rows(), 0u);
    std::vector<Event> events = run(guarded({{"action", "settings"}, {"learn", true}}));
    EXPECT_TRUE(bridge_->addTracksOnSelection);
    EXPECT_EQ(rows(), 1u);
    EXPECT_NE(find(events, "cubase-selection"), nullptr);
    // Again with learn on: the selection is not forgotten, so nothing is reported or added anew.
    events = run(guarded({{"action", "settings"}, {"learn", true}}));
    EXPECT_EQ(find(events, "cubase-selection"), nullptr);
    EXPECT_EQ(rows(), 1u);
}

TEST_F(CubaseBridgeCommands, AnotherProjectsProfileIsRefusedWithoutClosingTheLink) {
    NEEDS_STANDIN();
    giveSongAnotherProjectsProfile();
    bindProject({"Flute", "Oboe"});
    ASSERT_TRUE(bridge_->mappings().refusal());
    ASSERT_TRUE(bridge_->linkOpen());

    // No profile is active, so the edit is refused (with the workspace's sentence).
    std::vector<json> refused = results(run(guarded({{"action", "add-all"}})));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["success"], false);
    EXPECT_TRUE(bridge_->linkOpen());
    EXPECT_EQ(bridge_->nextOpen(), 5.0) << "the link was reopened";
    // The front end may still replace the refused profile as a whole.
    EXPECT_EQ(outcome(guarded({{"action", "clear"}})), "");
    EXPECT_FALSE(bridge_->mappings().refusal());
    tick(2.5);
    EXPECT_TRUE(bridge_->linkOpen());
}

// Fault: clearing or importing over another project's profile kept a copy of it without telling anyone where.
TEST_F(CubaseBridgeCommands, ReplacingAnotherProjectsProfileNamesTheCopyKeptOfIt) {
    NEEDS_STANDIN();
    const fs::path import = folder_ / "import.json";
    std::ofstream(import, std::ios::binary) << WorkspaceFixture::profile({{1, "Violin"}}, "").dump();
    const json commands[] = {
        {{"action", "clear"}},
        {{"action", "import"}, {"path", Files::utf8FromPath(import)}},
    };
    for (const json& command : commands) {
        SCOPED_TRACE(command.dump());
        // A host started afresh, whose project's profile is another project's again.
        bridge_.reset();
        script_.reset();
        bridge_ = std::make_unique<CubaseBridge>([this] { return now_ + stepCost; });
        giveSongAnotherProjectsProfile();
        bindProject({"Flute", "Oboe"});
        ASSERT_TRUE(bridge_->mappings().refusal());
        fs::path profile = bridge_->mappings().location(WorkspaceFixture::named("Song"));
        const std::string theirs = Files::read(profile);

        std::vector<Event> events = run(guarded(command));
        std::vector<json> replaced = results(events);
        ASSERT_EQ(replaced.size(), 1u);
        EXPECT_EQ(replaced[0]["success"], true) << replaced[0];
        ASSERT_TRUE(replaced[0].contains("keptAside")) << replaced[0];
        const std::string kept = replaced[0]["keptAside"];
        EXPECT_TRUE(kept.starts_with(Files::utf8FromPath(profile) + ".other-project-")) << kept;
        EXPECT_EQ(Files::read(Files::pathFromUtf8(kept)), theirs);
        const Event* detail = find(events, "mapping-detail");
        ASSERT_NE(detail, nullptr);
        EXPECT_NE(detail->details.value("detail", "").find(kept), std::string::npos) << detail->details;

        // Replacing the project's own profile keeps nothing and names nothing.
        std::vector<json> again = results(run(guarded(command)));
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0], json({{"request", ""}, {"success", true}}));
    }
}

// "recover" after a save found the profile overwritten with unreadable bytes keeps the rows the front end was
// shown: the result names the copy, and a detail event says to import it. (Fault found: the recovery kept
// nothing of them, so a saved row and one made since were both lost.)
TEST_F(CubaseBridgeCommands, ARecoveryNamesTheCopyOfTheRowsItReplaces) {
    NEEDS_STANDIN();
    bindProject({"Flute", "Oboe"});
    run(guarded({{"action", "add-selected"}, {"indices", {1}}}));
    run(guarded({{"action", "add-selected"}, {"indices", {2}}})); // the backup holds Flute alone
    const fs::path profile = bridge_->mappings().active()->fileURL();
    std::ofstream(profile, std::ios::binary | std::ios::trunc) << "{overwritten by another program";
    run(guarded({{"action", "save"}}));
    ASSERT_TRUE(bridge_->mappings().active()->recoveryMessage())
        << "the save did not find the file unreadable";

    std::vector<Event> events = run(guarded({{"action", "recover"}, {"request", "r1"}}));
    std::vector<json> recovered = results(events);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0]["success"], true) << recovered[0];
    ASSERT_TRUE(recovered[0].contains("keptAside")) << recovered[0];
    const std::string kept = recovered[0]["keptAside"];
    EXPECT_TRUE(kept.starts_with(Files::utf8FromPath(profile) + ".before-recovery-")) << kept;
    EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(Files::pathFromUtf8(kept))).trackIndexToName,
              (MappingStore::Table<std::string>{{1, "Flute"}, {2, "Oboe"}}));
    const Event* detail = find(events, "mapping-detail");
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->details.value("title", ""), "Replaced mappings kept");
    EXPECT_NE(detail->details.value("detail", "").find(kept), std::string::npos) << detail->details;
    EXPECT_EQ(rows(), 1u) << "the backup's rows";
}

TEST_F(CubaseBridgeCommands, LinkingAProjectFileMovesTheProfileToIt) {
    NEEDS_STANDIN();
    bindProject({"Flute"});
    ASSERT_EQ(outcome(guarded({{"action", "add-all"}})), "");
    fs::path file = folder_ / "Song.cpr";
    std::ofstream(file, std::ios::binary) << "project";
    std::vector<Event> events =
        run(guarded({{"action", "link-project"}, {"path", Files::utf8FromPath(file)}}));
    ASSERT_EQ(results(events).at(0)["success"], true) << results(events)[0];
    ASSERT_TRUE(bridge_->context()->filePath());
    const Event* context = find(events, "project-context");
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->details["linked"], true);

    // A file of another name is refused and the window keeps its link.
    fs::path other = folder_ / "Other.cpr";
    std::ofstream(other, std::ios::binary) << "project";
    EXPECT_EQ(outcome(guarded({{"action", "link-project"}, {"path", Files::utf8FromPath(other)}})),
              "Choose the .cpr file for the displayed Cubase project.");
    EXPECT_EQ(bridge_->context()->filePath(), Files::utf8FromPath(file));
}

TEST_F(CubaseBridgeCommands, AnImportWithAutoAssignArmsTheFollowUpForTheNamedWindow) {
    NEEDS_STANDIN();
    bindProject({"Flute"});
    bridge_->peerChanged(true);
    fs::path map = folder_ / "Flute.expressionmap";
    std::ofstream(map, std::ios::binary) << oneSlotExpressionMap("Legato", 24);
    auto preview = [&] {
        std::vector<Event> events =
            run({{"action", "expression-preview"}, {"paths", {Files::utf8FromPath(map)}}});
        const Event* found = find(events, "expression-preview");
        return found ? found->details : json();
    };
    json first = preview();
    EXPECT_EQ(first["project"], bridge_->context()->reference());
    EXPECT_EQ(first["window"], bridge_->context()->windowKey());

    // Another window named: refused before the transfer starts, so the preview stays usable.
    EXPECT_EQ(outcome({{"action", "expression-import"},
                       {"token", first["token"]},
                       {"autoAssign", true},
                       {"project", bridge_->context()->reference()},
                       {"window", "1:2:0x3"}}),
              windowChanged);

    EXPECT_TRUE(
        results(
            run(guarded({{"action", "expression-import"}, {"token", first["token"]}, {"autoAssign", true}})))
            .empty());
    ASSERT_TRUE(bridge_->importFollowup().pending());
    EXPECT_EQ(bridge_->importFollowup().pending()->project, bridge_->context()->reference());
    EXPECT_EQ(bridge_->importFollowup().pending()->window, bridge_->context()->windowKey());

    // The tablet takes the bank; the follow-up then waits for its newer workspace.
    tick(2.5);
    std::optional<std::string> job;
    for (const OSCMessage& message : bridge_->takeOSC())
        if (message.address == "/quillweave/articulationset/import/begin")
            job = std::get<std::string>(message.arguments.at(0));
    ASSERT_TRUE(job) << "no begin packet";
    bridge_->receiveOSC(OSCMessage("/quillweave/articulationset/import/ack", {*job, "ok", "", "Imported"}), 2.6);
    ASSERT_FALSE(bridge_->imports().busy());
    ASSERT_TRUE(bridge_->importFollowup().pending());

    // A later import without Auto Assign must not run the earlier one's follow-up.
    json second = preview();
    ASSERT_TRUE(second.contains("token"));
    EXPECT_TRUE(results(run({{"action", "expression-import"}, {"token", second["token"]}})).empty());
    EXPECT_TRUE(bridge_->imports().busy());
    EXPECT_FALSE(bridge_->importFollowup().pending());
}

TEST_F(CubaseBridgeCommands, ARepublicationThatFailsIsASecondResult) {
    NEEDS_STANDIN();
    // Another project's profile leaves no profile active, so learn mode's add fails in the republication.
    giveSongAnotherProjectsProfile();
    bindProject({"Flute"});
    std::vector<json> found =
        results(run(guarded({{"action", "settings"}, {"learn", true}, {"request", "s1"}})));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], json({{"request", "s1"}, {"success", true}}));
    EXPECT_EQ(found[1]["request"], "s1");
    EXPECT_EQ(found[1]["success"], false);
    EXPECT_TRUE(bridge_->addTracksOnSelection);
    EXPECT_TRUE(bridge_->linkOpen());
}

// A command whose result waits for its write, and whose republication then fails: the failure is the
// request's last word, and the write's end later answers nothing more.
TEST_F(CubaseBridgeCommands, AResultWaitingForItsWriteIsDroppedWhenItsRepublicationFails) {
    NEEDS_STANDIN();
    // An unreadable profile: edits are refused, so learn mode's add fails in the republication; an export
    // is still written.
    fs::path profile = bridge_->mappings().location(WorkspaceFixture::named("Song"));
    fs::create_directories(profile.parent_path());
    std::ofstream(profile, std::ios::binary) << "{broken";
    bindProject({"Flute"});
    run(guarded({{"action", "settings"}, {"learn", true}, {"request", "s1"}}));
    ASSERT_TRUE(bridge_->addTracksOnSelection);

    CubaseBridgeProbe::forgetSelection(*bridge_);
    std::unique_lock held = holdDisk();
    events_.clear();
    bridge_->command(guarded({{"action", "export"}, {"request", "e1"}, {"path", Files::utf8FromPath(folder_ / "e1.json")}}),
                     now_);
    held.unlock();
    settleSaves();
    ASSERT_TRUE(eventually([&] { return fs::exists(folder_ / "e1.json"); }));
    std::vector<json> found = results(events_);
    ASSERT_EQ(found.size(), 1u) << json(found).dump();
    EXPECT_EQ(found[0]["request"], "e1");
    EXPECT_EQ(found[0]["success"], false);
    EXPECT_EQ(CubaseBridgeProbe::pendingResults(*bridge_), 0u);
}

// Fault: a learn-mode add the workspace refused stopped the publication at that step on every turn: the
// front end heard of no newly selected track and the tablet got no mode, bank, tempo or assignments.
TEST_F(CubaseBridgeCommands, ARefusedLearnAddIsReportedOnceAndThePublicationGoesOn) {
    NEEDS_STANDIN();
    giveSongAnotherProjectsProfile();
    bindProject({"Flute", "Oboe"});
    bridge_->addTracksOnSelection = true;
    bridge_->peerChanged(true);
    const auto count = [this](const std::string& name) {
        return std::count_if(events_.begin(), events_.end(), [&](const Event& event) { return event.name == name; });
    };
    struct Step {
        const char* name;
        int64_t row;
        const char* track;
    };
    const Step steps[] = {{"the second track selected", 2, "Oboe"}, {"the first track selected again", 1, "Flute"}};
    double time = 2.5;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        events_.clear();
        script_->selection(step.row, step.track);
        // Not tried again on the turns after: the refusal would be reported anew.
        for (int turn = 0; turn < 3; ++turn, time += 0.25)
            tick(time);
        EXPECT_EQ(count("cubase-error"), 1);
        const Event* selection = find(events_, "cubase-selection");
        ASSERT_NE(selection, nullptr);
        EXPECT_EQ(selection->details, json({{"valid", true}, {"index", step.row}, {"name", step.track}}));
        EXPECT_TRUE(bridge_->linkOpen());
    }
    std::vector<std::string> sent = addresses(bridge_->takeOSC());
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "/quillweave/navigation/direct/mode"), 1);
    EXPECT_EQ(rows(), 0u);
}

// Fault: Cubase's project window routinely holds more child windows than the inventory lists; every
// truncated inventory counted as "no project", so the project was lost and every mapping action failed.
TEST_F(CubaseBridgeCommands, AProjectWindowWithManyChildWindowsStaysTheProject) {
    NEEDS_STANDIN();
    childWindows = 200;
    // In the foreground from the start: the listed project window is found. Other project windows may be
    // unlisted, so only an activation witnessed in it binds the script.
    bindProject({"Flute", "Oboe"}, "activate");
    ASSERT_TRUE(bridge_->context());
    const WindowsProjectContext found = *bridge_->context();
    EXPECT_EQ(found.name(), "Song");
    EXPECT_EQ(outcome(guarded({{"action", "add-all"}})), "");
    EXPECT_EQ(rows(), 2u);

    // Behind another program it stays the project while the inventory still lists it.
    showProjectWindow("Song", false);
    tick(2.7);
    ASSERT_TRUE(bridge_->context());
    EXPECT_EQ(bridge_->context()->windowKey(), found.windowKey());
    EXPECT_FALSE(bridge_->context()->isForeground());
    EXPECT_EQ(outcome(guarded({{"action", "remove"}, {"indices", {2}}})), "");
    EXPECT_EQ(rows(), 1u);
}

// Fault: the one project window a truncated inventory listed counted as the only open project, so a new
// session bound the script wherever it was active, and the track list of a project whose window went
// unlisted became this project's capture.
// Fault: then "refresh-midi" (or any reopened link) left the script unbound for good, though the window it
// had been activated in was still in front and listed, and while its pulses kept arriving nothing said
// that an activation in Cubase binds it.
TEST_F(CubaseBridgeCommands, BeyondTheWindowLimitANewSessionBindsOnlyWhileTheWitnessedWindowStayedInFront) {
    NEEDS_STANDIN();
    childWindows = 200;
    showProjectWindow("Song");
    tick(0.0);
    ASSERT_TRUE(bridge_->linkOpen());
    script_ = std::make_unique<Script>();
    ASSERT_TRUE(script_->open()) << ow_last_error();
    script_->send("hello");
    tick(1.0);
    tick(4.0);
    script_->read();
    EXPECT_FALSE(script_->scope) << "bound at the host's start";

    // The window still in front and listed: the running script's next pulse binds it again.
    settle({"Flute", "Oboe"}, 4.0, "activate");
    ASSERT_EQ(run({{"action", "refresh-midi"}}).size(), 0u);
    tick(7.0);
    ASSERT_TRUE(bridge_->linkOpen());
    const std::optional<std::string> first = script_->scope;
    script_->send("pulse");
    tick(8.0);
    tick(9.0);
    script_->read();
    EXPECT_NE(script_->scope, first) << "not bound again after \"refresh-midi\"";

    // Behind a window the inventory does not list, then in front again: the script may have been
    // activated there unseen, so its pulses bind nothing after the next "refresh-midi".
    showProjectWindow("Song", false);
    tick(9.5);
    showProjectWindow("Song");
    tick(10.0);
    ASSERT_EQ(run({{"action", "refresh-midi"}}).size(), 0u);
    const std::optional<std::string> second = script_->scope;
    tick(10.5);
    ASSERT_TRUE(bridge_->linkOpen());
    events_.clear();
    std::vector<Event> seen;
    for (double time = 11.0; time <= 50.0; time += 0.5) {
        script_->send("pulse");
        tick(time);
        seen.insert(seen.end(), events_.begin(), events_.end());
        events_.clear();
    }
    script_->read();
    EXPECT_EQ(script_->scope, second) << "bound after the foreground had moved";
    std::vector<json> waiting;
    for (const Event& event : seen) {
        EXPECT_NE(event.name, "cubase-listening") << "reopened while the script kept pulsing";
        if (event.name == "cubase-waiting") waiting.push_back(event.details);
    }
    const char* const activationAdvice =
        "The MIDI Remote script is not bound: too many Cubase windows are open to tell which project it runs "
        "in; activate the project's window in Cubase to bind it";
    EXPECT_EQ(waiting, std::vector<json>{json({{"detail", activationAdvice}})});
    settle({"Flute", "Oboe"}, 50.0, "activate");
}

} // namespace

} // namespace CubaseBridgeCommandsTestFile
