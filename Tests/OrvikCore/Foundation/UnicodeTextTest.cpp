/*
 * Checks the Unicode text functions: normalisation, canonical equality, UTF-8 coding, character
 * properties, case mapping, trimming, and comparison without case or diacritics. Tables of
 * hand-made rows cover the edge cases, while loops over all code points and the Unicode
 * conformance file cover the breadth. A replaced global operator new counts allocations, and two
 * tests read the counter before and after their calls. Results are mostly compared as hexadecimal
 * text, because characters that look alike on screen may differ in their code points.
 */
#include "Unicode/UnicodeText.hpp"

#include "CodePoints.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Counts allocations, so that a test can show the common comparisons allocate nothing.
namespace {
// Atomic, because the operator below serves every thread of the program.
std::atomic<size_t> allocationCount{0};
}

// Replaces the ordinary allocation for the whole test program, not only for this test. Both forms
// of delete below must stay with it, since memory from malloc has to go back through free.
// malloc(0) may return null, which would look like a failure, so a request for zero bytes asks for
// one.
void* operator new(std::size_t size) {
    ++allocationCount;
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
// free accepts null, as a delete must.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using UnicodeText::canonicallyEqual;
using UnicodeText::decodeUtf8;
using UnicodeText::encodeUtf8;
using UnicodeText::isValidUtf8;
using UnicodeText::nfc;
using UnicodeText::nfd;

// Lets the rows be written as code points while the functions are tested on bytes. Those tests
// therefore lean on encodeUtf8, which the round trip over all scalar values checks.
std::string utf8(std::u32string_view text) { return encodeUtf8(text); }

std::string hexBytes(std::string_view bytes) {
    std::string out;
    // Room for a space, two digits and the closing NUL.
    char buffer[8];
    for (const char byte : bytes) {
        // The step through uint8_t stops sign extension: where char is signed, the byte C3 would
        // otherwise print as FFFFFFC3.
        std::snprintf(buffer, sizeof buffer, "%s%02X", out.empty() ? "" : " ", unsigned(uint8_t(byte)));
        out += buffer;
    }
    return out;
}

// Mismatches gathered over a large run, reported as one failure with the first few.
class Mismatches {
public:
    // Keeps the first 20 texts but counts them all, so a fault that hits a million code points
    // neither fills memory nor hides its size.
    void add(std::string what) {
        if (list_.size() < 20)
            list_.push_back(std::move(what));
        ++count_;
    }
    // Nothing is reported before this call, so a test has to end with it.
    void check() const {
        std::string shown;
        for (const std::string& line : list_)
            shown += "\n  " + line;
        EXPECT_EQ(count_, 0u) << "first mismatches:" << shown;
    }

private:
    std::vector<std::string> list_;
    size_t count_ = 0;
};

// ---- Hand cases ----

struct NormalizationCase {
    const char* name;
    std::u32string input;
    std::u32string nfc;
    std::u32string nfd;
};

// Hangul is composed by arithmetic: U+AC00 + (leading * 21 + vowel) * 28 + trailing. For U+1112
// U+1161 U+11AB the indices are 18, 0 and 4, which gives U+D55C. U+11A7 has the trailing index 0,
// which means none, so it must not be swallowed.
TEST(UnicodeNormalization, HandCasesInBothEncodings) {
    // Marks are sorted by combining class before composing: in s U+0307 U+0323 the classes are 230
    // and 220, so the dot below moves first, and the three compose to U+1E69. Marks of one class
    // keep their order, because there it carries meaning. Singletons and excluded characters
    // decompose but are never composed again.
    const NormalizationCase cases[] = {
        {"empty", U"", U"", U""},
        {"precomposed e acute", U"\u00E9", U"\u00E9", U"e\u0301"},
        {"e and combining acute compose", U"e\u0301", U"\u00E9", U"e\u0301"},
        {"composition inside ASCII keeps the rest", U"abce\u0301xyz", U"abc\u00E9xyz", U"abce\u0301xyz"},
        {"Hangul LVT syllable", U"\uD55C", U"\uD55C", U"\u1112\u1161\u11AB"},
        {"Hangul jamo compose", U"\u1100\u1161\u11A8", U"\uAC01", U"\u1100\u1161\u11A8"},
        {"Hangul LV syllable takes a trailing consonant", U"\uAC00\u11A8", U"\uAC01", U"\u1100\u1161\u11A8"},
        {"Hangul LVT syllable takes nothing more", U"\uAC01\u11A8", U"\uAC01\u11A8",
         U"\u1100\u1161\u11A8\u11A8"},
        {"U+11A7 is no trailing consonant", U"\u1100\u1161\u11A7", U"\uAC00\u11A7", U"\u1100\u1161\u11A7"},
        {"marks reorder by class, then compose", U"s\u0307\u0323", U"\u1E69", U"s\u0323\u0307"},
        {"lower-class mark between does not block", U"a\u0316\u0301", U"\u00E1\u0316", U"a\u0316\u0301"},
        {"same-class mark blocks", U"a\u0301\u0300", U"\u00E1\u0300", U"a\u0301\u0300"},
        {"leading mark stays", U"\u0301e", U"\u0301e", U"\u0301e"},
        {"composition exclusion", U"\u0958", U"\u0915\u093C", U"\u0915\u093C"},
        {"singleton Angstrom sign", U"\u212B", U"\u00C5", U"A\u030A"},
        {"singleton Kelvin sign", U"\u212A", U"K", U"K"},
        {"non-starter decomposition", U"\u0344", U"\u0308\u0301", U"\u0308\u0301"},
        {"four-part Greek", U"\u1F82", U"\u1F82", U"\u03B1\u0313\u0300\u0345"},
        {"starter composes with starter", U"\u0B47\u0B3E", U"\u0B4B", U"\u0B47\u0B3E"},
        {"excluded supplementary character", U"\U0001D15E", U"\U0001D157\U0001D165", U"\U0001D157\U0001D165"},
    };
    for (const NormalizationCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(hex(nfc(row.input)), hex(row.nfc));
        EXPECT_EQ(hex(nfd(row.input)), hex(row.nfd));
        // The UTF-8 versions must agree with the UTF-32 ones for the same text.
        EXPECT_EQ(hexBytes(nfc(utf8(row.input))), hexBytes(utf8(row.nfc)));
        EXPECT_EQ(hexBytes(nfd(utf8(row.input))), hexBytes(utf8(row.nfd)));
    }
}

struct EqualityCase {
    const char* name;
    std::string a;
    std::string b;
    bool equal;
};

TEST(UnicodeCanonicallyEqual, HandCases) {
    // Normalised comparison needs two valid texts; otherwise the bytes decide. The row ending in
    // FF shows it: without that byte the two texts would be equal. In the prefix row the mark
    // belongs to the c before it, so a comparison may not stop at the end of the shorter text.
    const EqualityCase cases[] = {
        {"precomposed and combining", utf8(U"caf\u00E9"), utf8(U"cafe\u0301"), true},
        {"Angstrom sign and A ring", utf8(U"\u212B"), utf8(U"\u00C5"), true},
        {"Kelvin sign and ASCII K", utf8(U"\u212A"), "K", true},
        {"marks of different classes in either order", utf8(U"s\u0323\u0307"), utf8(U"s\u0307\u0323"), true},
        {"marks of one class in either order", utf8(U"a\u0301\u0300"), utf8(U"a\u0300\u0301"), false},
        {"Hangul syllable and jamo", utf8(U"\uD55C"), utf8(U"\u1112\u1161\u11AB"), true},
        {"different ASCII", "/track/1", "/track/2", false},
        {"ASCII prefix", "abc", utf8(U"abc\u0301"), false},
        {"different NFC texts", utf8(U"\u00E9"), utf8(U"\u00E8"), false},
        {"empty texts", "", "", true},
        {"empty and a lone mark", "", utf8(U"\u0301"), false},
        {"identical invalid bytes", "\xC0\x80", "\xC0\x80", true},
        {"invalid texts compare as bytes", "e\xCC\x81\xFF", "\xC3\xA9\xFF", false},
        {"one invalid text", "e\xCC\x81", "\xC3\xA9\xFF", false},
    };
    for (const EqualityCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(canonicallyEqual(row.a, row.b), row.equal);
        // Equality has to hold both ways round, also where one text is a prefix of the other or
        // only one is valid.
        EXPECT_EQ(canonicallyEqual(row.b, row.a), row.equal);
    }
}

TEST(UnicodeCanonicallyEqual, CommonCasesDoNotAllocate) {
    // Longer than any short-string buffer, so a copy would show.
    const std::string asciiA = "/orvik/track/1/volume/level/fader";
    const std::string asciiB = "/orvik/track/2/volume/level/fader";
    const std::string nfcA = utf8(U"/piste/\u00E9t\u00E9/volume/\uD55C\uAD6D\uC5B4/niveau");
    const std::string nfcB = utf8(U"/piste/\u00E9t\u00E8/volume/\uD55C\uAD6D\uC5B4/niveau");
    const size_t before = allocationCount;
    // The results are stored first and judged after the count is taken, so that nothing the test
    // macros allocate is counted. The five pairs are identical and different ASCII, identical and
    // different composed text, and ASCII against non-ASCII.
    const bool results[] = {
        canonicallyEqual(asciiA, asciiA), canonicallyEqual(asciiA, asciiB), canonicallyEqual(nfcA, nfcA),
        canonicallyEqual(nfcA, nfcB),     canonicallyEqual(asciiA, nfcA),
    };
    EXPECT_EQ(allocationCount - before, 0u);
    EXPECT_TRUE(results[0]);
    EXPECT_FALSE(results[1]);
    EXPECT_TRUE(results[2]);
    EXPECT_FALSE(results[3]);
    EXPECT_FALSE(results[4]);
}

// ---- UTF-8 ----

struct Utf8Case {
    const char* name;
    // A view, so that a row can end before its literal does or contain a NUL.
    std::string_view bytes;
    bool valid;
};

TEST(UnicodeUtf8, StrictValidity) {
    // The rows stand on both sides of each limit: ED 9F BF is U+D7FF, and the next, ED A0 80,
    // would be a surrogate. In the two rows where the buffer goes on, the next byte would complete
    // the character, so a decoder that looks past the end would wrongly accept them. The literal
    // before "A" is split because A is a hexadecimal digit and would join the escape.
    const Utf8Case cases[] = {
        {"empty", "", true},
        {"ASCII with NUL", std::string_view("a\0b", 3), true},
        {"U+007F", "\x7F", true},
        {"U+0080", "\xC2\x80", true},
        {"U+07FF", "\xDF\xBF", true},
        {"U+0800", "\xE0\xA0\x80", true},
        {"U+D7FF", "\xED\x9F\xBF", true},
        {"U+E000", "\xEE\x80\x80", true},
        {"U+FFFF", "\xEF\xBF\xBF", true},
        {"U+10000", "\xF0\x90\x80\x80", true},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"long ASCII runs around a character", "0123456789\xC3\xA9" "abcdefghijklmnop", true},
        {"overlong NUL", "\xC0\x80", false},
        {"overlong two-byte", "\xC1\xBF", false},
        {"overlong three-byte", "\xE0\x9F\xBF", false},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
        {"first surrogate", "\xED\xA0\x80", false},
        {"last surrogate", "\xED\xBF\xBF", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead byte F5", "\xF5\x80\x80\x80", false},
        {"byte FF", "\xFF", false},
        {"lone continuation byte", "\x80", false},
        {"truncated at the end", "ab\xE2\x82", false},
        {"truncated before ASCII", "\xE2\x82" "A", false},
        {"truncated four-byte", "\xF0\x9F\x98", false},
        {"truncated where the buffer goes on", std::string_view("\xE2\x82\xAC", 2), false},
        {"truncated four-byte where the buffer goes on", std::string_view("\xF0\x9F\x98\x80", 3), false},
        {"invalid after a long ASCII run", "0123456789abcdefghij\xC3", false},
    };
    for (const Utf8Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isValidUtf8(row.bytes), row.valid);
        const std::optional<std::u32string> decoded = decodeUtf8(row.bytes);
        EXPECT_EQ(decoded.has_value(), row.valid);
        if (decoded) {
            // Decoding loses nothing: a valid text must encode back to the same bytes.
            EXPECT_EQ(hexBytes(encodeUtf8(*decoded)), hexBytes(row.bytes));
        } else {
            // Normalisation has no error result; an invalid text comes back as it was.
            EXPECT_EQ(nfc(row.bytes), row.bytes);
            EXPECT_EQ(nfd(row.bytes), row.bytes);
        }
    }
}

