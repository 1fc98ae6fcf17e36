/*
 * Reads pairs of UUID text and expected bytes in hex, a dash marking text that must not parse, and
 * checks parsing and both text forms against them. It also checks that a thousand random UUIDs are
 * distinct and well formed.
 */
#include "TestFiles.hpp"
#include "Uuid.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace UuidTestFile {

TEST(Uuid, ReadsWhatPythonReadsInEitherCaseAndWritesUpperCase) {
    std::ifstream vectors(ORVIK_UUID_VECTORS);
    // Without the file the loop would not run and nothing would be checked.
    ASSERT_TRUE(vectors) << ORVIK_UUID_VECTORS;
    std::string text, bytes;
    while (vectors >> text >> bytes) {
        SCOPED_TRACE(text);
        auto parsed = Uuid::parse(text);
        if (bytes == "-") {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed);
        EXPECT_EQ(hexFromBytes(parsed->bytes().data(), 16), bytes);
        std::string upper = text;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(parsed->upperText(), upper);
        EXPECT_EQ(Uuid::parse(parsed->lowerText()), parsed);
    }
}

// Enough of them to draw on the system's generator several times.
TEST(Uuid, RandomOnesAreVersionFourAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        Uuid uuid = Uuid::random();
        std::string text = uuid.upperText();
        ASSERT_EQ(text.size(), 36u);
        // In the 8-4-4-4-12 layout position 14 is the version digit and position 19 the variant,
        // whose top bits 10 leave 8, 9, A or B.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_TRUE(seen.insert(text).second) << "repeated " << text;
    }
}

} // namespace UuidTestFile
