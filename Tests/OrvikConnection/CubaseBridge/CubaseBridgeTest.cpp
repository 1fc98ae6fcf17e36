// The Cubase bridge without a MIDI Remote script: its mapping folder, the small entry points, the
// callbacks it installs, the tablet's requests, the window poll over the stand-in's window fixture and
// the MIDI link's failure path. The link with a script is driven end to end (Tests/Scripts/host_cubase.py).
#include "CubaseBridge.hpp"

#include "CubaseBridgeProbe.hpp"
#include "EventLog.hpp"
#include "Files.hpp"
#include "MappingWorkspaceFixture.hpp"
#include "OrvikWire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace CubaseBridgeTestFile {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// On Windows an absent value and an empty one come to the same thing, because _putenv_s removes a
// variable that is given an empty string. Elsewhere nullopt unsets the variable, while an empty
// string would leave it set and empty.
void setVariable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
#endif
}

// One entry caught by the fixture's log sink, kept in the order it was logged.
struct Event {
    std::string name;
    json details;
};

// One window of a Cubase process in the stand-in's fixture format.
std::string cubaseWindow(const std::string& handle, const std::string& title) {
    // Process number and start time are the same for every window, so two fixtures differ by
    // handle and title alone. That lets a test show one window being retitled (same handle) or
    // another window of the same process taking its place.
    return "window " + handle + "\nprocess 4242\nstarted 133512345678901234\n"
           "executable C:\\\\Program Files\\\\Steinberg\\\\Cubase 13\\\\Cubase13.exe\ntitle " + title +
           "\nclass SteinbergWindowClass\n";
}

// A session bound to the project window by 0.7 s, with the tracks Flute and Oboe settled at 1.25 s.
CubaseProjectSession settledSession(const WindowsProjectContext& context) {
    // Walks the session through its handshake by explicit times, without a clock: view, hello, the
    // bind message that tick returns, then the snapshot. The snapshot has to come after the bind,
    // since it repeats the scope found there.
    CubaseProjectSession session;
    session.view(context, 0);
    session.receive(json({{"event", "hello"}, {"version", 1}, {"epoch", "E1"}}).dump(), 0);
    std::vector<json> bind = session.tick(0.7);
    // Guards the bind[0] below. A session that did not bind is returned as it is, and the caller's
    // ASSERT on snapshot(1.25) then reports it.
    if (bind.size() != 1) return session;
    json snapshot = {{"event", "snapshot"}, {"version", 1}, {"epoch", "E1"}, {"scope", bind[0]["scope"]},
                     {"sequence", 4}, {"complete", true},
                     {"tracks", {{{"index", 1}, {"name", "Flute"}}, {{"index", 2}, {"name", "Oboe"}}}}};
    session.receive(snapshot.dump(), 1.0);
    // The same snapshot, with sequence 4 unchanged, arrives a second time 0.25 s later; the tests
    // then read the tracks as settled at 1.25.
    session.receive(snapshot.dump(), 1.25);
    return session;
}

// Gives each test its own folder, environment, hand-set clock and list of logged events. The
// environment has to be in place before make(), because the bridge creates its mapping folder
// while it is constructed. The bridge is the last member and so is destroyed first, while the
// clock its callback reads still exists.
class CubaseBridgeTest : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::path(ORVIK_TEST_WORK_DIR) / "cubase-bridge" /
                 testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder / "standin");
        setVariable("LOCALAPPDATA", (folder / "local").string());
        setVariable("ORVIK_STANDIN_DIR", (folder / "standin").string());
        // The sink holds this fixture's address, so TearDown must reset it before the fixture is
        // destroyed.
        EventLog::setSink([this](const std::string& name, const json& details) { events.push_back({name, details}); });
    }
    void TearDown() override {
        EventLog::resetSink();
        setVariable("LOCALAPPDATA", std::nullopt);
        setVariable("ORVIK_STANDIN_DIR", std::nullopt);
    }

    // The bridge gets a callback that reads the fixture's clock at the time of the call, so a test
    // can move time on after construction by assigning to clock. If the constructor throws, the
    // bridge pointer stays empty.
    CubaseBridge& make() {
        bridge = std::make_unique<CubaseBridge>([this] { return clock; });
        return *bridge;
    }

    // The stand-in's window inventory: the given windows, the first in the foreground.
    void windows(const std::vector<std::pair<std::string, std::string>>& list) {
        // Truncating makes each call replace the whole inventory, so an empty list leaves an empty
        // file, meaning no windows. Binary mode keeps the line ends as plain line feeds on every
        // platform.
        std::ofstream out(folder / "standin" / "windows.txt", std::ios::binary | std::ios::trunc);
        if (!list.empty()) out << "foreground " << list.front().first << "\n";
        for (const auto& [handle, title] : list) out << cubaseWindow(handle, title);
    }

    // Event names in logging order, so one comparison checks which events came, how many and in
    // what sequence.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const Event& event : events) result.push_back(event.name);
        return result;
    }

    fs::path folder;
    double clock = 0;
    std::vector<Event> events;
    std::unique_ptr<CubaseBridge> bridge;
};

