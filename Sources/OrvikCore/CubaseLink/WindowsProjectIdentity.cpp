#include "WindowsProjectIdentity.hpp"

#include "MacCubaseProjectIdentity.hpp"
#include "Unicode/UnicodeText.hpp"
#include "Url.hpp"

namespace WindowsProjectIdentity {

namespace {

constexpr std::string_view nameHost = "name";
constexpr std::string_view nameInfix = ".cubase-name-";

// The whole name matches "^untitled(?:[\s_-]*\d+)?$" ignoring case: "\s" is White_Space, "\d" a decimal
// digit (general category Nd). The name is case-folded and then matched: no character folds to or from
// white space, "_", "-" or a digit, so only "untitled" needs folding.
bool isUntitled(std::string_view name) {
    const std::optional<std::u32string> decoded = UnicodeText::decodeUtf8(name);
    if (!decoded) return false;
    const std::u32string folded = UnicodeText::toCasefold(*decoded);
    constexpr std::u32string_view untitled = U"untitled";
    if (!std::u32string_view(folded).starts_with(untitled)) return false;
    size_t at = untitled.size();
    if (at == folded.size()) return true;
    while (at < folded.size() &&
           (UnicodeText::isWhiteSpace(folded[at]) || folded[at] == U'_' || folded[at] == U'-'))
        ++at;
    const size_t digitsBegin = at;
    while (at < folded.size() &&
           UnicodeText::generalCategory(folded[at]) == UnicodeText::GeneralCategory::decimalNumber)
        ++at;
    return at > digitsBegin && at == folded.size();
}

// The decoded path (as written when it does not decode to UTF-8) less its first character, the "/".
std::string pathName(const Url& url) {
    std::string path = url.decodedPath().value_or(std::string(url.path()));
    if (path.empty()) return path;
    size_t first = 1;
    while (first < path.size() && (uint8_t(path[first]) & 0xC0) == 0x80)
        ++first;
    return path.substr(first);
}

std::optional<Url> namedUrl(std::string_view reference) {
    std::optional<Url> url = Url::parse(reference);
    if (!url || url->scheme() != scheme) return std::nullopt;
    return url;
}

} // namespace

std::string normalized(std::string_view name) {
    return UnicodeText::toLowercase(UnicodeText::nfc(name));
}

std::optional<std::string> named(std::string_view name) {
    if (isUntitled(name)) return std::nullopt;
    return Url::compose(scheme, nameHost, "/" + normalized(name)).text();
}

bool isNamed(std::string_view reference) {
    return namedUrl(reference).has_value();
}

bool isTemporary(std::string_view reference) {
    return CubaseProjectIdentity::isTemporary(reference);
}

bool isDocument(std::string_view reference) {
    return isNamed(reference) || CubaseProjectIdentity::isDocument(reference);
}

std::string displayName(std::string_view reference) {
    const std::optional<Url> url = namedUrl(reference);
    if (!url) return CubaseProjectIdentity::displayName(reference);
    return pathName(*url);
}

std::string profileBase(std::string_view reference) {
    if (!isNamed(reference)) return CubaseProjectIdentity::profileBase(reference);
    return displayName(reference) + std::string(nameInfix) + CubaseProjectIdentity::digestStem(reference);
}

} // namespace WindowsProjectIdentity
