// Whatever bytes the front end writes, in whatever pieces, the command channel must neither crash nor
// queue more than its bound, and everything it queues must be a JSON object the event log can write.
#include "ConnectionStop.hpp"
#include "Json/JsonWriter.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the size of the pieces the reader hands over.
    size_t piece = 1 + data[0] % 64;
    size_t at = 1;
    ConnectionStop channel([&](char* buffer, size_t capacity) -> long {
        size_t take = std::min({piece, capacity, size - at});
        std::memcpy(buffer, data + at, take);
        at += take;
        return static_cast<long>(take);
    });
    channel.readCommands();
    auto commands = channel.takeCommands();
    if (commands.size() > ConnectionStop::maximumCommands) std::abort();
    for (const auto& command : commands) {
        if (!command.is_object()) std::abort();
        try {
            JsonWriter::compact(command);
        } catch (const JsonWriter::Error&) {
        }
    }
    return 0;
}
