/*
 * Checks the exact text a JSON writer produces in its compact and its indented form, and that both
 * refuse values JSON cannot express. Most rows pair a value with the bytes expected for it, since
 * a single fixed form is the point of the writer. Parsing the output again ties the forms to the
 * values: doubles must come back equal, and the indented form must reduce to the compact one.
 */
#include "Json/JsonWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace JsonWriterTestFile {

using nlohmann::json;

TEST(JsonWriter, WritesTheOneFixedForm) {
    // Keys sort by byte value, so capitals come before small letters: "A" before "a", "Z" before
    // "z". The lengths at the end sit around 64 bytes: 62 characters and two quotes make 64, as do
    // 61 key characters, two quotes and the colon.
    struct Row {
        const char* name;
        json value;
        std::string expected;
    } rows[] = {
        {"keys sorted at every depth",
         json::parse(R"({"b":1,"a":{"z":true,"Z":false},"A":[3,{"y":null,"x":"t"}]})"),
         R"({"A":[3,{"x":"t","y":null}],"a":{"Z":false,"z":true},"b":1})"},
        {"whole double without fraction", json(3.0), "3"},
        {"negative whole double", json(-12.0), "-12"},
        {"shortest round trip", json(0.1), "0.1"},
        {"fraction kept", json(1765700000.125), "1765700000.125"},
        {"huge double", json(1e300), "1e+300"},
        {"unsigned", json(uint64_t(18446744073709551615u)), "18446744073709551615"},
        {"negative integer", json(int64_t(-5)), "-5"},
        {"escapes", json(std::string("a\"b\\c\nd\te\x01/")), R"("a\"b\\c\nd\te\u0001/")"},
        {"a quote in plain text", json("say \"hi\""), R"("say \"hi\"")"},
        {"a backslash in plain text", json("C:\\Cubase"), R"("C:\\Cubase")"},
        {"delete is no control character", json("a\x7F"), "\"a\x7F\""},
        {"UTF-8 unchanged", json("caf\xC3\xA9 \xF0\x9F\x8E\xB9"), "\"caf\xC3\xA9 \xF0\x9F\x8E\xB9\""},
        {"empty containers", json::parse(R"({"a":[],"b":{}})"), R"({"a":[],"b":{}})"},
        // Plain texts up to 62 bytes go in with their quotes at once, longer ones in three steps.
        {"plain text of 62 bytes", json(std::string(62, 'x')), '"' + std::string(62, 'x') + '"'},
        {"plain text of 63 bytes", json(std::string(63, 'x')), '"' + std::string(63, 'x') + '"'},
        {"plain key of 61 bytes", json({{std::string(61, 'k'), 1}}), "{\"" + std::string(61, 'k') + "\":1}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(JsonWriter::compact(row.value), row.expected);
    }
}

TEST(JsonWriter, RefusesWhatJsonCannotCarryAndWritesNothing) {
    // The faulty part may come after parts that can be written, as the infinity after the element
    // 1, so a writer that appends as it goes has to take its output back.
    struct Row {
        const char* name;
        json value;
    } rows[] = {
        {"NaN", json{{"a", std::nan("")}}},
        {"infinity deep inside", json{{"a", json::array({1, json{{"b", std::numeric_limits<double>::infinity()}}})}}},
        {"invalid UTF-8 value", json{{"a", std::string("\xC3\x28")}}},
        {"invalid UTF-8 key", json{{std::string("\xFF"), 1}}},
        {"binary", json::binary({1, 2})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The text already in the string must survive a throw unchanged, with no half-written
        // value after it.
        std::string out = "kept";
        EXPECT_THROW(JsonWriter::appendCompact(out, row.value), JsonWriter::Error);
        EXPECT_EQ(out, "kept");
    }
}

TEST(JsonWriter, DoublesReadBackExactly) {
    // The list mixes repeating binary fractions, a subnormal (-2.5e-310) and large whole numbers.
    // 2^53 + 1 is no double, so that literal is already rounded to 9007199254740992 before the
    // writer sees it.
    for (double value : {0.1, 1.0 / 3.0, 123456.789e-20, 9007199254740993.0, -2.5e-310, 1e16}) {
        SCOPED_TRACE(value);
        // Compared with exact equality on purpose: a digit too few would give a neighbouring
        // double.
        EXPECT_EQ(json::parse(JsonWriter::number(value)).get<double>(), value);
    }
}

TEST(JsonWriter, PrettyFormIndentsTwoSpacesWithOneMemberPerLine) {
    struct Row {
        const char* name;
        json value;
        std::string expected;
    } rows[] = {
        {"scalar", json(3.0), "3"},
        {"empty containers stay on their line", json::parse(R"({"b":[],"a":{}})"),
         "{\n  \"a\": {},\n  \"b\": []\n}"},
        {"nested, keys sorted at every depth", json::parse(R"({"z":{"y":1,"x":[true,null,"t"]},"a":0.5})"),
         "{\n  \"a\": 0.5,\n  \"z\": {\n    \"x\": [\n      true,\n      null,\n      \"t\"\n    ],\n    "
         "\"y\": 1\n  }\n}"},
        {"strings escaped as in the compact form", json{{"k\n", "caf\xC3\xA9\t"}},
         "{\n  \"k\\n\": \"caf\xC3\xA9\\t\"\n}"},
        {"array of objects", json::parse(R"([{"a":1},{}])"), "[\n  {\n    \"a\": 1\n  },\n  {}\n]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string written = JsonWriter::pretty(row.value);
        EXPECT_EQ(written, row.expected);
        // Indentation may change only white space, so the parsed text must give the same compact
        // form as the value itself.
        EXPECT_EQ(JsonWriter::compact(json::parse(written)), JsonWriter::compact(row.value));
    }
}

TEST(JsonWriter, PrettyFormRefusesWhatTheCompactFormRefuses) {
    // The NaN stands after a valid element inside a nested array, so the check has to reach every
    // depth.
    EXPECT_THROW(JsonWriter::pretty(json{{"a", json::array({1, std::nan("")})}}), JsonWriter::Error);
    EXPECT_THROW(JsonWriter::pretty(json{{"a", std::string("\xC3\x28")}}), JsonWriter::Error);
}

} // namespace JsonWriterTestFile
