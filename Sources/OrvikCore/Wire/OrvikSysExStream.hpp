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
    // What decoding a frame checks: everything (OrvikWire::decode), or all but the JSON
    // (OrvikWire::decodeText) for an owner that parses every text itself and drops what is not a JSON
    // object, so that a large text is parsed once.
    enum class Check { jsonObject, framing };

    explicit OrvikSysExStream(Check check = Check::jsonObject) : check_(check) {}

    // Takes the next run of input bytes; returns the texts of the frames that these bytes completed, in
    // the order of their F7, each as the chosen decoding returns it. Real-time bytes (F8 to FF) are
    // skipped wherever they fall. Never throws a codec error.
    std::vector<std::vector<uint8_t>> receive(std::span<const uint8_t> bytes);

    // Forgets any partial frame.
    void reset() { pending_.clear(); }

    // The frame being collected: empty when none is open, else it begins with F0. At most
    // OrvikWire::maximumFrameBytes long, so a peer that never ends a frame holds no more than that.
    const std::vector<uint8_t>& pending() const { return pending_; }

private:
    // Decodes one whole frame, F0 to F7, into `payloads`; a frame that does not decode is dropped.
    void take(std::span<const uint8_t> frame, std::vector<std::vector<uint8_t>>& payloads) const;

    Check check_;
    std::vector<uint8_t> pending_;
};
