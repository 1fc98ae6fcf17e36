// Url against python3's urllib.parse and pathlib (cases written at configure time by
// Tests/Data/make_url_vectors.py), then the cases python cannot judge: what we refuse, the drive root,
// file-system paths back from file URLs.
#include "Url.hpp"
#include "TestFiles.hpp"
#include "Unicode/UnicodeText.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace UrlTestFile {

namespace {

using nlohmann::json;

// Opens the vector file afresh on each call and returns the rows of one kind in file order. A file
// that cannot be opened yields no lines, so the result is an empty vector and not an error.
// Callers therefore assert on the row count before they loop, since a loop over nothing would pass
// without checking anything. A malformed or blank line makes json::parse throw.
std::vector<json> vectorsOfKind(const std::string& kind) {
    std::ifstream file(ORVIK_URL_VECTORS, std::ios::binary);
    std::vector<json> out;
    std::string line;
    while (std::getline(file, line)) {
        json row = json::parse(line);
        if (row.at("kind") == kind) out.push_back(std::move(row));
    }
    return out;
}

// Raw bytes travel through the vectors as hex because a JSON string has to be Unicode text and
// could not carry a lone byte such as FF.
std::string bytesOfHex(const std::string& hex) {
    const std::vector<uint8_t> bytes = bytesFromHex(hex);
    return std::string(bytes.begin(), bytes.end());
}

std::string hexOf(std::string_view bytes) {
    return hexFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Touches only A to Z, by setting bit 0x20 ('A' 0x41 becomes 'a' 0x61). Bytes of a multi-byte
// UTF-8 character pass through unchanged, and the result does not depend on the locale.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c; });
    return out;
}

// Quotes keep the two states apart: a present text "none" prints with quotes, an absent one
// without, so comparing the results cannot confuse them and a failure message stays readable.
std::string optionalText(const std::optional<std::string>& text) {
    return text ? "\"" + *text + "\"" : "none";
}

// ---- python3 as the oracle ----

TEST(UrlPython, EncodesEveryByteAsQuoteDoes) {
    const std::vector<json> rows = vectorsOfKind("encode");
    // At least 257 rows are demanded, one more than there are byte values, so a truncated vector
    // file fails here and does not shrink the test unnoticed.
    ASSERT_GT(rows.size(), 256u) << "cannot read " << ORVIK_URL_VECTORS;
    for (const json& row : rows) {
        const std::string bytes = bytesOfHex(row.at("input"));
        SCOPED_TRACE(row.dump());
        EXPECT_EQ(Url::encodePath(bytes), row.at("path").get<std::string>());
        EXPECT_EQ(Url::encodeHost(bytes), row.at("host").get<std::string>());
        // decode returns an optional, and an empty one never equals a string, so a refusal of our
        // own encoding also fails here.
        EXPECT_EQ(Url::decode(Url::encodePath(bytes)), bytes);
    }
}

TEST(UrlPython, DecodesAsUnquoteDoesAndRefusesAStrayPercent) {
    const std::vector<json> rows = vectorsOfKind("decode");
    ASSERT_FALSE(rows.empty()) << "cannot read " << ORVIK_URL_VECTORS;
    for (const json& row : rows) {
        SCOPED_TRACE(row.dump());
        const std::optional<std::string> decoded = Url::decode(row.at("input").get<std::string>());
        // A null "expected" marks an input that must be refused. Otherwise the field holds the
        // decoded bytes as hex, because they need not be UTF-8.
        if (row.at("expected").is_null()) {
            EXPECT_FALSE(decoded);
        } else {
            // ASSERT leaves the whole test at the first failure, which keeps the dereference below
            // from reading an empty optional. The rows after it are then not run.
            ASSERT_TRUE(decoded);
            EXPECT_EQ(hexOf(*decoded), row.at("expected").get<std::string>());
        }
    }
}

TEST(UrlPython, SplitsAsUrlsplitDoes) {
    const std::vector<json> rows = vectorsOfKind("split");
    ASSERT_FALSE(rows.empty()) << "cannot read " << ORVIK_URL_VECTORS;
    for (const json& row : rows) {
        SCOPED_TRACE(row.dump());
        const std::string text = row.at("input");
        const std::optional<Url> url = Url::parse(text);
        ASSERT_TRUE(url);
        // Parsing must keep the text exactly as written. Any case folding needed to match python
        // is done on this side of the comparison, not expected of Url.
        EXPECT_EQ(url->text(), text);
        // python lower-cases the scheme and the host name and takes the brackets off an IP literal.
        EXPECT_EQ(lowerAscii(url->scheme()), row.at("scheme").get<std::string>());
        EXPECT_EQ(url->authority(), row.at("netloc").get<std::string>());
        std::string host = lowerAscii(url->host());
        // host() keeps the brackets, so "[::1]" with its 5 characters is cut to the 3 from index
        // 1, "::1".
        if (host.starts_with("[")) host = host.substr(1, host.size() - 2);
        EXPECT_EQ(host, row.at("hostname").get<std::string>());
        EXPECT_EQ(url->path(), row.at("path").get<std::string>());
        // python reports a missing query and an empty one alike as "", so value_or folds our two
        // states together. This line cannot tell "s:a" from "s:a?"; the text comparison above
        // still covers how the URL was written.
        EXPECT_EQ(url->query().value_or(""), row.at("query").get<std::string>());
        EXPECT_EQ(url->fragment().value_or(""), row.at("fragment").get<std::string>());

        const std::string decodedPath = bytesOfHex(row.at("decodedPath"));
        // An escaped path may decode to bytes that are not UTF-8. decodedPath() must then be empty
        // and not hand out broken text.
        const bool pathIsText = UnicodeText::isValidUtf8(decodedPath);
        EXPECT_EQ(url->decodedPath(), pathIsText ? std::optional<std::string>(decodedPath) : std::nullopt);
        // The last component is decoded when that gives UTF-8, and kept as written otherwise.
        const std::string lastSegment = bytesOfHex(row.at("lastSegment"));
        const std::string component = url->lastPathComponent();
        if (UnicodeText::isValidUtf8(lastSegment))
            EXPECT_EQ(component, lastSegment);
        else
            EXPECT_EQ(Url::decode(component), lastSegment);
    }
}

TEST(UrlPython, MakesFileUrlsAsPathlibDoesAndReadsThePathBack) {
    const std::vector<json> rows = vectorsOfKind("file");
    ASSERT_FALSE(rows.empty()) << "cannot read " << ORVIK_URL_VECTORS;
    for (const json& row : rows) {
        SCOPED_TRACE(row.dump());
        const std::optional<Url> url = Url::fromFilePath(row.at("input").get<std::string>());
        if (row.at("expected").is_null()) {
            EXPECT_FALSE(url);
            continue;
        }
        ASSERT_TRUE(url);
        EXPECT_EQ(url->text(), row.at("expected").get<std::string>());
        EXPECT_TRUE(url->isFileUrl());
        // A null "back" leaves the reverse direction unchecked for that row.
        if (!row.at("back").is_null()) {
            EXPECT_EQ(optionalText(url->filePath()), optionalText(row.at("back").get<std::string>()));
        }
    }
}

TEST(UrlPython, StandardizesAsUrljoinDoes) {
    const std::vector<json> rows = vectorsOfKind("standardize");
    ASSERT_FALSE(rows.empty()) << "cannot read " << ORVIK_URL_VECTORS;
    for (const json& row : rows) {
        SCOPED_TRACE(row.dump());
        const std::optional<Url> url = Url::parse(row.at("input").get<std::string>());
        ASSERT_TRUE(url);
        EXPECT_EQ(url->standardized().text(), row.at("expected").get<std::string>());
    }
}

// ---- What python does not judge ----

TEST(Url, RefusesTextsThatAreNoAbsoluteUrl) {
    // The rows run from texts without a usable scheme ("1abc:x" starts with a digit, "a_b:x" has
    // an underscore), through unescaped spaces and non-ASCII bytes, to incomplete escapes ("s:%2",
    // "s:a%G0"), a second '#', and malformed authorities: two '@', a port with a letter, unclosed
    // or empty brackets. The last rows hold characters that must be written as escapes.
    const char* const texts[] = {
        "",
        "Film Cue 3.cubase-0123456789ab",
        "Song.cpr",
        "/home/me/Song.cpr",
        "C:\\Users\\me\\Song.cpr", // "C" reads as a scheme, the backslash is no URL character
        "//host/path",
        ":no-scheme",
        "1abc:x",
        "a_b:x",
        "quillweave-cubase-project://name/film cue 3",
        "quillweave-cubase-unsaved://x/Caf\xC3\xA9",
        "s:%",
        "s:%2",
        "s:a%G0",
        "s://h/%",
        "s:a#b#c",
        "s:a?b#c#d",
        "s://a@b@c/",
        "s://h:12a/",
        "s://[::1/",
        "s://[]/",
        "s://[::1]x/",
        "s://h h/",
        "s://h/a|b",
        "s://h/a\"b",
        "s://h/a\tb",
        "s:a{b}",
        "s:a\\b",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Url::parse(text));
    }
}

