// A GUID as Windows MIDI Services hands it out (a transport's identifier, an endpoint's removal
// identifier): sixteen bytes compared as they are, never interpreted.
#pragma once

#include <array>
#include <cstdint>

struct MidiGuid {
    std::array<uint8_t, 16> bytes{};

    friend bool operator==(const MidiGuid&, const MidiGuid&) = default;
};
