// Every per-track table of one mapping profile at one moment, with its version, DAW and project: the
// unit in which a profile is copied out of a mapping store and put back, exported and imported, and
// journalled for undo. A plain value that shares nothing with the store it came from. Its JSON document
// has the same members as the mapping profile file, so either reads as the other.
#pragma once

#include "IndexMap.hpp"
#include "MappingDecodingError.hpp"
#include "OSCBankOrvikMapping.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A profile's table of one kind of value: one array sorted by row, but for bank links, kept in a tree: a link
// is large, and one made above others in an array would move every link after it (Auto Assign above rows
// linked by hand moved hundreds of thousands of links in one pass).
template <typename Value> struct MappingTableOf { using type = IndexMap<Value>; };
template <> struct MappingTableOf<OSCBankOrvikMapping> {
    using type = std::map<int64_t, OSCBankOrvikMapping>;
};

struct MappingProfileSnapshot {
    // Track row (counted from 1) to value (see MappingTableOf). Ordered only so that iteration is
    // repeatable; nothing in a profile depends on the order, and equality ignores it.
    template <typename Value> using Table = typename MappingTableOf<Value>::type;

    // The profile format version, never checked; a store's snapshot carries the store's.
    int64_t version = 0;
    Table<int64_t> trackIndexToPC;
    Table<std::string> trackIndexToName;
    Table<int64_t> trackIndexToChannel;
    Table<MappingEventType> trackIndexToEventType;
    Table<int64_t> trackIndexToNote;
    // "cubase" in every snapshot a store makes; absent is read as "logic" when a profile is imported.
    std::optional<std::string> daw;
    std::optional<std::string> projectPath;
    // The next three are absent only in snapshots read from documents that lack them; absent differs
    // from empty (and from 0).
    std::optional<Table<std::string>> oscTrackIdentityByIndex;
    std::optional<int64_t> oscInsertedTrackSerial;
    std::optional<Table<OSCBankOrvikMapping>> oscBankOrvikMappingsByTrackIndex;

    // One JSON object: row tables as objects keyed by the rows' decimal texts (an empty table as {}),
    // absent optional members left out, never null. Writing the value to bytes (JsonWriter) fails only
    // for texts that are not UTF-8 or a non-finite link time, which reading never produces.
    nlohmann::json toJson() const;

    // The compact JSON text of toJson(), byte for byte what JsonWriter::compact(toJson()) gives (keys in
    // ascending byte order at every depth), written straight from the tables: kept beside JsonWriter as a
    // Release benchmark writes a full profile in 0.4 ms this way and 4.5 ms through the tree, which would
    // take a followed insert's publication past its 10 ms, the disk's sync included. Throws JsonWriter::Error, like JsonWriter, for a text that is not valid UTF-8 or a
    // link time that is not finite.
    std::string compactDocument() const;
    // Members may come in any order; unknown members are ignored; optional members may be missing or
    // null; the version is not checked. Throws MappingDecodingError when the value is not an object,
    // "version" or a row table is missing or null, a member has the wrong JSON type, an integer is not an
    // integer token within 64 bits, a row table's member name is not a decimal integer (optional sign)
    // or names a row that another of its names already gave, an event type is not one of its two texts,
    // or a bank link is unreadable.
    static MappingProfileSnapshot fromJson(const nlohmann::json& value);

    // Parses the bytes as JSON strictly (a NUL byte anywhere, or a number beyond a double, is not JSON),
    // then fromJson. Throws MappingDecodingError.
    static MappingProfileSnapshot decode(std::string_view bytes);

    // Every field; tables by their sets of rows and values, texts as Unicode text, bank links by their
    // full equality (identifier and time included).
    friend bool operator==(const MappingProfileSnapshot& a, const MappingProfileSnapshot& b);

};
