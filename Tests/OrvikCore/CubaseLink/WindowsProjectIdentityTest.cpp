// Project references: title parsing, unsaved and named references, kind tests, display names and
// profile bases. Digest stems were computed with python3's hashlib (and checked with sha256sum).
#include "WindowsProjectIdentity.hpp"
#include "MacCubaseProjectIdentity.hpp"
#include "PortableSHA256.hpp"
#include "TestFiles.hpp"
#include "Url.hpp"
#include "Uuid.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace WindowsProjectIdentityTestFile {

namespace {

namespace Cubase = CubaseProjectIdentity;
namespace Windows = WindowsProjectIdentity;

using Text = std::optional<std::string>;

// Puts quotes round a present text, so an empty name differs from no name and white space at the
// ends shows up in a failure message.
std::string shown(const Text& text) {
    return text ? "\"" + *text + "\"" : "none";
}

// regex_match must cover the whole text, so exactly twelve lower-case hex digits pass; a longer
// run or a capital letter does not.
bool isStem(std::string_view text) {
    return std::regex_match(std::string(text), std::regex("[0-9a-f]{12}"));
}

// ---- Title parsing ----

struct TitleCase {
    std::string title;
    // No value means that the title is not taken as that of a project, or that nothing is left of
    // the name after trimming.
    Text name;
};

TEST(CubaseProjectName, ParsesTheNameAfterTheFirstMatchingEdition) {
    // The rest after the hyphen is trimmed in three steps. From " * Song * " white space goes
    // first and leaves "* Song *", then the asterisks leave " Song ", then white space leaves
    // "Song". With "Song * *" one asterisk goes from the end, the space after it goes too, and
    // "Song *" remains, since the steps are not repeated. The prefix itself is matched with its
    // case and from the very start of the title.
    const TitleCase cases[] = {
        {"Cubase Pro Project - Film Cue 3 *", "Film Cue 3"},
        {"Cubase Artist Project -Demo", "Demo"},
        {"Cubase Elements Project - Song", "Song"},
        {"Cubase Pro Project - *Song*", "Song"},
        {"Cubase Pro Project - Song - Mix 2", "Song - Mix 2"},
        {"Cubase Pro Project - Song *", "Song"},
        {"Cubase Pro Project - * Song * ", "Song"},
        // Only runs at the ends go: white space, then asterisks, then white space once more.
        {"Cubase Pro Project - Song * *", "Song *"},
        {"Cubase Pro Project - A*B  C", "A*B  C"},
        {"Cubase Pro Project -- Song", "- Song"},
        {"Cubase Pro Project - \xC2\xA0Song\xE2\x80\xA8", "Song"},
        {"Cubase Pro Project - \tSong\r\n", "Song"},
        {"Cubase Pro Project - \xE3\x80\x80Song\xC2\x85", "Song"},
        // A zero-width space is no White_Space.
        {"Cubase Pro Project - Song\xE2\x80\x8B", "Song\xE2\x80\x8B"},
        {"Cubase Pro Project - 100% Caf\xC3\xA9 #2 / ? \"q\" [x]", "100% Caf\xC3\xA9 #2 / ? \"q\" [x]"},
        {"Cubase Pro Project - Cubase Artist Project - X", "Cubase Artist Project - X"},
        {"Cubase Pro Project - Song\xFF", "Song\xFF"},
        {"Cubase Elements Project - **", std::nullopt},
        {"Cubase Pro Project -   ", std::nullopt},
        {"Cubase Pro Project -", std::nullopt},
        {"Cubase Pro Project - * \t *", std::nullopt},
        {"Cubase Project - Song", std::nullopt},
        {"cubase pro project - song", std::nullopt},
        {"CUBASE PRO PROJECT - Song", std::nullopt},
        {" Cubase Pro Project - Song", std::nullopt},
        {"Cubase Pro Project Song", std::nullopt},
        {"Cubase Pro - Song", std::nullopt},
        {"Cubase 13 Project - Song", std::nullopt},
        {"", std::nullopt},
    };
    for (const TitleCase& row : cases) {
        SCOPED_TRACE(row.title);
        // Both sides go through shown() so that a mismatch prints readable text instead of an
        // optional.
        EXPECT_EQ(shown(Cubase::projectName(row.title)), shown(row.name));
        // A reference exists exactly when the title yields a name, so callers need no separate
        // check of the title. The token plays no part in that decision.
        EXPECT_EQ(Cubase::temporaryProject(row.title, "token").has_value(), row.name.has_value());
    }
}

// ---- Unsaved references ----

TEST(CubaseUnsavedReference, KeepsTheNameAsShownAndLowerCasesTheToken) {
    // The title's trailing " *" is gone before encoding, the spaces become %20 and the name keeps
    // its capitals, while the token is lower-cased.
    EXPECT_EQ(
        Cubase::temporaryProject("Cubase Pro Project - Film Cue 3 *", "ABCDEF01-2345-6789-ABCD-EF0123456789"),
        "quillweave-cubase-unsaved://abcdef01-2345-6789-abcd-ef0123456789/Film%20Cue%203");
    // The literals are split before "code" because a hex escape takes in all hex digits that
    // follow, and the c would become part of it. The capital U with diaeresis stays a capital: C3
    // 9C is encoded as it stands.
    EXPECT_EQ(Cubase::temporaryProject("Cubase Artist Project - Caf\xC3\xA9 \xC3\x9Cn\xC3\xAF"
                                       "code",
                                       "t"),
              "quillweave-cubase-unsaved://t/Caf%C3%A9%20%C3%9Cn%C3%AF"
              "code");

    const Uuid token = Uuid::random();
    const Text reference = Cubase::temporaryProject("Cubase Pro Project - Untitled1", token.upperText());
    ASSERT_TRUE(reference);
    EXPECT_EQ(*reference, "quillweave-cubase-unsaved://" + token.lowerText() + "/Untitled1");
    // The same title and token give the same reference again, so nothing random is added beyond
    // the token.
    EXPECT_EQ(Cubase::temporaryProject("Cubase Pro Project - Untitled1", token.upperText()), reference);

    // Every new token gives a reference, and a profile base, of its own.
    const Text other = Cubase::temporaryProject("Cubase Pro Project - Untitled1", Uuid::random().upperText());
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *reference);
    for (const std::string& each : {*reference, *other}) {
        const std::string base = Cubase::profileBase(each);
        // 17 characters for "Untitled1.cubase-" plus 12 for the stem make 29. This has to be an
        // ASSERT: on a base shorter than 12 the subtraction below would wrap round and substr
        // would throw.
        ASSERT_EQ(base.size(), std::string("Untitled1.cubase-").size() + 12) << base;
        EXPECT_TRUE(base.starts_with("Untitled1.cubase-")) << base;
        EXPECT_TRUE(isStem(base.substr(base.size() - 12))) << base;
    }
    // The readable parts are equal, so the difference must come from the stem, which is taken over
    // the whole reference with its token.
    EXPECT_NE(Cubase::profileBase(*reference), Cubase::profileBase(*other));
}

