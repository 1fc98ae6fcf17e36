// Our NFC and NFD, default lower-casing, case folding, general categories and White_Space against ICU's,
// for every code point alone and in a few contexts; lenient UTF-8 decoding and the canonical caseless form
// and order against ICU's conversion, normalisation and folding.
#include "Unicode/UnicodeText.hpp"

#include "CodePoints.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::u32string icuNormalize(const icu::Normalizer2& normalizer, std::u32string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()), int32_t(text.size()));
    const icu::UnicodeString result = normalizer.normalize(source, status);
    std::u32string out(size_t(result.countChar32()), U'\0');
    result.toUTF32(reinterpret_cast<UChar32*>(out.data()), int32_t(out.size()), status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    return out;
}

std::array<int, 3> versionParts(std::string_view version) {
    std::array<int, 3> parts{};
    std::sscanf(std::string(version).c_str(), "%d.%d.%d", &parts[0], &parts[1], &parts[2]);
    return parts;
}

TEST(UnicodeICU, NormalizationMatchesForEveryCodePoint) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* icuNfc = icu::Normalizer2::getNFCInstance(status);
    const icu::Normalizer2* icuNfd = icu::Normalizer2::getNFDInstance(status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);

    // ICU 72 and Debian's unicode-data 15.0.0 are both Unicode 15.0, so every code point is compared. Should
    // they ever differ, only code points assigned in both versions are compared: ICU gives an unassigned
    // code point the age 0.0, and one assigned after our tables' version an age above it. Normalisation
    // of code points assigned in both is stable across versions.
    UVersionInfo icuVersion;
    u_getUnicodeVersion(icuVersion);
    const std::array<int, 3> ours = versionParts(UnicodeText::unicodeVersion());
    const bool sameVersion = ours == std::array<int, 3>{icuVersion[0], icuVersion[1], icuVersion[2]};
    const auto assignedInBoth = [&](char32_t c) {
        UVersionInfo age;
        u_charAge(UChar32(c), age);
        const std::array<int, 3> ageParts{age[0], age[1], age[2]};
        return ageParts != std::array<int, 3>{0, 0, 0} && ageParts <= ours;
    };

    size_t mismatchCount = 0;
    std::vector<std::string> firstMismatches;
    const auto compare = [&](const char* form, std::u32string_view text, const std::u32string& ourResult,
                             const std::u32string& icuResult) {
        if (ourResult == icuResult)
            return;
        if (++mismatchCount <= 20)
            firstMismatches.push_back(std::string(form) + " of " + hex(text) + ": " + hex(ourResult) +
                                      ", ICU " + hex(icuResult));
    };
    size_t compared = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        if (!sameVersion && !assignedInBoth(c))
            continue;
        // Alone; before an acute accent (class 230) it may compose or reorder; between a letter and a
        // grave below (class 220) as a mark; before a Hangul trailing consonant as an LV syllable.
        const std::u32string texts[] = {
            {c},
            {c, U'\u0301'},
            {U'a', c, U'\u0316'},
            {c, U'\u11A8'},
        };
        for (const std::u32string& text : texts) {
            const std::u32string expectedNfc = icuNormalize(*icuNfc, text);
            const std::u32string expectedNfd = icuNormalize(*icuNfd, text);
            compare("NFC", text, UnicodeText::nfc(text), expectedNfc);
            compare("NFD", text, UnicodeText::nfd(text), expectedNfd);
            const std::string encoded = UnicodeText::encodeUtf8(text);
            compare("UTF-8 NFC", text, *UnicodeText::decodeUtf8(UnicodeText::nfc(encoded)), expectedNfc);
            compare("UTF-8 NFD", text, *UnicodeText::decodeUtf8(UnicodeText::nfd(encoded)), expectedNfd);
            if (!UnicodeText::canonicallyEqual(encoded, UnicodeText::encodeUtf8(expectedNfd)))
                compare("canonicallyEqual with ICU's NFD", text, text, expectedNfd);
        }
        ++compared;
    }
    std::string shown;
    for (const std::string& line : firstMismatches)
        shown += "\n  " + line;
    EXPECT_EQ(mismatchCount, 0u) << "first mismatches:" << shown;
    if (sameVersion) {
        EXPECT_EQ(compared, 0x110000u - 0x800u);
    }
}

