/*
 * Reads URL text into byte ranges, builds URL text from hosts and file paths, and turns file URLs
 * back into file-system paths. The small character tests serve both directions: percentEncode
 * keeps what they accept when writing, and isEncodedWith refuses what they reject when reading.
 * Url::parse is the place where the ranges are set, so compose, fromFilePath and standardized all
 * assemble plain text and send it through parsed, which reads it again. Accessors cut views out of
 * the stored text, and decoding happens only where a caller asks for decoded text.
 */
#include "Url.hpp"

#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <stdexcept>

namespace {

bool isAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
// Expects a character that isHexDigit has accepted. Setting bit 0x20 folds upper case onto lower
// case: 'B' is 0x42, becomes 0x62 ('b'), and gives 1 + 10 = 11.
int hexValue(char c) {
    return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c;
}

// Folds A-Z only, so the result does not depend on the locale. Used for the scheme "file" and the
// host "localhost".
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelimiter(char c) {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
           c == ',' || c == ';' || c == '=';
}
bool isHostCharacter(char c) {
    return isUnreserved(c) || isSubDelimiter(c);
}
bool isUserInfoCharacter(char c) {
    return isHostCharacter(c) || c == ':';
}
bool isPathCharacter(char c) {
    return isHostCharacter(c) || c == ':' || c == '@' || c == '/';
}
bool isQueryCharacter(char c) {
    return isPathCharacter(c) || c == '?';
}

using CharacterTest = bool (*)(char);

// "%" is in none of the character sets above, so it is escaped like any other byte outside the
// set, and encoding followed by Url::decode gives the same bytes back.
std::string percentEncode(std::string_view bytes, CharacterTest keep) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        if (keep(c)) {
            out.push_back(c);
        } else {
            // char may be signed. Without this conversion a byte such as 0xE9 could shift to a
            // negative index; as unsigned it gives digits 14 and 9, written "%E9".
            const auto byte = uint8_t(c);
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0x0F]);
        }
    }
    return out;
}

// Whether the text holds only characters that `allowed` accepts and well-formed escapes.
bool isEncodedWith(std::string_view text, CharacterTest allowed) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both digits must lie inside the text: in "%4" the size is 2 and i + 2 is 2, so the
            // escape is refused before any read past the end.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
            // Steps over the two digits; the loop's own increment then passes the second one.
            i += 2;
        } else if (!allowed(text[i])) {
            return false;
        }
    }
    return true;
}

bool isScheme(std::string_view text) {
    // The empty check comes first because both text[0] and begin() + 1 need at least one
    // character.
    return !text.empty() && isAlpha(text[0]) && std::all_of(text.begin() + 1, text.end(), [](char c) {
        return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
    });
}

// authority = [ userinfo "@" ] host [ ":" port ]. Gives the host's place within the authority.
bool readAuthority(std::string_view authority, size_t& hostBegin, size_t& hostEnd) {
    hostBegin = 0;
    // The first "@" ends the user information. A second one falls into the host or port, where no
    // test accepts it, so the authority is refused.
    const size_t at = authority.find('@');
    if (at != std::string_view::npos) {
        if (!isEncodedWith(authority.substr(0, at), isUserInfoCharacter)) return false;
        hostBegin = at + 1;
    }
    const std::string_view hostAndPort = authority.substr(hostBegin);
    size_t portColon;
    // An IP literal holds colons of its own, so the port may only be looked for after the closing
    // bracket. "[]" (close == 1) is refused.
    if (!hostAndPort.empty() && hostAndPort[0] == '[') {
        const size_t close = hostAndPort.find(']');
        if (close == std::string_view::npos || close == 1 ||
            !std::all_of(hostAndPort.begin() + 1, hostAndPort.begin() + close,
                         [](char c) { return isHostCharacter(c) || c == ':'; }))
            return false;
        portColon = close + 1;
        if (portColon < hostAndPort.size() && hostAndPort[portColon] != ':') return false;
    } else {
        portColon = std::min(hostAndPort.find(':'), hostAndPort.size());
        if (!isEncodedWith(hostAndPort.substr(0, portColon), isHostCharacter)) return false;
    }
    // Positions count from the start of the authority. For "me@host:80" hostBegin is 3 and
    // portColon 4, so hostEnd is 7. Brackets of an IP literal stay part of the host.
    hostEnd = hostBegin + std::min(portColon, hostAndPort.size());
    if (portColon < hostAndPort.size()) {
        const std::string_view port = hostAndPort.substr(portColon + 1);
        // all_of accepts an empty range, so "host:" with nothing after the colon is a valid
        // authority, as in RFC 3986.
        if (!std::all_of(port.begin(), port.end(), isDigit)) return false;
    }
    return true;
}