TEST(CubaseUnsavedReference, OddNamesComeBackExactlyFromTheReference) {
    // Names that a URL or a file name would treat specially. The dots must not be resolved as path
    // segments, the slash must not split the name, "Song.cpr" must keep its ending, and
    // "name.cubase-0123456789ab" must not be shortened as a plain text of that form would be.
    const std::string names[] = {
        "100% Mix #2 ?",
        "a/b\\c",
        "%20 literally",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x8E\xB5",
        "Cafe\xCC\x81 (decomposed)",
        "Quote \"x\" <y> [z] {w} |v| ^u` ~t",
        "tab\tinside and\nline",
        "\xC4\xB0stanbul \xCE\xA3\xCE\x91\xCE\xA3",
        "..",
        ".",
        "Song.cpr",
        "name.cubase-0123456789ab",
        "a*b",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The added " *" is stripped again by the title parser. A new name in the list must
        // therefore not begin or end with white space or an asterisk, or it could not come back
        // unchanged.
        const Text reference = Cubase::temporaryProject("Cubase Pro Project - " + name + " *", "0F8FAD5B");
        ASSERT_TRUE(reference);
        const std::optional<Url> url = Url::parse(*reference);
        ASSERT_TRUE(url) << *reference;
        // The token sits in the host part, in lower case, and the name in the path.
        EXPECT_EQ(url->host(), "0f8fad5b");
        EXPECT_TRUE(Cubase::isTemporary(*reference));
        EXPECT_TRUE(Windows::isTemporary(*reference));
        EXPECT_FALSE(Windows::isNamed(*reference));
        EXPECT_TRUE(Cubase::isDocument(*reference));
        EXPECT_TRUE(Windows::isDocument(*reference));
        EXPECT_EQ(Cubase::displayName(*reference), name);
        EXPECT_EQ(Windows::displayName(*reference), name);
        // The readable part is the decoded name, while the stem is taken over the encoded
        // reference.
        EXPECT_EQ(Cubase::profileBase(*reference), name + ".cubase-" + Cubase::digestStem(*reference));
        // For unsaved references both namespaces must agree, or one project would get two profile
        // bases.
        EXPECT_EQ(Windows::profileBase(*reference), Cubase::profileBase(*reference));
    }
}

