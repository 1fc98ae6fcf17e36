// What the fuzz targets of the MIDI Remote conversation share: the input read as records, the checks of
// the host's messages, and scopes from a counter in place of the system generator (random scopes change
// branch counts from run to run, which libFuzzer would take for new coverage). Included by exactly one
// source file of each fuzz program, which therefore holds the one definition of SystemRandom::fill.
#pragma once

#include "CubaseRemoteProtocol.hpp"
#include "OrvikWire.hpp"
#include "SystemRandom.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace RemoteConversationFuzzing {

inline void require(bool condition) {
    if (!condition) std::abort();
}

// The message encodes as one SysEx frame that decodes back to it.
inline void requireEncodes(const nlohmann::json& message) {
    require(nlohmann::json::parse(OrvikWire::decode(CubaseRemoteProtocol::frame(message))) == message);
}

// "bind" or "refresh": exactly "event", "epoch" and "scope", all texts, one frame on the wire.
inline void requireHostMessage(const nlohmann::json& message, const char* event) {
    require(message.is_object() && message.size() == 3);
    require(message.value("event", nlohmann::json()) == event);
    require(CubaseRemoteProtocol::text(message, "epoch") && CubaseRemoteProtocol::text(message, "scope"));
    requireEncodes(message);
}

inline uint64_t randomCounter = 0;

// Splits the input into records at "\n" and hands each non-empty one to `play` as its first byte (the
// control byte) and the rest. The scope counter restarts for every input.
template <typename Play> void forEachRecord(const uint8_t* data, size_t size, Play play) {
    randomCounter = 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        size_t end = input.find('\n');
        std::string_view record = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (!record.empty()) play(static_cast<uint8_t>(record[0]), record.substr(1));
    }
}

} // namespace RemoteConversationFuzzing

// Linked in place of the native layer's definition, which the static library then leaves out.
bool SystemRandom::fill(uint8_t* bytes, size_t length) {
    using RemoteConversationFuzzing::randomCounter;
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>((randomCounter >> (8 * (i % 8))) + i);
    ++randomCounter;
    return true;
}