// RFC 3986, section 5.2.4, step by step.
std::string removeDotSegments(std::string_view input) {
    std::string output;
    // Cuts the output from its last "/" onward, or empties it when there is none: "/a/b" becomes
    // "/a", and an already empty output stays empty, so ".." at the root goes no higher.
    const auto removeLastSegment = [&output] {
        const size_t slash = output.rfind('/');
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    // Each pass shortens the input or rewrites it to "/", which the next pass consumes.
    // "/a/b/../c" copies "/a" and "/b", then "/../" takes "/b" back and leaves "/c", giving
    // "/a/c".
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            // Removes two of the three characters: the remaining "/" opens the next segment. The
            // "/../" case below keeps its last "/" for the same reason.
            input.remove_prefix(2);
        } else if (input == "/.") {
            // Leaves "/" to be copied, so "/a/." ends as "/a/" and still names a directory.
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            removeLastSegment();
        } else if (input == "/..") {
            input = "/";
            removeLastSegment();
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // Moves one segment with its leading "/". The search starts after that "/"; from 0 it
            // would find it at once, move nothing and loop forever.
            const size_t next = std::min(input.find('/', input[0] == '/' ? 1 : 0), input.size());
            output.append(input.substr(0, next));
            input.remove_prefix(next);
        }
    }
    return output;
}

// "/C:" followed by nothing or "/": the drive segment of a file URL's path.
bool beginsWithDriveSegment(std::string_view path) {
    return path.size() >= 3 && path[0] == '/' && isAlpha(path[1]) && path[2] == ':' &&
           (path.size() == 3 || path[3] == '/');
}

// File systems take paths as NUL-terminated text on common platforms, so an embedded NUL would cut
// the path short.
bool isUsableFileSystemText(std::string_view text) {
    return text.find('\0') == std::string_view::npos && UnicodeText::isValidUtf8(text);
}

std::string withBackslashes(std::string text) {
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// Gives composed text its ranges by reading it back. The callers have already checked and encoded
// their parts, so a failure here is a programming error rather than bad input, hence logic_error.
Url parsed(const std::string& text) {
    std::optional<Url> url = Url::parse(text);
    if (!url) throw std::logic_error("A composed URL did not read back as a URL: " + text);
    return std::move(*url);
}

} // namespace

