/*
 * Checks the text rules behind name matching. A name becomes a key of lower-case words joined by
 * single spaces, a list of those words, and a match key in which certain instrument words take one
 * canonical form. Further tests cover finding one word list as an unbroken run inside another,
 * accents written in composed or decomposed form, and the caseless order of whole names.
 */
#include "AutoAssignText.hpp"

#include "Unicode/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace AutoAssignTextTestFile {

namespace {

using Tokens = std::vector<std::string>;

struct NameCase {
    const char* what;
    std::optional<std::string> name;
    std::string key;
    Tokens tokens;
    // The key with known words swapped for one form: collective words go to the plural, as
    // "string" to "strings", and instrument words to the singular, as "horns" to "horn".
    std::string matchKey;
};

TEST(AutoAssignText, NamesNormaliseToKeysTokensAndMatchKeys) {
    // The replacement of "S & W" works on the raw text before it is split into words, and ignores
    // case. In "Brass & Winds" it hits "s & W", so "bras" + "soft and wild" + "inds" gives
    // "brassoft and wildinds". With two spaces on each side the pattern does not fit, and the
    // ampersand merely separates words.
    const NameCase cases[] = {
        {"absent", std::nullopt, "", {}, ""},
        {"empty", "", "", {}, ""},
        {"only spaces", "   \t ", "", {}, ""},
        {"only dashes", "---", "", {}, ""},
        {"only an emoji", "\xF0\x9F\x8E\xBB", "", {}, ""},
        {"inner runs of white space, trailing tab",
         "Violins  1\t",
         "violins 1",
         {"violins", "1"},
         "violin 1"},
        {"punctuation between words",
         "First-Violins (div.)",
         "first violins div",
         {"first", "violins", "div"},
         "first violin div"},
        {"leading and trailing brackets", "[Horns]", "horns", {"horns"}, "horn"},
        {"underscore and no-break space separate",
         "Cello_Sul\xC2\xA0Tasto",
         "cello sul tasto",
         {"cello", "sul", "tasto"},
         "cello sul tasto"},
        {"superscript two is a number", "Horn\xC2\xB2", "horn\xC2\xB2", {"horn\xC2\xB2"}, "horn\xC2\xB2"},
        {"accented capitals lower-case", "\xC3\x89TUDE", "\xC3\xA9tude", {"\xC3\xA9tude"}, "\xC3\xA9tude"},
        {"a combining mark stays as written",
         "E\xCC\x81tude",
         "e\xCC\x81tude",
         {"e\xCC\x81tude"},
         "e\xCC\x81tude"},
        {"non-Latin letters and digits",
         "\xE5\xBC\xA6\xE6\xA5\xBD 2",
         "\xE5\xBC\xA6\xE6\xA5\xBD 2",
         {"\xE5\xBC\xA6\xE6\xA5\xBD", "2"},
         "\xE5\xBC\xA6\xE6\xA5\xBD 2"},
        {"S&W",
         "S&W Strings",
         "soft and wild strings",
         {"soft", "and", "wild", "strings"},
         "soft and wild strings"},
        {"S & W",
         "S & W Strings",
         "soft and wild strings",
         {"soft", "and", "wild", "strings"},
         "soft and wild strings"},
        {"S and W",
         "S and W Strings",
         "soft and wild strings",
         {"soft", "and", "wild", "strings"},
         "soft and wild strings"},
        {"two spaces around the ampersand are not replaced", "S  &  W", "s w", {"s", "w"}, "s w"},
        {"the replacement fires inside words",
         "Brass & Winds",
         "brassoft and wildinds",
         {"brassoft", "and", "wildinds"},
         "brassoft and wildinds"},
        {"and inside words",
         "Strings and Winds",
         "stringsoft and wildinds",
         {"stringsoft", "and", "wildinds"},
         "stringsoft and wildinds"},
        {"and without spaces",
         "Bass&Woodwinds",
         "bassoft and wildoodwinds",
         {"bassoft", "and", "wildoodwinds"},
         "bassoft and wildoodwinds"},
        {"collective words go to the plural", "Woodwind", "woodwind", {"woodwind"}, "woodwinds"},
        {"winds are woodwinds", "Winds", "winds", {"winds"}, "woodwinds"},
        {"a string section",
         "String Ensemble",
         "string ensemble",
         {"string", "ensemble"},
         "strings ensemble"},
        {"instrument words go to the singular", "Horns a 2", "horns a 2", {"horns", "a", "2"}, "horn a 2"},
        {"celli join cello", "Celli", "celli", {"celli"}, "cello"},
        {"only whole tokens", "Hornsection", "hornsection", {"hornsection"}, "hornsection"},
        {"every canonical word of a name",
         "Flutes, Oboes, Clarinets & Bassoons",
         "flutes oboes clarinets bassoons",
         {"flutes", "oboes", "clarinets", "bassoons"},
         "flute oboe clarinet bassoon"},
        {"brass words",
         "Trumpets + Trombones",
         "trumpets trombones",
         {"trumpets", "trombones"},
         "trumpet trombone"},
        {"string words", "Violas/Cellos", "violas cellos", {"violas", "cellos"}, "viola cello"},
        {"bytes that are not UTF-8 separate words",
         "Viola\xFF"
         "1\xC3",
         "viola 1",
         {"viola", "1"},
         "viola 1"},
        {"the capital I with a dot keeps its mark", "\xC4\xB0", "i\xCC\x87", {"i\xCC\x87"}, "i\xCC\x87"},
    };
    for (const NameCase& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(AutoAssignText::key(row.name), row.key);
        EXPECT_EQ(AutoAssignText::tokens(row.name), row.tokens);
        EXPECT_EQ(AutoAssignText::matchKey(row.name), row.matchKey);
        // The expected match tokens are cut from the row's match key, so that the table cannot
        // state the two inconsistently. An empty match key skips the loop and expects an empty
        // list.
        Tokens matchTokens;
        for (size_t start = 0; start < row.matchKey.size();) {
            // For the last word find returns npos, which min turns into the size, so that start
            // passes the end and the loop stops. With "violin 1", of size 8, the words end at 6
            // and 8, and start goes 0, 7, 9.
            const size_t end = std::min(row.matchKey.find(' ', start), row.matchKey.size());
            matchTokens.push_back(row.matchKey.substr(start, end - start));
            start = end + 1;
        }
        EXPECT_EQ(AutoAssignText::matchTokens(row.name), matchTokens);
    }
}

TEST(AutoAssignText, DecomposedAndPrecomposedKeysCompareEqual) {
    const std::string precomposed = AutoAssignText::key("\xC3\x89tude Solo");
    const std::string decomposed = AutoAssignText::key("E\xCC\x81tude Solo");
    // Keys keep the accent form in which the name was written, so comparing them with == would
    // miss this pair; it takes canonicallyEqual to see them as one.
    EXPECT_NE(precomposed, decomposed);
    EXPECT_TRUE(UnicodeText::canonicallyEqual(precomposed, decomposed));
    // The sequence search itself compares tokens by canonical equivalence: the decomposed word is
    // found as the second token, which is precomposed.
    EXPECT_TRUE(AutoAssignText::containsSequence(AutoAssignText::tokens("E\xCC\x81tude"),
                                                 AutoAssignText::tokens("Solo \xC3\x89tude")));
}

struct SequenceCase {
    const char* what;
    Tokens needle;
    Tokens haystack;
    bool contained;
};

TEST(AutoAssignText, ContainsSequenceAsAnUnbrokenRun) {
    // An empty needle is not contained even in an empty haystack, so a name without words matches
    // nothing. In the row with a false start, "horn" fits at position 0 but "legato" does not
    // follow, and the search must try again from position 1.
    const SequenceCase cases[] = {
        {"one token", {"horn"}, {"french", "horn", "1"}, true},
        {"one token missing", {"horns"}, {"french", "horn", "1"}, false},
        {"a run at the end", {"horn", "1"}, {"french", "horn", "1"}, true},
        {"a run at the start", {"french", "horn"}, {"french", "horn", "1"}, true},
        {"the whole haystack", {"french", "horn", "1"}, {"french", "horn", "1"}, true},
        {"broken run", {"horn", "1"}, {"horn", "2", "1"}, false},
        {"order differs", {"legato", "horn"}, {"horn", "legato"}, false},
        {"a later start after a false one", {"horn", "legato"}, {"horn", "horn", "legato"}, true},
        {"empty needle", {}, {"horn"}, false},
        {"empty needle and haystack", {}, {}, false},
        {"needle longer than the haystack", {"horn", "legato", "2"}, {"horn", "legato"}, false},
        {"tokens compare whole", {"horn"}, {"hornsection"}, false},
    };
    for (const SequenceCase& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(AutoAssignText::containsSequence(row.needle, row.haystack), row.contained);
    }
}

} // namespace