// host and path are plain, unescaped text as a caller would pass them; text is the full URL
// expected after escaping.
struct ComposeCase {
    std::string scheme;
    std::string host;
    std::string path;
    std::string text;
};

TEST(Url, ComposesSchemeHostAndEncodedPathThatReadBack) {
    // Path and host escape differently: '/', ':' and '@' stay as they are in the path, but become
    // %2F, %3A and %40 in the host. A literal percent turns into %25, so "100% mix" is not read
    // back as an escape.
    const ComposeCase cases[] = {
        {"quillweave-cubase-project", "name", "/film cue 3",
         "quillweave-cubase-project://name/film%20cue%203"},
        {"quillweave-cubase-project", "name", "/100% mix", "quillweave-cubase-project://name/100%25%20mix"},
        {"quillweave-cubase-project", "name", "/a/b:c@d;e=f&g+h,i!j$k'l(m)n*o~p",
         "quillweave-cubase-project://name/a/b:c@d;e=f&g+h,i!j$k'l(m)n*o~p"},
        {"quillweave-cubase-project", "name", "/why?#[not]",
         "quillweave-cubase-project://name/why%3F%23%5Bnot%5D"},
        {"quillweave-cubase-unsaved", "0f8fad5b-d9cb-469f-a165-70867728950e", "/Caf\xC3\xA9",
         "quillweave-cubase-unsaved://0f8fad5b-d9cb-469f-a165-70867728950e/Caf%C3%A9"},
        // A host keeps only what cannot end it, so odd window tokens stay in the host.
        {"quillweave-cubase-unsaved", "a/b:c@d e%", "/x",
         "quillweave-cubase-unsaved://a%2Fb%3Ac%40d%20e%25/x"},
        {"s", "", "", "s://"},
        {"s", "h", "/", "s://h/"},
    };
    for (const ComposeCase& row : cases) {
        SCOPED_TRACE(row.text);
        const Url url = Url::compose(row.scheme, row.host, row.path);
        EXPECT_EQ(url.text(), row.text);
        EXPECT_EQ(url.scheme(), row.scheme);
        EXPECT_EQ(Url::decode(url.host()), row.host);
        EXPECT_EQ(url.decodedPath(), row.path);
    }
    EXPECT_THROW(Url::compose("no scheme", "h", "/x"), std::invalid_argument);
    EXPECT_THROW(Url::compose("", "h", "/x"), std::invalid_argument);
    EXPECT_THROW(Url::compose("s", "h", "relative"), std::invalid_argument);
}

