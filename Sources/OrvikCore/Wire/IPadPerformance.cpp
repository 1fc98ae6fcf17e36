#include "IPadPerformance.hpp"

#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <string>

namespace {

struct Kind {
    std::string_view word;
    uint8_t status;
    bool twoBytes;
};

// In the order in which the words are tested.
constexpr Kind kinds[] = {
    {"noteon", 0x90, false},
    {"note_on", 0x90, false},
    {"note-on", 0x90, false},
    {"noteoff", 0x80, false},
    {"note_off", 0x80, false},
    {"note-off", 0x80, false},
    {"cc", 0xB0, false},
    {"controlchange", 0xB0, false},
    {"control_change", 0xB0, false},
    {"control-change", 0xB0, false},
    {"program", 0xC0, true},
    {"programchange", 0xC0, true},
    {"program_change", 0xC0, true},
    {"program-change", 0xC0, true},
    {"pc", 0xC0, true},
    {"pressure", 0xD0, true},
    {"channelpressure", 0xD0, true},
    {"channel_pressure", 0xD0, true},
    {"channel-pressure", 0xD0, true},
    {"aftertouch", 0xD0, true},
    {"pitchbend", 0xE0, false},
    {"pitch_bend", 0xE0, false},
    {"pitch-bend", 0xE0, false},
    {"pb", 0xE0, false},
};

// Unicode White_Space: the separators (Zs), the tab and the line breaks.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The trimmed, lower-cased type word when it is ASCII. Every word of the table is ASCII, and the only
// character outside ASCII that lower-cases into ASCII is the Kelvin sign (to "k", in no word), so a
// word that keeps any other character after trimming can match nothing.
std::optional<std::string> normalisedWord(const std::string& word) {
    std::optional<std::u32string> decoded = UnicodeText::decodeUtf8(word);
    if (!decoded) return std::nullopt;
    auto first = std::find_if_not(decoded->begin(), decoded->end(), isWhiteSpace);
    auto last = std::find_if_not(decoded->rbegin(), std::make_reverse_iterator(first), isWhiteSpace).base();
    std::string out;
    for (auto it = first; it != last; ++it) {
        if (*it >= 0x80) return std::nullopt;
        char c = static_cast<char>(*it);
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

uint8_t clamped(int32_t value, int32_t low, int32_t high) {
    return static_cast<uint8_t>(std::clamp(value, low, high));
}

} // namespace

std::optional<std::vector<uint8_t>> IPadMIDIEvent::bytes(const OSCMessage& message) {
    if (message.address != address || message.arguments.size() < 4) return std::nullopt;
    const std::string* type = std::get_if<std::string>(&message.arguments[0]);
    const int32_t* channel = std::get_if<int32_t>(&message.arguments[1]);
    const int32_t* data1 = std::get_if<int32_t>(&message.arguments[2]);
    const int32_t* data2 = std::get_if<int32_t>(&message.arguments[3]);
    if (!type || !channel || !data1 || !data2) return std::nullopt;

    std::optional<std::string> word = normalisedWord(*type);
    if (!word) return std::nullopt;
    auto kind =
        std::find_if(std::begin(kinds), std::end(kinds), [&](const Kind& k) { return k.word == *word; });
    if (kind == std::end(kinds)) return std::nullopt;

    uint8_t status = kind->status | static_cast<uint8_t>(clamped(*channel, 1, 16) - 1);
    if (kind->twoBytes) return std::vector<uint8_t>{status, clamped(*data1, 0, 127)};
    return std::vector<uint8_t>{status, clamped(*data1, 0, 127), clamped(*data2, 0, 127)};
}