TEST(AutoAssignText, CaselessOrderIsNfcCodePointsAfterFullCaseFolding) {
    struct Row {
        const char* name;
        const char* a;
        const char* b;
        int expected; // -1: a before b, 0: equivalent, 1: a after b
    };
    // Sharp s folds to "ss", which makes the second pair equal; its literal is split because a hex
    // escape would otherwise take in the following "e". The accent row depends on composing first:
    // U+00E9 sorts after "l", whereas a decomposed form would begin with "e" and sort before it.
    const Row rows[] = {
        {"case is ignored", "VIOLINS", "violins", 0},
        {"full folding", "Stra\xC3\x9F" "e", "STRASSE", 0},
        {"canonically equivalent", "e\xCC\x81tude", "\xC3\x89TUDE", 0},
        {"letters before a precomposed accent", "Violins Legato", "Violins \xC3\xA9", -1},
        {"digits before letters", "Violins 1", "violins a", -1},
        {"bytes that are not UTF-8 as U+FFFD", "a\xFF", "A\xEF\xBF\xBD", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Comparing with 0 turns the int into an ordering: -1 <=> 0 is less. The next line swaps
        // both sides, so each row also checks that the reversed call gives the reversed answer.
        EXPECT_EQ(AutoAssignText::compareCaseless(row.a, row.b), row.expected <=> 0);
        EXPECT_EQ(AutoAssignText::compareCaseless(row.b, row.a), 0 <=> row.expected);
    }
}

} // namespace AutoAssignTextTestFile