// The order of choice is LOCALAPPDATA, then USERPROFILE, then HOME; the last two get AppData/Local
// added, which LOCALAPPDATA already stands for. The first make() also has to create the missing
// parents, as "local" does not exist yet.
TEST_F(CubaseBridgeTest, MappingFolderComesFromLocalAppDataElseTheHomeFolder) {
    EXPECT_EQ(CubaseBridge::mappingFolder(), folder / "local" / "Quill-Weave Orvik" / "Mappings");
    make();
    EXPECT_TRUE(fs::is_directory(folder / "local" / "Quill-Weave Orvik" / "Mappings"));

    // Without LOCALAPPDATA: under the home folder, the user profile's on Windows, else HOME.
    auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    // Both variables belong to the test process and are put back at the end. The checks in between
    // are EXPECT rather than ASSERT, so a failing one does not leave the function before that
    // happens.
    const std::optional<std::string> profile = saved("USERPROFILE");
    const std::optional<std::string> home = saved("HOME");
    setVariable("LOCALAPPDATA", std::nullopt);
    setVariable("USERPROFILE", (folder / "profile").string());
    setVariable("HOME", (folder / "home").string());
    EXPECT_EQ(CubaseBridge::mappingFolder(), folder / "profile" / "AppData" / "Local" / "Quill-Weave Orvik" / "Mappings");
    setVariable("USERPROFILE", std::nullopt);
    EXPECT_EQ(CubaseBridge::mappingFolder(), folder / "home" / "AppData" / "Local" / "Quill-Weave Orvik" / "Mappings");
    setVariable("USERPROFILE", profile);
    setVariable("HOME", home);
}

