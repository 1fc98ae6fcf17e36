// The Linux stand-in of the window inventory: it reports the windows of its fixture file by the rules
// of the Windows inventory, reads the file on every call, and refuses a malformed one. The host's and
// the probe's end-to-end tests drive it through the same file.
#include "WindowsProjectEvidence.hpp"
#include "ow.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Backslashes are escaped twice: four in this literal put two in the fixture file, and the
// fixture's own escape turns those into one in the path.
const char* const cubase = "executable C:\\\\Program Files\\\\Steinberg\\\\Cubase 13\\\\Cubase13.exe\n";

// Copies the text before releasing it, so callers hold no native memory. A null result becomes an
// empty string, which is how text() notices a failed call.
std::string take(char* text) {
    std::string copy = text == nullptr ? std::string() : std::string(text);
    ow_free(text);
    return copy;
}

// Each test gets a stand-in folder of its own that does not exist yet.
class WindowsStandIn : public testing::Test {
protected:
    // The folder is named after the running test, and removing it first clears what an earlier run
    // left behind. It is not created here, so a test that writes no fixture sees a missing file.
    // The variable has to be set before the first inventory call of the test.
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::path(ORVIK_TEST_WORK_DIR) / "windows-standin" / test->name();
        fs::remove_all(folder_);
        setenv("ORVIK_STANDIN_DIR", folder_.c_str(), 1);
    }
    // The variable belongs to the whole process, so leaving it set would point later tests at this
    // test's fixture.
    void TearDown() override { unsetenv("ORVIK_STANDIN_DIR"); }

    // Replaces the whole fixture. Binary mode keeps the bytes exactly as given, and the temporary
    // stream is closed at the end of the statement, so the file is complete before the next
    // inventory call.
    void setFixture(const std::string& text) {
        fs::create_directories(folder_);
        std::ofstream(folder_ / "windows.txt", std::ios::binary) << text;
    }
    // ASSERT macros need a function returning void, so a failure is recorded with EXPECT and an
    // empty string goes back to the caller.
    static std::string text(int32_t includeUIA) {
        std::string listed = take(ow_windows_json(includeUIA));
        EXPECT_FALSE(listed.empty()) << ow_last_error();
        return listed;
    }
    // An empty text is turned into a null JSON value, because parsing it would throw and hide the
    // error already recorded by text().
    static nlohmann::json inventory(int32_t includeUIA) {
        std::string listed = text(includeUIA);
        return listed.empty() ? nlohmann::json() : nlohmann::json::parse(listed);
    }
    static std::vector<std::string> titles(const nlohmann::json& inventory) {
        std::vector<std::string> out;
        for (const auto& window : inventory["windows"])
            out.push_back(window["title"]);
        return out;
    }

    fs::path folder_;
};

} // namespace

TEST_F(WindowsStandIn, WithoutAFixtureThereAreNoCubaseWindows) {
    EXPECT_EQ(take(ow_windows_json(0)),
              R"({"foregroundHandle":"0x0","uiaStatus":"not-requested","truncated":false,"windows":[]})");
    // Like a system without the automation client (and like Wine).
    EXPECT_EQ(
        take(ow_windows_json(1)),
        R"({"foregroundHandle":"0x0","uiaStatus":"unavailable:-2147221164","truncated":false,"windows":[]})");
}

