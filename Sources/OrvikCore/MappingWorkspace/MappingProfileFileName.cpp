#include "MappingProfileFileName.hpp"

#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <array>

namespace MappingProfileFileName {

namespace {

bool isForbidden(char32_t c) {
    return c < 0x20 || c == 0x7F || c == U'<' || c == U'>' || c == U':' || c == U'"' || c == U'/' ||
           c == U'\\' || c == U'|' || c == U'?' || c == U'*';
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Where the digest stem (".cubase-" or ".cubase-name-" and twelve hexadecimal digits) begins, or the
// text's length when the base has none (a reference that is not a URL).
size_t stemStart(std::string_view base) {
    static constexpr std::array<std::string_view, 2> infixes = {".cubase-name-", ".cubase-"};
    if (base.size() < 12 || !std::all_of(base.end() - 12, base.end(), isHex)) return base.size();
    std::string_view head = base.substr(0, base.size() - 12);
    for (std::string_view infix : infixes)
        if (head.ends_with(infix)) return head.size() - infix.size();
    return base.size();
}

bool isReservedDeviceName(std::u32string_view name) {
    size_t dot = name.find(U'.');
    std::u32string stem(name.substr(0, dot));
    while (!stem.empty() && stem.back() == U' ') stem.pop_back();
    std::u32string upper;
    for (char32_t c : stem) upper.push_back(c >= U'a' && c <= U'z' ? c - 32 : c);
    if (upper == U"CON" || upper == U"PRN" || upper == U"AUX" || upper == U"NUL") return true;
    if (upper.size() != 4) return false;
    std::u32string_view head = std::u32string_view(upper).substr(0, 3);
    char32_t digit = upper[3];
    bool isDigit = (digit >= U'0' && digit <= U'9') || digit == U'\u00B9' || digit == U'\u00B2' || digit == U'\u00B3';
    return isDigit && (head == U"COM" || head == U"LPT");
}

size_t units(std::u32string_view text) {
    size_t count = 0;
    for (char32_t c : text) count += c > 0xFFFF ? 2 : 1;
    return count;
}

size_t bytes(std::u32string_view text) {
    return UnicodeText::encodeUtf8(text).size();
}

} // namespace

size_t utf16Length(std::string_view utf8) {
    return units(UnicodeText::decodeUtf8Replacing(utf8));
}

std::string make(std::string_view profileBase, size_t folderUnits) {
    size_t split = stemStart(profileBase);
    std::u32string display = UnicodeText::decodeUtf8Replacing(profileBase.substr(0, split));
    std::u32string stem = UnicodeText::decodeUtf8Replacing(profileBase.substr(split));
    stem += U".json";
    for (std::u32string* part : {&display, &stem})
        std::replace_if(part->begin(), part->end(), isForbidden, U'_');

    // Room for the name in UTF-16 units (the component and the path limit) and in UTF-8 bytes.
    size_t reserve = siblingSuffixLength;
    size_t unitRoom = componentLimit - reserve;
    size_t pathRoom = pathLimit > folderUnits + 1 + reserve ? pathLimit - folderUnits - 1 - reserve : 0;
    unitRoom = std::min(unitRoom, pathRoom);
    size_t byteRoom = componentLimit - reserve;

    std::u32string prefix;
    auto fits = [&] {
        std::u32string name = prefix + display + stem;
        return units(name) <= unitRoom && bytes(name) <= byteRoom;
    };
    for (int pass = 0; pass < 2; ++pass) {
        while (!display.empty() && !fits()) display.pop_back();
        // Shortening can itself leave a device name ("CONSOLE" to "CON"), so the test comes after it.
        if (!prefix.empty() || !isReservedDeviceName(display + stem)) break;
        prefix.assign(1, U'_'); // not = U"_": g++ 12 at -O2 misreads that copy as overlapping (-Wrestrict)
    }
    return UnicodeText::encodeUtf8(prefix + display + stem);
}

} // namespace MappingProfileFileName
