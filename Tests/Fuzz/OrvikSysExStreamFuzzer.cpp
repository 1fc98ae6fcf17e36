// Feeds the input to three streams: in one call, one byte per call, and in chunks whose lengths come from
// a generator seeded by the input; all three must give the same payloads. Each chunk, and the whole input,
// also goes to the decoder, and the whole input to the encoder as a JSON text. Every payload or decoded
// text must encode and decode back to the same bytes, and its object, written by the JSON writer, must
// encode and decode to an equal object. Only the codec's WireError may be thrown, and only by the codec
// reading the input itself.
#include "OrvikSysExStream.hpp"
#include "OrvikWire.hpp"
#include "Json/JsonWriter.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>

namespace {

using Bytes = std::vector<uint8_t>;

void check(const Bytes& json) {
    if (OrvikWire::decode(OrvikWire::encode(json)) != json) std::abort();
    nlohmann::json object = nlohmann::json::parse(json);
    if (!object.is_object()) std::abort();
    Bytes again = OrvikWire::decode(OrvikWire::encode(JsonWriter::compact(object)));
    if (nlohmann::json::parse(again) != object) std::abort();
}

std::optional<Bytes> decoded(std::span<const uint8_t> frame) {
    try {
        return OrvikWire::decode(frame);
    } catch (const OrvikWire::WireError&) {
        return std::nullopt;
    }
}

void append(std::vector<Bytes>& all, std::vector<Bytes> some) {
    for (Bytes& payload : some)
        all.push_back(std::move(payload));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);

    OrvikSysExStream whole;
    std::vector<Bytes> expected = whole.receive(input);
    for (const Bytes& payload : expected)
        check(payload);

    // A decodable input is one frame, which a fresh stream hands back as it is.
    if (std::optional<Bytes> json = decoded(input)) {
        check(*json);
        if (expected.size() != 1 || expected[0] != *json) std::abort();
    }

    try {
        Bytes frame = OrvikWire::encode(input);
        if (frame.size() > OrvikWire::maximumFrameBytes) std::abort();
        if (OrvikWire::decode(frame) != Bytes(input.begin(), input.end())) std::abort();
    } catch (const OrvikWire::WireError&) {
    }

    OrvikSysExStream byteByByte;
    std::vector<Bytes> received;
    for (size_t i = 0; i < size; ++i)
        append(received, byteByByte.receive(input.subspan(i, 1)));
    if (received != expected) std::abort();

    uint64_t state = 0xCBF29CE484222325ull; // FNV-1a of the input seeds the chunk lengths
    for (uint8_t byte : input)
        state = (state ^ byte) * 0x100000001B3ull;
    state |= 1; // xorshift never leaves zero
    OrvikSysExStream chunks;
    received.clear();
    for (size_t offset = 0; offset < size;) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        size_t length = std::min<size_t>(size - offset, state % 64);
        std::span<const uint8_t> chunk = input.subspan(offset, length);
        if (std::optional<Bytes> json = decoded(chunk)) check(*json);
        append(received, chunks.receive(chunk));
        offset += length;
    }
    if (received != expected) std::abort();
    if (chunks.pending() != whole.pending() || byteByByte.pending() != whole.pending()) std::abort();
    return 0;
}