TEST_F(WindowsStandIn, ReportsTheFixtureWindowsAsWindowsWould) {
    // A "window" line opens a block, and the lines after it describe that window until the next
    // one. Three blocks should be listed. 0x300 is hidden, 0x310 runs another program, 0x320 names
    // Cubase itself but is a child of the skipped 0x310, and 0x330 has no process. The input also
    // mixes a comment, a blank line, an upper-case handle and one CRLF line ending, none of which
    // may show in the result.
    setFixture(std::string("# a project window, its mixer, an owned dialog; then what is left out\n"
                           "foreground 0x1A0\n"
                           "\n"
                           "window 0x1a0\n"
                           "process 4242\n"
                           "started 133512345678901234\n") +
               cubase +
               "title Song \"A\"\\n\\\\ Caf\\xc3\\xa9\\x01\n"
               "class SteinbergWindowClass\r\n"
               "window 0x1b2\n"
               "child\n"
               "process 4242\n"
               "started 133512345678901234\n" +
               cubase +
               "title Mixer\n"
               "parent 0x1a0\n"
               "window 0x2c0\n"
               "process 4242\n" +
               cubase +
               "title Dialog\n"
               "parent 0x1a0\n"
               "owner 0x1a0\n"
               "window 0x300\n"
               "hidden\n"
               "process 4242\n" +
               cubase +
               "title Hidden\n"
               "window 0x310\n"
               "process 77\n"
               "executable C:\\\\Cubase\\\\Editor.exe\n"
               "title Editor\n"
               "window 0x320\n"
               "child\n"
               "process 77\n"
               "executable C:\\\\Cubase 13\\\\Cubase13.exe\n"
               "title Child of a skipped window\n"
               "window 0x330\n"
               "title No process\n");

    EXPECT_EQ(text(0),
              R"({"foregroundHandle":"0x1a0","uiaStatus":"not-requested","truncated":false,"windows":[)"
              R"({"handle":"0x1a0","processId":4242,"processStarted":"133512345678901234",)"
              R"("executable":"C:\\Program Files\\Steinberg\\Cubase 13\\Cubase13.exe",)"
              R"("title":"Song \"A\"\u000a\\ Caf)"
              "\xC3\xA9"
              R"(\u0001","className":"SteinbergWindowClass","parent":"0x0","topLevel":true,"owner":"0x0",)"
              R"("foreground":true,"confirmedProjectPath":null,"uia":[],"uiaSampled":false},)"
              R"({"handle":"0x1b2","processId":4242,"processStarted":"133512345678901234",)"
              R"("executable":"C:\\Program Files\\Steinberg\\Cubase 13\\Cubase13.exe","title":"Mixer",)"
              R"("className":"","parent":"0x1a0","topLevel":false,"owner":"0x0","foreground":false,)"
              R"("confirmedProjectPath":null,"uia":[],"uiaSampled":false},)"
              R"({"handle":"0x2c0","processId":4242,"processStarted":"",)"
              R"("executable":"C:\\Program Files\\Steinberg\\Cubase 13\\Cubase13.exe","title":"Dialog",)"
              R"("className":"","parent":"0x1a0","topLevel":true,"owner":"0x1a0","foreground":false,)"
              R"("confirmedProjectPath":null,"uia":[],"uiaSampled":false}]})");
}

TEST_F(WindowsStandIn, TheCoreDecodesTheInventoryAndKeysItsWindows) {
    // The second window has no "started" line, which is what separates the two key results below.
    setFixture(std::string("foreground 0x1a0\nwindow 0x1a0\nprocess 12\nstarted 345\n") + cubase +
               "title Cubase Pro Project - Song\nwindow 0x2c0\nprocess 12\n" + cubase);
    WindowsWindowSnapshot snapshot = WindowsWindowSnapshot::decode(take(ow_windows_json(0)));
    ASSERT_EQ(snapshot.windows.size(), 2u);
    // The key joins process id, start time and handle.
    EXPECT_EQ(snapshot.windows[0].observedWindowKey(), "12:345:0x1a0");
    // Without a start time there is no key, since the process id and handle alone can be reused by
    // a later process.
    EXPECT_EQ(snapshot.windows[1].observedWindowKey(), std::nullopt);
    WindowsProjectAssessment assessment(snapshot);
    // The title reads like a project name, yet the assessment stays unverified: a title alone does
    // not confirm which project is open.
    EXPECT_EQ(assessment.status(), "window-observed-project-identity-unverified");
    EXPECT_EQ(assessment.foregroundTitle(), "Cubase Pro Project - Song");
}

TEST_F(WindowsStandIn, StopsAtTheWindowLimitWithoutFailing) {
    // 130 windows: one top-level window and 129 children.
    std::string text = std::string("window 0x100\nprocess 1\n") + cubase;
    // The decimal sum is pasted after "0x" and read as hex, so i = 1 gives 0x101 and i = 129 gives
    // 0x229. The handles are not consecutive, but each is valid and distinct.
    for (int i = 1; i < 130; ++i)
        text += "window 0x" + std::to_string(100 + i) + "\nchild\nprocess 1\n" + cubase + "title " +
                std::to_string(i) + "\n";
    text += "enumeration-error 1400\n"; // stopped by the limit, the enumeration's answer does not count
    setFixture(text);
    nlohmann::json listed = inventory(0);
    EXPECT_EQ(listed["truncated"], true);
    ASSERT_EQ(listed["windows"].size(), 128u);
    // The first window has no title and child i is titled i, so position and title agree. The last
    // one kept is at index 127, and children 128 and 129 are cut.
    EXPECT_EQ(listed["windows"][127]["title"], "127");
}

