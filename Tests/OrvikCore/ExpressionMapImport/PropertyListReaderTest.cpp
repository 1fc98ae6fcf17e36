/*
 * Checks a property list reader on XML and binary input: equal values from every writer and form,
 * a fixed error case for input it must refuse, and a stop at the size and depth limits. The oracle
 * test walks the names in cases.txt and holds four encodings of each against one another. The
 * other tests build binary lists by hand as one byte string per object, where objects refer to
 * each other by index, and pass them to a helper that turns the thrown error into its case.
 */
#include "PropertyListReader.hpp"
#include "PropertyListWriter.hpp"

#include "BinaryPropertyLists.hpp"
#include "TestFiles.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace PropertyListReaderTestFile {

namespace {

using Value = PropertyListValue;
using Case = PropertyListReader::Error::Case;

// Blank lines are skipped, so that an empty line in cases.txt does not become a case without a
// name.
std::vector<std::string> oracleCases() {
    std::vector<std::string> names;
    std::istringstream list(readWholeFile(std::string(ORVIK_PLIST_VECTORS) + "/cases.txt"));
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) names.push_back(line);
    return names;
}

std::string oracleFile(const std::string& name, const std::string& suffix) {
    return readWholeFile(std::string(ORVIK_PLIST_VECTORS) + "/" + name + suffix);
}

using BinaryPropertyLists::binary;
using BinaryPropertyLists::bytes;

// An array (0xA<n>) of one-byte references.
std::string arrayOf(std::initializer_list<int> references) {
    // The low half of the marker byte holds the count, so this works for at most 14 references; 15
    // would announce a separate length. Two references {1, 1} give A2 01 01.
    return bytes({0xA0 | static_cast<int>(references.size())}) + bytes(references);
}

// Reads only for the error. An error of another type is not caught here and fails the test by
// itself.
Case refusal(std::string_view input, const PropertyListReader::Limits& limits = {}) {
    try {
        PropertyListReader::read(input, limits);
    } catch (const PropertyListReader::Error& error) {
        return error.value();
    }
    // The recorded failure matters more than the value returned after it: rows that expect
    // malformed would otherwise pass although nothing was thrown.
    ADD_FAILURE() << "read without error";
    return Case::malformed;
}

} // namespace

// The same value, whichever of plistlib and plistutil wrote it in whichever form, and our XML text of it
// is plistlib's byte for byte (so plistlib reads it back).
TEST(PropertyListReader, ReadsWhatPlistlibAndPlistutilWriteAndWritesWhatPlistlibWrites) {
    std::vector<std::string> cases = oracleCases();
    // An empty or cut list would let the loop below pass without checking anything.
    ASSERT_GE(cases.size(), 10u);
    for (const std::string& name : cases) {
        SCOPED_TRACE(name);
        // The value from this form is the yardstick for the three other forms and for the written
        // text.
        Value fromBinary = PropertyListReader::read(oracleFile(name, ".bin"));
        EXPECT_EQ(PropertyListReader::read(oracleFile(name, ".xml")), fromBinary);
        EXPECT_EQ(PropertyListReader::read(oracleFile(name, ".plistutil.xml")), fromBinary);
        EXPECT_EQ(PropertyListReader::read(oracleFile(name, ".plistutil.bin")), fromBinary);
        EXPECT_EQ(PropertyListWriter::xml(fromBinary), oracleFile(name, ".xml"));
    }
}

TEST(PropertyListReader, ReadsTheValueKindsOfTheXmlForm) {
    // The key b occurs twice and the later text wins, so the integer 0x1F with blanks around it
    // need only parse. The date lies one minute after the start of 2001 and gives 60. Line breaks
    // inside the data are skipped: QUJD gives 41 42 43 and RA== gives 44.
    Value value = PropertyListReader::read(
        "<plist><dict><key>b</key><integer> 0x1F </integer><key>a</key><real>-INF</real>"
        "<key>c</key><date>2001-01-01T00:01:00Z</date><key>d</key><data>\n QUJD\n RA==\n</data>"
        "<key>b</key><string>later &amp; kept</string><key>e</key><array><false/><string/></array></dict></plist>");
    Value expected = Value::Dictionary{{"a", -std::numeric_limits<double>::infinity()},
                                       {"b", "later & kept"},
                                       {"c", Value::Date{60}},
                                       {"d", Value::Data{0x41, 0x42, 0x43, 0x44}},
                                       {"e", Value::Array{false, ""}}};
    EXPECT_EQ(value, expected);
    // A bare value without the plist element around it is accepted too.
    EXPECT_EQ(PropertyListReader::read("<true/>"), Value(true));
}

