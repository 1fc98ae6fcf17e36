/*
 * Checks Base64 encoding and strict decoding against fixed pairs, against malformed texts, and
 * against a file of vectors made with Python. Decoding gives an optional, so a refusal stays
 * distinct from the empty result of an empty text. The vector file holds its fields in
 * hexadecimal, which keeps blanks, line breaks and NUL bytes inside a text from splitting its
 * line.
 */
#include "Base64.hpp"

#include "TestFiles.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace Base64TestFile {

namespace {

using Bytes = std::vector<uint8_t>;

// The length comes from the view, so NUL bytes are kept. A negative char converts modulo 256,
// which turns '\xFF' into 255.
Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// A lone "-" stands for the empty string, because reading with >> skips blanks and could not
// deliver an empty field.
std::string fromHexField(const std::string& field) {
    Bytes bytes = field == "-" ? Bytes{} : bytesFromHex(field);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST(Base64, EncodesAndDecodesTheRfcExamples) {
    // The rows with high bytes reach the last two symbols of the alphabet: FF FF FE splits into
    // 63, 63, 63, 62 and gives ///+. The NUL row names its length, since a view made from the
    // literal alone would end at the first NUL.
    struct Row {
        std::string_view bytes;
        std::string_view text;
    } rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFF\xFF\xFE", "///+"},
        {"\xFB\xEF\xBE", "++++"},
        {std::string_view("\0\0\0\0", 4), "AAAAAA=="},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text));
        EXPECT_EQ(Base64::encode(bytesOf(row.bytes)), row.text);
        EXPECT_EQ(Base64::decode(row.text), bytesOf(row.bytes));
    }
}

TEST(Base64, RefusesEverythingButWholePaddedGroupsOfTheStandardAlphabet) {
    struct Row {
        const char* name;
        std::string_view text;
    } rows[] = {
        {"missing padding", "QQ"},
        {"half the padding", "QQ="},
        {"one character", "Q"},
        {"padding where none is due", "QUJD="},
        {"a whole group of padding after data", "QUJD===="},
        {"three padding characters", "Q==="},
        {"padding only", "===="},
        {"padding inside the text", "QQ==QQ=="},
        {"padding in the middle of a group", "Q=Q="},
        {"data after padding", "QQ=a"},
        {"line break at the end", "QUJD\n"},
        {"CR LF inside", "QU\r\nJD"},
        {"space", "QU JD"},
        {"tab", "QU\tJD"},
        {"NUL", std::string_view("QUJ\0", 4)},
        {"URL-safe alphabet", "-_AA"},
        {"other ASCII", "QUJ*"},
        {"non-ASCII", "QU\xC3\xA9="},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Must be nullopt and not an empty vector, which is the valid answer for an empty text.
        EXPECT_EQ(Base64::decode(row.text), std::nullopt);
    }
}

// Pad bits that are not zero are accepted, as by Python's validate=True; only the value bits count.
TEST(Base64, IgnoresTheUnusedBitsOfThePaddedLastGroup) {
    // Q is 010000 and R is 010001. The first eight bits are 01000001, the letter A, and the last
    // four bits of R are left over; f, 011111, differs from R only in those.
    EXPECT_EQ(Base64::decode("QR=="), bytesOf("A"));
    EXPECT_EQ(Base64::decode("Qf=="), bytesOf("A"));
    // Three symbols carry 18 bits, of which 16 make the two bytes. J ends in 01 where the encoder
    // would write I, which ends in 00.
    EXPECT_EQ(Base64::decode("QUJ="), bytesOf("AB"));
}

// Every vector comes from python3's base64 module: encodings of random bytes of many lengths, and texts
// with Python's verdict under validate=True next to ours, which differs only for excess padding.
TEST(Base64, AgreesWithPython) {
    std::ifstream vectors(ORVIK_BASE64_VECTORS);
    // A missing file must fail here; otherwise the loop would have nothing to read.
    ASSERT_TRUE(vectors) << ORVIK_BASE64_VECTORS;
    std::string line;
    int encodings = 0, decodings = 0;
    while (std::getline(vectors, line)) {
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "encode") {
            std::string bytes, text;
            ASSERT_TRUE(fields >> bytes >> text);
            std::string plain = fromHexField(bytes);
            EXPECT_EQ(Base64::encode(bytesOf(plain)), fromHexField(text));
            // The same pair is checked backwards, so each encode line tests both directions.
            EXPECT_EQ(Base64::decode(fromHexField(text)), bytesOf(plain));
            ++encodings;
        } else {
            // Any other word in the first field ends the test instead of being skipped.
            ASSERT_EQ(kind, "decode");
            std::string text, bytes;
            int python = 0, expected = 0;
            ASSERT_TRUE(fields >> text >> python >> expected >> bytes);
            // Checks the vectors themselves: a text may be refused here though Python takes it,
            // but none may be expected to decode that Python refuses.
            EXPECT_TRUE(python || !expected);
            std::optional<Bytes> decoded = Base64::decode(fromHexField(text));
            EXPECT_EQ(decoded.has_value(), expected == 1);
            // A wrong verdict was reported just above; this condition keeps an empty optional from
            // being dereferenced.
            if (decoded && expected) {
                EXPECT_EQ(*decoded, bytesOf(fromHexField(bytes)));
            }
            ++decodings;
        }
    }
    // Both kinds of line must have occurred, or half of the test would pass unseen.
    EXPECT_GT(encodings, 0);
    EXPECT_GT(decodings, 0);
}

} // namespace Base64TestFile
