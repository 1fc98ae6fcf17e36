/*
 * Checks which duplicated track names are reported as ambiguous when one capture of Cubase's track
 * list replaces another. Each table row hands a baseline and a current capture, both maps from row
 * number to name, to ambiguousDuplicateNames and compares the names it returns. An empty result
 * means that no duplicate stands in the way of following the edit.
 */
#include "CubaseStructuralCapturePolicy.hpp"
#include "TrackSnapshots.hpp"

#include <gtest/gtest.h>

namespace CubaseStructuralCapturePolicyTestFile {

using CubaseStructuralCapturePolicy::Capture;
using CubaseStructuralCapturePolicy::ambiguousDuplicateNames;

TEST(CubaseStructuralCapturePolicyTest, NamesTheDuplicatesThatNoSingleEditExplains) {
    struct Row {
        const char* name;
        // The order matters: the same two lists read as a deletion one way round and as an
        // insertion the other.
        Capture baseline;
        Capture current;
        // Names come back folded to lower case and sorted, and the vectors are compared element by
        // element, so a different order fails too.
        std::vector<std::string> expected;
    };
    // A duplicate is cleared when exactly one edit turns one list into the other. From Violin,
    // Violin, Cello to Violin, Cello, either row 1 or row 2 may have gone, so violin is reported.
    // From Violin, Cello to Violin, Cello, Violin, only taking out row 3 gives the old list back,
    // so nothing is. The captures written out by row number hold a gap or a row 0, which rows()
    // does not produce.
    const Row table[] = {
        {"identical captures", rows({"Violin", "Violin", "Cello"}), rows({"Violin", "Violin", "Cello"}), {}},
        {"deleting one of two adjacent duplicates: two cuts explain it", rows({"Violin", "Violin", "Cello"}),
         rows({"Violin", "Cello"}), {"violin"}},
        {"second duplicate inserted below the first", rows({"Violin", "Cello"}), rows({"Violin", "Violin", "Cello"}),
         {"violin"}},
        {"second duplicate appended: only the cut at the end explains it", rows({"Violin", "Cello"}),
         rows({"Violin", "Cello", "Violin"}), {}},
        {"moving past one duplicate is one rotation", rows({"Violin", "Violin", "Cello"}),
         rows({"Violin", "Cello", "Violin"}), {}},
        {"a swap of first and last is no rotation", rows({"Violin", "Cello", "Violin", "Viola"}),
         rows({"Viola", "Cello", "Violin", "Violin"}), {"violin"}},
        {"case and white space at the ends fold together", rows({" VIOLIN", "violin\u00A0", "Cello"}),
         rows({"Violin", "Cello"}), {"violin"}},
        {"a letter of another script folds with its ASCII form", rows({"Kettle", "Cello"}),
         rows({"\u212Aettle", "kettle", "Cello"}), {"kettle"}},
        {"a gap in the rows is never explained", Capture{{1, "Violin"}, {2, "Violin"}, {4, "Cello"}},
         Capture{{1, "Violin"}, {3, "Cello"}}, {"violin"}},
        {"a row 0 is never explained", Capture{{0, "Violin"}, {1, "Violin"}, {2, "Cello"}},
         Capture{{0, "Violin"}, {1, "Cello"}}, {"violin"}},
        {"duplicates that keep their rows are not reported", rows({"Violin", "Violin", "Cello", "Horn"}),
         rows({"Violin", "Violin", "Horn", "Flute"}), {}},
        {"several names come sorted", rows({"Oboe", "Viola", "Oboe", "Viola", "Harp"}),
         rows({"Viola", "Oboe", "Harp", "Viola", "Oboe"}), {"oboe", "viola"}},
        {"a name gone and a name new, each twice", rows({"Oboe", "Oboe", "Cello"}), rows({"Harp", "Cello", "Harp"}),
         {"harp", "oboe"}},
        {"empty captures", Capture{}, Capture{}, {}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ambiguousDuplicateNames(row.baseline, row.current), row.expected);
    }
}

} // namespace CubaseStructuralCapturePolicyTestFile