TEST(UnicodeUtf8, EveryScalarValueRoundTrips) {
    std::u32string all;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are no scalar values and have no UTF-8 form. This leaves 0x110000 - 0x800 =
        // 1,112,064 characters.
        if (c < 0xD800 || c > 0xDFFF)
            all.push_back(c);
    }
    const std::string encoded = encodeUtf8(all);
    // 128 one-byte, 1,920 two-byte, 61,440 three-byte and 1,048,576 four-byte sequences.
    EXPECT_EQ(encoded.size(), 128u + 1920u * 2 + 61440u * 3 + 1048576u * 4);
    EXPECT_TRUE(isValidUtf8(encoded));
    // Compared inside EXPECT_TRUE, so that a failure does not print more than a million
    // characters.
    EXPECT_TRUE(decodeUtf8(encoded) == all);
}

TEST(UnicodeUtf8, UnencodableValuesBecomeReplacementCharacters) {
    // Both the surrogate and the value above U+10FFFF turn into U+FFFD, which is EF BF BD; the
    // text around them is kept.
    EXPECT_EQ(hexBytes(encodeUtf8(std::u32string{U'a', char32_t(0xD800), char32_t(0x110000)})),
              "61 EF BF BD EF BF BD");
}

// ---- The conformance file from the Unicode Character Database ----

