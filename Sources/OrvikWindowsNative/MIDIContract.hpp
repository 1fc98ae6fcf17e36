// The limits and fixed failure texts of the MIDI session, the same on both platforms. Failures of the
// system's MIDI calls read "<step>: <system text> (<code>)" with one of the step names below.
#pragma once

#include <cstdint>

namespace ow::midiLimit {

// Input arrives in 16 buffers of 64 KiB that are made once and recycled, so the input path allocates
// nothing; a receive must take a whole buffer. A longer SysEx message comes in several buffers.
inline constexpr uint32_t inputBuffers = 16;
inline constexpr uint32_t bufferBytes = 65536;
// The largest SysEx message sent: the largest frame of the link with the MIDI Remote script.
inline constexpr uint32_t largestSysEx = 1048576;

} // namespace ow::midiLimit

namespace ow::midiText {

inline constexpr const char* noReceiveEvent = "Could not create MIDI receive event";
inline constexpr const char* invalidReceive = "Invalid MIDI receive call";
inline constexpr const char* waitFailed = "MIDI event wait failed";
inline constexpr const char* invalidInput = "MIDI input reported invalid data";
inline constexpr const char* invalidLength = "Invalid MIDI buffer length";
inline constexpr const char* sysExInputError = "MIDI SysEx input error; capture invalidated";
inline constexpr const char* invalidSysEx = "Invalid command SysEx";
inline constexpr const char* commandRetained =
    "Command completion/unprepare failed; restart probe (buffer retained safely)";
inline constexpr const char* invalidShort = "Invalid performance MIDI message";
inline constexpr const char* closeRetained =
    "Driver did not release all MIDI resources; retained until process exit. Restart probe.";

inline constexpr const char* openCommands = "Open commands";
inline constexpr const char* openPerformance = "Open performance";
inline constexpr const char* openFeedback = "Open feedback";
inline constexpr const char* prepareFeedback = "Prepare feedback buffer";
inline constexpr const char* queueFeedback = "Queue feedback buffer";
inline constexpr const char* startFeedback = "Start feedback";
inline constexpr const char* requeueFeedback = "Requeue feedback";
inline constexpr const char* prepareCommand = "Prepare command";
inline constexpr const char* sendCommand = "Send command";
inline constexpr const char* sendPerformance = "Send performance";
inline constexpr const char* inputCaps = "midiInGetDevCaps";
inline constexpr const char* outputCaps = "midiOutGetDevCaps";

} // namespace ow::midiText