TEST(PropertyListReader, RefusesMalformedInputWithoutReadingPastIt) {
    // In the binary rows the high half of a marker is the type and the low half a size: 0x14 is an
    // integer of 2^4 = 16 bytes, 0x15 one of 32. The row with replace skips 8 + 1 + 8 + 6 + 2 + 8
    // + 8 = 41 bytes to the last trailer field, the position of the offset table, and sets it to
    // 0x40 = 64 in a file of 49 bytes.
    struct Row {
        const char* name;
        std::string input;
    } rows[] = {
        {"not XML", "plist"},
        {"empty", ""},
        {"empty plist element", "<plist/>"},
        {"two values in plist", "<plist><true/><false/></plist>"},
        {"unknown element", "<plist><set/></plist>"},
        {"value without key", "<dict><string>x</string></dict>"},
        {"key without value", "<dict><key>x</key></dict>"},
        {"two keys", "<dict><key>x</key><key>y</key><true/></dict>"},
        {"text between elements", "<array>x<true/></array>"},
        {"element inside a string", "<string><true/></string>"},
        {"integer with a fraction", "<integer>1.5</integer>"},
        {"integer past 64 bits", "<integer>18446744073709551616</integer>"},
        {"integer below -2^63", "<integer>-9223372036854775809</integer>"},
        {"real that is no number", "<real>one</real>"},
        {"date without time", "<date>2024-02-29</date>"},
        {"date of a missing day", "<date>2023-02-29T00:00:00Z</date>"},
        {"data not base64", "<data>QUJ</data>"},
        {"boolean with text", "<true>yes</true>"},

        {"binary too short", "bplist00"},
        {"trailer names no top object", binary({bytes({0x09})}, 1)},
        {"offset table past the end", binary({bytes({0x09})}).replace(8 + 1 + 8 + 6 + 2 + 8 + 8, 8, std::string(7, '\0') + "\x40")},
        {"reference to a missing object", binary({arrayOf({5})})},
        {"integer wider than 16 bytes", binary({bytes({0x15, 0, 0})})},
        {"16-byte integer past 64 bits", binary({bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0})})},
        {"null", binary({bytes({0x00})})},
        {"UID", binary({bytes({0x80, 1})})},
        {"set", binary({bytes({0xC0})})},
        {"string running past its end", binary({bytes({0x5F, 0x10, 0x7F, 'a'})})},
        {"ASCII string with a high byte", binary({bytes({0x51, 0xC3})})},
        {"UTF-16 string with a lone surrogate", binary({bytes({0x61, 0xD8, 0x00})})},
        {"dictionary key that is no string", binary({bytes({0xD1, 1, 1}), bytes({0x10, 7})})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(refusal(row.input), Case::malformed);
    }
}

// Shared references let a few hundred bytes stand for an enormous value: ten levels of ten references
// each name 10^10 strings. Reading stops at the size budget, at once.
TEST(PropertyListReader, StopsExpandingSharedReferencesAtTheSizeBudget) {
    std::vector<std::string> objects;
    // Object n refers ten times to object n + 1, and the text is object 10. Each array takes 11
    // bytes, so the ten of them take 110.
    for (int level = 0; level < 10; ++level) objects.push_back(arrayOf({level + 1, level + 1, level + 1, level + 1, level + 1, level + 1, level + 1, level + 1, level + 1, level + 1}));
    objects.push_back(bytes({0x53, 'l', 'o', 'l'}));
    std::string bomb = binary(objects);
    ASSERT_LT(bomb.size(), 400u);
    auto started = std::chrono::steady_clock::now();
    // The first limit is the depth, the second the size budget. 512 levels are far more than the
    // eleven here, so only the budget can stop the reading.
    EXPECT_EQ(refusal(bomb, {512, 4194304}), Case::tooLarge);
    // A wide bound that only tells stopping early from expanding first and measuring afterwards.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

    // Sharing as such is fine: two references to one text.
    Value shared = PropertyListReader::read(binary({arrayOf({1, 1}), bytes({0x52, 'h', 'i'})}));
    EXPECT_EQ(shared, Value(Value::Array{"hi", "hi"}));
}

TEST(PropertyListReader, RefusesReferenceCyclesAndNestingBeyondTheDepthLimit) {
    // The shortest cycle: object 0 is an array that holds object 0.
    EXPECT_EQ(refusal(binary({arrayOf({0})})), Case::referenceCycle);
    // A cycle through two containers: array 0 holds dictionary 1, whose key is object 2 and whose
    // value is array 0 again.
    EXPECT_EQ(refusal(binary({arrayOf({1}), bytes({0xD1, 2, 0}), bytes({0x51, 'k'})})), Case::referenceCycle);

    // 600 arrays, each holding the next, with two-byte references.
    std::vector<std::string> chain;
    // References are big-endian. One byte would reach only object 255, while this chain needs 600:
    // i = 299 writes 01 2C for object 300. The last array refers to the boolean added after the
    // loop.
    for (int i = 0; i < 600; ++i) chain.push_back(bytes({0xA1, (i + 1) >> 8, (i + 1) & 0xFF}));
    chain.push_back(bytes({0x09}));
    std::string deep = binary(chain, 0, 2);
    EXPECT_EQ(refusal(deep), Case::tooDeep);
    // 600 arrays and the boolean inside them make 601 levels, so this limit just fits. SIZE_MAX
    // takes the size budget out of play.
    EXPECT_NO_THROW(PropertyListReader::read(deep, {601, SIZE_MAX}));

    // XmlLite refused more than 256 levels on its own, so this read as malformed on Windows only.
    std::string nested;
    for (int i = 0; i < 600; ++i) nested += "<array>";
    // Every element is closed, so the text is well formed and its depth is the only reason left to
    // refuse it.
    for (int i = 0; i < 600; ++i) nested += "</array>";
    EXPECT_EQ(refusal(nested), Case::tooDeep);
}

} // namespace PropertyListReaderTestFile
