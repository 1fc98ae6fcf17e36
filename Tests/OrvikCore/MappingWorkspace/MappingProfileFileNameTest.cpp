/*
 * Checks how a profile's base name becomes a file name that Windows accepts and that fits its
 * length limits. The first test covers replaced characters and reserved device names, the second
 * the cutting of long names, where the trailing stem and extension must survive. Both pass make
 * the base name and the length of the folder it will lie in.
 */
#include "MappingProfileFileName.hpp"

#include <gtest/gtest.h>

namespace MappingProfileFileNameTestFile {

using MappingProfileFileName::make;
using MappingProfileFileName::utf16Length;

namespace {

// Plain ASCII, 25 characters long, so its bytes and UTF-16 units are equal in number and the
// length sums below can use size().
const std::string stem = ".cubase-name-0123456789ab";

} // namespace

TEST(MappingProfileFileNameTest, UnsafeCharactersAndDeviceNamesBecomeSafe) {
    struct Row {
        const char* name;
        std::string base;
        std::string expected;
    };
    // Only the part before the first dot decides whether a name is a device, with trailing spaces
    // ignored but kept in the result. A match gets a leading underscore.
    const Row table[] = {
        {"plain name", "take 2" + stem, "take 2" + stem + ".json"},
        {"each forbidden character on its own", "a:b//c<>\"|?*\\" + stem, "a_b__c_______" + stem + ".json"},
        {"NUL and control characters", std::string("a\0b\x01\x1f\x7f", 6) + stem, "a_b___" + stem + ".json"},
        {"device name before the first dot", "con" + stem, "_con" + stem + ".json"},
        {"device name in capitals with trailing spaces", "NUL  " + stem, "_NUL  " + stem + ".json"},
        {"numbered ports", "com7.cubase-0123456789ab", "_com7.cubase-0123456789ab.json"},
        {"superscript port digit", "LPT\u00B9.cubase-0123456789ab", "_LPT\u00B9.cubase-0123456789ab.json"},
        {"a longer name is no device", "console" + stem, "console" + stem + ".json"},
        {"COM10 is no device", "com10" + stem, "com10" + stem + ".json"},
        {"a reference without a stem", "CON", "_CON.json"},
        {"device name inside a name with its own dot", "aux.mix" + stem, "_aux.mix" + stem + ".json"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(make(row.base, 20), row.expected);
    }
}

TEST(MappingProfileFileNameTest, LongNamesAreCutAtACodePointAndKeepTheirStem) {
    // Room is held back for the longest suffix a sibling file adds to the name, so the name alone
    // must stay below the component limit by that much.
    const size_t room = MappingProfileFileName::componentLimit - MappingProfileFileName::siblingSuffixLength;
    std::string ascii(400, 'x');
    std::string name = make(ascii + stem, 0);
    EXPECT_EQ(name.size(), room);
    EXPECT_TRUE(name.ends_with(stem + ".json"));

    // Four-byte characters: two UTF-16 units each, never split.
    std::string emoji;
    for (int i = 0; i < 100; ++i) emoji += "\U0001F3BB";
    name = make(emoji + stem, 0);
    EXPECT_LE(name.size(), room);
    EXPECT_LE(utf16Length(name), room);
    // Without the stem and the five characters of ".json", whole four-byte characters must remain;
    // a remainder would mean that one was split.
    EXPECT_EQ((name.size() - (stem.size() + 5)) % 4, 0u);
    EXPECT_TRUE(name.ends_with(stem + ".json"));

    // A deep folder leaves less room; the whole path of every sibling stays within the path limit.
    size_t folder = 150;
    name = make(ascii + stem, folder);
    // The added 1 is the separator between folder and name. Equality also shows that no more was
    // cut than needed.
    EXPECT_EQ(folder + 1 + utf16Length(name) + MappingProfileFileName::siblingSuffixLength,
              MappingProfileFileName::pathLimit);

    // Cutting "CONSOLE" down to "CON" must not leave a device name.
    size_t tight = MappingProfileFileName::pathLimit - 1 - MappingProfileFileName::siblingSuffixLength -
                   (3 + stem.size() + 5);
    // The folder leaves three characters before the stem. Cutting to "CON" forces the underscore,
    // which takes one of the three, so "_CO" remains.
    EXPECT_EQ(make("CONSOLE" + stem, tight), "_CO" + stem + ".json");
}

} // namespace MappingProfileFileNameTestFile
