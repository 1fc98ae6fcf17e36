#include "OrvikSysExStream.hpp"

#include "OrvikWire.hpp"

std::vector<std::vector<uint8_t>> OrvikSysExStream::receive(std::span<const uint8_t> bytes) {
    std::vector<std::vector<uint8_t>> payloads;
    const uint8_t* next = bytes.data();
    const uint8_t* end = next + bytes.size();
    while (next < end) {
        if (*next < 0x80 && !pending_.empty()) {
            // Data bytes go in by the run, so that a large frame is copied once.
            const uint8_t* runEnd = next;
            while (runEnd < end && *runEnd < 0x80)
                ++runEnd;
            size_t run = static_cast<size_t>(runEnd - next);
            if (run > OrvikWire::maximumFrameBytes - pending_.size()) {
                pending_.clear(); // oversized: the rest of it is ignored until the next F0
            } else {
                pending_.insert(pending_.end(), next, runEnd);
            }
            next = runEnd;
            continue;
        }
        uint8_t byte = *next++;
        if (byte >= 0xF8) continue; // real-time messages may fall anywhere, even inside a frame
        if (byte == 0xF0) {
            pending_.assign(1, 0xF0);
            continue;
        }
        if (pending_.empty()) continue;
        if (byte != 0xF7 || pending_.size() == OrvikWire::maximumFrameBytes) {
            pending_.clear(); // another status byte abandons the frame; so does an F7 past the limit
            continue;
        }
        pending_.push_back(0xF7);
        try {
            payloads.push_back(OrvikWire::decode(pending_));
        } catch (const OrvikWire::WireError&) {
        }
        pending_.clear();
    }
    return payloads;
}