std::u32string toUtf32(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::u32string out(size_t(text.countChar32()), U'\0');
    text.toUTF32(reinterpret_cast<UChar32*>(out.data()), int32_t(out.size()), status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    return out;
}

icu::UnicodeString fromUtf32(std::u32string_view text) {
    return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()), int32_t(text.size()));
}

// Whether ICU and our tables can be compared at a code point: always when both are of one Unicode version,
// otherwise only where the code point is assigned in both (case mappings and properties of assigned code
// points rarely change; unassigned ones have none).
class VersionGate {
public:
    VersionGate() {
        UVersionInfo icuVersion;
        u_getUnicodeVersion(icuVersion);
        ours_ = versionParts(UnicodeText::unicodeVersion());
        sameVersion_ = ours_ == std::array<int, 3>{icuVersion[0], icuVersion[1], icuVersion[2]};
    }
    bool sameVersion() const { return sameVersion_; }
    bool comparable(char32_t c) const {
        if (sameVersion_) return true;
        UVersionInfo age;
        u_charAge(UChar32(c), age);
        const std::array<int, 3> ageParts{age[0], age[1], age[2]};
        return ageParts != std::array<int, 3>{0, 0, 0} && ageParts <= ours_;
    }

private:
    std::array<int, 3> ours_{};
    bool sameVersion_ = false;
};

class MismatchList {
public:
    void add(std::string what) {
        if (++count_ <= 20) first_.push_back(std::move(what));
    }
    void check() const {
        std::string shown;
        for (const std::string& line : first_)
            shown += "\n  " + line;
        EXPECT_EQ(count_, 0u) << "first mismatches:" << shown;
    }

private:
    size_t count_ = 0;
    std::vector<std::string> first_;
};

// Lower-casing in ICU's root locale is the default, locale-independent mapping. Besides each code point
// alone, the contexts around a capital sigma show whether a code point is cased, case-ignorable or
// neither, which decides between the final and the ordinary small sigma.
TEST(UnicodeICU, LowercasingAndFoldingMatchForEveryCodePoint) {
    const VersionGate gate;
    const icu::Locale& root = icu::Locale::getRoot();
    constexpr char32_t sigma = U'\u03A3';
    MismatchList mismatches;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || !gate.comparable(c)) continue;
        const std::u32string texts[] = {
            {c}, {c, sigma}, {U'A', c, sigma}, {U'A', sigma, c}, {U'A', sigma, c, U'a'},
        };
        for (const std::u32string& text : texts) {
            icu::UnicodeString lower = fromUtf32(text);
            lower.toLower(root);
            if (UnicodeText::toLowercase(text) != toUtf32(lower))
                mismatches.add("lower of " + hex(text) + ": " + hex(UnicodeText::toLowercase(text)) +
                               ", ICU " + hex(toUtf32(lower)));
        }
        const std::u32string alone{c};
        icu::UnicodeString folded = fromUtf32(alone);
        folded.foldCase(U_FOLD_CASE_DEFAULT);
        if (UnicodeText::toCasefold(alone) != toUtf32(folded))
            mismatches.add("fold of " + hex(alone) + ": " + hex(UnicodeText::toCasefold(alone)) + ", ICU " +
                           hex(toUtf32(folded)));
    }
    mismatches.check();
}

