// The MIDI contract both builds share, reachable without MIDI devices: argument checks, null handles,
// the setup helper's absence and the empty port list. Neither build puts a setup helper beside this
// program, and its stand-in folder (Linux) holds no ports. Each platform half has its own cases:
// MIDIWin32Cases.cpp and MIDIStandInCases.cpp.
#include "ow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace MIDITestFile {

TEST(MIDI, CallsOnNullHandlesFailWithTheirTexts) {
    std::vector<uint8_t> buffer(65536);
    EXPECT_EQ(ow_midi_receive(nullptr, buffer.data(), 65536, 0), -1);
    EXPECT_STREQ(ow_last_error(), "Invalid MIDI receive call");

    const uint8_t sysEx[] = {0xF0, 0x7D, 0xF7};
    EXPECT_EQ(ow_midi_send_sysex(nullptr, sysEx, sizeof sysEx), 0);
    EXPECT_STREQ(ow_last_error(), "Invalid command SysEx");

    EXPECT_EQ(ow_midi_send_short(nullptr, 0x90, 60, 100), 0);
    EXPECT_STREQ(ow_last_error(), "Invalid performance MIDI message");

    // Closing nothing succeeds and leaves the last failure in place.
    EXPECT_EQ(ow_midi_close(nullptr), 1);
    EXPECT_STREQ(ow_last_error(), "Invalid performance MIDI message");
}

TEST(MIDI, OpeningWithoutTheSetupHelperFailsAtOnceEveryTime) {
    // A failed run leaves nothing provisioned, so the second open starts the helper again; neither waits
    // the 5 s given to the ports.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(ow_midi_open(nullptr, nullptr, "Quill-Weave MIDI"), nullptr);
        EXPECT_STREQ(ow_last_error(), "Native MIDI setup helper is unavailable; run Orvik Setup again.");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    }
}

TEST(MIDI, PortListWithoutDevicesIsAnEmptyArray) {
    char* text = ow_ports_json();
    ASSERT_NE(text, nullptr) << ow_last_error();
    EXPECT_STREQ(text, "[]");
    ow_free(text);
}

TEST(MIDI, TimerResolutionRequestsAreAccepted) {
    EXPECT_EQ(ow_midi_run_timing(1), 1);
    EXPECT_EQ(ow_midi_run_timing(0), 1);
}

} // namespace MIDITestFile