TEST_F(CubaseBridgeTest, FolderThatCannotBeMadeFailsConstruction) {
    // A file where the application-data folder must go (chmod cannot make a write fail for root).
    std::ofstream(folder / "blocked") << "x";
    // The variable now names a regular file, so no folder can be created below it.
    setVariable("LOCALAPPDATA", (folder / "blocked").string());
    // The system's own words for why, as the file system gives them for this very folder.
    std::error_code reason;
    fs::create_directories(CubaseBridge::mappingFolder(), reason);
    ASSERT_TRUE(reason);
    // Stays empty if the constructor does not throw, which makes the comparison below fail as
    // well.
    std::string error;
    try {
        make();
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    EXPECT_EQ(error, "Could not create the folder " + Files::utf8FromPath(CubaseBridge::mappingFolder()) + ": " +
                         reason.message());
}

// A nextOpen of 0 lets the first tick try the link at once, and the empty event list shows that
// construction logs nothing.
TEST_F(CubaseBridgeTest, NewBridgeStartsClosedWithDefaultSettings) {
    CubaseBridge& b = make();
    EXPECT_TRUE(b.directNavigation);
    EXPECT_TRUE(b.followSelection);
    EXPECT_FALSE(b.addTracksOnSelection);
    EXPECT_FALSE(b.linkOpen());
    EXPECT_EQ(b.nextOpen(), 0);
    EXPECT_TRUE(b.takeOSC().empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(CubaseBridgeTest, TakeOSCEmptiesTheQueueAndPeerChangesDiscardIt) {
    CubaseBridge& b = make();
    // Both directions count: a tablet that arrives must not receive replies meant for an earlier
    // one, and one that leaves must not have them kept for it.
    for (bool connected : {true, false}) {
        SCOPED_TRACE(connected);
        b.receiveOSC(OSCMessage("/quillweave/orvik/mapping/query", {std::string("B1")}), 1);
        std::vector<OSCMessage> taken = b.takeOSC();
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].address, "/quillweave/orvik/mapping/result");
        EXPECT_TRUE(b.takeOSC().empty());

        // Fills the three things a peer change has to drop: a queued reply, a pending assignment
        // request and the held bank message. Without all three the checks after peerChanged would
        // pass on a bridge that had nothing to discard.
        b.receiveOSC(OSCMessage("/quillweave/orvik/mapping/query", {std::string("B1")}), 1);
        b.receiveOSC(OSCMessage("/quillweave/project/assignments/request", {std::string("R1")}), 1);
        CubaseBridgeProbe::setOrvik(b, OSCMessage("/quillweave/bank/orvik"));
        b.peerChanged(connected);
        EXPECT_EQ(b.peerConnected(), connected);
        EXPECT_TRUE(b.takeOSC().empty());
        EXPECT_FALSE(CubaseBridgeProbe::assignmentRequest(b));
        EXPECT_FALSE(CubaseBridgeProbe::hasOrvik(b));
    }
}

TEST_F(CubaseBridgeTest, EveryWorkspaceSnapshotRaisesTheGeneration) {
    CubaseBridge& b = make();
    RemoteWorkspaceSnapshot snapshot = RemoteWorkspaceSnapshot::decode(R"({"sections":[]})");
    b.receiveLibrary(snapshot);
    // The identical snapshot is passed again on purpose: the generation counts arrivals, not
    // differences, so it reaches 2. A workspace without sections still counts as a library.
    b.receiveLibrary(snapshot);
    EXPECT_EQ(CubaseBridgeProbe::generation(b), 2u);
    EXPECT_TRUE(b.mappings().library().has_value());
}

TEST_F(CubaseBridgeTest, BankAssignmentQueuesTheMappingResultOfItsBank) {
    CubaseBridge& b = make();
    struct Row {
        const char* name;
        std::string bytes;
        bool queued;
    } rows[] = {
        {"link", R"({"bankUUID":"B-7","trackIndex":2})", true},
        {"not JSON", "{", false},
        {"not an object", R"(["B-7"])", false},
        {"no bankUUID", R"({"trackIndex":2})", false},
        {"bankUUID not text", R"({"bankUUID":7})", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Calls the callback that the bridge installed on its mappings, with the raw bytes. Text
        // that does not parse or lacks a string bankUUID must be ignored quietly; an exception
        // here would end the test. takeOSC empties the queue after each row, so the rows do not
        // affect one another.
        b.mappings().onBankAssignment(row.bytes);
        std::vector<OSCMessage> taken = b.takeOSC();
        if (row.queued) {
            ASSERT_EQ(taken.size(), 1u);
            EXPECT_EQ(taken[0], b.mappings().mappingResult("B-7"));
        } else {
            EXPECT_TRUE(taken.empty());
        }
    }
}

TEST_F(CubaseBridgeTest, TransferResultIsReportedAndACompletedImportAsksForTheWorkspace) {
    CubaseBridge& b = make();
    ExpressionMapTransfer& imports = CubaseBridgeProbe::imports(b);
    struct Row {
        const char* name;
        json result;
        bool connected;
        size_t requests;
    } rows[] = {
        {"complete, tablet connected", {{"complete", true}, {"imported", 3}}, true, 1},
        {"complete, tablet gone", {{"complete", true}, {"imported", 3}}, false, 0},
        {"progress", {{"complete", false}, {"imported", 1}}, true, 0},
        {"complete not a Boolean", {{"complete", 1}}, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Changing the peer also empties the reply queue, so each row counts its own requests. The
        // events are cleared after it, which leaves just what onResult logs.
        b.peerChanged(row.connected);
        events.clear();
        imports.onResult(row.result);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, "expression-import");
        // The result is logged unchanged whatever it holds, while the workspace request needs both
        // a connected tablet and a "complete" that is the Boolean true; the number 1 does not do.
        EXPECT_EQ(events[0].details, row.result);
        std::vector<OSCMessage> taken = b.takeOSC();
        EXPECT_EQ(taken.size(), row.requests);
        if (row.requests == 1) {
            EXPECT_EQ(taken[0].address, "/quillweave/workspace/snapshot/request");
        }
    }
}

// Each row sends one message and states everything it may leave behind: whether the bridge claims
// the address, the pending assignment request, the replies and the events. A malformed message of
// a known address is still consumed, so "consumed" does not mean "accepted".
TEST_F(CubaseBridgeTest, TabletRequests) {
    CubaseBridge& b = make();
    std::string longest(256, 'r');
    std::string tooLong(257, 'r');
    // 256 letters, each with a combining accent: 512 code points, 256 characters.
    std::string accented;
    // Each round adds three bytes, an e and U+0301, so the text is 768 bytes long. It must be
    // accepted where 257 plain letters are refused, which shows that the limit of 256 is counted
    // neither in bytes nor in code points.
    for (int i = 0; i < 256; ++i) accented += "e\xCC\x81";

    struct Row {
        const char* name;
        OSCMessage message;
        bool consumed;
        std::optional<std::string> assignmentRequest;
        std::vector<OSCMessage> replies;
        std::vector<std::string> events;
    } rows[] = {
        {"assignments, 256 characters", OSCMessage("/quillweave/project/assignments/request", {longest}), true, longest,
         {}, {}},
        {"assignments, 256 accented characters",
         OSCMessage("/quillweave/project/assignments/request", {accented}), true, accented, {}, {}},
        {"assignments, 257 characters", OSCMessage("/quillweave/project/assignments/request", {tooLong}), true, {}, {},
         {}},
        {"assignments, empty", OSCMessage("/quillweave/project/assignments/request", {std::string()}), true, {}, {}, {}},
        {"assignments, integers only", OSCMessage("/quillweave/project/assignments/request", {int32_t(4)}), true, {}, {},
         {}},
        {"query skips integers", OSCMessage("/quillweave/orvik/mapping/query", {int32_t(1), std::string("B-9")}), true,
         {}, {b.mappings().mappingResult("B-9")}, {}},
        {"query without a string", OSCMessage("/quillweave/orvik/mapping/query"), true, {}, {}, {}},
        {"learn with two strings", OSCMessage("/quillweave/bank/orvik/learn", {std::string("a"), std::string("B")}), true,
         {}, {}, {"learn-error"}},
        {"learn without a selection",
         OSCMessage("/quillweave/bank/orvik/learn", {std::string("a"), std::string("B"), std::string("c")}), true, {},
         {}, {"learn-error"}},
        {"navigation, identifier too long",
         OSCMessage("/quillweave/navigation/direct/select", {tooLong, std::string("B")}), true, {}, {}, {}},
        {"navigation, empty bank",
         OSCMessage("/quillweave/navigation/direct/select", {std::string("N1"), std::string()}), true, {}, {}, {}},
        {"navigation, bank not mapped",
         OSCMessage("/quillweave/navigation/direct/select", {std::string("N1"), std::string("B")}), true, {},
         {CubaseBridge::navigationResult("N1", "B", false, "This bank has no current mapping in the Cubase project.")},
         {}},
        {"another family", OSCMessage("/quillweave/device/name", {std::string("Pad")}), false, {}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the assignment request and replies of the row before. Otherwise the accepted
        // identifier of an earlier row would still be pending when a refused one is checked.
        b.peerChanged(true);
        events.clear();
        EXPECT_EQ(b.receiveOSC(row.message, 2), row.consumed);
        EXPECT_EQ(CubaseBridgeProbe::assignmentRequest(b), row.assignmentRequest);
        EXPECT_EQ(b.takeOSC(), row.replies);
        EXPECT_EQ(names(), row.events);
        if (!row.events.empty()) {
            EXPECT_EQ(events[0].details, json({{"error", "Select a current Cubase track before learning an iPad bank."}}));
        }
        EXPECT_TRUE(b.navigationBanks().empty());
    }

    // Bank B is still unmapped here, yet the reply names the disabled setting, so the setting is
    // checked before the mapping. The tablet gets an answer either way, with its own request and
    // bank identifiers.
    b.directNavigation = false;
    b.receiveOSC(OSCMessage("/quillweave/navigation/direct/select", {std::string("N2"), std::string("B")}), 3);
    std::vector<OSCMessage> replies = b.takeOSC();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], OSCMessage("/quillweave/navigation/direct/result",
                                     {std::string("N2"), std::string("B"), int32_t(0), int32_t(0), std::string(),
                                      std::string("Direct navigation is disabled in Orvik.")}));
}

// Fault: the tablet got a second, contradictory reply ("did not confirm in time") about 1 s after the
// immediate failure, because the session still waited for an answer to a "select" that was never sent.
TEST_F(CubaseBridgeTest, NavigationWhoseSelectCannotBeSentIsAnsweredOnce) {
    CubaseBridge& b = make();
    b.peerChanged(true);
    std::string song = WorkspaceFixture::named("Song");
    MappingWorkspace::Capture rows{{1, "Flute"}, {2, "Oboe"}};
    b.receiveLibrary(WorkspaceFixture::library({{"B-OBOE", "Oboe"}}));
    b.mappings().view(song, rows);
    b.mappings().assign("B-OBOE", {2});
    // Discards whatever the library, view and assignment queued, so that the replies counted later
    // belong to the navigation request.
    b.takeOSC();

    // A session bound to the project with both tracks settled; the link itself is closed, so the native
    // layer refuses the "select".
    CubaseBridgeProbe::setSession(
        b, settledSession(WindowsProjectContext(song, "4242:2026-12-14T10:00:00Z:0x1A2B", "Song", std::nullopt, 1, true)));
    // Makes sure the session really is bound and settled; otherwise the navigation could fail for
    // want of a snapshot and never reach the send.
    ASSERT_TRUE(b.session().snapshot(1.25));

    events.clear();
    EXPECT_TRUE(b.receiveOSC(OSCMessage("/quillweave/navigation/direct/select",
                                        {std::string("N1"), std::string("B-OBOE")}), 1.3));
    std::vector<OSCMessage> replies = b.takeOSC();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].arguments[0], OSCMessage::Argument(std::string("N1")));
    EXPECT_EQ(replies[0].arguments[2], OSCMessage::Argument(int32_t(0)));
    // Nothing may be left waiting once the failure is answered, or the later settling would find
    // it and reply again.
    EXPECT_TRUE(b.navigationBanks().empty());

    // 2.5 is 1.2 s after the request at 1.3, past the wait of about 1 s after which an unconfirmed
    // selection is reported.
    CubaseBridgeProbe::settleNavigation(b, 2.5);
    EXPECT_TRUE(b.takeOSC().empty()) << "the request was answered already";
    EXPECT_TRUE(events.empty());
}