TEST(UnicodeICU, CategoriesAndWhiteSpaceMatchForEveryCodePoint) {
    using Category = UnicodeText::GeneralCategory;
    const std::pair<Category, const char*> longNames[] = {
        {Category::unassigned, "Unassigned"},
        {Category::control, "Control"},
        {Category::format, "Format"},
        {Category::privateUse, "Private_Use"},
        {Category::surrogate, "Surrogate"},
        {Category::lowercaseLetter, "Lowercase_Letter"},
        {Category::modifierLetter, "Modifier_Letter"},
        {Category::otherLetter, "Other_Letter"},
        {Category::titlecaseLetter, "Titlecase_Letter"},
        {Category::uppercaseLetter, "Uppercase_Letter"},
        {Category::spacingMark, "Spacing_Mark"},
        {Category::enclosingMark, "Enclosing_Mark"},
        {Category::nonspacingMark, "Nonspacing_Mark"},
        {Category::decimalNumber, "Decimal_Number"},
        {Category::letterNumber, "Letter_Number"},
        {Category::otherNumber, "Other_Number"},
        {Category::connectorPunctuation, "Connector_Punctuation"},
        {Category::dashPunctuation, "Dash_Punctuation"},
        {Category::closePunctuation, "Close_Punctuation"},
        {Category::finalPunctuation, "Final_Punctuation"},
        {Category::initialPunctuation, "Initial_Punctuation"},
        {Category::otherPunctuation, "Other_Punctuation"},
        {Category::openPunctuation, "Open_Punctuation"},
        {Category::currencySymbol, "Currency_Symbol"},
        {Category::modifierSymbol, "Modifier_Symbol"},
        {Category::mathSymbol, "Math_Symbol"},
        {Category::otherSymbol, "Other_Symbol"},
        {Category::lineSeparator, "Line_Separator"},
        {Category::paragraphSeparator, "Paragraph_Separator"},
        {Category::spaceSeparator, "Space_Separator"},
    };
    const auto longName = [&](Category category) -> std::string {
        for (const auto& [each, name] : longNames) {
            if (each == category) return name;
        }
        return "?";
    };
    const VersionGate gate;
    MismatchList mismatches;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (!gate.comparable(c)) continue;
        const std::string ours = longName(UnicodeText::generalCategory(c));
        const char* icu =
            u_getPropertyValueName(UCHAR_GENERAL_CATEGORY, u_charType(UChar32(c)), U_LONG_PROPERTY_NAME);
        if (icu == nullptr || ours != icu)
            mismatches.add("category of " + hex(std::u32string(1, c)) + ": " + ours + ", ICU " +
                           (icu ? icu : "none"));
        if (UnicodeText::isWhiteSpace(c) != bool(u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE)))
            mismatches.add("White_Space of " + hex(std::u32string(1, c)));
    }
    mismatches.check();
}

// ICU's UTF-8 conversion replaces each maximal subpart of an ill-formed sequence by U+FFFD, as ours should.
// Every sequence of one or two bytes, then lead bytes followed by bytes from the edges of the ranges that
// decide validity, each also followed by a letter that must come through.
TEST(UnicodeICU, ReplacingDecodingMatchesConversion) {
    const auto icuDecode = [](std::string_view bytes) {
        return toUtf32(icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), int32_t(bytes.size()))));
    };
    MismatchList mismatches;
    const auto check = [&](const std::string& bytes) {
        for (const std::string& text : {bytes, bytes + "v"}) {
            const std::u32string ours = UnicodeText::decodeUtf8Replacing(text);
            const std::u32string theirs = icuDecode(text);
            if (ours != theirs) {
                std::string shown;
                for (const char byte : text)
                    shown += hex(std::u32string(1, char32_t(uint8_t(byte)))) + " ";
                mismatches.add("bytes " + shown + ": " + hex(ours) + ", ICU " + hex(theirs));
            }
        }
    };
    for (unsigned first = 0; first < 0x100; ++first) {
        check(std::string(1, char(first)));
        for (unsigned second = 0; second < 0x100; ++second)
            check(std::string{char(first), char(second)});
    }
    const uint8_t edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                             0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xF0, 0xFF};
    for (unsigned lead = 0x80; lead < 0x100; ++lead) {
        for (const uint8_t second : edges) {
            for (const uint8_t third : edges) {
                check(std::string{char(lead), char(second), char(third)});
                for (const uint8_t fourth : edges)
                    check(std::string{char(lead), char(second), char(third), char(fourth)});
            }
        }
    }
    mismatches.check();
}

