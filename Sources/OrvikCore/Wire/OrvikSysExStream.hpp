// Reassembles SysEx frames from the raw bytes of one MIDI input and hands back the JSON text of each
// complete frame. A frame may be split across calls and one call may hold several frames. Bad input is
// dropped without a word: a frame cut by a status byte, one that grows past the frame limit and one that
// does not decode all vanish, and collecting starts again at the next F0. One stream per opened input.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

class OrvikSysExStream {
public:
    OrvikSysExStream() = default;

    // Takes the next run of input bytes; returns the JSON texts of the frames that these bytes completed,
    // in the order of their F7, each as OrvikWire::decode returns it. Real-time bytes (F8 to FF) are
    // skipped wherever they fall. Never throws a codec error.
    std::vector<std::vector<uint8_t>> receive(std::span<const uint8_t> bytes);

    // Forgets any partial frame.
    void reset() { pending_.clear(); }

    // The frame being collected: empty when none is open, else it begins with F0. At most
    // OrvikWire::maximumFrameBytes long, so a peer that never ends a frame holds no more than that.
    const std::vector<uint8_t>& pending() const { return pending_; }

private:
    std::vector<uint8_t> pending_;
};
