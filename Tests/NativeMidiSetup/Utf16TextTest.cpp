/*
 * Checks the conversion between UTF-8 and UTF-16 in both directions: well-formed text survives a
 * round trip, and malformed input turns into U+FFFD rather than being dropped.
 */
#include "Utf16Text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Utf16TextTest, WellFormedTextRoundTrips) {
    const std::vector<std::string> texts = {"",
                                            "Quill-Weave MIDI",
                                            "Caf\xC3\xA9",
                                            "\xE2\x82\xAC 5",
                                            "\xF0\x9F\x8E\xB9 Piano",
                                            "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Utf16Text::toUtf8(Utf16Text::fromUtf8(text)), text);
    }
    // A round trip alone would miss an error that both directions share, so this pins the UTF-16
    // side: the surrogate pair D83C DFB9.
    EXPECT_EQ(Utf16Text::fromUtf8("\xF0\x9F\x8E\xB9"), u"\U0001F3B9");
}

TEST(Utf16TextTest, MalformedInputBecomesReplacementCharacters) {
    struct Row {
        const char* what;
        std::string utf8;
        std::u16string utf16;
    };
    // A cut-off but so far valid sequence gives one U+FFFD (E2 82), while bytes that can't
    // continue their lead give one each: 80 can't follow E0, so E0 80 80 gives three.
    const std::vector<Row> rows = {
        {"overlong", "\xC0\x80", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated at the end", "a\xE2\x82", u"a\uFFFD"},
        {"truncated before ASCII",
         "\xF0\x9F\x8E"
         "b",
         u"\uFFFDb"},
        {"stray continuation", "\x80x", u"\uFFFDx"},
        {"invalid lead", "\xFF", u"\uFFFD"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Utf16Text::fromUtf8(row.utf8), row.utf16);
    }
}

TEST(Utf16TextTest, UnpairedSurrogatesBecomeReplacementCharacters) {
    const std::u16string lone = {u'a', 0xD800, u'b', 0xDC00};
    // The literal is split because the hex escape would otherwise take in the "b".
    EXPECT_EQ(Utf16Text::toUtf8(lone), "a\xEF\xBF\xBD"
                                       "b\xEF\xBF\xBD");
    // Low before high is no pair, so each half is replaced separately.
    const std::u16string reversed = {0xDC00, 0xD800};
    EXPECT_EQ(Utf16Text::toUtf8(reversed), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

} // namespace
