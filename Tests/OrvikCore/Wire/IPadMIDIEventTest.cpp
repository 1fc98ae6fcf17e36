/*
 * Checks how an OSC message holding a type word, a channel and two data values becomes the raw
 * bytes of a MIDI channel message. The word selects the high half of the status byte, the channel,
 * counted from 1, fills the low half, and one or two data bytes follow. Numbers out of range are
 * clamped, whereas a wrong address, argument type or word gives no bytes. Results are compared as
 * hex text, with "nothing" standing for an empty result.
 */
#include "IPadPerformance.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

namespace IPadMIDIEventTestFile {

namespace {

using Arguments = std::vector<OSCMessage::Argument>;

// The numbers go in unclamped and as int32, so that range handling is left to the code under test.
// Messages with other argument types or counts have to be built by hand.
OSCMessage event(std::string type, int32_t channel, int32_t data1, int32_t data2) {
    return OSCMessage("/quillweave/midi/event", {std::move(type), channel, data1, data2});
}

// "90 3C 64", or "nothing".
std::string hex(const std::optional<std::vector<uint8_t>>& bytes) {
    // An absent result gets its own word, which keeps it distinct from a present but empty vector,
    // shown as "".
    if (!bytes) return "nothing";
    std::string out;
    for (uint8_t byte : *bytes) {
        // Two hex digits and the terminator need three of these four characters.
        char text[4];
        std::snprintf(text, sizeof text, "%02X", byte);
        out += (out.empty() ? "" : " ") + std::string(text);
    }
    return out;
}

} // namespace

// Channel 3 gives low half 2, 60 is 3C and 100 is 64, so a note-on reads "92 3C 64". Program
// change and channel pressure carry one data byte, which is why 100 is missing from their rows.
TEST(IPadMIDIEvent, EveryTypeWordGivesItsKindWithTheBytesItUses) {
    struct Row {
        const char* word;
        const char* bytes;
    } rows[] = {
        {"noteon", "92 3C 64"},
        {"note_on", "92 3C 64"},
        {"note-on", "92 3C 64"},
        {"noteoff", "82 3C 64"},
        {"note_off", "82 3C 64"},
        {"note-off", "82 3C 64"},
        {"cc", "B2 3C 64"},
        {"controlchange", "B2 3C 64"},
        {"control_change", "B2 3C 64"},
        {"control-change", "B2 3C 64"},
        {"program", "C2 3C"},
        {"programchange", "C2 3C"},
        {"program_change", "C2 3C"},
        {"program-change", "C2 3C"},
        {"pc", "C2 3C"},
        {"pressure", "D2 3C"},
        {"channelpressure", "D2 3C"},
        {"channel_pressure", "D2 3C"},
        {"channel-pressure", "D2 3C"},
        {"aftertouch", "D2 3C"},
        {"pitchbend", "E2 3C 64"},
        {"pitch_bend", "E2 3C 64"},
        {"pitch-bend", "E2 3C 64"},
        {"pb", "E2 3C 64"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        EXPECT_EQ(hex(IPadMIDIEvent::bytes(event(row.word, 3, 60, 100))), row.bytes);
    }
}

// Channels are clamped to 1..16 and data to 0..127 before the bytes are formed. Pitch bend is not
// recombined: data 1 is the low 7 bits and data 2 the high 7 bits, so 0 and 64 mean 64 * 128 + 0 =
// 8192, the centre.
TEST(IPadMIDIEvent, ValuesPassThroughAsSentAfterClamping) {
    struct Row {
        const char* name;
        // Rows hold finished messages because the last one needs six arguments, more than the
        // helper builds.
        OSCMessage message;
        const char* bytes;
    } rows[] = {
        {"note-on with velocity 0 stays a note-on", event("noteon", 1, 60, 0), "90 3C 00"},
        {"note-off keeps its release velocity", event("noteoff", 1, 60, 45), "80 3C 2D"},
        {"pitch bend centre: low 7 bits first", event("pb", 5, 0, 64), "E4 00 40"},
        {"program change 5 on channel 2", event("pc", 2, 5, 99), "C1 05"},
        {"channel 0 becomes channel 1", event("cc", 0, 7, 1), "B0 07 01"},
        {"a negative channel becomes channel 1", event("cc", -3, 7, 1), "B0 07 01"},
        {"the lowest int32 channel becomes channel 1", event("cc", INT32_MIN, 7, 1), "B0 07 01"},
        {"channel 16 is the last", event("cc", 16, 7, 1), "BF 07 01"},
        {"channel 17 becomes channel 16", event("cc", 17, 7, 1), "BF 07 01"},
        {"the highest int32 channel becomes channel 16", event("cc", INT32_MAX, 7, 1), "BF 07 01"},
        {"data -5 and 300 become 0 and 127", event("noteon", 1, -5, 300), "90 00 7F"},
        {"extreme data values", event("noteon", 1, INT32_MAX, INT32_MIN), "90 7F 00"},
        {"arguments after the fourth are ignored",
         OSCMessage("/quillweave/midi/event", {std::string("noteon"), 1, 60, 100, 2.5f, std::string("x")}),
         "90 3C 64"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(hex(IPadMIDIEvent::bytes(row.message)), row.bytes);
    }
}

TEST(IPadMIDIEvent, TypeWordsAreTrimmedOfUnicodeWhiteSpaceAndLowerCased) {
    struct Row {
        const char* word;
        const char* bytes;
    } rows[] = {
        {"NOTEON", "90 3C 64"},
        {"Note_On", "90 3C 64"},
        {"  note-on", "90 3C 64"},
        {"noteon\n", "90 3C 64"},
        {"\t\r\n AfterTouch \v\f", "D0 3C"},
        // no-break space, line separator, ideographic space, next line, narrow no-break space
        {"\u00A0\u2028noteon\u3000\xC2\x85\u202F", "90 3C 64"},
        // white space inside the word is kept
        {"note on", "nothing"},
        {"note\u00A0on", "nothing"},
        // zero-width space and the byte order mark are not white space
        {"\u200Bnoteon", "nothing"},
        {"\uFEFFnoteon", "nothing"},
        // characters that only look like the word
        {"\uFF4E\uFF4F\uFF54\uFF45\uFF4F\uFF4E", "nothing"},
        {"P\u0130TCHBEND", "nothing"},
        {"", "nothing"},
        {"   ", "nothing"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        // On channel 1 the low half of the status byte is 0, so the expected text shows just which
        // kind the word selected.
        EXPECT_EQ(hex(IPadMIDIEvent::bytes(event(row.word, 1, 60, 100))), row.bytes);
    }
}

// Four arguments are the minimum, even for kinds that use three, and the unused fourth must still
// be an integer. The address has to match in full, including case. Polyphonic pressure and system
// messages have no accepted word.
TEST(IPadMIDIEvent, MessagesThatDescribeNoChannelMessageGiveNothing) {
    struct Row {
        const char* name;
        OSCMessage message;
    } rows[] = {
        {"three arguments", OSCMessage("/quillweave/midi/event", {std::string("noteon"), 1, 60})},
        {"three arguments for program change",
         OSCMessage("/quillweave/midi/event", {std::string("pc"), 1, 5})},
        {"no arguments", OSCMessage("/quillweave/midi/event")},
        {"float channel", OSCMessage("/quillweave/midi/event", {std::string("noteon"), 1.0f, 60, 100})},
        {"float data 1", OSCMessage("/quillweave/midi/event", {std::string("noteon"), 1, 60.0f, 100})},
        {"float unused fourth argument",
         OSCMessage("/quillweave/midi/event", {std::string("pc"), 1, 5, 0.0f})},
        {"string data 2",
         OSCMessage("/quillweave/midi/event", {std::string("noteon"), 1, 60, std::string("1")})},
        {"integer type word", OSCMessage("/quillweave/midi/event", {0x90, 1, 60, 100})},
        {"polyphonic key pressure", event("polypressure", 1, 60, 100)},
        {"poly aftertouch", event("polyaftertouch", 1, 60, 100)},
        {"system exclusive", event("sysex", 1, 60, 100)},
        {"clock", event("clock", 1, 60, 100)},
        {"other address", OSCMessage("/quillweave/midi/run", {std::string("noteon"), 1, 60, 100})},
        {"address in other case", OSCMessage("/quillweave/MIDI/event", {std::string("noteon"), 1, 60, 100})},
        {"address with a trailing slash",
         OSCMessage("/quillweave/midi/event/", {std::string("noteon"), 1, 60, 100})},
        {"type word that is not UTF-8", event("noteon\xFF", 1, 60, 100)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Bad input has to come back as an absent value; an exception would fail the row too.
        EXPECT_EQ(hex(IPadMIDIEvent::bytes(row.message)), "nothing");
    }
}

} // namespace IPadMIDIEventTestFile