// ---- Named references ----

struct UntitledCase {
    std::string name;
    bool untitled;
};

// A name counts as untitled when it is the word in whatever case, alone or followed by decimal
// digits, with a run of white space, hyphens and underscores allowed between them. The match
// covers the whole name: "Untitled-" fails because a separator needs digits after it, and
// "Untitled 2 3" because nothing may follow the digits.
TEST(WindowsNamedReference, UntitledNamesGetNone) {
    const UntitledCase cases[] = {
        {"Untitled", true},
        {"Untitled1", true},
        {"untitled 2", true},
        {"UNTITLED_3", true},
        {"Untitled - 12", true},
        {"untitled-4", true},
        {"Untitled 7", true},
        {"UnTiTlEd", true},
        {"Untitled_-_ \t5", true},
        {"Untitled\xC2\xA0"
         "2",
         true},                              // a no-break space is white space
        {"Untitled \xEF\xBC\x93", true},     // a full-width digit is a decimal digit
        {"Untitled \xD9\xA3\xD9\xA4", true}, // so are Arabic-Indic digits
        {"Untitled Song", false},
        {"My Untitled 2", false},
        {" Untitled", false}, // matched untrimmed
        {"Untitled ", false},
        {"Untitled\n", false},
        {"Untitled-", false},
        {"Untitled 2a", false},
        {"Untitled 2 3", false},
        {"Untitled\xE2\x80\x8B"
         "2",
         false},                          // a zero-width space is not
        {"Untitled \xE2\x85\xA0", false}, // nor is a Roman numeral a decimal digit
        {"UNT\xC4\xB0TLED", false},       // capital I with dot folds to i and a dot above
        {"Untitle", false},
        {"", false},
    };
    for (const UntitledCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Anything that is not untitled gets a reference, and that includes the empty name in the
        // last row.
        EXPECT_EQ(Windows::named(row.name).has_value(), !row.untitled);
    }
}

struct NamedCase {
    std::string name;
    std::string reference;
    // The text after normalising, which is also what the reference decodes to. The spelling that
    // was passed in cannot be recovered from it.
    std::string displayName;
};