struct ConformanceRow {
    // The line in the file, so that a mismatch can be looked up there.
    size_t line;
    std::array<std::u32string, 5> columns; // source, NFC, NFD, NFKC, NFKD
};

struct ConformanceFile {
    // Tells a file that could not be opened from one without rows.
    bool found = false;
    std::vector<ConformanceRow> rows;
    // The code points of the file's second section, which lists every code point that some normalisation
    // changes, one per row; all others must be invariant.
    std::set<char32_t> listedCodePoints;
};

// Reads code points in hexadecimal with blanks between them: "0044 0307" gives two. An empty field
// gives an empty text, and a word that is no number makes stoul throw.
std::u32string parseCodePoints(const std::string& field) {
    std::u32string out;
    std::istringstream stream(field);
    std::string token;
    while (stream >> token)
        out.push_back(char32_t(std::stoul(token, nullptr, 16)));
    return out;
}

ConformanceFile readConformanceFile() {
    ConformanceFile file;
    std::ifstream stream(ORVIK_NORMALIZATION_TEST);
    if (!stream)
        return file;
    file.found = true;
    std::string line;
    size_t lineNumber = 0;
    // Each line that starts with @ opens a section, so the first one raises this to 0 and section
    // 1 is the second.
    int section = -1;
    while (std::getline(stream, line)) {
        // Counted before comments and headings are skipped, so the number is the real line in the
        // file.
        ++lineNumber;
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '@') {
            ++section;
            continue;
        }
        ConformanceRow row{lineNumber, {}};
        std::istringstream fields(line);
        // Only the first five fields are read; what follows them on the line is left alone.
        for (std::u32string& column : row.columns) {
            std::string field;
            std::getline(fields, field, ';');
            column = parseCodePoints(field);
        }
        // Only a source of exactly one code point says something about that code point by itself.
        if (section == 1 && row.columns[0].size() == 1)
            file.listedCodePoints.insert(row.columns[0][0]);
        file.rows.push_back(std::move(row));
    }
    return file;
}

