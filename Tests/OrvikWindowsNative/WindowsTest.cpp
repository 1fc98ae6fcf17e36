// The window inventory contract both builds share: the one JSON writer both platform halves use, and
// ow_windows_json from a program that is not Cubase (on Linux the stand-in reads an empty folder). Each
// platform half has its own cases: WindowsWin32Cases.cpp and WindowsStandInCases.cpp.
#include "WindowsInventory.hpp"

#include "ow.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <vector>

namespace WindowsTestFile {

namespace {

using ow::WindowsInventory;

// The text is copied before ow_free releases it. Null becomes an empty string, so the caller can
// test for failure with empty().
std::string take(char* text) {
    std::string copy = text == nullptr ? std::string() : std::string(text);
    ow_free(text);
    return copy;
}

// Takes an ordered_json because plain nlohmann::json sorts its keys, which would hide the order
// that the tests compare.
std::vector<std::string> keys(const nlohmann::ordered_json& object) {
    std::vector<std::string> names;
    for (const auto& [key, value] : object.items())
        names.push_back(key);
    return names;
}

const std::vector<std::string> snapshotKeys = {"foregroundHandle", "uiaStatus", "truncated", "windows"};
// The order matters as much as the names: the comparison with keys() fails if the writer moves a
// field.
const std::vector<std::string> windowKeys = {
    "handle",   "processId", "processStarted", "executable",           "title", "className", "parent",
    "topLevel", "owner",     "foreground",     "confirmedProjectPath", "uia",   "uiaSampled"};

} // namespace

// Zero keeps a single digit, and upper-case input digits come out lower case. The last value fills
// all 64 bits and must give sixteen digits without being cut.
TEST(WindowsInventoryText, HandleTextsAreLowerCaseHexWithoutLeadingZeros) {
    EXPECT_EQ(WindowsInventory::handleText(0), "0x0");
    EXPECT_EQ(WindowsInventory::handleText(0x6a), "0x6a");
    EXPECT_EQ(WindowsInventory::handleText(0x10ABCDEF), "0x10abcdef");
    EXPECT_EQ(WindowsInventory::handleText(UINT64_MAX), "0xffffffffffffffff");
}

TEST(WindowsInventoryText, OnlyCubaseProgramsAreCubase) {
    // Only the part after the last slash or backslash counts. It must begin with "cubase" and end
    // with ".exe", both in any letter case. So MyCubase.exe fails at its start, Cubase.exe.bak at
    // its end, and a folder called Cubase.exe does not make Helper.exe match.
    struct Row {
        const char* path;
        bool cubase;
    } rows[] = {
        {"C:\\Program Files\\Steinberg\\Cubase 13\\Cubase13.exe", true},
        {"D:\\Steinberg\\CUBASE PRO.EXE", true},
        {"Z:\\build\\cubase_window_fixture.ExE", true},
        {"C:/mixed\\path/Cubase.exe", true},
        {"cubase.exe", true},
        {"C:\\Program Files\\Steinberg\\Cubase 13\\Cubase.dll", false},
        {"C:\\Program Files\\Steinberg\\Cubase 13\\Editor.exe", false},
        {"C:\\Cubase\\Nuendo.exe", false},
        {"C:\\Tools\\MyCubase.exe", false},
        {"C:\\Cubase.exe\\Helper.exe", false},
        {"Cubase.exe.bak", false},
        {"Cubase", false},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(WindowsInventory::isCubaseImage(row.path), row.cubase);
    }
}

TEST(WindowsInventoryText, WritesKeysInTheirFixedOrderAndQuotesEveryText) {
    WindowsInventory inventory;
    WindowsInventory::Window main;
    main.handle = 0x1a0;
    main.processId = 4242;
    main.processStarted = "133512345678901234";
    main.executable = "C:\\Cubase 13\\Cubase13.exe";
    main.title = "Song \"A\"\n\\ Caf\xC3\xA9";
    main.className = "SteinbergWindowClass";
    main.foreground = true;
    // The values are in the order name, automationId, className, value, help, legacyValue,
    // legacyDescription, as the expected text shows. The second node fills the last four fields,
    // so a swapped pair would be noticed.
    WindowsInventory::Node own{"Project", "Main", "Window", "", "", "", ""};
    WindowsInventory::Node child{"Tracks", "", "", "1/2", "help", "legacy", "desc"};
    // This is the call order for one window: admit() first, then beginWindow(), any number of
    // node() calls, and endWindow(), whose argument becomes uiaSampled. text() follows when the
    // windows are done.
    ASSERT_TRUE(inventory.admit());
    inventory.beginWindow(main);
    inventory.node(own);
    inventory.node(child);
    inventory.endWindow(true);

    // Start time, title and class name are left unset to show that the writer still emits their
    // keys with empty strings. The second window also proves the comma between array entries.
    WindowsInventory::Window mixer;
    mixer.handle = 0x1b2;
    mixer.processId = 4242;
    mixer.executable = main.executable;
    mixer.parent = 0x1a0;
    mixer.topLevel = false;
    mixer.owner = 0;
    ASSERT_TRUE(inventory.admit());
    inventory.beginWindow(mixer);
    inventory.endWindow(false);

    // The two UTF-8 bytes stand in an ordinary literal between the raw ones, because a raw string
    // would keep \xC3 as four characters.
    EXPECT_EQ(
        inventory.text(0x1a0, "bounded-sample"),
        R"({"foregroundHandle":"0x1a0","uiaStatus":"bounded-sample","truncated":false,"windows":[)"
        R"({"handle":"0x1a0","processId":4242,"processStarted":"133512345678901234",)"
        R"("executable":"C:\\Cubase 13\\Cubase13.exe","title":"Song \"A\"\u000a\\ Caf)"
        "\xC3\xA9"
        R"(","className":"SteinbergWindowClass","parent":"0x0","topLevel":true,"owner":"0x0",)"
        R"("foreground":true,"confirmedProjectPath":null,"uia":[)"
        R"({"name":"Project","automationId":"Main","className":"Window","value":"","help":"",)"
        R"("legacyValue":"","legacyDescription":""},)"
        R"({"name":"Tracks","automationId":"","className":"","value":"1/2","help":"help",)"
        R"("legacyValue":"legacy","legacyDescription":"desc"}],"uiaSampled":true},)"
        R"({"handle":"0x1b2","processId":4242,"processStarted":"",)"
        R"("executable":"C:\\Cubase 13\\Cubase13.exe",)"
        R"("title":"","className":"","parent":"0x1a0","topLevel":false,"owner":"0x0","foreground":false,)"
        R"("confirmedProjectPath":null,"uia":[],"uiaSampled":false}]})");
}

