// An absolute URL after RFC 3986 (scheme ":" ["//" authority] path ["?" query] ["#" fragment]), kept as
// the exact text it was read or composed from, with its parts as ranges of that text. Project references
// and file URLs are built and read with it; the same text comes out on every build.
//
// Reading is strict: the scheme is required and every character must be one RFC 3986 allows where it
// stands, with "%" always followed by two hexadecimal digits. A relative reference, a space, a character
// outside ASCII or a stray "%" makes a text no URL. IP literals in brackets are checked for their
// characters only.
//
// Writing percent-encodes by bytes: each UTF-8 byte outside the kept set is written "%" and two
// upper-case hexadecimal digits. A path keeps the letters A-Z a-z, the digits 0-9, "-" "." "_" "~",
// "!" "$" "&" "'" "(" ")" "*" "+" "," ";" "=", and ":" "@" "/" (RFC 3986 pchar and "/"; python3's
// urllib.parse.quote(path, safe="/!$&'()*+,;=:@") gives the same), so "%" becomes "%25" and a space "%20".
// A host keeps the same set less ":" "@" "/" (RFC 3986 reg-name), so it never runs into the port or path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class Url {
public:
    // The URL of an absolute URL text, or nothing when the text is not one.
    static std::optional<Url> parse(std::string_view text);

    // scheme "://" host path, with the host and the path percent-encoded as above. Throws
    // std::invalid_argument when the scheme is not an RFC 3986 scheme or the path is neither empty nor
    // begins with "/" (either would make the text say something else).
    static Url compose(std::string_view scheme, std::string_view host, std::string_view path);

    // The file URL of an absolute file path: a Windows drive path (C:\Users\me\Song.cpr, also with "/"
    // separators; the drive letter is written in upper case, so one file always gets one text) gives
    // file:///C:/Users/me/Song.cpr, a UNC path (\\server\share\Song.cpr) file://server/share/Song.cpr and a
    // POSIX path (/home/me/Song.cpr) file:///home/me/Song.cpr. "." and ".." segments are kept (see
    // standardized). Nothing for a relative path, a device path (\\?\, \\.\), a path holding a NUL byte or
    // one that is not UTF-8.
    static std::optional<Url> fromFilePath(std::string_view path);

    static std::string encodePath(std::string_view bytes);
    static std::string encodeHost(std::string_view bytes);
    // The bytes of a percent-encoded text (either case of hexadecimal digits), or nothing when a "%" is
    // not followed by two hexadecimal digits. The bytes need not be UTF-8.
    static std::optional<std::string> decode(std::string_view text);

    // The absolute text, exactly as read or composed.
    const std::string& text() const { return text_; }
    // As written: neither the scheme nor the host is lower-cased.
    std::string_view scheme() const { return part(scheme_); }
    bool hasAuthority() const { return hasAuthority_; }
    // The authority as written (user information, host and port); empty without one.
    std::string_view authority() const { return part(authority_); }
    // The host of the authority, without user information and port; empty without an authority.
    std::string_view host() const { return part(host_); }
    // The path as written, percent-encoded.
    std::string_view path() const { return part(path_); }
    std::optional<std::string_view> query() const;
    std::optional<std::string_view> fragment() const;

    // The path with percent-encoding decoded, or nothing when the decoded bytes are not UTF-8.
    std::optional<std::string> decodedPath() const;
    // The last segment of the path, decoded (kept as written when it does not decode to UTF-8); trailing
    // "/" are passed over, and the root or an empty path gives the empty text.
    std::string lastPathComponent() const;
    // The text after the last "." of the last path component; empty when it has no "." or is "." or "..".
    std::string pathExtension() const;
    // The last path component less "." and its extension.
    std::string lastPathComponentWithoutExtension() const;

    // The scheme is "file", in any case (RFC 3986 schemes are case-insensitive).
    bool isFileUrl() const;
    // The same URL with the path's "." segments removed and each ".." removed together with the segment
    // before it (RFC 3986, section 5.2.4). In a file URL a leading drive segment ("/C:") is the root: ".."
    // never removes it.
    Url standardized() const;
    // The file-system path of a file URL: C:\Users\me\Song.cpr for a drive letter, \\server\share\... for
    // a host other than "localhost", the decoded path otherwise. Nothing for another scheme, a path that is
    // not absolute, or one that decodes to bytes that are not UTF-8 or hold a NUL.
    std::optional<std::string> filePath() const;

    friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

private:
    struct Range {
        size_t begin = 0;
        size_t end = 0;
    };

    explicit Url(std::string text) : text_(std::move(text)) {}
    std::string_view part(Range range) const {
        return std::string_view(text_).substr(range.begin, range.end - range.begin);
    }
    // The last segment of the path as written, trailing "/" passed over.
    std::string_view lastSegment() const;

    std::string text_;
    Range scheme_;
    bool hasAuthority_ = false;
    Range authority_;
    Range host_;
    Range path_;
    // Each includes its delimiter ("?", "#"); empty when absent.
    Range query_;
    Range fragment_;
};