TEST_F(WindowsStandIn, AFailedEnumerationGivesNoInventory) {
    // The same error line as in the limit test, but here the enumeration reaches its end, so the
    // error counts. The call gives null rather than a partial list, although one window had been
    // read.
    setFixture(std::string("window 0x100\nprocess 1\n") + cubase + "enumeration-error 1400\n");
    EXPECT_EQ(ow_windows_json(0), nullptr);
    EXPECT_STREQ(ow_last_error(), "EnumWindows failed: 1400");
}

// The fixture holds three windows: a top-level one with more nodes than the limit, a child with a
// node of its own, and a top-level one without nodes. Only the first may end up sampled.
TEST_F(WindowsStandIn, SamplesTopLevelWindowsOnlyAndAtMost24Children) {
    std::string text = std::string("automation available\nwindow 0x100\nprocess 1\n") + cubase;
    for (int i = 0; i < 31; ++i) // the window's own element and 30 children
        text += "uia\nuia.name node " + std::to_string(i) + "\nuia.value v\\tx\n";
    // These fields follow the last "uia" line and so belong to node 30, which lies beyond the
    // limit. That is why the empty help text checked at index 24 is right.
    text +=
        "uia.help h\nuia.legacyValue lv\nuia.legacyDescription ld\nuia.automationId id\nuia.className c\n";
    text += std::string("window 0x101\nchild\nprocess 1\n") + cubase + "uia\nuia.name never\n";
    text += std::string("window 0x200\nprocess 1\n") + cubase; // its element could not be read
    setFixture(text);

    nlohmann::json sampled = inventory(1);
    EXPECT_EQ(sampled["uiaStatus"], "bounded-sample");
    const nlohmann::json& windows = sampled["windows"];
    ASSERT_EQ(windows.size(), 3u);
    // The window's own element does not count toward the 24 children, so 1 + 24 = 25 nodes remain,
    // numbered 0 to 24.
    ASSERT_EQ(windows[0]["uia"].size(), 25u);
    EXPECT_EQ(windows[0]["uiaSampled"], true);
    EXPECT_EQ(windows[0]["uia"][0]["name"], "node 0");
    EXPECT_EQ(windows[0]["uia"][24]["name"], "node 24");
    EXPECT_EQ(windows[0]["uia"][24]["value"], "v\tx");
    EXPECT_EQ(windows[0]["uia"][24]["help"], "");
    // Index 1 is the child window, whose node is ignored; index 2 is the top-level window with no
    // element. Both keep an empty array and uiaSampled false.
    for (size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(windows[i]["uia"], nlohmann::json::array());
        EXPECT_EQ(windows[i]["uiaSampled"], false);
    }

    // The fixture is unchanged and still says automation is available, so the argument alone turns
    // sampling off.
    nlohmann::json plain = inventory(0);
    EXPECT_EQ(plain["uiaStatus"], "not-requested");
    EXPECT_EQ(plain["windows"][0]["uia"], nlohmann::json::array());
    EXPECT_EQ(plain["windows"][0]["uiaSampled"], false);
}

