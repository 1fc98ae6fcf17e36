// The link with the MIDI Remote script inside Cubase: the names of the three loopback MIDI ports, the
// constants under which the OSC listener is advertised, and the SysEx frame that carries one JSON object
// per message in either direction. Holds no state; encode and decode check everything and either return
// a whole result or throw a WireError.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string_view>
#include <vector>

namespace OrvikWire {

// Loopback MIDI ports, opened by exact name; the unique identifiers name the same ports to the native
// port setup, which creates them.
inline constexpr char commandsPort[] = "Quill-Weave Orvik Commands"; // output: host to script
inline constexpr char feedbackPort[] = "Quill-Weave Orvik Feedback"; // input: script to host
inline constexpr char performancePort[] = "Quill-Weave MIDI";        // output: the tablet's playing
inline constexpr char commandsPortUniqueIdentifier[] = "quillweave-orvik-commands-v1";
inline constexpr char feedbackPortUniqueIdentifier[] = "quillweave-orvik-feedback-v1";
inline constexpr char performancePortUniqueIdentifier[] = "quillweave-orvik-performance-v1";

// The DNS-SD service type and default UDP port of the host's OSC listener.
inline constexpr char discoveryService[] = "_quillweave-osc._udp";
inline constexpr uint16_t defaultOSCListenPort = 12111;

// Every frame begins with SysEx start, the non-commercial manufacturer identifier 7D, then 51 57 24.
inline constexpr std::array<uint8_t, 5> header{0xF0, 0x7D, 0x51, 0x57, 0x24};
// The largest frame, header and closing F7 included; one frame is one whole JSON object.
inline constexpr size_t maximumFrameBytes = 1048576;

// The codec's failure: only the case, no words; callers decide what to report.
class WireError : public std::exception {
public:
    enum Case { invalidFrame, invalidJSON, oversizedFrame };
    explicit WireError(Case value) : value_(value) {}
    Case value() const { return value_; }
    bool operator==(Case other) const { return value_ == other; }
    bool operator==(const WireError& other) const { return value_ == other.value_; }
    const char* what() const noexcept override;

private:
    Case value_;
};

// The frame for one JSON text whose top-level value is an object. The frame carries the given bytes, not
// a re-serialisation: every byte other than A-Z, a-z and 0-9 becomes "%" and two upper-case hex digits.
// Throws invalidJSON (not JSON, not an object, empty) or oversizedFrame (over maximumFrameBytes).
std::vector<uint8_t> encode(std::span<const uint8_t> json);
std::vector<uint8_t> encode(std::string_view json);

// The JSON text of one frame, F0 to F7 inclusive. Body bytes below 0x80 are taken as they stand, escaped
// or not; "%" escapes may use either case. Throws oversizedFrame (over maximumFrameBytes, before looking
// at the content), invalidFrame (no body, wrong header or end, a byte at or above 0x80, a "%" without two
// hex digits, text that is not valid UTF-8) or invalidJSON (not JSON or not an object).
std::vector<uint8_t> decode(std::span<const uint8_t> frame);

// The same without the last check: the text is not read as JSON. For a caller that parses every text at
// once and refuses those that are not JSON objects itself, so that a large text is read once, not twice.
// Throws oversizedFrame or invalidFrame as decode does.
std::vector<uint8_t> decodeText(std::span<const uint8_t> frame);

} // namespace OrvikWire
