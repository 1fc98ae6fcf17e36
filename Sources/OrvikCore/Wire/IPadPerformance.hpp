// The tablet's live performance gestures: each "/quillweave/midi/event" message names one MIDI channel
// message by a type word, a one-based channel and two data values. IPadMIDIEvent holds no state; its one
// operation turns such a message into the bytes to play, or into nothing when it describes none, and
// never fails.
#pragma once

#include "OSCMessage.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace IPadMIDIEvent {

inline constexpr std::string_view address = "/quillweave/midi/event";

// The status byte (kind | channel − 1) and the one or two data bytes the kind uses. Nothing when the
// address differs (compared byte for byte), when there are fewer than four arguments, when argument 0 is
// not a string or one of arguments 1 to 3 is not an int32 (floats are not converted), or when the type
// word, trimmed of white space at both ends and lower-cased, is unknown. The channel is clamped into 1 to
// 16 and the data values into 0 to 127; nothing else is changed (a note-on with velocity 0 stays a
// note-on, pitch bend is low 7 bits then high 7 bits as sent). The fourth argument is required even for
// program change and channel pressure, which send two bytes.
std::optional<std::vector<uint8_t>> bytes(const OSCMessage& message);

} // namespace IPadMIDIEvent