// The canonical caseless form NFD(toCasefold(NFD(x))) built from ICU's NFD and default case folding, for
// every code point alone and in contexts where folding and canonical reordering meet (U+0345 folds to a
// starter, iota); and the caseless order against ICU's code point order of those forms.
TEST(UnicodeICU, CaselessFormAndOrderMatchForEveryCodePoint) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* icuNfd = icu::Normalizer2::getNFDInstance(status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    const auto icuForm = [&](std::u32string_view text) {
        UErrorCode error = U_ZERO_ERROR;
        icu::UnicodeString form = icuNfd->normalize(fromUtf32(text), error);
        form.foldCase(U_FOLD_CASE_DEFAULT);
        form = icuNfd->normalize(form, error);
        EXPECT_TRUE(U_SUCCESS(error)) << u_errorName(error);
        return form;
    };
    const VersionGate gate;
    MismatchList mismatches;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || !gate.comparable(c)) continue;
        const std::u32string texts[] = {
            {c},
            {c, U'\u0345', U'\u0301'},
            {U'\u03B1', U'\u0345', c},
            {U'A', c, U'\u0316'},
        };
        for (const std::u32string& text : texts) {
            if (UnicodeText::canonicalCaseFold(text) != toUtf32(icuForm(text)))
                mismatches.add("form of " + hex(text) + ": " + hex(UnicodeText::canonicalCaseFold(text)) +
                               ", ICU " + hex(toUtf32(icuForm(text))));
        }
        // Against the next code point and against its own upper-case form, after an ASCII prefix so that
        // the fast path hands over in the middle of the texts.
        icu::UnicodeString upper = fromUtf32(std::u32string{c});
        upper.toUpper(icu::Locale::getRoot());
        const char32_t next = c + 1 == 0xD800 || c == 0x10FFFF ? c : c + 1;
        const std::u32string pairs[][2] = {
            {{U'x', c}, {U'x', next}},
            {{U'X', c, U'b'}, U"x" + toUtf32(upper) + U"B"},
            {{c}, U"\u00DF"},
        };
        for (const auto& [a, b] : pairs) {
            const int theirs = icuForm(a).compareCodePointOrder(icuForm(b));
            const std::weak_ordering ours =
                UnicodeText::compareCaseless(UnicodeText::encodeUtf8(a), UnicodeText::encodeUtf8(b));
            if ((ours < 0) != (theirs < 0) || (ours == 0) != (theirs == 0))
                mismatches.add("order of " + hex(a) + " and " + hex(b) + " differs from ICU's");
        }
    }
    mismatches.check();
}

// Diacritical marks (Diacritic and Nonspacing_Mark) against ICU's properties, and the form that ignores case
// and diacritics against one built from ICU's NFD and folding, for every code point alone and in contexts
// where a removed mark of class 0 joins two runs of marks that must reorder.
TEST(UnicodeICU, DiacriticMarksAndFormMatchForEveryCodePoint) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* icuNfd = icu::Normalizer2::getNFDInstance(status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    const auto icuIsMark = [](UChar32 c) {
        return u_hasBinaryProperty(c, UCHAR_DIACRITIC) && u_charType(c) == U_NON_SPACING_MARK;
    };
    const auto icuForm = [&](std::u32string_view text) {
        UErrorCode error = U_ZERO_ERROR;
        icu::UnicodeString form = icuNfd->normalize(fromUtf32(text), error);
        form.foldCase(U_FOLD_CASE_DEFAULT);
        std::u32string kept;
        for (const char32_t c : toUtf32(icuNfd->normalize(form, error))) {
            if (!icuIsMark(UChar32(c))) kept.push_back(c);
        }
        const std::u32string result = toUtf32(icuNfd->normalize(fromUtf32(kept), error));
        EXPECT_TRUE(U_SUCCESS(error)) << u_errorName(error);
        return result;
    };
    const VersionGate gate;
    MismatchList mismatches;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (!gate.comparable(c)) continue;
        if (UnicodeText::isDiacriticMark(c) != icuIsMark(UChar32(c)))
            mismatches.add("diacritical mark " + hex(std::u32string(1, c)));
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::u32string texts[] = {
            {c},
            {c, U'\u0301'},
            {U'A', c, U'\u0316'},
            {U'a', U'\u0363', c, U'\u0359'},
            {U'\u03B1', U'\u0345', c},
        };
        for (const std::u32string& text : texts) {
            const std::u32string ours = UnicodeText::caseAndDiacriticFold(text);
            const std::u32string theirs = icuForm(text);
            if (ours != theirs)
                mismatches.add("form of " + hex(text) + ": " + hex(ours) + ", ICU " + hex(theirs));
        }
    }
    mismatches.check();
}

} // namespace
