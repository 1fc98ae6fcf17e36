/*
 * Turns bytes into padded base64 text and back, three bytes to four characters at a time through a
 * 24-bit group. Encoding indexes one alphabet string; decoding looks characters up in a reverse
 * table built from that same string at compile time, so the two directions cannot disagree.
 */
#include "Base64.hpp"

#include <array>

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Outside the values 0 to 63 that a character can have.
constexpr uint8_t notInAlphabet = 0xFF;

constexpr std::array<uint8_t, 256> makeValues() {
    std::array<uint8_t, 256> values{};
    for (uint8_t& value : values)
        value = notInAlphabet;
    // Stops at 64 to leave out the string's terminating NUL, which must stay refused.
    for (uint8_t i = 0; i < 64; ++i)
        values[static_cast<uint8_t>(alphabet[i])] = i;
    return values;
}

constexpr std::array<uint8_t, 256> values = makeValues();

} // namespace

std::string Base64::encode(std::span<const uint8_t> bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        text.push_back(alphabet[(group >> 18) & 0x3F]);
        text.push_back(alphabet[(group >> 12) & 0x3F]);
        text.push_back(alphabet[(group >> 6) & 0x3F]);
        text.push_back(alphabet[group & 0x3F]);
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Absent bytes count as zero bits: the single byte 0x41 gives 0x410000, whose top two
        // sextets are both 16, so the text is "QQ==".
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (rest == 2) group |= uint32_t(bytes[i + 1]) << 8;
        text.push_back(alphabet[(group >> 18) & 0x3F]);
        text.push_back(alphabet[(group >> 12) & 0x3F]);
        text.push_back(rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=');
        text.push_back('=');
    }
    return text;
}

std::optional<std::vector<uint8_t>> Base64::decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    // A non-empty text has at least four characters here, so the second to last exists.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        // Only the last group may hold padding, and only in its final one or two places.
        size_t dataCharacters = last ? 4 - padding : 4;
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k) {
            // A padding place adds six zero bits, which keeps the data bytes at their fixed
            // positions in the group.
            uint8_t value = 0;
            if (k < dataCharacters) {
                value = values[static_cast<uint8_t>(text[i + k])];
                if (value == notInAlphabet) return std::nullopt;
            }
            group = (group << 6) | value;
        }
        bytes.push_back(static_cast<uint8_t>(group >> 16));
        if (dataCharacters >= 3) bytes.push_back(static_cast<uint8_t>(group >> 8));
        if (dataCharacters == 4) bytes.push_back(static_cast<uint8_t>(group));
    }
    return bytes;
}