// Fault: the front end's "select" whose frame could not be sent failed at once and then, a second later,
// was reported again as "did not confirm in time", to the front end and to the tablet.
TEST_F(CubaseBridgeTest, FrontEndSelectWhoseFrameCannotBeSentFailsOnce) {
    if (std::string(ORVIK_PLATFORM) != "posix")
        GTEST_SKIP() << "the window fixture belongs to the Linux stand-in; Wine lists no Cubase windows";
    CubaseBridge& b = make();
    b.peerChanged(true);
    windows({{"0x1a0", "Cubase Pro Project - Song"}});
    CubaseBridgeProbe::poll(b, 0, true);
    ASSERT_TRUE(b.context());
    // A copy, used both for the session and for the command's project and window, so the two
    // agree.
    const WindowsProjectContext context = *b.context();
    // The link is closed, so the native layer refuses the frame.
    CubaseBridgeProbe::setSession(b, settledSession(context));
    ASSERT_TRUE(b.session().snapshot(1.25));
    // Gives the mappings the session's own tracks, so that index 2 in the command is the Oboe both
    // sides know. It comes before the command reads the revision, which must be the current one.
    b.mappings().view(context.reference(), b.session().snapshot(1.25));
    b.takeOSC();

    events.clear();
    b.command({{"action", "select"},
               {"indices", {2}},
               {"request", "sel-1"},
               {"project", context.reference()},
               {"window", context.windowKey()},
               {"revision", std::to_string(b.mappings().revision())}},
              1.3);
    // The failure comes back as one ordinary command result carrying the caller's request
    // identifier, not as an exception out of command().
    ASSERT_EQ(names(), std::vector<std::string>{"command-result"});
    EXPECT_EQ(events[0].details["request"], "sel-1");
    EXPECT_EQ(events[0].details["success"], false);

    events.clear();
    CubaseBridgeProbe::settleNavigation(b, 2.5);
    EXPECT_TRUE(events.empty()) << "the command was answered already";
    EXPECT_TRUE(b.takeOSC().empty());
}

