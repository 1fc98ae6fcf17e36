/*
 * Checks how HostSettings::parse turns a list of argument strings into settings, and which lists
 * it refuses with a ConnectionError. One test compares the parsed fields with the defaults and
 * with given values. The other sends a table of bad and borderline arguments through a helper that
 * turns the thrown error into text, so that refused and accepted rows are compared in the same
 * way.
 */
#include "ConnectionError.hpp"
#include "HostSettings.hpp"

#include <gtest/gtest.h>

namespace HostSettingsTestFile {

namespace {

// An empty result means that the arguments were accepted. Only ConnectionError is caught, so an
// exception of another type still fails the test.
std::string failure(const std::vector<std::string>& arguments) {
    try {
        HostSettings::parse(arguments);
        return "";
    } catch (const ConnectionError& error) {
        return error.description();
    }
}

} // namespace

TEST(HostSettings, DefaultsAndValues) {
    HostSettings defaults = HostSettings::parse({"--listen"});
    EXPECT_EQ(defaults.seconds, 60);
    EXPECT_EQ(defaults.configuredPort, 9000);
    EXPECT_EQ(defaults.listenPort, 12111);
    EXPECT_FALSE(defaults.configuredHost);
    EXPECT_FALSE(defaults.retryHost);
    EXPECT_FALSE(defaults.cubase || defaults.midi);
    EXPECT_TRUE(defaults.discoveryEnabled);

    // "--seconds" comes twice, with 5 before 10, and "+09100" carries a sign and a leading zero
    // that must still read as decimal 9100.
    HostSettings given = HostSettings::parse({"--seconds", "5", "--peer", " 192.0.2.20", "--peer-port", "+09100",
                                              "--listen-port", "12112", "--retry-peer", "fe80::1%12", "--midi",
                                              "--no-discovery", "--seconds", "10", "--cubase"});
    EXPECT_EQ(given.seconds, 5); // the first occurrence counts
    EXPECT_EQ(given.configuredHost, " 192.0.2.20"); // taken as given
    EXPECT_EQ(given.configuredPort, 9100);
    EXPECT_EQ(given.listenPort, 12112);
    EXPECT_EQ(given.retryHost, "fe80::1%12");
    EXPECT_TRUE(given.midi && given.cubase && !given.discoveryEnabled);
    EXPECT_EQ(HostSettings::parse({"--seconds", "0"}).seconds, 0);
    // Durations may be written with an exponent: 1.5e1 is 15.
    EXPECT_EQ(HostSettings::parse({"--seconds", "1.5e1"}).seconds, 15);
}

TEST(HostSettings, RefusesWhatItCannotRead) {
    // An empty error marks a row that must parse. The port rows sit on both sides of the upper
    // limit: 65535 is accepted and 65536 refused.
    struct Row {
        std::vector<std::string> arguments;
        std::string error;
    } rows[] = {
        {{"--seconds"}, "Unknown or incomplete option: --seconds"},
        {{"--bogus"}, "Unknown or incomplete option: --bogus"},
        {{"--midi", "5"}, "Unknown or incomplete option: 5"},
        {{"--peer", "--seconds"}, "Missing value for --seconds"},
        {{"--seconds", "-1"}, "Invalid duration"},
        {{"--seconds", "nan"}, "Invalid duration"},
        {{"--seconds", "inf"}, "Invalid duration"},
        {{"--seconds", "1e400"}, "Invalid duration"},
        {{"--seconds", "5s"}, "Invalid duration"},
        {{"--seconds", ""}, "Invalid duration"},
        {{"--seconds", "+-1"}, "Invalid duration"},
        {{"--seconds", " 5"}, "Invalid duration"},
        {{"--seconds", "0x10"}, "Invalid duration"},
        {{"--peer-port", "0"}, "Invalid peer port"},
        {{"--peer-port", "65536"}, "Invalid peer port"},
        {{"--peer-port", "80x"}, "Invalid peer port"},
        {{"--peer-port", "-80"}, "Invalid peer port"},
        {{"--peer-port", "99999999999999999999"}, "Invalid peer port"},
        {{"--listen-port", "0"}, "Invalid listen port"},
        {{"--seconds", "+5"}, ""},
        {{"--peer-port", "65535"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        EXPECT_EQ(failure(row.arguments), row.error);
    }
}

} // namespace HostSettingsTestFile