class UnicodeConformance : public testing::Test {
protected:
    // The file is read once for the suite, as parsing it again for each test would only cost time.
    // TearDownTestSuite frees it, so the pointer is valid only between the two.
    static void SetUpTestSuite() { file_ = new ConformanceFile(readConformanceFile()); }
    static void TearDownTestSuite() {
        delete file_;
        file_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running. The lower bounds on the next
        // lines catch a file that is cut short or was parsed wrongly, with which the tests would
        // pass on next to nothing.
        ASSERT_TRUE(file_->found) << "cannot read " << ORVIK_NORMALIZATION_TEST;
        ASSERT_GT(file_->rows.size(), 10000u);
        ASSERT_GT(file_->listedCodePoints.size(), 1000u);
    }

    static inline ConformanceFile* file_ = nullptr;
};

TEST_F(UnicodeConformance, EveryRowNormalizesAsTheFileSays) {
    Mismatches mismatches;
    // NFC of columns 1-3 is column 2 and of columns 4-5 is column 4; NFD likewise gives columns 3 and 5.
    constexpr std::array<int, 5> nfcColumn = {1, 1, 1, 3, 3};
    // Counts from zero: for the fourth column, index 3, the entry is 4, so its NFD is expected in
    // the fifth column.
    constexpr std::array<int, 5> nfdColumn = {2, 2, 2, 4, 4};
    for (const ConformanceRow& row : file_->rows) {
        // Names the line and the column, counted from one as in the file.
        const auto report = [&](const std::string& what, int column) {
            mismatches.add("line " + std::to_string(row.line) + ": " + what + " of column " +
                           std::to_string(column + 1) + " (" + hex(row.columns[column]) + ")");
        };
        for (int i = 0; i < 5; ++i) {
            const std::u32string& text = row.columns[i];
            const std::u32string& expectedNfc = row.columns[nfcColumn[i]];
            const std::u32string& expectedNfd = row.columns[nfdColumn[i]];
            if (nfc(text) != expectedNfc)
                report("NFC", i);
            if (nfd(text) != expectedNfd)
                report("NFD", i);
            if (nfc(utf8(text)) != utf8(expectedNfc))
                report("UTF-8 NFC", i);
            if (nfd(utf8(text)) != utf8(expectedNfd))
                report("UTF-8 NFD", i);
            // Takes each pair of columns once, ten for a row.
            for (int j = i + 1; j < 5; ++j) {
                // Two texts are canonically equal exactly when their NFD is the same. The NFD is
                // taken from the file and not from nfd(), so a fault there cannot hide one here.
                const bool equivalent = row.columns[nfdColumn[i]] == row.columns[nfdColumn[j]];
                const bool equal = canonicallyEqual(utf8(text), utf8(row.columns[j]));
                if (equal != equivalent)
                    report("canonicallyEqual " + std::string(equal ? "true" : "false") + " with column " +
                               std::to_string(j + 1),
                           i);
            }
        }
    }
    mismatches.check();
}