// Fault: a number JSON cannot carry went to the script as null instead of failing the send.
TEST_F(CubaseBridgeTest, MessageThatCannotBeSerialisedFailsTheSendBeforeTheNativeLayer) {
    CubaseBridge& b = make();
    std::string refused;
    try {
        // The link is closed too, so a send that got as far as the native layer would also fail.
        // The exact text below tells the two apart: the message is refused while it is being
        // written as JSON.
        CubaseBridgeProbe::send(b, json({{"event", "select"}, {"index", std::nan("")}}));
    } catch (const std::exception& error) {
        refused = error.what();
    }
    EXPECT_EQ(refused, "Number is not finite");
}

TEST_F(CubaseBridgeTest, WindowPollFollowsTheProjectWindow) {
    if (std::string(ORVIK_PLATFORM) != "posix")
        GTEST_SKIP() << "the window fixture belongs to the Linux stand-in; Wine lists no Cubase windows";
    CubaseBridge& b = make();
    windows({{"0x1a0", "Cubase Pro Project - Symphony"}});
    // This poll is not forced, yet it runs, because no earlier poll has set a time to wait for.
    // The next is due 0.25 s later, at 10.25.
    CubaseBridgeProbe::poll(b, 10.0, false);
    ASSERT_TRUE(b.context());
    EXPECT_EQ(b.context()->name(), "Symphony");
    EXPECT_TRUE(b.hostRunning());
    EXPECT_DOUBLE_EQ(b.nextWindowPoll(), 10.25);

    // Unforced polls wait for nextWindowPoll; forced ones do not.
    windows({});
    // At 10.2 the poll is not due, so the emptied inventory goes unnoticed and the old context
    // stays.
    CubaseBridgeProbe::poll(b, 10.2, false);
    EXPECT_TRUE(b.context());
    // Forced, so it runs before 10.25 and sees that the window is gone. The next time is counted
    // from this poll's own time: 10.1 + 0.25 = 10.35.
    CubaseBridgeProbe::poll(b, 10.1, true);
    EXPECT_FALSE(b.context());
    EXPECT_FALSE(b.hostRunning());
    EXPECT_DOUBLE_EQ(b.nextWindowPoll(), 10.35);
}

