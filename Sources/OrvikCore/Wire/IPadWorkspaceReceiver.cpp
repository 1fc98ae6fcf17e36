/*
 * Turns OSC messages into workspace snapshots, either straight from one string argument or by
 * collecting base64 chunks under an identifier until the announced count is held. Each call first
 * drops expired transfers, then checks all four chunk arguments before looking up the transfer, so
 * a malformed chunk leaves a running transfer as it was. After that point a contradiction (another
 * count, different bytes for a held index, too many bytes) erases the whole transfer. The map of
 * transfers is the only state kept between calls.
 */
#include "IPadWorkspaceReceiver.hpp"

#include "Base64.hpp"
#include "Unicode/UnicodeText.hpp"

#include <limits>

namespace {

const std::string snapshotAddress = "/quillweave/workspace/snapshot";
const std::string chunkAddress = "/quillweave/workspace/snapshot/chunk";

const std::string* stringArgument(const OSCMessage& message, size_t index) {
    if (index >= message.arguments.size()) return nullptr;
    return std::get_if<std::string>(&message.arguments[index]);
}

// An optional "+" or "-" and one or more digits 0-9, nothing else, within the signed 64-bit range.
std::optional<int64_t> decimalInteger(const std::string& text) {
    size_t position = 0;
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    // Refuses empty text and a sign with no digits after it.
    if (position == text.size()) return std::nullopt;
    // Accumulated as a negative number, whose range reaches the minimum of int64_t.
    int64_t value = 0;
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    for (; position < text.size(); ++position) {
        char c = text[position];
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        // Both tests run before the multiplication and subtraction can overflow. For
        // "9223372036854775808" the last step has value * 10 = -9223372036854775800, which equals
        // lowest + 8 and passes; a final 9 would be refused.
        if (value < lowest / 10 || value * 10 < lowest + digit) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The minimum has no positive counterpart, so negating it would overflow.
    if (value == lowest) return std::nullopt;
    return -value;
}

// The map iterates by ascending index, so the chunks are joined in order however they arrived. The
// byte total only sizes the reservation.
std::vector<uint8_t> joined(const std::map<int64_t, std::vector<uint8_t>>& chunks, int64_t bytes) {
    std::vector<uint8_t> text;
    text.reserve(static_cast<size_t>(bytes));
    for (const auto& [index, chunk] : chunks)
        text.insert(text.end(), chunk.begin(), chunk.end());
    return text;
}

} // namespace

std::optional<RemoteWorkspaceSnapshot> IPadWorkspaceReceiver::receive(const OSCMessage& message, double now) {
    std::erase_if(transfers_,
                  [now](const auto& entry) { return !(now - entry.second.started < transferLifetime); });

    if (message.address == snapshotAddress) {
        const std::string* text = stringArgument(message, 0);
        if (text == nullptr) return std::nullopt;
        return RemoteWorkspaceSnapshot::decode(*text);
    }
    if (message.address != chunkAddress) return std::nullopt;

    if (message.arguments.size() != 4) return std::nullopt;
    const std::string* identifier = stringArgument(message, 0);
    if (identifier == nullptr || identifier->empty() || identifier->size() > maximumIdentifierBytes)
        return std::nullopt;
    const std::string* indexText = stringArgument(message, 1);
    std::optional<int64_t> index = indexText ? decimalInteger(*indexText) : std::nullopt;
    if (!index) return std::nullopt;
    const std::string* countText = stringArgument(message, 2);
    std::optional<int64_t> count = countText ? decimalInteger(*countText) : std::nullopt;
    if (!count) return std::nullopt;
    // Indexes start at zero: a count of 3 admits 0, 1 and 2. With this range kept, holding count
    // distinct indexes means that none is missing.
    if (*count < 1 || *count > maximumChunkCount || *index < 0 || *index >= *count) return std::nullopt;
    const std::string* chunkText = stringArgument(message, 3);
    if (chunkText == nullptr || chunkText->size() > maximumChunkTextBytes) return std::nullopt;
    std::optional<std::vector<uint8_t>> chunk = Base64::decode(*chunkText);
    if (!chunk || chunk->empty()) return std::nullopt;
    std::string key = UnicodeText::nfc(*identifier);
    auto found = transfers_.find(key);
    if (found == transfers_.end() && transfers_.size() >= maximumTransfers) return std::nullopt;

    if (found == transfers_.end()) found = transfers_.emplace(key, Transfer{*count, now, {}, 0}).first;
    Transfer& transfer = found->second;
    if (transfer.count != *count) {
        transfers_.erase(found);
        return std::nullopt;
    }
    auto held = transfer.chunks.find(*index);
    if (held != transfer.chunks.end()) {
        // An identical repeat is ignored and keeps the transfer; different bytes for the same
        // index end it.
        if (held->second != *chunk) transfers_.erase(found);
        return std::nullopt;
    }
    transfer.bytes += static_cast<int64_t>(chunk->size());
    transfer.chunks.emplace(*index, std::move(*chunk));
    if (transfer.bytes > maximumTransferBytes) {
        transfers_.erase(found);
        return std::nullopt;
    }
    if (static_cast<int64_t>(transfer.chunks.size()) < transfer.count) return std::nullopt;

    std::vector<uint8_t> text = joined(transfer.chunks, transfer.bytes);
    // Erased before decoding, because decode may throw. The transfer reference dangles from here
    // on, so only the joined copy may be used.
    transfers_.erase(found);
    return RemoteWorkspaceSnapshot::decode(text);
}
