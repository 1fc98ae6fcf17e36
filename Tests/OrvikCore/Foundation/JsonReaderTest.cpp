/*
 * Checks that the JSON reader takes a text only as a whole and that its two entry points agree:
 * where tryParse gives no value, parse throws.
 */
#include "Json/JsonReader.hpp"

#include <gtest/gtest.h>

namespace JsonReaderTestFile {

TEST(JsonReader, RefusesWhatTheLibraryWouldCutShortOrOverflow) {
    // The rows with NUL give their length, because a string made from the literal alone would stop
    // at the NUL. {"a":1} has 7 bytes, the NUL 1 and junk 4, hence 12.
    struct Row {
        const char* name;
        std::string text;
        bool valid;
    } rows[] = {
        {"object", R"({"a":[1,2.5,"x",null,true]})", true},
        {"NUL after a whole value", std::string("{\"a\":1}\0junk", 12), false},
        {"NUL after a whole value, nothing else", std::string("{}\0", 3), false},
        {"NUL inside a string", std::string("{\"a\":\"x\0y\"}", 11), false},
        {"number beyond a double", R"({"a":1e400})", false},
        {"trailing text", R"({} x)", false},
        {"empty", "", false},
        {"invalid UTF-8", "\"\xC3\x28\"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(JsonReader::tryParse(row.text).has_value(), row.valid);
        if (row.valid) {
            EXPECT_NO_THROW(JsonReader::parse(row.text));
        } else {
            EXPECT_THROW(JsonReader::parse(row.text), JsonReader::Error);
        }
    }
}

} // namespace JsonReaderTestFile