struct ComponentCase {
    std::string url;
    std::string component;
    std::string extension;
    std::string withoutExtension;
};

TEST(Url, LastPathComponentAndExtension) {
    // Trailing slashes are skipped, and the segment is picked before it is decoded: %2F does not
    // split it, giving "a/b.cpr", while %2E does count as the dot of an extension. The last dot
    // decides, so "v1.2 final" gives "2 final" and "v1". "." and ".." have no extension, but
    // ".cpr" is all extension with an empty stem. "Song." and "Song" give the same stem and
    // extension, so those two cannot rebuild the name.
    const ComponentCase cases[] = {
        {"file:///C:/Users/me/Film%20Cue%203.cpr", "Film Cue 3.cpr", "cpr", "Film Cue 3"},
        {"file:///home/me/Song.CPR", "Song.CPR", "CPR", "Song"},
        {"file:///home/me/Song.tar.gz", "Song.tar.gz", "gz", "Song.tar"},
        {"file:///home/me/Song.", "Song.", "", "Song"},
        {"file:///home/me/.cpr", ".cpr", "cpr", ""},
        {"file:///home/me/Song", "Song", "", "Song"},
        {"file:///home/me/Song.cpr/", "Song.cpr", "cpr", "Song"},
        {"file:///home/me/Song.cpr//", "Song.cpr", "cpr", "Song"},
        {"file:///home/me/..", "..", "", ".."},
        {"file:///home/me/.", ".", "", "."},
        {"file:///home/me/Song%2Ecpr", "Song.cpr", "cpr", "Song"},
        {"file:///home/me/a%2Fb.cpr", "a/b.cpr", "cpr", "a/b"},
        {"file:///home/me/Song.cpr?x.txt#y.txt", "Song.cpr", "cpr", "Song"},
        {"file:///", "", "", ""},
        {"s:", "", "", ""},
        {"quillweave-cubase-project://name/film%20cue%203", "film cue 3", "", "film cue 3"},
        {"quillweave-cubase-project://name/v1.2%20final", "v1.2 final", "2 final", "v1"},
        {"x://h/%FF.cpr", "%FF.cpr", "cpr", "%FF"},
    };
    for (const ComponentCase& row : cases) {
        SCOPED_TRACE(row.url);
        const std::optional<Url> url = Url::parse(row.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->lastPathComponent(), row.component);
        EXPECT_EQ(url->pathExtension(), row.extension);
        EXPECT_EQ(url->lastPathComponentWithoutExtension(), row.withoutExtension);
    }
}