TEST_F(WindowsStandIn, UnavailableAutomationStillListsTheWindows) {
    // Each fixture carries a state and a code, and both must appear in the status text. A code of
    // 0 still means unavailable.
    struct Row {
        const char* automation;
        const char* status;
    } rows[] = {
        {"automation com-unavailable -2147417850\n", "COM-unavailable:-2147417850"},
        {"automation unavailable -2147221164\n", "unavailable:-2147221164"},
        {"automation unavailable 0\n", "unavailable:0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.automation);
        // The fixture does offer a node, so the empty uia array below comes from the unavailable
        // automation and not from missing data.
        setFixture(std::string(row.automation) + "window 0x100\nprocess 1\n" + cubase +
                   "uia\nuia.name own\n");
        nlohmann::json listed = inventory(1);
        EXPECT_EQ(listed["uiaStatus"], row.status);
        ASSERT_EQ(listed["windows"].size(), 1u);
        EXPECT_EQ(listed["windows"][0]["uia"], nlohmann::json::array());
        EXPECT_EQ(listed["windows"][0]["uiaSampled"], false);
    }
}

TEST_F(WindowsStandIn, ReadsTheFixtureAnewOnEveryCall) {
    setFixture(std::string("window 0x100\nprocess 1\n") + cubase + "title First\n");
    EXPECT_EQ(titles(inventory(0)), std::vector<std::string>{"First"});
    // The last line needs no line feed.
    setFixture(std::string("window 0x100\nprocess 1\n") + cubase + "title Second");
    EXPECT_EQ(titles(inventory(0)), std::vector<std::string>{"Second"});
    // Deleting the file brings back the empty inventory; nothing from the previous call is kept.
    fs::remove(folder_ / "windows.txt");
    EXPECT_EQ(titles(inventory(0)), std::vector<std::string>{});
}

TEST_F(WindowsStandIn, RefusesAMalformedFixtureWithTheLineAndTheProblem) {
    // Each expected text names the line, counted from 1 with comment lines included, and then the
    // problem. The offending text is shown JSON-quoted, so a\qb in the file appears as "a\\qb" in
    // the message. Several rows sit just past a limit: 4294967296 is one more than a 32-bit
    // process id can hold, 0x10000000000000000 needs a 65th bit, and the automation codes
    // 2147483648 and -2147483649 lie one outside the signed 32-bit range.
    struct Row {
        std::string fixture;
        const char* error;
    } rows[] = {
        {"# fine\nwindow 0x1\ncolour red\n", "Window inventory stand-in, line 3: unknown keyword \"colour\""},
        {"title Orphan\n", "Window inventory stand-in, line 1: \"title\" before the first window"},
        {"window 0x1\nchild\n",
         "Window inventory stand-in, line 2: the first window cannot be a child window"},
        {"window 1a0\n", "Window inventory stand-in, line 1: not a handle: \"1a0\""},
        {"window 0x\n", "Window inventory stand-in, line 1: not a handle: \"0x\""},
        {"window 0x1\nowner 0x1g\n", "Window inventory stand-in, line 2: not a handle: \"0x1g\""},
        {"window 0x10000000000000000\n",
         "Window inventory stand-in, line 1: not a handle: \"0x10000000000000000\""},
        {"window 0x1\nprocess 4294967296\n",
         "Window inventory stand-in, line 2: the process id is too large: \"4294967296\""},
        {"window 0x1\nprocess -1\n",
         "Window inventory stand-in, line 2: the process id must be decimal digits: \"-1\""},
        {"window 0x1\nuia.name early\n",
         "Window inventory stand-in, line 2: \"uia.name\" before its \"uia\" line"},
        {"window 0x1\nuia\nuia.label x\n",
         "Window inventory stand-in, line 3: unknown keyword \"uia.label\""},
        {"window 0x1\ntitle a\\qb\n", "Window inventory stand-in, line 2: unknown escape in \"a\\\\qb\""},
        {"window 0x1\ntitle trailing\\\n",
         "Window inventory stand-in, line 2: unknown escape in \"trailing\\\\\""},
        {"window 0x1\ntitle \\x4\n", "Window inventory stand-in, line 2: unknown escape in \"\\\\x4\""},
        {"automation sometimes\n",
         "Window inventory stand-in, line 1: unknown automation state \"sometimes\""},
        {"automation unavailable 2147483648\n", "Window inventory stand-in, line 1: the code must be a "
                                                "signed 32-bit decimal number: \"2147483648\""},
        {"automation com-unavailable -2147483649\n", "Window inventory stand-in, line 1: the code must be a "
                                                     "signed 32-bit decimal number: \"-2147483649\""},
        {"automation unavailable 0x80040154\n", "Window inventory stand-in, line 1: the code must be a "
                                                "signed 32-bit decimal number: \"0x80040154\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        setFixture(row.fixture);
        // Automation is not requested here, yet the rows with a bad automation line must fail as
        // well, so the file is checked in full whatever the argument.
        EXPECT_EQ(ow_windows_json(0), nullptr);
        EXPECT_EQ(std::string(ow_last_error()), row.error);
    }
}

TEST_F(WindowsStandIn, AnUnreadableFixtureFailsTheCall) {
    fs::create_directories(folder_ / "windows.txt"); // CI runs as root: a folder cannot be read as a file
    // A missing fixture means no windows, but one that exists and cannot be read is an error.
    // Treating both alike would pass off a broken setup as an empty desktop.
    EXPECT_EQ(ow_windows_json(0), nullptr);
    EXPECT_STREQ(ow_last_error(), "Could not read the window inventory stand-in file");
}
