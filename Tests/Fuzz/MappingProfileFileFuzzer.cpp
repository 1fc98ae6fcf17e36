// Reads the input as the content of a mapping profile file. Decoding may only refuse it with a
// MappingDecodingError; the file record and the snapshot must agree on whether it reads; whatever reads
// must write back (the store's direct writer giving exactly JsonWriter's compact form) and read again as
// an equal snapshot, in the compact and in the pretty form. The trimming rule for names must take any
// bytes and return a run of them.
#include "MappingStore.hpp"
#include "Json/JsonWriter.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::string trimmed = MappingStore::trimmed(bytes);
    if (bytes.find(trimmed) == std::string_view::npos) std::abort();

    std::optional<MappingStore::StoreFile> file;
    try {
        file = MappingStore::StoreFile::decode(bytes);
    } catch (const MappingDecodingError&) {
    }
    std::optional<MappingProfileSnapshot> snapshot;
    try {
        snapshot = MappingProfileSnapshot::decode(bytes);
    } catch (const MappingDecodingError&) {
    }
    if (file.has_value() != snapshot.has_value()) std::abort();
    if (!snapshot) return 0;
    // A NUL byte is never part of JSON text; a reader that stops at one would take a cut file as whole.
    if (bytes.find('\0') != std::string_view::npos) std::abort();

    std::string compact = JsonWriter::compact(snapshot->toJson());
    if (snapshot->compactDocument() != compact) std::abort();
    if (JsonWriter::compact(file->toJson()) != compact) std::abort();
    if (!(MappingProfileSnapshot::decode(compact) == *snapshot)) std::abort();
    if (!(MappingProfileSnapshot::decode(JsonWriter::pretty(snapshot->toJson())) == *snapshot)) std::abort();
    return 0;
}