std::optional<Url> Url::parse(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || !isScheme(text.substr(0, colon))) return std::nullopt;
    // The ranges are offsets rather than views, so they stay right when the Url and its string are
    // copied or moved.
    Url url{std::string(text)};
    url.scheme_ = {0, colon};
    size_t at = colon + 1;
    if (text.substr(at).starts_with("//")) {
        const size_t authorityBegin = at + 2;
        // The authority ends at the first "/", "?" or "#", so an "@" or ":" later in the path or
        // query is never taken for user information or a port.
        const size_t authorityEnd = std::min(text.find_first_of("/?#", authorityBegin), text.size());
        size_t hostBegin = 0;
        size_t hostEnd = 0;
        if (!readAuthority(text.substr(authorityBegin, authorityEnd - authorityBegin), hostBegin, hostEnd))
            return std::nullopt;
        url.hasAuthority_ = true;
        url.authority_ = {authorityBegin, authorityEnd};
        url.host_ = {authorityBegin + hostBegin, authorityBegin + hostEnd};
        at = authorityEnd;
    } else {
        url.authority_ = url.host_ = {at, at};
    }
    const size_t pathEnd = std::min(text.find_first_of("?#", at), text.size());
    url.path_ = {at, pathEnd};
    if (!isEncodedWith(url.path(), isPathCharacter)) return std::nullopt;
    at = pathEnd;
    url.query_ = url.fragment_ = {at, at};
    if (at < text.size() && text[at] == '?') {
        const size_t queryEnd = std::min(text.find('#', at), text.size());
        // The range keeps its "?", which is how query() tells "a:b?" (present but empty, length 1)
        // from "a:b" (absent, length 0). The fragment does the same with "#".
        url.query_ = {at, queryEnd};
        if (!isEncodedWith(text.substr(at + 1, queryEnd - at - 1), isQueryCharacter)) return std::nullopt;
        at = queryEnd;
    }
    // Here `at` is either the end of the text or a "#". A second "#" is refused, since
    // isQueryCharacter does not accept it.
    url.fragment_ = {at, text.size()};
    if (at < text.size() && !isEncodedWith(text.substr(at + 1), isQueryCharacter)) return std::nullopt;
    return url;
}

Url Url::compose(std::string_view scheme, std::string_view host, std::string_view path) {
    if (!isScheme(scheme))
        throw std::invalid_argument("A URL scheme must begin with a letter and hold only letters, digits, "
                                    "\"+\", \"-\" and \".\".");
    // Without the leading "/", host "a" and path "b" would run together and read back as the host
    // "ab".
    if (!path.empty() && path[0] != '/')
        throw std::invalid_argument("A URL path after a host must be empty or begin with \"/\".");
    std::string text(scheme);
    text += "://";
    text += encodeHost(host);
    text += encodePath(path);
    return parsed(text);
}

std::optional<Url> Url::fromFilePath(std::string_view path) {
    if (!isUsableFileSystemText(path)) return std::nullopt;
    const auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
    // A separator must follow the colon: "C:Song.cpr" is relative to the drive's current directory
    // and so has no absolute URL.
    if (path.size() >= 3 && isAlpha(path[0]) && path[1] == ':' && isSeparator(path[2])) {
        std::string urlPath = "/";
        // Clearing bit 0x20 makes an ASCII letter upper case: 'c' (0x63) becomes 'C' (0x43).
        urlPath += char(path[0] & ~0x20);
        urlPath += ':';
        std::string rest(path.substr(2));
        std::replace(rest.begin(), rest.end(), '\\', '/');
        urlPath += rest;
        return parsed("file://" + encodePath(urlPath));
    }
    if (path.starts_with("\\\\")) {
        const std::string_view rest = path.substr(2);
        const size_t serverEnd = std::min(rest.find_first_of("\\/"), rest.size());
        const std::string_view server = rest.substr(0, serverEnd);
        if (server.empty() || server == "?" || server == ".") return std::nullopt;
        std::string tail(rest.substr(serverEnd));
        std::replace(tail.begin(), tail.end(), '\\', '/');
        return parsed("file://" + encodeHost(server) + encodePath(tail));
    }
    // Backslashes are ordinary characters in a POSIX name, so here they are encoded as "%5C"
    // instead of being turned into "/".
    if (path.starts_with("/")) return parsed("file://" + encodePath(path));
    return std::nullopt;
}

std::string Url::encodePath(std::string_view bytes) {
    return percentEncode(bytes, isPathCharacter);
}

std::string Url::encodeHost(std::string_view bytes) {
    return percentEncode(bytes, isHostCharacter);
}

// Decodes in a single pass, so the result of an escape is not decoded again: "%2541" gives "%41".
// A "+" stays a "+".
std::optional<std::string> Url::decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return std::nullopt;
        out.push_back(char(hexValue(text[i + 1]) << 4 | hexValue(text[i + 2])));
        i += 2;
    }
    return out;
}