TEST(WindowsInventoryText, The129thWindowTruncatesAndIsNotAdmitted) {
    WindowsInventory inventory;
    // Exactly windowLimit windows fit without truncation. The flag is set by the first refused
    // admit(), so reaching the limit is not yet reported as truncated.
    for (uint32_t i = 0; i < WindowsInventory::windowLimit; ++i)
        ASSERT_TRUE(inventory.admit()) << i;
    EXPECT_FALSE(inventory.truncated());
    EXPECT_FALSE(inventory.admit());
    EXPECT_TRUE(inventory.truncated());
    // The refusal lasts: asking again after truncation does not let another window in.
    EXPECT_FALSE(inventory.admit());
    // admit() only counts. No window was begun, so the array stays empty while truncated is true.
    EXPECT_EQ(inventory.text(0, "not-requested"),
              R"({"foregroundHandle":"0x0","uiaStatus":"not-requested","truncated":true,"windows":[]})");
}

TEST(WindowsInventory, ListsOnlyCubaseWindowsInTheFixedForm) {
    // Either a lone 0 or a number whose first digit is not 0, in lower case, matching the form
    // that handleText writes.
    const std::regex handle("0x(0|[1-9a-f][0-9a-f]*)");
    // The real function runs on whatever desktop is present, so the checks cover form and rules
    // rather than exact content.
    for (int32_t includeUIA : {0, 1}) {
        SCOPED_TRACE(includeUIA);
        std::string text = take(ow_windows_json(includeUIA));
        ASSERT_FALSE(text.empty()) << ow_last_error();
        nlohmann::ordered_json inventory = nlohmann::ordered_json::parse(text);
        EXPECT_EQ(keys(inventory), snapshotKeys);
        EXPECT_TRUE(std::regex_match(inventory["foregroundHandle"].get<std::string>(), handle));
        EXPECT_EQ(inventory["truncated"], false);

        std::string status = inventory["uiaStatus"].get<std::string>();
        if (includeUIA == 0)
            EXPECT_EQ(status, "not-requested");
        else
            EXPECT_TRUE(std::regex_match(status, std::regex("bounded-sample|(COM-)?unavailable:-?[0-9]+")))
                << status;

        // This program is no Cubase; other programs that are may be running.
        for (const auto& window : inventory["windows"]) {
            EXPECT_EQ(keys(window), windowKeys);
            EXPECT_TRUE(WindowsInventory::isCubaseImage(window["executable"].get<std::string>()));
            // Nodes may appear only after a bounded sample. With that status their number depends
            // on the running programs, so it is not checked.
            if (status != "bounded-sample") {
                EXPECT_EQ(window["uia"], nlohmann::ordered_json::array());
            }
        }
    }
}

} // namespace WindowsTestFile
