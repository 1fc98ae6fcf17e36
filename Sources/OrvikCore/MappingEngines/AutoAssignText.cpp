#include "AutoAssignText.hpp"

#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <cstdint>

namespace AutoAssignText {

namespace {

using UnicodeText::GeneralCategory;

bool isLetterMarkOrNumber(char32_t c) {
    switch (UnicodeText::generalCategory(c)) {
    case GeneralCategory::lowercaseLetter:
    case GeneralCategory::modifierLetter:
    case GeneralCategory::otherLetter:
    case GeneralCategory::titlecaseLetter:
    case GeneralCategory::uppercaseLetter:
    case GeneralCategory::spacingMark:
    case GeneralCategory::enclosingMark:
    case GeneralCategory::nonspacingMark:
    case GeneralCategory::decimalNumber:
    case GeneralCategory::letterNumber:
    case GeneralCategory::otherNumber:
        return true;
    default:
        return false;
    }
}

bool isAsciiLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Every occurrence, left to right and without overlaps, as a plain case-sensitive substring replacement.
template <typename Char>
void replaceAll(std::basic_string<Char>& text, std::basic_string_view<Char> target,
                std::basic_string_view<Char> replacement) {
    size_t at = text.find(target);
    if (at == std::basic_string<Char>::npos) return;
    std::basic_string<Char> out;
    out.reserve(text.size() + replacement.size());
    size_t from = 0;
    for (; at != std::basic_string<Char>::npos; at = text.find(target, from)) {
        out.append(text, from, at - from);
        out.append(replacement);
        from = at + target.size();
    }
    out.append(text, from);
    text = std::move(out);
}

// The abbreviations of "soft and wild", replaced in this order.
template <typename Char> struct Abbreviations;
template <> struct Abbreviations<char> {
    static constexpr std::string_view forms[] = {"s&w", "s & w", "s and w"};
    static constexpr std::string_view expansion = "soft and wild";
};
template <> struct Abbreviations<char32_t> {
    static constexpr std::u32string_view forms[] = {U"s&w", U"s & w", U"s and w"};
    static constexpr std::u32string_view expansion = U"soft and wild";
};

// Steps 2 to 5 of the key on a lower-cased text, as UTF-32 or, for an ASCII text, as its bytes.
template <typename Char, typename IsWordCharacter>
std::basic_string<Char> collapsedKey(std::basic_string<Char> text, IsWordCharacter isWordCharacter) {
    for (const std::basic_string_view<Char> form : Abbreviations<Char>::forms)
        replaceAll(text, form, Abbreviations<Char>::expansion);
    std::basic_string<Char> result;
    result.reserve(text.size());
    bool lastWasSpace = false;
    for (const Char c : text) {
        if (isWordCharacter(c)) {
            result.push_back(c);
            lastWasSpace = false;
        } else if (!lastWasSpace) {
            result.push_back(Char(' '));
            lastWasSpace = true;
        }
    }
    // Only the spaces written for leading or trailing separators can be white space at the ends.
    const size_t first = result.find_first_not_of(Char(' '));
    if (first == std::basic_string<Char>::npos) return {};
    const size_t last = result.find_last_not_of(Char(' '));
    return result.substr(first, last - first + 1);
}

struct CanonicalWord {
    std::string_view token;
    std::string_view word;
};

// Collective words go to the plural, the other instrument words to the singular.
constexpr CanonicalWord canonicalWords[] = {
    {"wind", "woodwinds"},      {"winds", "woodwinds"},   {"woodwind", "woodwinds"},
    {"woodwinds", "woodwinds"}, {"horn", "horn"},         {"horns", "horn"},
    {"flute", "flute"},         {"flutes", "flute"},      {"oboe", "oboe"},
    {"oboes", "oboe"},          {"clarinet", "clarinet"}, {"clarinets", "clarinet"},
    {"bassoon", "bassoon"},     {"bassoons", "bassoon"},  {"trumpet", "trumpet"},
    {"trumpets", "trumpet"},    {"trombone", "trombone"}, {"trombones", "trombone"},
    {"violin", "violin"},       {"violins", "violin"},    {"viola", "viola"},
    {"violas", "viola"},        {"cello", "cello"},       {"cellos", "cello"},
    {"celli", "cello"},         {"string", "strings"},    {"strings", "strings"},
};

// Tokens are lower-cased already. The table is ASCII, and the only character canonically equivalent to an
// ASCII letter, the Kelvin sign, lower-cases to "k", so comparing bytes is comparing as Unicode text.
std::string canonicalMatchToken(std::string token) {
    for (const CanonicalWord& entry : canonicalWords) {
        if (token == entry.token) return std::string(entry.word);
    }
    return token;
}

} // namespace

std::string key(Name name) {
    if (!name) return {};
    const std::string_view trimmed = UnicodeText::trimWhiteSpace(*name);
    // ASCII letters lower-case to ASCII letters, and ASCII letters and digits are the only ASCII letters,
    // marks and numbers, so an ASCII name needs no decoding.
    if (std::ranges::all_of(trimmed, [](char c) { return uint8_t(c) < 0x80; })) {
        std::string lowered(trimmed);
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        }
        return collapsedKey(std::move(lowered), isAsciiLetterOrDigit);
    }
    std::u32string text = UnicodeText::toLowercase(UnicodeText::decodeUtf8Replacing(trimmed));
    return UnicodeText::encodeUtf8(collapsedKey(std::move(text), isLetterMarkOrNumber));
}

std::vector<std::string> tokens(Name name) {
    const std::string text = key(name);
    std::vector<std::string> out;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find(' ', from);
        if (end == std::string::npos) end = text.size();
        if (end > from) out.emplace_back(text, from, end - from);
        from = end + 1;
    }
    return out;
}

std::vector<std::string> matchTokens(Name name) {
    std::vector<std::string> out = tokens(name);
    for (std::string& token : out)
        token = canonicalMatchToken(std::move(token));
    return out;
}

std::string matchKey(Name name) {
    std::string out;
    for (const std::string& token : matchTokens(name)) {
        if (!out.empty()) out.push_back(' ');
        out += token;
    }
    return out;
}

bool containsSequence(std::span<const std::string> needle, std::span<const std::string> haystack) {
    if (needle.empty() || haystack.size() < needle.size()) return false;
    const auto equal = [](const std::string& a, const std::string& b) {
        return UnicodeText::canonicallyEqual(a, b);
    };
    for (size_t start = 0; start + needle.size() <= haystack.size(); ++start) {
        if (std::equal(needle.begin(), needle.end(), haystack.begin() + std::ptrdiff_t(start), equal))
            return true;
    }
    return false;
}

std::u32string caselessSortKey(std::string_view name) {
    return UnicodeText::toCasefold(UnicodeText::nfc(UnicodeText::decodeUtf8Replacing(name)));
}

std::weak_ordering compareCaseless(std::string_view a, std::string_view b) {
    return caselessSortKey(a) <=> caselessSortKey(b);
}

} // namespace AutoAssignText
