// Any bytes must either decode to a message that encodes back to the same bytes, or throw the codec's
// error; never crash or read outside the datagram.
#include "OSCMessage.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        OSCMessage message = OSCMessage::decode(std::span<const uint8_t>(data, size));
        std::vector<uint8_t> again = message.encoded();
        if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
    } catch (const OSCMessage::CodecError&) {
    }
    return 0;
}
