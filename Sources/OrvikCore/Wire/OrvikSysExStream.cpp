#include "OrvikSysExStream.hpp"

#include "OrvikWire.hpp"

#include <algorithm>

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
        const uint8_t* status = next;
        uint8_t byte = *next++;
        if (byte >= 0xF8) continue; // real-time messages may fall anywhere, even inside a frame
        if (byte == 0xF0) {
            // A frame that lies whole in these bytes is decoded where it stands (decoding refuses one
            // over the limit).
            const uint8_t* dataEnd = std::find_if(next, end, [](uint8_t data) { return data >= 0x80; });
            if (dataEnd < end && *dataEnd == 0xF7) {
                pending_.clear();
                take(std::span<const uint8_t>(status, dataEnd + 1), payloads);
                next = dataEnd + 1;
                continue;
            }
            pending_.assign(1, 0xF0);
            continue;
        }
        if (pending_.empty()) continue;
        if (byte != 0xF7 || pending_.size() == OrvikWire::maximumFrameBytes) {
            pending_.clear(); // another status byte abandons the frame; so does an F7 past the limit
            continue;
        }
        pending_.push_back(0xF7);
        take(pending_, payloads);
        pending_.clear();
    }
    return payloads;
}

void OrvikSysExStream::take(std::span<const uint8_t> frame,
                            std::vector<std::vector<uint8_t>>& payloads) const {
    try {
        payloads.push_back(check_ == Check::jsonObject ? OrvikWire::decode(frame)
                                                       : OrvikWire::decodeText(frame));
    } catch (const OrvikWire::WireError&) {
    }
}