TEST(WindowsNamedReference, NormalisedLowerCaseNamePercentEncoded) {
    // "CAFE" with a combining acute accent becomes the composed, lower-case form, whose last
    // letter is C3 A9 and is written %C3%A9. Percent, hash and question mark are encoded, as they
    // would change how the URL is read, while slash, colon and at sign stay as they are. The sharp
    // s is kept and not turned into ss, since this is lower-casing and not case folding.
    const NamedCase cases[] = {
        {"Film Cue 3", "quillweave-cubase-project://name/film%20cue%203", "film cue 3"},
        {"FILM CUE 3", "quillweave-cubase-project://name/film%20cue%203", "film cue 3"},
        {"Caf\xC3\xA9 Mix", "quillweave-cubase-project://name/caf%C3%A9%20mix", "caf\xC3\xA9 mix"},
        {"CAFE\xCC\x81 MIX", "quillweave-cubase-project://name/caf%C3%A9%20mix", "caf\xC3\xA9 mix"},
        // Unicode default lower-casing: final sigma, and the dotted capital I keeps its dot.
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "quillweave-cubase-project://name/%CE%BF%CE%B4%CE%BF%CF%82",
         "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
        {"\xC4\xB0stanbul", "quillweave-cubase-project://name/i%CC%87stanbul", "i\xCC\x87stanbul"},
        {"Stra\xC3\x9F"
         "e",
         "quillweave-cubase-project://name/stra%C3%9Fe",
         "stra\xC3\x9F"
         "e"},
        {"100% Mix #2?", "quillweave-cubase-project://name/100%25%20mix%20%232%3F", "100% mix #2?"},
        {" Untitled", "quillweave-cubase-project://name/%20untitled", " untitled"},
        {"AC/DC: Live @ Home", "quillweave-cubase-project://name/ac/dc:%20live%20@%20home",
         "ac/dc: live @ home"},
    };
    for (const NamedCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shown(Windows::named(row.name)), shown(row.reference));
        // Checks the normalised text by itself, so a failure here tells a normalising error from
        // an encoding one.
        EXPECT_EQ(Windows::normalized(row.name), row.displayName);
        EXPECT_TRUE(Windows::isNamed(row.reference));
        EXPECT_TRUE(Windows::isDocument(row.reference));
        EXPECT_FALSE(Windows::isTemporary(row.reference));
        EXPECT_EQ(Windows::displayName(row.reference), row.displayName);
        // The infix is ".cubase-name-" here and ".cubase-" for unsaved references and files, which
        // keeps the bases of the kinds apart even when their readable parts match.
        EXPECT_EQ(Windows::profileBase(row.reference),
                  row.displayName + ".cubase-name-" + Cubase::digestStem(row.reference));
    }
}

// ---- Kinds ----

struct KindCase {
    std::string reference;
    bool named;
    bool temporary;
    // True for unsaved references and for URLs whose path ends in .cpr in either case. The ending
    // decides whatever the scheme, so the named reference song.cpr passes and film%20cue%203 does
    // not.
    bool cubaseDocument;
    // Equals the previous field, or true when the reference is a named one.
    bool windowsDocument;
};

TEST(ProjectReferenceKind, ByScheme) {
    // Schemes are matched with their case, so the capitalised spellings are of no kind. A raw
    // space keeps a text from being a URL, and a bare file name or path has no scheme; these are
    // refused whatever their ending.
    const KindCase cases[] = {
        {"quillweave-cubase-project://name/film%20cue%203", true, false, false, true},
        {"quillweave-cubase-project://name/song.cpr", true, false, true, true},
        {"quillweave-cubase-unsaved://0f8fad5b/Untitled1", false, true, true, true},
        {"file:///C:/Users/me/Song.cpr", false, false, true, true},
        {"file:///C:/Users/me/Song.CPR", false, false, true, true},
        {"file:///C:/Users/me/Song.txt", false, false, false, false},
        {"file:///C:/Users/me/Song", false, false, false, false},
        {"http://example.com/Song.Cpr", false, false, true, true},
        {"QUILLWEAVE-CUBASE-UNSAVED://0f8fad5b/Untitled1", false, false, false, false},
        {"Quillweave-Cubase-Project://name/x", false, false, false, false},
        {"quillweave-cubase-unsaved://0f8fad5b/Film Cue", false, false, false, false},
        {"quillweave-cubase-project://name/film cue", false, false, false, false},
        {"Song.cpr", false, false, false, false},
        {"/home/me/Song.cpr", false, false, false, false},
        {"Untitled1.cubase-0123456789ab", false, false, false, false},
        {"", false, false, false, false},
    };
    for (const KindCase& row : cases) {
        SCOPED_TRACE(row.reference);
        EXPECT_EQ(Windows::isNamed(row.reference), row.named);
        EXPECT_EQ(Cubase::isTemporary(row.reference), row.temporary);
        EXPECT_EQ(Windows::isTemporary(row.reference), row.temporary);
        EXPECT_EQ(Cubase::isDocument(row.reference), row.cubaseDocument);
        EXPECT_EQ(Windows::isDocument(row.reference), row.windowsDocument);
    }
}

