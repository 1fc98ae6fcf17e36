/*
 * Checks the text a summary builds from its counts: the linked count leads even at zero, the
 * others appear only above zero.
 */
#include "AutoAssignSummary.hpp"

#include <gtest/gtest.h>

namespace AutoAssignSummaryTestFile {

namespace {

struct DescriptionCase {
    const char* what;
    AutoAssignSummary summary;
    const char* description;
};

TEST(AutoAssignSummary, SetupDescriptionListsTheCountsAboveZero) {
    // The order of the fields is not that of the text: in {3, 2, 1, 4, 1, 5} the last value, 5, is
    // printed third, and the third, 1 unnamed, comes last.
    const DescriptionCase cases[] = {
        {"nothing", {0, 0, 0, 0, 0, 0}, "0 linked"},
        {"every count, in the fixed order",
         {3, 2, 1, 4, 1, 5},
         "3 linked \xE2\x80\xA2 2 already mapped \xE2\x80\xA2 5 need confirmation \xE2\x80\xA2 1 ambiguous "
         "\xE2\x80\xA2 4 unmatched \xE2\x80\xA2 1 unnamed"},
        {"linked zero still leads", {0, 0, 7, 0, 0, 0}, "0 linked \xE2\x80\xA2 7 unnamed"},
        {"large counts without grouping",
         {1024, 0, 0, 0, 0, 12345},
         "1024 linked \xE2\x80\xA2 12345 need confirmation"},
    };
    for (const DescriptionCase& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.summary.setupDescription(), row.description);
    }
}

} // namespace

} // namespace AutoAssignSummaryTestFile