// The counterpart of the test above: a table with an entry too many would pass each row of the
// file and show up only here.
TEST_F(UnicodeConformance, UnlistedCodePointsAreInvariant) {
    Mismatches mismatches;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are left out because they are no characters of a text.
        if ((c >= 0xD800 && c <= 0xDFFF) || file_->listedCodePoints.count(c))
            continue;
        const std::u32string text(1, c);
        if (nfc(text) != text || nfd(text) != text)
            mismatches.add(hex(text));
    }
    mismatches.check();
}

// ---- Character properties ----

struct PropertyCase {
    // A plain number, which may also be a surrogate or lie beyond U+10FFFF; the property functions
    // must answer for these as well.
    char32_t c;
    UnicodeText::GeneralCategory category;
    bool whiteSpace;
};

TEST(UnicodeProperties, CategoriesAndWhiteSpace) {
    using Category = UnicodeText::GeneralCategory;
    // White space cannot be derived from the category: tab and U+0085 are controls and count,
    // while NUL is a control and does not. U+200B and U+180E are format characters and no white
    // space, though they may look like spaces. The rows at the end check that unassigned and
    // impossible values have a category too.
    const PropertyCase cases[] = {
        {U'A', Category::uppercaseLetter, false},
        {U'a', Category::lowercaseLetter, false},
        {U'\u01C5', Category::titlecaseLetter, false},
        {U'5', Category::decimalNumber, false},
        {U'\uFF13', Category::decimalNumber, false},
        {U'\u0663', Category::decimalNumber, false},
        {U'\u2160', Category::letterNumber, false},
        {U'_', Category::connectorPunctuation, false},
        {U'-', Category::dashPunctuation, false},
        {U'\u0301', Category::nonspacingMark, false},
        {U'\U0001F3B5', Category::otherSymbol, false},
        {U' ', Category::spaceSeparator, true},
        {U'\t', Category::control, true},
        {U'\u0085', Category::control, true},
        {U'\u00A0', Category::spaceSeparator, true},
        {U'\u3000', Category::spaceSeparator, true},
        {U'\u2028', Category::lineSeparator, true},
        {U'\u2029', Category::paragraphSeparator, true},
        {U'\u200B', Category::format, false},
        {U'\u180E', Category::format, false},
        {U'\0', Category::control, false},
        {char32_t(0xD800), Category::surrogate, false},
        {U'\uE000', Category::privateUse, false},
        {U'\U0010FFFD', Category::privateUse, false},
        {U'\u0378', Category::unassigned, false},
        {U'\U0010FFFF', Category::unassigned, false},
        {char32_t(0x110000), Category::unassigned, false},
    };
    for (const PropertyCase& row : cases) {
        SCOPED_TRACE(hex(std::u32string(1, row.c)));
        EXPECT_EQ(UnicodeText::generalCategory(row.c), row.category);
        EXPECT_EQ(UnicodeText::isWhiteSpace(row.c), row.whiteSpace);
    }
    // PropList.txt of Unicode 15.0 gives White_Space to exactly 25 code points.
    size_t whiteSpaceCount = 0;
    // The bool adds 0 or 1. An exact total over all code points also catches a wrong one that no
    // row above names.
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        whiteSpaceCount += UnicodeText::isWhiteSpace(c);
    EXPECT_EQ(whiteSpaceCount, 25u);
}

// ---- Case mapping ----

struct CaseMappingCase {
    const char* name;
    std::u32string input;
    // Kept apart from the folded form, because the two differ: sharp s stays in lower case but
    // folds to ss.
    std::u32string lower;
    std::u32string folded;
};

