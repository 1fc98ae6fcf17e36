/*
 * Checks how a MIDISession opens, fails and closes its driver handle, with a fake in place of the
 * driver's function table. The table holds plain function pointers, so the fake's answers and call
 * log are static, and a test constructs a FakeDriver first to set the answers and empty the log.
 * Sessions live in inner blocks where a test needs the destructor to have run before it compares
 * the log or the cleanup text.
 */
#include "MIDISession.hpp"

#include "ProbeError.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace MIDISessionTestFile {

namespace {

// A driver whose open and close answer as the test says, with the calls it saw.
struct FakeDriver {
    static inline bool opens = true;
    static inline bool closes = true;
    static inline std::vector<std::string> calls;
    static inline int session = 0;

    static void* open(const char* feedback, const char* commands, const char* performance) {
        calls.push_back(std::string("open ") + (feedback ? feedback : "-") + " | " + (commands ? commands : "-") +
                        " | " + (performance ? performance : "-"));
        // The address only serves as a recognisable non-null handle; null makes the session's
        // constructor throw.
        return opens ? &session : nullptr;
    }
    static int32_t close(void* handle) {
        calls.push_back(handle == &session ? "close" : "close unknown");
        return closes ? 1 : 0;
    }
    // -1 counts as a failed receive, which lets the last test raise an error on an open session.
    static int32_t receive(void*, uint8_t*, uint32_t, uint32_t) { return -1; }
    static int32_t sendSysEx(void*, const uint8_t*, uint32_t) { return 0; }
    static int32_t sendShort(void*, uint8_t, uint8_t, uint8_t) { return 0; }
    static const char* lastError() { return "Driver did not release all MIDI resources"; }

    static constexpr MIDISession::Native table{open, close, receive, sendSysEx, sendShort, lastError};

    FakeDriver(bool opening, bool closing) {
        opens = opening;
        closes = closing;
        calls.clear();
    }
};

} // namespace

TEST(MIDISession, OpensTheLinkPortsOrThePerformancePortOnly) {
    FakeDriver driver(true, true);
    { MIDISession link(false, nullptr, FakeDriver::table); }
    { MIDISession performance(true, nullptr, FakeDriver::table); }
    // The closes come from the destructors, and "-" marks a port name passed as null.
    EXPECT_EQ(FakeDriver::calls, (std::vector<std::string>{
                                     "open Quill-Weave Orvik Feedback | Quill-Weave Orvik Commands | -", "close",
                                     "open - | - | Quill-Weave MIDI", "close"}));
}

TEST(MIDISession, AFailedOpenLeavesNothingToClose) {
    FakeDriver driver(false, true);
    try {
        MIDISession session(true, nullptr, FakeDriver::table);
        FAIL() << "opened";
    } catch (const ProbeError& error) {
        EXPECT_EQ(error.description(), "Driver did not release all MIDI resources");
    }
    // The one call is the failed open: no close follows for the null handle.
    EXPECT_EQ(FakeDriver::calls.size(), 1u);
}

TEST(MIDISession, AFailedCloseIsReportedOnceAndNeverRepeated) {
    FakeDriver driver(true, false);
    std::string cleanup;
    {
        MIDISession session(false, [&cleanup](std::string_view line) { cleanup += line; }, FakeDriver::table);
        EXPECT_THROW(session.close(), ProbeError);
        EXPECT_FALSE(session.isOpen());
        session.close(); // the handle went back to the driver with the first close
    }
    // One open and one close: neither the second close() nor the destructor reached the driver
    // again.
    EXPECT_EQ(FakeDriver::calls.size(), 2u);
    EXPECT_EQ(cleanup, "");
}

TEST(MIDISession, ReleaseOfAnOpenSessionReportsAFailedCloseWithoutThrowing) {
    FakeDriver driver(true, false);
    std::string cleanup;
    {
        MIDISession session(false, [&cleanup](std::string_view line) { cleanup += line; }, FakeDriver::table);
        // The failed receive leaves the session open, so the destructor closes it and hands the
        // failure to the callback; an exception leaving a destructor would end the program.
        EXPECT_THROW(session.receive(), ProbeError);
    }
    EXPECT_EQ(FakeDriver::calls.back(), "close");
    EXPECT_EQ(cleanup, "MIDI cleanup: Driver did not release all MIDI resources\n");
}

} // namespace MIDISessionTestFile