// The view points into this Url's own text and must not outlive it; the same goes for fragment()
// and the other view accessors.
std::optional<std::string_view> Url::query() const {
    if (query_.begin == query_.end) return std::nullopt;
    return part({query_.begin + 1, query_.end});
}

std::optional<std::string_view> Url::fragment() const {
    if (fragment_.begin == fragment_.end) return std::nullopt;
    return part({fragment_.begin + 1, fragment_.end});
}

std::optional<std::string> Url::decodedPath() const {
    std::optional<std::string> decoded = decode(path());
    if (!decoded || !UnicodeText::isValidUtf8(*decoded)) return std::nullopt;
    return decoded;
}

std::string_view Url::lastSegment() const {
    std::string_view segments = path();
    while (!segments.empty() && segments.back() == '/')
        segments.remove_suffix(1);
    const size_t slash = segments.rfind('/');
    return slash == std::string_view::npos ? segments : segments.substr(slash + 1);
}

std::string Url::lastPathComponent() const {
    // The path is split before it is decoded, so an escaped "/" stays inside its component:
    // "/a/b%2Fc" gives "b/c", not "c".
    const std::string_view segment = lastSegment();
    std::optional<std::string> decoded = decode(segment);
    if (!decoded || !UnicodeText::isValidUtf8(*decoded)) return std::string(segment);
    return std::move(*decoded);
}

std::string Url::pathExtension() const {
    const std::string component = lastPathComponent();
    // Looks for the dot after decoding and takes the last one: "a.tar.gz" has the extension "gz"
    // and, in the method below, the stem "a.tar".
    const size_t dot = component.rfind('.');
    if (component == "." || component == ".." || dot == std::string::npos) return {};
    return component.substr(dot + 1);
}

std::string Url::lastPathComponentWithoutExtension() const {
    const std::string component = lastPathComponent();
    const size_t dot = component.rfind('.');
    if (component == "." || component == ".." || dot == std::string::npos) return component;
    return component.substr(0, dot);
}

bool Url::isFileUrl() const {
    return equalIgnoringAsciiCase(scheme(), "file");
}

Url Url::standardized() const {
    std::string_view rest = path();
    std::string cleaned;
    // The drive is set aside before dot segments are removed: "/C:/../a" keeps "/C:" and cleans
    // "/../a" to "/a", giving "/C:/a". Cleaned whole, it would lose the drive.
    if (isFileUrl() && beginsWithDriveSegment(rest)) {
        cleaned = rest.substr(0, 3);
        rest.remove_prefix(3);
    }
    cleaned += removeDotSegments(rest);
    // Without an authority, a path that now begins with "//" would read as one.
    if (!hasAuthority_ && cleaned.starts_with("//")) cleaned.insert(0, "/.");
    // Only the path range is replaced; the text before it and the query and fragment after it are
    // carried over as written.
    return parsed(text_.substr(0, path_.begin) + cleaned + text_.substr(path_.end));
}

std::optional<std::string> Url::filePath() const {
    if (!isFileUrl()) return std::nullopt;
    const std::optional<std::string> decoded = decode(path());
    const std::optional<std::string> server = decode(host());
    if (!decoded || !server || !isUsableFileSystemText(*decoded) || !isUsableFileSystemText(*server) ||
        !decoded->starts_with("/"))
        return std::nullopt;
    if (!server->empty() && !equalIgnoringAsciiCase(*server, "localhost")) {
        // A separator decoded out of the host would move the boundary between server and share, so
        // such a URL has no path.
        if (server->find_first_of("\\/") != std::string::npos) return std::nullopt;
        return withBackslashes("//" + *server + *decoded);
    }
    if (beginsWithDriveSegment(*decoded)) {
        std::string drivePath = withBackslashes(decoded->substr(1));
        // On Windows "C:" alone means the current directory of that drive; the added backslash
        // makes it the root.
        if (drivePath.size() == 2) drivePath += '\\';
        return drivePath;
    }
    return decoded;
}
