// The Linux stand-in of the advertisement: what it records in its folder and how its mode file steers
// the outcome. The host's end-to-end tests read the same log.
#include "ow.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The buffer starts zeroed and the call is told it is one byte shorter, so the result ends in a
// NUL even if the name fills the space.
std::string computerName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// Each test gets a stand-in folder of its own that does not exist yet.
class DiscoveryStandIn : public testing::Test {
protected:
    // The folder path contains the test's name, so tests do not see each other's logs or modes.
    // Leftovers of an earlier run are removed, but the folder is not made again: creating it is
    // part of what is tested.
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::path(ORVIK_TEST_WORK_DIR) / "discovery-standin" / test->name();
        fs::remove_all(folder_);
        setenv("ORVIK_STANDIN_DIR", folder_.c_str(), 1);
    }
    void TearDown() override { unsetenv("ORVIK_STANDIN_DIR"); }

    // Opening the file truncates it, so a later call replaces the mode. The temporary stream
    // closes at the end of the statement, which puts the text on disk before the test goes on to
    // start the advertisement.
    void setMode(const std::string& text) {
        fs::create_directories(folder_);
        std::ofstream(folder_ / "discovery-mode", std::ios::binary) << text;
    }
    // Each line is a JSON document of its own. A missing file gives an empty list, while a line
    // that does not parse throws and fails the test.
    std::vector<nlohmann::json> log() {
        std::vector<nlohmann::json> lines;
        std::ifstream in(folder_ / "discovery.log", std::ios::binary);
        for (std::string line; std::getline(in, line);)
            lines.push_back(nlohmann::json::parse(line));
        return lines;
    }
    std::vector<std::string> events() {
        std::vector<std::string> names;
        for (const nlohmann::json& line : log())
            names.push_back(line.at("event").get<std::string>());
        return names;
    }

    fs::path folder_;
};

} // namespace

TEST_F(DiscoveryStandIn, RecordsTheRegistrationAndItsWithdrawalInAFolderItCreates) {
    void* handle = ow_discovery_start(12111);
    ASSERT_NE(handle, nullptr) << ow_last_error();
    ASSERT_TRUE(fs::is_directory(folder_));

    std::vector<nlohmann::json> lines = log();
    ASSERT_EQ(lines.size(), 1u);
    const std::string name = computerName();
    // The comparison covers the whole object, so an extra or missing key fails as well as a wrong
    // value.
    nlohmann::json expected = {{"event", "register"},     {"instance", name + "._quillweave-osc._udp.local"},
                               {"host", name + ".local"}, {"pid", getpid()},
                               {"port", 12111},           {"txt", {{"txtvers", "1"}}}};
    EXPECT_EQ(lines[0], expected);

    // The second poll shows that reading the outcome does not use it up.
    EXPECT_EQ(ow_discovery_status(handle), 1) << ow_last_error();
    EXPECT_EQ(ow_discovery_status(handle), 1);
    EXPECT_EQ(ow_discovery_stop(handle), 1) << ow_last_error();

    lines = log();
    ASSERT_EQ(lines.size(), 2u);
    // The withdrawal repeats the registration's record with nothing but the event changed.
    expected["event"] = "deregister";
    EXPECT_EQ(lines[1], expected);
}

