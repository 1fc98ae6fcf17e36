// The JSON messages exchanged with the MIDI Remote script inside Cubase, one object per SysEx frame:
// reading the script's messages with every key checked for its JSON type and range (a key of the wrong
// type counts as missing), building the host's "bind", "refresh" and "select" messages, and the times,
// limits and navigation outcome texts of the conversation. Holds no state (the reading of a message and of a
// list sent again is CubaseTrackListReader's); the owners of the conversation (the project session and the transport probe) keep it and
// decide what a message changes.
#pragma once

#include "CubaseTrackListReader.hpp"
#include "IndexMap.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CubaseSessionGate;

namespace CubaseRemoteProtocol {

// Every script message must carry this "version"; the host's messages carry none.
inline constexpr int64_t version = 1;

// Times of the conversation, in seconds of the host's monotonic clock.
inline constexpr double bindDelay = 0.7;          // a scope binds once this much (or more) has passed
inline constexpr double bindRepeatInterval = 1.0; // "bind" repeats no sooner than this
inline constexpr double refreshInterval = 1.0;    // "refresh" answers come no sooner than this
inline constexpr double settleDelay = 0.25;       // the same list again this much later settles it
inline constexpr double freshness = 3.0;          // lists, selections and tempi are fresh while younger
inline constexpr double navigationDeadline = 1.0; // a "select" fails unless confirmed before this

inline constexpr double minimumTempo = 1.0;    // beats per minute, inclusive
inline constexpr double maximumTempo = 1000.0; // inclusive
inline constexpr size_t maximumTracks = 1024;
// No message of the conversation nests deeper than 3 levels. Copying, comparing or writing a JSON value
// recurses once per level, and a 1 MiB frame can nest hundreds of thousands of levels: 20,000 already
// overflow the stack of a Windows thread, so deeper messages are refused when they are read.
inline constexpr size_t maximumNesting = 64;

// Outcomes of a navigation request, as the host's caller sees them.
inline constexpr char confirmedSelection[] = "Cubase confirmed the mapped track selection.";
inline constexpr char alreadySelected[] = "The mapped track is already selected.";
inline constexpr char rejectedSelection[] = "Cubase rejected the selection.";
inline constexpr char selectionTimedOut[] = "Cubase did not confirm the selection in time.";
inline constexpr char selectionSuperseded[] = "Superseded by a newer navigation request.";
inline constexpr char sessionActivated[] = "Cubase activated a new session.";
inline constexpr char projectDeactivated[] = "Cubase deactivated the project.";
inline constexpr char projectChanged[] = "The Cubase project changed.";
inline constexpr char projectWindowClosed[] = "The Cubase project window closed.";
inline constexpr char trackNotCaptured[] = "The mapped track does not match a current Cubase capture.";

// A track row (1-based) with its name. Equal when the rows are equal and the names are canonically
// equivalent Unicode texts.
struct Track {
    int64_t index = 0;
    std::string name;

    friend bool operator==(const Track& a, const Track& b);
};

// A key's value when it has the right JSON type; nothing when the message is not an object, the key is
// missing or its value has another type. Booleans are not numbers; an integer must fit 64 signed bits.
std::optional<std::string> text(const nlohmann::json& message, std::string_view key);
std::optional<bool> boolean(const nlohmann::json& message, std::string_view key);
std::optional<int64_t> integer(const nlohmann::json& message, std::string_view key);

// Whether both values are JSON integers of the same numeric value, whatever their sign or size.
bool sameInteger(const nlohmann::json& a, const nlohmann::json& b);

// Whether the message's "event" is this name.
bool isEvent(const nlohmann::json& message, std::string_view event);

// Texts compare as Unicode text; an absent text equals only an absent text.
bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b);

// The epoch that this message activates, given the epoch the host holds: "hello" with a new epoch,
// "activate" with any epoch, or "pulse" while the host holds none; the epoch must be a non-empty text.
std::optional<std::string> activationEpoch(const nlohmann::json& message,
                                           const std::optional<std::string>& heldEpoch);

// A "deactivate" whose "epoch" equals the held one (no "epoch" equals a host without an epoch).
bool isDeactivation(const nlohmann::json& message, const std::optional<std::string>& heldEpoch);

// The selected track of a "selection": "valid" true, "index" at least 1 and a non-empty "name"; nothing
// means that no track is selected.
std::optional<Track> selectedTrack(const nlohmann::json& selection);

// Applies a "selection" or a "snapshot" the way both owners of the conversation do: a "selection" sets
// `selection` to its selected track (or none) and `selectedAt` to now; a "snapshot" hands its rows, with
// the message's epoch and scope, to the gate. False, changing nothing, for every other event.
bool observeTracks(const nlohmann::json& message, double now, CubaseSessionGate& gate,
                   std::optional<Track>& selection, double& selectedAt);
// The same for a message whose snapshot rows were read already (`tracks`, used for a "snapshot" only).
bool observeTracks(const nlohmann::json& message, TrackList tracks, double now, CubaseSessionGate& gate,
                   std::optional<Track>& selection, double& selectedAt);

// The "bpm" of a "tempo" when it is a finite number from minimumTempo to maximumTempo inclusive.
std::optional<double> tempo(const nlohmann::json& tempo);

// The failure reason when this "navigation" rejects the pending request: its "request" equals the pending
// one and "accepted" is false. The reason is the "reason" text, else rejectedSelection. Nothing while no
// request is pending, for "accepted" true or not a boolean, and for another request.
std::optional<std::string> rejection(const nlohmann::json& navigation,
                                     const std::optional<std::string>& pendingRequest);

// The host's messages.
nlohmann::json bindMessage(const std::string& epoch, const std::string& scope);
nlohmann::json refreshMessage(const std::string& epoch, const std::string& scope);
nlohmann::json selectMessage(const std::string& epoch, const std::string& scope, int64_t index,
                             const std::string& name, const std::string& request);

// One message as compact JSON text in one SysEx frame, ready for the commands port. Throws
// JsonWriter::Error when a text is not valid UTF-8 and OrvikWire::WireError (oversizedFrame) when the
// message does not fit one frame.
std::vector<uint8_t> frame(const nlohmann::json& message);

} // namespace CubaseRemoteProtocol