TEST(UnicodeCaseMapping, DefaultLowercasingAndFoldingInBothEncodings) {
    // A capital sigma becomes the final form U+03C2 only if a cased letter comes before it and
    // none after it, where marks, full stops and apostrophes are passed over. So in U+0391 U+03A3
    // ' U+0391 the letter behind the apostrophe makes it U+03C3, and a digit before it does not
    // count as a letter. Folding looks at no neighbours and gives U+03C3 in each of these rows.
    const CaseMappingCase cases[] = {
        {"ASCII", U"Film Cue 3", U"film cue 3", U"film cue 3"},
        {"capital I with dot above keeps its dot", U"\u0130stanbul", U"i\u0307stanbul", U"i\u0307stanbul"},
        {"capital I is no dotless i", U"I", U"i", U"i"},
        {"dotless i stays", U"\u0131", U"\u0131", U"\u0131"},
        {"sharp s lower-cases to itself and folds to ss", U"Stra\u00DFe", U"stra\u00DFe", U"strasse"},
        {"capital sharp s", U"\u1E9E", U"\u00DF", U"ss"},
        {"final sigma at the end of a word", U"\u039F\u0394\u039F\u03A3", U"\u03BF\u03B4\u03BF\u03C2",
         U"\u03BF\u03B4\u03BF\u03C3"},
        {"sigma before a letter", U"\u03A3\u0391", U"\u03C3\u03B1", U"\u03C3\u03B1"},
        {"sigma alone", U"\u03A3", U"\u03C3", U"\u03C3"},
        {"sigma after a digit", U"1\u03A3", U"1\u03C3", U"1\u03C3"},
        {"sigma before a space", U"\u0391\u03A3 \u0392", U"\u03B1\u03C2 \u03B2", U"\u03B1\u03C3 \u03B2"},
        {"case-ignorable full stop after sigma", U"\u0391\u03A3.", U"\u03B1\u03C2.", U"\u03B1\u03C3."},
        {"case-ignorable apostrophe before a letter", U"\u0391\u03A3'\u0391", U"\u03B1\u03C3'\u03B1",
         U"\u03B1\u03C3'\u03B1"},
        {"combining mark between letter and sigma", U"\u0391\u0301\u03A3", U"\u03B1\u0301\u03C2",
         U"\u03B1\u0301\u03C3"},
        {"two sigmas", U"\u0391\u03A3\u03A3", U"\u03B1\u03C3\u03C2", U"\u03B1\u03C3\u03C3"},
        {"Kelvin sign", U"\u212A", U"k", U"k"},
        {"titlecase digraph", U"\u01C5", U"\u01C6", U"\u01C6"},
        {"Deseret, outside the BMP", U"\U00010400", U"\U00010428", U"\U00010428"},
        {"Cherokee folds to upper case", U"\u13A0\uAB70", U"\uAB70\uAB70", U"\u13A0\u13A0"},
        {"iota with dialytika and tonos folds to three", U"\u0390", U"\u0390", U"\u03B9\u0308\u0301"},
        {"ligature fi folds to two", U"\uFB01", U"\uFB01", U"fi"},
        {"empty", U"", U"", U""},
    };
    for (const CaseMappingCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(hex(UnicodeText::toLowercase(row.input)), hex(row.lower));
        EXPECT_EQ(hex(UnicodeText::toCasefold(row.input)), hex(row.folded));
        // The same rows in UTF-8, where a result may differ in length from its input.
        EXPECT_EQ(hexBytes(UnicodeText::toLowercase(utf8(row.input))), hexBytes(utf8(row.lower)));
        EXPECT_EQ(hexBytes(UnicodeText::toCasefold(utf8(row.input))), hexBytes(utf8(row.folded)));
    }
    std::u32string ascii;
    for (char32_t c = 0; c < 0x80; ++c)
        ascii.push_back(c);
    // All 128 ASCII characters with NUL among them, checked against the UTF-32 version.
    EXPECT_EQ(hexBytes(UnicodeText::toLowercase(utf8(ascii))), hexBytes(utf8(UnicodeText::toLowercase(ascii))));
    // One invalid byte leaves the whole text as it is, so even A and B before it keep their case.
    EXPECT_EQ(UnicodeText::toLowercase(std::string_view("AB\xFF")), "AB\xFF");
    EXPECT_EQ(UnicodeText::toCasefold(std::string_view("AB\xC3")), "AB\xC3");
}

// ---- Trimming ----

struct TrimCase {
    const char* name;
    std::string_view text;
    // Can be a view because trimming only cuts at the ends and never changes what lies between.
    std::string_view trimmed;
};

TEST(UnicodeTrim, WhiteSpaceAtBothEndsOnly) {
    // White space at the end has to be recognised backwards: E2 80 A8 and C2 85 are whole
    // characters there and go. E2 80 alone is only the start of one and stays. An invalid byte is
    // no white space, so trimming stops at it and keeps the blanks on its inner side.
    const TrimCase cases[] = {
        {"ASCII", " \t\r\n Film Cue 3 \n", "Film Cue 3"},
        {"inner white space stays", "a \t b", "a \t b"},
        {"white space at one end only", "Cue 3 \t", "Cue 3"},
        {"white space at the other end only", "\vCue 3", "Cue 3"},
        {"no-break, ideographic and line separator spaces", "\xC2\xA0\xE3\x80\x80Song\xE2\x80\xA8\xC2\x85",
         "Song"},
        {"zero-width space is no white space", "\xE2\x80\x8BSong\xE2\x80\x8B",
         "\xE2\x80\x8BSong\xE2\x80\x8B"},
        {"all white space", " \xC2\xA0\t", ""},
        {"empty", "", ""},
        {"invalid byte ends the trimming", " \xFF Song \xFF ", "\xFF Song \xFF"},
        {"truncated sequence at the end is kept", "Song \xE2\x80", "Song \xE2\x80"},
        {"a lone continuation byte is kept", " \x80", "\x80"},
        {"non-ASCII letters at the ends", " \xC3\xA9t\xC3\xA9 ", "\xC3\xA9t\xC3\xA9"},
    };
    for (const TrimCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(hexBytes(UnicodeText::trimWhiteSpace(row.text)), hexBytes(row.trimmed));
    }
}