// A project is followed by its window: handle 0x1a0 keeps its identity while the title changes
// from Untitled1 to Symphony, which is taken as a save. Handle 0x2b0 is a different window, so its
// project inherits nothing.
TEST_F(CubaseBridgeTest, SavingAnUntitledProjectCarriesItsMappingsToTheNamedReference) {
    if (std::string(ORVIK_PLATFORM) != "posix")
        GTEST_SKIP() << "the window fixture belongs to the Linux stand-in; Wine lists no Cubase windows";
    CubaseBridge& b = make();
    windows({{"0x1a0", "Cubase Pro Project - Untitled1"}});
    CubaseBridgeProbe::poll(b, 1, true);
    ASSERT_TRUE(b.context());
    std::string untitled = b.context()->reference();
    b.mappings().view(untitled, MappingWorkspace::Capture{{1, "Flute"}});
    // Puts the Flute into the untitled project's mapping, giving the rename something to carry
    // over.
    b.mappings().addTracks(std::nullopt);

    windows({{"0x1a0", "Cubase Pro Project - Symphony"}});
    CubaseBridgeProbe::poll(b, 2, true);
    ASSERT_TRUE(b.context());
    EXPECT_NE(b.context()->reference(), untitled);
    EXPECT_EQ(b.mappings().projectReference(), b.context()->reference());
    ASSERT_NE(b.mappings().active(), nullptr);
    EXPECT_EQ(b.mappings().active()->name(1), "Flute");

    // Another window's project never takes them over.
    std::string symphony = b.context()->reference();
    windows({{"0x2b0", "Cubase Pro Project - Concerto"}});
    CubaseBridgeProbe::poll(b, 3, true);
    EXPECT_EQ(b.mappings().projectReference(), symphony);
}

TEST_F(CubaseBridgeTest, FailedOpenIsReportedAndRetriedFiveSecondsAfterItsEnd) {
    CubaseBridge& b = make();
    // The open takes 3 s (the ports being made sure) before it fails.
    clock = 103;
    b.tick(100);
    ASSERT_FALSE(b.linkOpen());
    ASSERT_EQ(names(), std::vector<std::string>{"cubase-error"});
    EXPECT_FALSE(events[0].details["error"].get<std::string>().empty());
    // Spaced from the end of the failed attempt, not from its start (100 + 5).
    EXPECT_DOUBLE_EQ(b.nextOpen(), 108);

    // Ticks before then publish nothing and try nothing.
    events.clear();
    b.tick(105);
    b.tick(107.9);
    EXPECT_TRUE(events.empty());
    // This time the clock does not run ahead of the tick, so the attempt ends at 108 and the next
    // is due at 113. The second error event proves that a new attempt was made.
    clock = 108;
    b.tick(108);
    EXPECT_EQ(names(), std::vector<std::string>{"cubase-error"});
    EXPECT_DOUBLE_EQ(b.nextOpen(), 113);
}

} // namespace

} // namespace CubaseBridgeTestFile