struct FirstSaveCase {
    const char* what;
    // Both references are optional, since a window may have had none before or have none now; if
    // either is absent it is no first save.
    Text from;
    Text to;
    // Passed in by the caller: the references alone do not tell whether both were seen in one
    // window.
    bool sameWindow;
    bool firstSave;
};

TEST(ProjectReferenceKind, FirstSaveIsUnsavedToProjectFileInOneWindow) {
    const std::string unsaved = "quillweave-cubase-unsaved://0f8fad5b/Untitled1";
    const std::string file = "file:///C:/Users/me/Film%20Cue.cpr";
    // Three things must hold together: the old reference is unsaved, the new one is a file URL
    // ending in .cpr in either case, and the window is the same. The first two rows meet them all,
    // and the others break one each. An http URL ending in .cpr counts as a document above, but is
    // not a file and so no first save.
    const FirstSaveCase cases[] = {
        {"unsaved to .cpr file", unsaved, file, true, true},
        {"unsaved to .CPR file", unsaved, "file:///C:/Users/me/Film%20Cue.CPR", true, true},
        {"another window", unsaved, file, false, false},
        {"no old reference", std::nullopt, file, true, false},
        {"no new reference", unsaved, std::nullopt, true, false},
        {"from a named reference", "quillweave-cubase-project://name/film%20cue", file, true, false},
        {"from a file reference", file, "file:///C:/Users/me/Other.cpr", true, false},
        {"to a file without .cpr", unsaved, "file:///C:/Users/me/Film%20Cue.txt", true, false},
        {"to a .cpr URL of another scheme", unsaved, "http://example.com/Film.cpr", true, false},
        {"to a named reference", unsaved, "quillweave-cubase-project://name/film%20cue", true, false},
        {"to another unsaved reference", unsaved, "quillweave-cubase-unsaved://1a2b/Untitled1", true, false},
        {"to a path, not a URL", unsaved, "C:\\Users\\me\\Film Cue.cpr", true, false},
    };
    for (const FirstSaveCase& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Cubase::isFirstSave(row.from, row.to, row.sameWindow), row.firstSave);
    }
}

// ---- Display names and profile bases ----

struct ReaderCase {
    // The two namespaces have separate columns because they read named references differently; for
    // the other kinds the values are equal.
    std::string reference;
    std::string windowsDisplay;
    std::string windowsProfile;
    std::string cubaseDisplay;
    std::string cubaseProfile;
};

