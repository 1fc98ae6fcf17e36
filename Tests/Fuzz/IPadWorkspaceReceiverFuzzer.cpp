// Feeds one receiver a sequence of messages made from the input, with a clock that only moves forward.
// Records are separated by 0x1E. A record's first byte advances the clock by (byte >> 3) / 2 seconds and
// picks how the rest becomes a message (byte & 7):
//   0     an OSC datagram, decoded with OSCMessage::decode (records that do not decode are skipped);
//   1     "/quillweave/workspace/snapshot" with the 0x1F-separated fields as string arguments;
//   2     a chunk message with the 0x1F-separated fields as string arguments, as they are;
//   3     the same, with the second field as an int32 argument;
//   4..7  the same as 2, with the fourth field base64-encoded first, so that chunks reach the JSON decoder.
// Only the snapshot's DecodingError may escape receive(); a returned snapshot must survive encoding and
// decoding unchanged.
#include "Base64.hpp"
#include "IPadWorkspaceReceiver.hpp"
#include "Json/JsonWriter.hpp"

#include <cstdlib>
#include <string_view>

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::optional<OSCMessage> messageOf(uint8_t kind, std::string_view rest) {
    if (kind == 0) {
        try {
            return OSCMessage::decode(
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(rest.data()), rest.size()));
        } catch (const OSCMessage::CodecError&) {
            return std::nullopt;
        }
    }
    std::vector<OSCMessage::Argument> arguments;
    std::vector<std::string_view> fields = split(rest, '\x1F');
    for (size_t i = 0; i < fields.size(); ++i) {
        std::string field(fields[i]);
        if (kind == 3 && i == 1) {
            arguments.emplace_back(int32_t(field.empty() ? 0 : static_cast<int8_t>(field[0])));
        } else if (kind >= 4 && i == 3) {
            arguments.emplace_back(Base64::encode(
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(field.data()), field.size())));
        } else {
            arguments.emplace_back(std::move(field));
        }
    }
    return OSCMessage(kind == 1 ? "/quillweave/workspace/snapshot" : "/quillweave/workspace/snapshot/chunk",
                      std::move(arguments));
}

void check(const RemoteWorkspaceSnapshot& snapshot) {
    size_t bankCount = 0;
    for (const RemoteWorkspaceSection& section : snapshot.sections)
        bankCount += section.banks.size();
    if (snapshot.banks().size() != bankCount) std::abort();
    if (!(RemoteWorkspaceSnapshot::fromJson(snapshot.toJson()) == snapshot)) std::abort();
    if (!(RemoteWorkspaceSnapshot::decode(JsonWriter::compact(snapshot.toJson())) == snapshot)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IPadWorkspaceReceiver receiver;
    double now = 0;
    for (std::string_view record :
         split(std::string_view(reinterpret_cast<const char*>(data), size), '\x1E')) {
        if (record.empty()) continue;
        uint8_t control = static_cast<uint8_t>(record[0]);
        now += (control >> 3) * 0.5;
        std::optional<OSCMessage> message = messageOf(control & 7, record.substr(1));
        if (!message) continue;
        try {
            if (std::optional<RemoteWorkspaceSnapshot> snapshot = receiver.receive(*message, now))
                check(*snapshot);
        } catch (const RemoteWorkspaceSnapshot::DecodingError&) {
        }
    }
    return 0;
}
