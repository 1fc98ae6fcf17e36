/*
 * Checks the support layer beneath the native interface: last-error text, JSON quoting, UTF-16
 * conversion, heap texts and SHA-256. Some cases call the internal ow helpers directly and read
 * the outcome back through the C functions, so ow::fail is seen through ow_last_error. The error
 * text is state held per thread, which is why some cases set it first and then look for a change.
 * The digest cases compare two SHA-256 implementations with a file of vectors.
 */
#include "Support.hpp"
#include "TestFiles.hpp"
#include "PortableSHA256.hpp"
#include "ow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

namespace SupportTestFile {

TEST(NativeSupport, LastErrorIsPerThreadAndSurvivesSuccess) {
    std::string fresh;
    // Joining before the comparison makes the write to fresh visible here and keeps the captured
    // reference valid.
    std::thread([&fresh] { fresh = ow_last_error(); }).join();
    EXPECT_EQ(fresh, "");

    ow::fail("first failure");
    EXPECT_EQ(ow_supported(), 1);
    EXPECT_STREQ(ow_last_error(), "first failure");

    std::string other;
    std::thread([&other] {
        ow::fail("other thread");
        other = ow_last_error();
    }).join();
    EXPECT_EQ(other, "other thread");
    EXPECT_STREQ(ow_last_error(), "first failure");
}

// Control bytes below 0x20 take the six-character form, even line feed and tab, which JSON could
// also write as \n and \t. DEL, the slash and UTF-8 bytes stay as they are.
TEST(NativeSupport, QuoteEscapesOnlyQuotesBackslashesAndControlBytes) {
    struct Row {
        const char* name;
        std::string input;
        std::string expected;
    } rows[] = {
        {"control byte", std::string("a\x01" "b"), "\"a\\u0001b\""},
        {"quote and backslash", "say \"hi\" \\", "\"say \\\"hi\\\" \\\\\""},
        {"line feed, tab, 0x1f", "\n\t\x1f", "\"\\u000a\\u0009\\u001f\""},
        {"UTF-8 and DEL pass through", "Caf\xC3\xA9 \x7F/", "\"Caf\xC3\xA9 \x7F/\""},
        {"empty", "", "\"\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ow::quote(row.input), row.expected);
    }
}

TEST(NativeSupport, Utf8ConvertsSurrogatePairsAndReplacesLoneOnes) {
    EXPECT_EQ(ow::utf8(nullptr), "");
    EXPECT_EQ(ow::utf8(u""), "");
    EXPECT_EQ(ow::utf8(u"Cubase \u00e9\u4e2d"), "Cubase \xC3\xA9\xE4\xB8\xAD");
    EXPECT_EQ(ow::utf8(u"\U0001F3B9"), "\xF0\x9F\x8E\xB9");
    // 0xD800 opens a surrogate pair but 'b' does not complete it. The lone unit becomes U+FFFD (EF
    // BF BD) and 'b' is kept rather than swallowed as the second half.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(ow::utf8(lone), "a\xEF\xBF\xBD" "b");
}

TEST(NativeSupport, CopyMakesAHeapTextThatFreeReleases) {
    char* text = ow::copy("ports");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ports");
    ow_free(text);
    ow_free(nullptr);
}

TEST(NativeSupport, Sha256RefusesBadArgumentsWithoutAFailureText) {
    ow::fail("before");
    uint8_t digest[32] = {};
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(ow_sha256(abc, 3, nullptr), 0);
    EXPECT_EQ(ow_sha256(nullptr, 5, digest), 0);
    EXPECT_STREQ(ow_last_error(), "before");
    // Null data is accepted when the length is zero, because an empty vector's data() may be null.
    // The result is the digest of empty input.
    ASSERT_EQ(ow_sha256(nullptr, 0, digest), 1);
    EXPECT_EQ(hexFromBytes(digest, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Every vector was computed by python3's hashlib; the native digest (CNG on Windows) and the portable
// one must both agree with it.
TEST(NativeSupport, Sha256MatchesHashlib) {
    std::ifstream vectors(ORVIK_SHA256_VECTORS);
    ASSERT_TRUE(vectors) << ORVIK_SHA256_VECTORS;
    std::string name, input, expected;
    int count = 0;
    while (vectors >> name >> input >> expected) {
        SCOPED_TRACE(name);
        // A "-" stands for empty input in the vector file, since >> skips whitespace and could not
        // read an empty field.
        std::vector<uint8_t> bytes = input == "-" ? std::vector<uint8_t>{} : bytesFromHex(input);
        uint8_t digest[32] = {};
        ASSERT_EQ(ow_sha256(bytes.data(), static_cast<uint32_t>(bytes.size()), digest), 1);
        EXPECT_EQ(hexFromBytes(digest, 32), expected);

        PortableSHA256 incremental;
        // The first update gets a third of the bytes: 64 bytes split into 21 and 43. Inputs
        // shorter than three bytes make the first update empty, which must not disturb the digest.
        size_t half = bytes.size() / 3;
        incremental.update(bytes.data(), half);
        incremental.update(bytes.data() + half, bytes.size() - half);
        EXPECT_EQ(PortableSHA256::hex(incremental.finish()), expected);
        ++count;
    }
    // Without this, a vector file with no readable rows would pass.
    EXPECT_GT(count, 0);
}

} // namespace SupportTestFile
