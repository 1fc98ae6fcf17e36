#include "BinaryPropertyLists.hpp"
#include "PropertyListReader.hpp"
#include "PropertyListXmlConversion.hpp"

#include <gtest/gtest.h>

namespace PropertyListXmlConversionTestFile {

namespace {

using Case = PropertyListXmlConversion::Error::Case;

using BinaryPropertyLists::binary;
using BinaryPropertyLists::bytes;
using BinaryPropertyLists::expanding;

Case failure(std::string_view input, size_t remainingBatch = PropertyListXmlConversion::batchLimit) {
    try {
        PropertyListXmlConversion::xmlText(input, "Strings.plist", remainingBatch);
    } catch (const PropertyListXmlConversion::Error& error) {
        return error.value();
    }
    ADD_FAILURE() << "converted";
    return Case::notConvertible;
}

} // namespace

TEST(PropertyListXmlConversion, WritesABinaryListAsXml) {
    std::string xml = PropertyListXmlConversion::xmlText(binary({bytes({0xD1, 1, 2}), bytes({0x54, 'N', 'a', 'm', 'e'}),
                                                                 bytes({0x55, 'C', 'e', 'l', 'l', 'i'})}),
                                                         "Celli.plist");
    EXPECT_NE(xml.find("<key>Name</key>\n\t<string>Celli</string>"), std::string::npos) << xml;
}

// A binary list of a few hundred bytes whose shared references expand past the limits fails with the
// size error of the limit it passes, and never builds the whole text.
TEST(PropertyListXmlConversion, StopsAtThePerFileOrTheRemainingBatchLimit) {
    std::string bomb = expanding(8, 10); // 10^8 copies of 1,000 bytes
    ASSERT_LT(bomb.size(), 1300u);
    EXPECT_EQ(failure(bomb), Case::fileTooLarge);
    EXPECT_EQ(failure(bomb, 1000000), Case::batchTooLarge);
    try {
        PropertyListXmlConversion::xmlText(bomb, "x.plist");
    } catch (const PropertyListXmlConversion::Error& error) {
        EXPECT_STREQ(error.what(), "An expression map exceeds the 4 MB import limit.");
    }
    try {
        PropertyListXmlConversion::xmlText(bomb, "x.plist", 10);
    } catch (const PropertyListXmlConversion::Error& error) {
        EXPECT_STREQ(error.what(), "Import up to 256 maps and 32 MB at a time.");
    }

    // 2 x 2 copies of 1,000 bytes fit; the limit is on the text, not on the binary size.
    std::string small = expanding(2, 2);
    EXPECT_GT(PropertyListXmlConversion::xmlText(small, "x.plist").size(), 4000u);
    EXPECT_EQ(failure(small, 3000), Case::batchTooLarge);
}

TEST(PropertyListXmlConversion, RefusesCyclesAndValuesXmlCannotCarryAsNotConvertible) {
    struct Row {
        const char* name;
        std::string input;
    } rows[] = {
        {"array holding itself", binary({bytes({0xA1, 0})})},
        {"control character in a text", binary({bytes({0x52, 'a', 0x01})})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            PropertyListXmlConversion::xmlText(row.input, "Strings.plist");
            ADD_FAILURE() << "converted";
        } catch (const PropertyListXmlConversion::Error& error) {
            EXPECT_EQ(error.value(), Case::notConvertible);
            EXPECT_STREQ(error.what(), "Strings.plist could not be converted to a readable XML property list.");
        }
    }
    // Bytes that are no property list keep the reader's own error.
    EXPECT_THROW(PropertyListXmlConversion::xmlText("bplist00 broken", "x.plist"), PropertyListReader::Error);
}

} // namespace PropertyListXmlConversionTestFile
