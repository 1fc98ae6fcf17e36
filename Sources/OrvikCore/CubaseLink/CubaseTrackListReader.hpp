// Reading the MIDI Remote script's messages (CubaseRemoteProtocol): a message checked as a whole, a
// snapshot's "tracks" read straight into rows, and a list that the script sends again taken from the rows
// read the first time. The limits it reads by (maximumNesting, maximumTracks, version) are the protocol's.
#pragma once

#include "IndexMap.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace CubaseRemoteProtocol {

// The rows of a "snapshot" message and whether the list is whole. An incomplete list keeps the rows
// read before its first bad track.
struct TrackList {
    IndexMap<std::string> rows;
    bool complete = false;
};

// One script message: a JSON object whose "event" is a string and whose "version" is the integer 1,
// nested at most maximumNesting levels and read strictly (JsonReader): anything else, bytes that are not
// JSON or hold a NUL included, gives nothing: such a message is ignored and not counted. Integers are
// integer tokens only: 1.0 is not 1.
std::optional<nlohmann::json> parse(std::span<const uint8_t> data);
std::optional<nlohmann::json> parse(std::string_view data);

// A script message as the project session reads it: what `parse` gives, except that a top-level "tracks"
// array is read straight into rows and left out of `value`, so that a full project's list is never built
// as a tree of a thousand objects. For a "snapshot", `tracks` is what trackList gives for the whole
// message; other messages have none.
struct Message {
    nlohmann::json value;
    std::optional<TrackList> tracks;
};
std::optional<Message> read(std::span<const uint8_t> data);
std::optional<Message> read(std::string_view data);

// Reads messages as `read` does, one after another. The script sends every track list twice, the second
// time under a new "sequence": a message whose bytes end with the whole top-level "tracks" array of the
// last one read and all that followed that array is read only up to it, and the array's rows are taken as
// they were read then. The library's reader turns the same bytes after the same text into the same events,
// so what it gives is what `read` gives; the rest of the message is read as `read` reads it.
class TrackListReader {
public:
    TrackListReader();
    ~TrackListReader();
    TrackListReader(TrackListReader&&) noexcept;
    TrackListReader& operator=(TrackListReader&&) noexcept;

    std::optional<Message> read(std::span<const uint8_t> data);
    std::optional<Message> read(std::string_view data);

    // Whether the last message read took the rows of the one before (what the reading cost, not what it
    // gave).
    bool tookHeldRows() const { return tookHeldRows_; }

private:
    struct Held;
    // The last top-level "tracks" array read whole, and what followed it.
    std::unique_ptr<Held> held_;
    // A message's text with that array left empty; its room is used again.
    std::string shortened_;
    bool tookHeldRows_ = false;
};

// The rows of a "snapshot": whole only when "complete" is true, "tracks" an array of objects of at most
// maximumTracks entries, and every track has an "index" of at least 1 not used before and a non-empty
// "name". A "tracks" that is not an array of objects counts as an empty list.
TrackList trackList(const nlohmann::json& snapshot);

} // namespace CubaseRemoteProtocol
