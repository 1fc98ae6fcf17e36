// Our NFC and NFD against ICU's, for every code point alone and in a few contexts.
#include "Unicode/UnicodeText.hpp"

#include "CodePoints.hpp"

#include <gtest/gtest.h>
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

} // namespace
