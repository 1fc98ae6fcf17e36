/*
 * Pins down the order used for names with numbers in them, so that "Violins 2" comes before
 * "Violins 10".
 */
#include "NaturalOrder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace NaturalOrderTestFile {

TEST(NaturalOrder, ComparesDigitRunsByValueAndLettersIgnoringCase) {
    struct Row {
        const char* a;
        const char* b;
        int order;
    } rows[] = {
        {"Violins 2", "Violins 10", -1}, {"brass", "Brass", 0},   {"a", "B", -1},
        {"x02", "x2", 0},                {"Map", "Map 1", -1},    {"Strings/9/a", "Strings/10/a", -1},
        {"1", "a", -1},                  {"Celli", "cellos", -1}, {"Z 100", "z 99", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        auto order = NaturalOrder::compare(row.a, row.b);
        // Reduces the result to its sign, as the size of a non-zero result is not part of the
        // expectation.
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, row.order);
    }
}

} // namespace NaturalOrderTestFile