TEST(ProjectReferenceReaders, DisplayNameAndProfileBaseWithHashlibStems) {
    const std::string film = "quillweave-cubase-project://name/film%20cue%203";
    const std::string cafe = "quillweave-cubase-project://name/caf%C3%A9%20%C3%BCn%C3%AF"
                             "code";
    const std::string sigma = "quillweave-cubase-project://name/%CE%BF%CE%B4%CE%BF%CF%82";
    const std::string untitled = "quillweave-cubase-unsaved://0f8fad5b-d9cb-469f-a165-70867728950e/Untitled1";
    const std::string oddUnsaved =
        "quillweave-cubase-unsaved://0f8fad5b-d9cb-469f-a165-70867728950e/Caf%C3%A9%20Mix%20%25%20%23%3F";
    const std::string filmFile = "file:///C:/Users/me/Projects/Film%20Cue%203.cpr";
    // Removing "./" and "Old/../" turns this path into that of filmFile, so both must end in the
    // same stem.
    const std::string filmFileWithDots = "file:///C:/Users/me/Projects/./Old/../Film%20Cue%203.cpr";
    const std::string songFile = "file:///home/me/Song.CPR";
    // For rows on which both namespaces agree. The reference stays empty here and is filled in by
    // with(), so neither helper is enough alone.
    const auto same = [](const std::string& display, const std::string& profile) {
        return ReaderCase{"", display, profile, display, profile};
    };
    // Takes its arguments by value and moves the reference in, so each row owns its texts.
    const auto with = [](std::string reference, ReaderCase row) {
        row.reference = std::move(reference);
        return row;
    };
    // A plain text loses a ".cubase-" ending for display just when exactly twelve lower-case hex
    // digits follow it. Thirteen or eleven digits, capitals, or "name-" in between leave it whole,
    // and ".cubase-0123456789ab" alone leaves an empty display name. White space at the ends is
    // trimmed for the profile base but kept for display.
    const ReaderCase cases[] = {
        // Named references are plain texts to CubaseProjectIdentity.
        {film, "film cue 3", "film cue 3.cubase-name-a71ae777f97d", film, film},
        {cafe,
         "caf\xC3\xA9 \xC3\xBCn\xC3\xAF"
         "code",
         "caf\xC3\xA9 \xC3\xBCn\xC3\xAF"
         "code.cubase-name-f67c30d9b143",
         cafe, cafe},
        {sigma, "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
         "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82.cubase-name-9cc22650b627", sigma, sigma},
        with(untitled, same("Untitled1", "Untitled1.cubase-13b961b9c978")),
        with(oddUnsaved, same("Caf\xC3\xA9 Mix % #?", "Caf\xC3\xA9 Mix % #?.cubase-65728b507c4c")),
        with(filmFile, same("Film Cue 3", "Film Cue 3.cubase-62719a0863fe")),
        // The stem is that of the standardised URL, not e4fa87ace9cf of the text as given.
        with(filmFileWithDots, same("Film Cue 3", "Film Cue 3.cubase-62719a0863fe")),
        with(songFile, same("Song", "Song.cubase-b31bc6b3faba")),
        // Plain texts: a profile base gives back its display part; the profile base is the trimmed text.
        with("Film Cue 3.cubase-0123456789ab", same("Film Cue 3", "Film Cue 3.cubase-0123456789ab")),
        with("Film Cue 3.cubase-0123456789AB",
             same("Film Cue 3.cubase-0123456789AB", "Film Cue 3.cubase-0123456789AB")),
        with("film.cubase-name-0123456789ab",
             same("film.cubase-name-0123456789ab", "film.cubase-name-0123456789ab")),
        with("X.cubase-0123456789abc", same("X.cubase-0123456789abc", "X.cubase-0123456789abc")),
        with("X.cubase-0123456789a", same("X.cubase-0123456789a", "X.cubase-0123456789a")),
        with(".cubase-0123456789ab", same("", ".cubase-0123456789ab")),
        with("  Film Cue 3  ", same("  Film Cue 3  ", "Film Cue 3")),
        with("\xC2\xA0Song\t\n", same("\xC2\xA0Song\t\n", "Song")),
        with("", same("", "")),
        // Not URLs (a space), or URLs of no kind of ours: plain texts too.
        with("quillweave-cubase-unsaved://x/Film Cue",
             same("quillweave-cubase-unsaved://x/Film Cue", "quillweave-cubase-unsaved://x/Film Cue")),
        with("http://example.com/Song.cpr",
             same("http://example.com/Song.cpr", "http://example.com/Song.cpr")),
    };
    for (const ReaderCase& row : cases) {
        SCOPED_TRACE(row.reference);
        EXPECT_EQ(Windows::displayName(row.reference), row.windowsDisplay);
        EXPECT_EQ(Windows::profileBase(row.reference), row.windowsProfile);
        // A named reference comes back unchanged from this namespace, percent signs and all, so
        // such references have to be read through the Windows one. The http URL ending in .cpr
        // also comes back whole in both, although isDocument accepts it.
        EXPECT_EQ(Cubase::displayName(row.reference), row.cubaseDisplay);
        EXPECT_EQ(Cubase::profileBase(row.reference), row.cubaseProfile);
    }
}