struct FilePathCase {
    std::string path;
    std::optional<std::string> url;
};

TEST(Url, FileUrlsOnlyForAbsoluteUsablePaths) {
    // A drive path or a share takes either slash and its drive letter is upper-cased; in a path
    // starting with '/', a backslash is an ordinary character and becomes %5C. "C:Song.cpr" is
    // refused because it depends on the drive's current directory, and "\Users" because it names
    // no drive. The explicit length 16 keeps the NUL inside the string; without it the literal
    // would end at "/home/me/a", an acceptable path.
    const FilePathCase cases[] = {
        {"C:/Users/me/Song.cpr", "file:///C:/Users/me/Song.cpr"},
        {"c:/Users\\me/Song.cpr", "file:///C:/Users/me/Song.cpr"},
        {"\\\\server\\share", "file://server/share"},
        {"\\\\My Server\\share\\a.cpr", "file://My%20Server/share/a.cpr"},
        {"/home/me/a\\b.cpr", "file:///home/me/a%5Cb.cpr"},
        {"C:", std::nullopt},
        {"C:Song.cpr", std::nullopt},
        {"1:\\Song.cpr", std::nullopt},
        {"\\\\?\\C:\\Song.cpr", std::nullopt},
        {"\\\\.\\pipe\\orvik", std::nullopt},
        {"\\\\", std::nullopt},
        {"\\\\\\share", std::nullopt},
        {"\\Users\\me\\Song.cpr", std::nullopt},
        {"", std::nullopt},
        {std::string("/home/me/a\0b.cpr", 16), std::nullopt},
        {"/home/me/\xFF.cpr", std::nullopt},
        {"C:\\Users\\\xC3.cpr", std::nullopt},
    };
    for (const FilePathCase& row : cases) {
        SCOPED_TRACE(row.path);
        const std::optional<Url> url = Url::fromFilePath(row.path);
        EXPECT_EQ(url ? std::optional<std::string>(url->text()) : std::nullopt, row.url);
    }
}

struct BackCase {
    std::string url;
    std::optional<std::string> path;
};