// ---- Lenient decoding ----

struct ReplacingCase {
    const char* name;
    std::string_view bytes;
    std::u32string decoded;
};

TEST(UnicodeUtf8, IllFormedSubpartsBecomeOneReplacementEach) {
    // A byte joins the bad sequence before it only while the two can still begin a valid
    // character. F0 9F can, so F0 9F Z gives one U+FFFD and then Z. E0 must be followed by A0 to
    // BF, so in E0 80 80 each byte stands alone and gives three. The byte that breaks a sequence
    // is read again as a start, as C3 A9 after E2 82 shows.
    const ReplacingCase cases[] = {
        {"valid text", "Cor\xC3\xA9 \xF0\x9F\x8E\xBB", U"Cor\u00E9 \U0001F3BB"},
        {"truncated three-byte sequence is one subpart", "a\xE2\x82z", U"a\uFFFDz"},
        {"truncated four-byte sequence at the end", "a\xF0\x9F\x8E", U"a\uFFFD"},
        {"overlong two-byte lead is never a prefix", "\xC0\xAF", U"\uFFFD\uFFFD"},
        {"overlong three-byte: E0 80 is no prefix", "\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"surrogate: ED A0 is no prefix", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF: F4 90 is no prefix", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lead bytes F5 to FF", "\xF5\xFF", U"\uFFFD\uFFFD"},
        {"lone continuation bytes", "\x80\xBF", U"\uFFFD\uFFFD"},
        {"prefix cut by an ASCII byte", "\xF0\x9FZ", U"\uFFFDZ"},
        {"prefix cut by a new lead", "\xE2\x82\xC3\xA9", U"\uFFFD\u00E9"},
        {"empty", "", U""},
    };
    for (const ReplacingCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Unlike decodeUtf8, this gives a text for any bytes, so there is no failure to check.
        EXPECT_EQ(hex(UnicodeText::decodeUtf8Replacing(row.bytes)), hex(row.decoded));
    }
}

// ---- Caseless order ----

struct CaselessCase {
    const char* name;
    std::u32string a;
    std::u32string b;
    int order; // -1: a first, 0: equivalent, 1: b first
};

TEST(UnicodeCaseless, FormsAndOrder) {
    // The order is that of the folded and decomposed code points and not of any language. A folds
    // to U+0061 and so comes after the underscore, U+005F. U+00E9 starts with e and comes before
    // f, while U+00F8 has no decomposition and comes after z. A text that is a prefix of the other
    // comes first.
    const CaselessCase cases[] = {
        {"ASCII letters ignore case", U"Violins 1", U"VIOLINS 1", 0},
        {"ASCII order after folding", U"celli", U"Cellos", -1},
        {"upper case sorts as lower case, after the underscore", U"A", U"_", 1},
        {"a prefix comes first", U"Horn", U"horns", -1},
        {"precomposed and combining", U"\u00C9tude", U"e\u0301TUDE", 0},
        {"sharp s and SS", U"Stra\u00DFe", U"STRASSE", 0},
        {"Kelvin sign", U"\u212A", U"k", 0},
        {"final sigma", U"\u039F\u03A3", U"\u03BF\u03C2", 0},
        {"a letter without decomposition after z", U"\u00F8", U"z", 1},
        {"an accented letter decomposes next to its base letter", U"\u00E9", U"f", -1},
        {"mark after an ASCII prefix", U"Cafe\u0301", U"cafe", 1},
        {"marks reorder canonically", U"s\u0323\u0307", U"S\u0307\u0323", 0},
        {"ypogegrammeni folds after reordering", U"\u1F80", U"\u1F00\u03B9", 0},
        {"empty texts", U"", U"", 0},
    };
    for (const CaselessCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Turns the number of the row into the type that compareCaseless is compared with.
        const std::weak_ordering expected = row.order < 0   ? std::weak_ordering::less
                                            : row.order > 0 ? std::weak_ordering::greater
                                                            : std::weak_ordering::equivalent;
        EXPECT_TRUE(UnicodeText::compareCaseless(utf8(row.a), utf8(row.b)) == expected);
        // The <=> binds tighter than ==, so the right side is 0 <=> expected, the reversed order:
        // less becomes greater, and equivalent stays. Swapped arguments must give exactly that.
        EXPECT_TRUE(UnicodeText::compareCaseless(utf8(row.b), utf8(row.a)) == 0 <=> expected);
        // The fold and the comparison are two ways to one answer, so equal folds must go with
        // order 0 and different ones with any other order.
        EXPECT_EQ(row.order == 0,
                  UnicodeText::canonicalCaseFold(row.a) == UnicodeText::canonicalCaseFold(row.b));
    }
    // Ill-formed bytes order as U+FFFD, which keeps the order total.
    EXPECT_TRUE(UnicodeText::compareCaseless("a\xFF", utf8(U"A\uFFFD")) == 0);
    // Both invalid bytes read as U+FFFD, so texts with different bytes can be equivalent here.
    EXPECT_TRUE(UnicodeText::compareCaseless("a\xFF", "a\xC3") == 0);
    // U+FFFD comes before U+1F3BB by code point. Comparing UTF-16 units would turn this round, as
    // the second begins with D83C.
    EXPECT_TRUE(UnicodeText::compareCaseless("a\xFF", utf8(U"a\U0001F3BB")) < 0);
}

TEST(UnicodeCaseless, AsciiTextsDoNotAllocate) {
    // Apart from case this is the start of the second text, so the comparison has to run to its
    // end before it can decide. Both are too long for a short-string buffer, where a copy would go
    // unnoticed.
    const std::string a = "Violins 1 Legato Con Sordino (Divisi)";
    const std::string b = "violins 1 legato con sordino (divisi) 2";
    const size_t before = allocationCount;
    const bool results[] = {
        UnicodeText::compareCaseless(a, b) < 0,
        UnicodeText::compareCaseless(b, a) > 0,
        UnicodeText::compareCaseless(a, a) == 0,
    };
    // Taken before any expectation on the results, so that only the three comparisons are counted.
    EXPECT_EQ(allocationCount - before, 0u);
    EXPECT_TRUE(results[0] && results[1] && results[2]);
}

// ---- Ignoring case and diacritics ----

struct DiacriticCase {
    const char* name;
    std::u32string a;
    std::u32string b;
    // Symmetric, unlike an order, so the loop expects the same answer for swapped texts.
    bool match;
};

TEST(UnicodeDiacritics, MatchIgnoringCaseAndDiacritics) {
    // Marks can go only where decomposition splits them from their letter. U+00E9 becomes e and a
    // mark and matches e, while U+00F8 has no decomposition and stays different from o. In the row
    // with the mark of class 0, U+0E47 keeps U+0363 (class 230) and U+0359 (class 220) from
    // changing places, so they can be put in order only once it is gone.
    const DiacriticCase cases[] = {
        {"accent and case", U"Caf\u00E9 Mix", U"CAFE MIX", true},
        {"precomposed and combining", U"\u00C9tude", U"e\u0301tude", true},
        {"tilde and acute", U"\u00D1and\u00FA", U"nandu", true},
        {"dotted capital I folds to i and a dot", U"\u0130stanbul", U"istanbul", true},
        {"sharp s", U"Stra\u00DFe", U"STRASSE", true},
        {"stacked Vietnamese marks", U"Ph\u1EDF", U"PHO", true},
        {"cedilla and ogonek", U"\u00C7a\u0105", U"caa", true},
        {"Hebrew points", U"\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD", U"\u05E9\u05DC\u05D5\u05DD", true},
        {"Japanese voicing mark", U"\u304C", U"\u304B", true},
        {"a stroke is part of its letter", U"\u00F8", U"o", false},
        {"l with stroke", U"\u0142", U"l", false},
        {"a spacing accent is a character", U"a^", U"a", false},
        {"a vowel sign is no diacritic", U"\u0915\u0941", U"\u0915", false},
        {"different letters", U"Film Cue", U"Film Cut", false},
        {"a mark of class 0 goes and the marks around it reorder", U"a\u0363\u0E47\u0359", U"A\u0359\u0363",
         true},
        {"empty texts", U"", U"", true},
    };
    for (const DiacriticCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(UnicodeText::equalIgnoringCaseAndDiacritics(utf8(row.a), utf8(row.b)), row.match);
        EXPECT_EQ(UnicodeText::equalIgnoringCaseAndDiacritics(utf8(row.b), utf8(row.a)), row.match);
        // The UTF-32 fold must lead to the same verdict as the comparison of the UTF-8 texts.
        EXPECT_EQ(UnicodeText::caseAndDiacriticFold(row.a) == UnicodeText::caseAndDiacriticFold(row.b),
                  row.match);
    }
    // C3 89 folds to e and loses its accent, and the invalid byte becomes U+FFFD. This differs
    // from toCasefold, which returns an invalid text unchanged.
    EXPECT_EQ(hex(UnicodeText::caseAndDiacriticFold(std::string_view("\xC3\x89t\xFF"))), "0065 0074 FFFD");
    EXPECT_TRUE(UnicodeText::isDiacriticMark(U'\u0301'));
    EXPECT_FALSE(UnicodeText::isDiacriticMark(U'^'));
    // A value beyond the last code point gets a plain no.
    EXPECT_FALSE(UnicodeText::isDiacriticMark(0x110000));
}

} // namespace