TEST_F(DiscoveryStandIn, ModeFileSteersTheOutcome) {
    struct Row {
        const char* name;
        const char* mode; // null: no mode file
        // With 0 polls the outcome is never asked for, so stop withdraws a registration that is
        // still pending and the log says cancel, not deregister.
        int polls;
        int32_t status;
        const char* statusError;
        // After a failed completion there is nothing to withdraw, so the log ends with the
        // registration.
        std::vector<std::string> events; // after stop
    } rows[] = {
        {"stop before the first poll cancels", nullptr, 0, 0, nullptr, {"register", "cancel"}},
        {"succeed with a line break", "succeed\n", 2, 1, nullptr, {"register", "deregister"}},
        {"pending never completes", "pending", 3, 0, nullptr, {"register", "cancel"}},
        {"fail fails every poll", "fail 1460\n", 2, -1, "DNS-SD callback failed: 1460", {"register"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the previous row's log and mode file; a row without a mode needs the file to be
        // absent.
        fs::remove_all(folder_);
        if (row.mode) setMode(row.mode);
        void* handle = ow_discovery_start(4000);
        ASSERT_NE(handle, nullptr) << ow_last_error();
        for (int poll = 0; poll < row.polls; ++poll) {
            // Replaces the last error with the one for a null handle, so the text checked below
            // must have been set again by the poll that follows.
            ow_discovery_status(nullptr);
            EXPECT_EQ(ow_discovery_status(handle), row.status);
            if (row.statusError) {
                EXPECT_STREQ(ow_last_error(), row.statusError);
            }
        }
        EXPECT_EQ(ow_discovery_stop(handle), 1) << ow_last_error();
        EXPECT_EQ(events(), row.events);
    }
}

// A rejected start and a mode that cannot be understood both give a null handle. Unknown modes are
// quoted in the error, so "fail" without a number and an empty file can be told apart.
TEST_F(DiscoveryStandIn, StartFailsOnRejectionAndOnModesItDoesNotUnderstand) {
    struct Row {
        const char* mode;
        const char* error;
    } rows[] = {
        {"reject 87", "DNS-SD registration failed: 87"},
        {"fail 0", "Unknown DNS-SD stand-in mode: \"fail 0\""},
        {"fail 9506", "Unknown DNS-SD stand-in mode: \"fail 9506\""},
        {"fail 4294967296", "Unknown DNS-SD stand-in mode: \"fail 4294967296\""},
        {"fail -5", "Unknown DNS-SD stand-in mode: \"fail -5\""},
        {"fail", "Unknown DNS-SD stand-in mode: \"fail\""},
        {"succeed please", "Unknown DNS-SD stand-in mode: \"succeed please\""},
        {"", "Unknown DNS-SD stand-in mode: \"\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        setMode(row.mode);
        EXPECT_EQ(ow_discovery_start(12111), nullptr);
        EXPECT_STREQ(ow_last_error(), row.error);
    }
    // The rows share one folder and nothing clears it between them, so a single check covers them
    // all.
    EXPECT_FALSE(fs::exists(folder_ / "discovery.log")) << "a refused start recorded a registration";

    fs::remove(folder_ / "discovery-mode");
    // A folder under the mode file's name exists but cannot be read as a file. That is an error,
    // unlike a missing mode file, with which the other tests register normally.
    fs::create_directory(folder_ / "discovery-mode");
    EXPECT_EQ(ow_discovery_start(12111), nullptr);
    EXPECT_STREQ(ow_last_error(), "Could not read the DNS-SD stand-in mode");
}

TEST_F(DiscoveryStandIn, AnUnwritableLogFailsRegistrationAndDeregistration) {
    // Running as root, permissions cannot make the write fail: a folder stands where the file goes.
    fs::create_directories(folder_ / "discovery.log");
    // EISDIR is the error Linux gives for opening a folder to write; its number is built in so
    // that the text matches the platform's value.
    EXPECT_EQ(ow_discovery_start(12111), nullptr);
    EXPECT_STREQ(ow_last_error(), ("DNS-SD registration failed: " + std::to_string(EISDIR)).c_str());

    fs::remove(folder_ / "discovery.log");
    void* handle = ow_discovery_start(12111);
    ASSERT_NE(handle, nullptr) << ow_last_error();
    // The confirmed status matters: stopping a registration that is still pending would be a
    // cancellation, not the deregistration this case needs.
    ASSERT_EQ(ow_discovery_status(handle), 1);
    // The log already holds the registration, so the file has to go before a folder can take its
    // name.
    fs::remove(folder_ / "discovery.log");
    fs::create_directory(folder_ / "discovery.log");
    EXPECT_EQ(ow_discovery_stop(handle), 0);
    EXPECT_STREQ(ow_last_error(), ("DNS-SD deregistration failed: " + std::to_string(EISDIR)).c_str());
}