TEST(Url, FileSystemPathOfAFileUrl) {
    // An empty host and localhost in any case mean this machine; another host becomes a share.
    // "C:" gains a backslash, as a bare drive would be a relative path, and "/C:x" is no drive at
    // all. A host holding %2F is refused, since decoding it would add a separator. The split
    // literal after \x9C stops the hex escape from swallowing the 'b' of "bung".
    const BackCase cases[] = {
        {"file:///C:/Users/me/Film%20Cue%203.cpr", "C:\\Users\\me\\Film Cue 3.cpr"},
        {"FILE:///C:/Users/me/Song.cpr", "C:\\Users\\me\\Song.cpr"},
        {"file:///C:", "C:\\"},
        {"file:///C:/", "C:\\"},
        {"file:/D:/a.cpr", "D:\\a.cpr"},
        {"file://localhost/C:/a.cpr", "C:\\a.cpr"},
        {"file://LOCALHOST/tmp/a.cpr", "/tmp/a.cpr"},
        {"file://server/share/a.cpr", "\\\\server\\share\\a.cpr"},
        {"file:///home/me/%C3%9Cbung.cpr", "/home/me/\xC3\x9C"
                                           "bung.cpr"},
        {"file:///C:x/a.cpr", "/C:x/a.cpr"},
        {"file://a%2Fb/share/a.cpr", std::nullopt},
        {"file://server", std::nullopt},
        {"file:relative/a.cpr", std::nullopt},
        {"file:", std::nullopt},
        {"file:///home/a%00b.cpr", std::nullopt},
        {"file:///home/%FF.cpr", std::nullopt},
        {"http://host/a.cpr", std::nullopt},
        {"quillweave-cubase-unsaved://x/Song", std::nullopt},
    };
    for (const BackCase& row : cases) {
        SCOPED_TRACE(row.url);
        const std::optional<Url> url = Url::parse(row.url);
        // Every row has to parse, so an expected absence of a path comes from filePath() and not
        // from a rejected URL.
        ASSERT_TRUE(url);
        EXPECT_EQ(optionalText(url->filePath()), optionalText(row.path));
    }
}

struct StandardizeCase {
    std::string url;
    std::string standardized;
};

TEST(Url, StandardizationKeepsTheDriveTheAuthorityAndWhatFollowsThePath) {
    // Surplus ".." segments stop at the drive, or at the root where there is none, and never reach
    // the authority: "/C:/Users/../../../Song.cpr" drops Users and then stays at "/C:/". The drive
    // letter keeps its case here. "s:/a/..//x" reduces to the path "//x", which after "s:" would
    // read as a host named x, so "/." is put in front. Dots in the query and fragment are left
    // alone.
    const StandardizeCase cases[] = {
        {"file:///C:/../Song.cpr", "file:///C:/Song.cpr"},
        {"file:///C:/Users/../../../Song.cpr", "file:///C:/Song.cpr"},
        {"file:///C:/..", "file:///C:/"},
        {"file:///c:/a/./b.cpr", "file:///c:/a/b.cpr"},
        {"file://server/share/../x.cpr", "file://server/x.cpr"},
        {"http://user@h:80/a/b/../c?x=/../#/./", "http://user@h:80/a/c?x=/../#/./"},
        {"s:a/b/../c", "s:a/c"},
        {"s:../a", "s:a"},
        {"s:/.//x", "s:/.//x"},
        {"s:/a/..//x", "s:/.//x"},
        {"s://h", "s://h"},
        // Only a file URL has a drive.
        {"s:/C:/../x", "s:/x"},
    };
    for (const StandardizeCase& row : cases) {
        SCOPED_TRACE(row.url);
        const std::optional<Url> url = Url::parse(row.url);
        ASSERT_TRUE(url);
        const Url standardized = url->standardized();
        EXPECT_EQ(standardized.text(), row.standardized);
        // Standardizing twice must change nothing. The delicate row is "s:/.//x", whose protective
        // "/." is itself a dot segment and has to survive the second pass.
        EXPECT_EQ(standardized.standardized().text(), standardized.text());
    }
}

} // namespace

} // namespace UrlTestFile