TEST(ProjectReferenceReaders, NamesThatDifferInCaseOrCompositionShareEverything) {
    const std::string spellings[] = {"Cafe Mix", "cafe mix", "CAFE MIX"};
    // The same word with the accent composed (C3 A9, or C3 89 as a capital) and as a plain letter
    // followed by the combining mark CC 81.
    const std::string accented[] = {"Caf\xC3\xA9 Mix", "Cafe\xCC\x81 Mix", "CAF\xC3\x89 MIX",
                                    "CAFE\xCC\x81 MIX"};
    // The arrays have three and four elements and so differ in type; as vectors they can share one
    // braced list.
    for (const auto& group : {std::vector<std::string>(std::begin(spellings), std::end(spellings)),
                              std::vector<std::string>(std::begin(accented), std::end(accented))}) {
        // The first spelling serves as the yardstick. The others are compared with it rather than
        // with a fixed text, since what matters here is that they agree.
        const Text first = Windows::named(group.front());
        ASSERT_TRUE(first);
        for (const std::string& name : group) {
            SCOPED_TRACE(name);
            const Text reference = Windows::named(name);
            ASSERT_TRUE(reference);
            EXPECT_EQ(*reference, *first);
            EXPECT_EQ(Windows::displayName(*reference), Windows::displayName(*first));
            EXPECT_EQ(Windows::profileBase(*reference), Windows::profileBase(*first));
        }
    }
    // Case and composition are levelled out, accents are not: the two words remain different
    // projects.
    EXPECT_NE(Windows::named("Cafe Mix"), Windows::named("Caf\xC3\xA9 Mix"));
}

TEST(ProjectReferenceReaders, OneFileGivesOneProfileBaseHoweverItsPathIsWritten) {
    // The same file written with a small drive letter, with forward slashes, and with "." and ".."
    // segments. The stem expected below is the one of filmFile in the table above, with a capital
    // C.
    const std::string paths[] = {
        "C:\\Users\\me\\Projects\\Film Cue 3.cpr",
        "c:\\Users\\me\\Projects\\Film Cue 3.cpr",
        "C:/Users/me/Projects/Film Cue 3.cpr",
        "C:\\Users\\me\\Projects\\.\\Film Cue 3.cpr",
        "C:\\Users\\me\\Old\\..\\Projects\\Film Cue 3.cpr",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::optional<Url> url = Url::fromFilePath(path);
        ASSERT_TRUE(url);
        // Given the URL as built from the path, so profileBase has to standardise it itself before
        // taking the stem.
        EXPECT_EQ(Cubase::profileBase(url->text()), "Film Cue 3.cubase-62719a0863fe");
        // Given the standardised URL, the result is the same, so it does not matter whether a
        // caller has standardised already.
        EXPECT_EQ(Windows::profileBase(url->standardized().text()), "Film Cue 3.cubase-62719a0863fe");
    }
}

// ---- SHA-256 through the native layer ----

TEST(PortableSHA256Hash, MatchesHashlibThroughTheNativeLayer) {
    // A null pointer is allowed when the length is zero and gives the digest of the empty message.
    EXPECT_EQ(PortableSHA256::hex(PortableSHA256::hash(nullptr, 0)),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A default string_view also has a null data pointer, so this reaches the same case through
    // the other overload.
    EXPECT_EQ(PortableSHA256::hex(PortableSHA256::hash(std::string_view())),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(PortableSHA256::hex(PortableSHA256::hash("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // The macro holds the path of the vector file. A path that cannot be opened must stop the test
    // here, or the loop below would simply not run.
    std::ifstream vectors(ORVIK_SHA256_VECTORS);
    ASSERT_TRUE(vectors) << ORVIK_SHA256_VECTORS;
    std::string name, input, expected;
    int count = 0;
    // Each vector is three fields separated by white space: name, input in hex, expected digest.
    // Reading ends at the first incomplete triple.
    while (vectors >> name >> input >> expected) {
        SCOPED_TRACE(name);
        // An empty field cannot be read with >>, which skips white space, so "-" marks the empty
        // message.
        const std::vector<uint8_t> bytes = input == "-" ? std::vector<uint8_t>{} : bytesFromHex(input);
        EXPECT_EQ(PortableSHA256::hex(PortableSHA256::hash(bytes.data(), bytes.size())), expected);
        ++count;
    }
    // A file that opens but yields no vector would otherwise pass without having compared
    // anything.
    EXPECT_GT(count, 0);
}

} // namespace

} // namespace WindowsProjectIdentityTestFile
