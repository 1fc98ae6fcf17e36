/*
 * Builds and reads the references that stand for a project. A window title yields a name, which
 * together with the window token becomes an unsaved reference, while saved projects are file URLs.
 * The readers parse a reference afresh on each call and branch on its scheme, falling back to
 * plain text handling when it is neither kind. No state is kept between calls.
 */
#include "MacCubaseProjectIdentity.hpp"

#include "PortableSHA256.hpp"
#include "Unicode/UnicodeText.hpp"
#include "Url.hpp"

#include <algorithm>

namespace CubaseProjectIdentity {

namespace {

constexpr std::string_view temporaryScheme = "quillweave-cubase-unsaved";
constexpr std::string_view editions[] = {"Pro", "Artist", "Elements"};
constexpr std::string_view fileInfix = ".cubase-";
constexpr std::string_view projectFileExtension = "cpr";
constexpr size_t stemLength = 12;

// Takes asterisks off both ends and keeps those inside: "**Song*" has begin 2 and end 5, which
// gives the 4 characters "Song". Text that is empty or all asterisks has no end position and gives
// an empty view.
std::string_view trimAsterisks(std::string_view text) {
    const size_t begin = std::min(text.find_first_not_of('*'), text.size());
    const size_t end = text.find_last_not_of('*');
    return end == std::string_view::npos ? std::string_view{} : text.substr(begin, end + 1 - begin);
}

bool isLowerHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The decoded path less its first character, which is the "/" in every reference we compose. A path
// that does not decode to UTF-8 is taken as written.
std::string pathName(const Url& url) {
    std::string path = url.decodedPath().value_or(std::string(url.path()));
    if (path.empty()) return path;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so skipping them removes a whole
    // character and never leaves half of one at the front. "/Song" gives "Song".
    size_t first = 1;
    while (first < path.size() && (uint8_t(path[first]) & 0xC0) == 0x80)
        ++first;
    return path.substr(first);
}

std::optional<Url> fileUrl(std::string_view reference) {
    std::optional<Url> url = Url::parse(reference);
    if (!url || !url->isFileUrl()) return std::nullopt;
    return url;
}

} // namespace

std::optional<std::string> projectName(std::string_view windowTitle) {
    for (const std::string_view edition : editions) {
        const std::string prefix = "Cubase " + std::string(edition) + " Project -";
        if (!windowTitle.starts_with(prefix)) continue;
        const std::string_view name = UnicodeText::trimWhiteSpace(
            trimAsterisks(UnicodeText::trimWhiteSpace(windowTitle.substr(prefix.size()))));
        if (name.empty()) return std::nullopt;
        return std::string(name);
    }
    return std::nullopt;
}

std::optional<std::string> temporaryProject(std::string_view title, std::string_view windowID) {
    const std::optional<std::string> name = projectName(title);
    if (!name) return std::nullopt;
    // The leading "/" makes the name the path and leaves the token as the host; pathName takes it
    // off again.
    return Url::compose(temporaryScheme, UnicodeText::toLowercase(windowID), "/" + *name).text();
}

bool isTemporary(std::string_view reference) {
    const std::optional<Url> url = Url::parse(reference);
    return url && url->scheme() == temporaryScheme;
}

bool isFirstSave(std::optional<std::string_view> from, std::optional<std::string_view> to, bool sameWindow) {
    // isDocument alone would also accept another unsaved reference or a "cpr" path under another
    // scheme, hence the separate file URL test.
    return sameWindow && from && to && isTemporary(*from) && fileUrl(*to) && isDocument(*to);
}

bool isDocument(std::string_view reference) {
    const std::optional<Url> url = Url::parse(reference);
    if (!url) return false;
    return url->scheme() == temporaryScheme ||
           UnicodeText::toLowercase(url->pathExtension()) == projectFileExtension;
}

std::string displayName(std::string_view reference) {
    if (const std::optional<Url> url = Url::parse(reference)) {
        if (url->scheme() == temporaryScheme) return pathName(*url);
        if (url->isFileUrl()) return url->lastPathComponentWithoutExtension();
    }
    // The suffix is 8 + 12 = 20 characters, so "Song.cubase-0123456789ab" (24) gives "Song". An
    // upper-case digit in the last 12 leaves the text whole.
    const size_t suffixLength = fileInfix.size() + stemLength;
    if (reference.size() >= suffixLength) {
        const std::string_view suffix = reference.substr(reference.size() - suffixLength);
        if (suffix.starts_with(fileInfix) &&
            std::all_of(suffix.begin() + fileInfix.size(), suffix.end(), isLowerHexDigit))
            return std::string(reference.substr(0, reference.size() - suffixLength));
    }
    return std::string(reference);
}

std::string profileBase(std::string_view reference) {
    if (const std::optional<Url> url = Url::parse(reference)) {
        // The digest keeps apart projects that share a display name, such as two windows showing
        // the same title.
        if (url->scheme() == temporaryScheme)
            return pathName(*url) + std::string(fileInfix) + digestStem(reference);
        if (url->isFileUrl())
            return url->lastPathComponentWithoutExtension() + std::string(fileInfix) +
                   digestStem(url->standardized().text());
    }
    return std::string(UnicodeText::trimWhiteSpace(reference));
}

std::string digestStem(std::string_view text) {
    // Changing stemLength changes the profile base of every URL project, and displayName would no
    // longer recognise stems of the old length.
    return PortableSHA256::hex(PortableSHA256::hash(text)).substr(0, stemLength);
}

} // namespace CubaseProjectIdentity
