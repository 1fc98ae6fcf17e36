/*
 * Pins down how names are compared and how a proposed row remap is tested against a capture. A
 * projection takes an older snapshot, drops deleted rows, moves the remapped ones, and compares
 * the predicted rows with the captured ones. Its result separates predicted rows that the capture
 * lacks, captured rows that nothing predicted, and rows where the names clash. The remaining tests
 * cover the helpers around it, which clean snapshots, narrow a remap to mapped rows and choose the
 * snapshot to project from.
 */
#include "StructuralRepairProjection.hpp"

#include "TrackSnapshots.hpp"

#include <gtest/gtest.h>

namespace StructuralRepairProjectionTestFile {

using Engine = StructuralMappingRepairEngine;
using Snapshot = Engine::Snapshot;
using namespace StructuralRepairProjection;

namespace {

// The no-break space U+00A0 in UTF-8. It takes two bytes, so trimming byte by byte for ASCII
// blanks would miss it.
const std::string noBreakSpace = "\xC2\xA0";

} // namespace

// Absent and blank names equal nothing, not even each other, so two unnamed rows can't pass for a
// match. Outer blanks and case are ignored, but the number of inner blanks counts. An accented
// letter equals its base letter plus combining accent.
TEST(StructuralRepairProjection, NamesEqual) {
    struct Row {
        std::optional<std::string> lhs;
        std::optional<std::string> rhs;
        bool equal;
    } table[] = {
        {std::nullopt, std::nullopt, false},
        {"  ", "  ", false},
        {"", "", false},
        {"Violins", std::nullopt, false},
        {"Violins", " VIOLINS" + noBreakSpace, true},
        {"Violins  1", "violins  1", true},
        {"Violins  1", "Violins 1", false},
        {"Caf\xC3\xA9", "CAFE\xCC\x81", true},
        {"Cafe", "Caf\xC3\xA9", false},
        // Lower-casing, not case folding.
        {"Stra\xC3\x9F"
         "e",
         "STRASSE", false},
        // Full width is not folded.
        {"\xEF\xBC\xA1", "A", false},
        {"Celli", "Cello", false},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.lhs.value_or("<absent>") + " | " + row.rhs.value_or("<absent>"));
        EXPECT_EQ(namesEqual(row.lhs, row.rhs), row.equal);
        // Each pair is tried both ways round, since the comparison must not depend on which side
        // is the capture.
        EXPECT_EQ(namesEqual(row.rhs, row.lhs), row.equal);
    }
}

TEST(StructuralRepairProjection, Normalized) {
    EXPECT_EQ(normalized(noBreakSpace + "Violins I\t"), "violins i");
    // Inside a name the no-break space is not removed but turned into an ordinary one.
    EXPECT_EQ(normalized("Solo" + noBreakSpace + "VLN"), "solo vln");
    // Lower-casing looks at the position in the word: the Greek capital sigma becomes a different
    // small letter at the end than at the start.
    EXPECT_EQ(normalized("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");
}

TEST(StructuralRepairProjection, SortedAnchorsAreTheNamedRowsAboveZero) {
    // Row 0 is left out although it has a name, and row 2 because its name is blank.
    const Snapshot snapshot{{3, " Violas"}, {1, "Violins"}, {2, noBreakSpace}, {0, "Zero"}};
    const std::vector<Engine::Anchor> expected{{1, "Violins"}, {3, "Violas"}};
    EXPECT_EQ(sortedAnchors(snapshot), expected);
}

TEST(StructuralRepairProjection, IdentityProjectionIsExact) {
    const Snapshot source{{1, " Flutes"}, {2, "Oboes"}, {3, "  "}, {4, "Horns"}};
    // With no remap, deletions or allowed range, each named row is predicted where it stands. The
    // blank row 3 is not predicted at all, hence three matches from four rows.
    const Projection projection = project(source, Engine::cleanedSnapshot(source), {}, {}, std::nullopt);
    EXPECT_EQ(projection.projected, Engine::cleanedSnapshot(source));
    EXPECT_TRUE(projection.exact());
    EXPECT_EQ(projection.matches, 3);
    EXPECT_EQ(projection.changedAnchors, 0);
}

TEST(StructuralRepairProjection, DroppedRowsAreNeverMissing) {
    // Row 2 is deleted, row 3 moves to 0 and row 4 below it: none of them is projected.
    const Snapshot source = rows({"A", "B", "C", "D", "E"});
    // The capture lacks rows 2 to 4, yet nothing is missing, because no prediction was made for
    // them. Rows 1 and 5 are not in the remap and stay put.
    const Projection projection = project(source, {{1, "A"}, {5, "E"}}, {{3, 0}, {4, -2}}, {2}, std::nullopt);
    EXPECT_EQ(projection.projected, (Snapshot{{1, "A"}, {5, "E"}}));
    EXPECT_TRUE(projection.missingProjected.empty());
    EXPECT_TRUE(projection.exact());
}

TEST(StructuralRepairProjection, MissingUnmatchedAndAllowedRows) {
    // Insertion of one row at row 2: B, C move to 3, 4.
    const Snapshot source = rows({"A", "B", "C"});
    const Engine::RowRemap remap{{2, 3}, {3, 4}};

    // Row 3 is hidden in the capture; row 2 is the new track and lies in the allowed range.
    const Projection allowed =
        project(source, {{1, "A"}, {2, "X"}, {4, "C"}}, remap, {}, Engine::RowRange{2, 3});
    // B is predicted at row 3 but not shown. A hidden row doesn't contradict the edit, so the
    // capture still counts as explained, though no longer as exact.
    EXPECT_EQ(allowed.missingProjected, std::vector<int64_t>{3});
    EXPECT_TRUE(allowed.unmatchedCurrent.empty());
    EXPECT_TRUE(allowed.explainsCurrent());
    EXPECT_FALSE(allowed.exact());
    // A at row 1 and C at row 4.
    EXPECT_EQ(allowed.matches, 2);
    // Moved rows count whether or not the capture shows them.
    EXPECT_EQ(allowed.changedAnchors, 2);

    // The upper bound of the range is excluded, and without a range every unpredicted row is unmatched.
    const Snapshot twoNew{{1, "A"}, {2, "X"}, {3, "B"}, {4, "C"}, {5, "Y"}};
    // The range covers rows 2 to 4, so X at row 2 is allowed and Y at row 5 is not.
    EXPECT_EQ(project(source, twoNew, remap, {}, Engine::RowRange{2, 5}).unmatchedCurrent,
              std::vector<int64_t>{5});
    EXPECT_EQ(project(source, twoNew, remap, {}, std::nullopt).unmatchedCurrent,
              (std::vector<int64_t>{2, 5}));
    // A capture row below 1 is never predicted.
    EXPECT_EQ(project(source, {{0, "A"}}, {}, {}, std::nullopt).unmatchedCurrent, std::vector<int64_t>{0});

    // A predicted row inside the range is still compared.
    const Projection contradicted =
        project(source, {{1, "A"}, {2, "X"}, {3, "Y"}, {4, "C"}}, remap, {}, Engine::RowRange{2, 4});
    EXPECT_TRUE(contradicted.unmatchedCurrent.empty());
    // One clash yields two texts, so the length of this list is not the number of clashing rows.
    EXPECT_EQ(contradicted.contradictions,
              (std::vector<std::string>{"3: expected B, found Y", "3: projected B, found Y"}));
    EXPECT_FALSE(contradicted.explainsCurrent());
}

// A captured row with a blank name is compared and clashes, unlike a row that the capture lacks,
// which would just be missing. The text quotes the captured blank as it is.
TEST(StructuralRepairProjection, BlankCapturedNameContradicts) {
    const Projection projection = project(rows({"A", "B"}), {{1, "A"}, {2, " "}}, {}, {}, std::nullopt);
    EXPECT_EQ(projection.contradictions,
              (std::vector<std::string>{"2: expected B, found  ", "2: projected B, found  "}));
    EXPECT_EQ(projection.matches, 1);
}

TEST(StructuralRepairProjection, ChangedAnchorsCountOnlyMovedRows) {
    // 1 stays through an identity entry; 2 and 3 swap; 4 is not listed.
    const Snapshot source = rows({"A", "B", "C", "D"});
    const Projection projection =
        project(source, rows({"A", "C", "B", "D"}), {{1, 1}, {2, 3}, {3, 2}}, {}, std::nullopt);
    EXPECT_TRUE(projection.exact());
    // Rows 2 and 3 count; the identity entry for row 1 doesn't, although it is listed in the
    // remap.
    EXPECT_EQ(projection.changedAnchors, 2);
    EXPECT_EQ(projection.matches, 4);
}

TEST(StructuralRepairProjection, ProjectSnapshotKeepsTheHigherRowWhereTwoLand) {
    // A moves to row 3, where C already stands. C comes from the higher source row and wins. In
    // the next line C moves to row 1 and, for the same reason, replaces A.
    EXPECT_EQ(projectSnapshot(rows({"A", "B", "C"}), {{1, 3}}, {}), (Snapshot{{2, "B"}, {3, "C"}}));
    EXPECT_EQ(projectSnapshot(rows({"A", "B", "C"}), {{3, 1}}, {}), (Snapshot{{1, "C"}, {2, "B"}}));
}

TEST(StructuralRepairProjection, FilterRemapKeepsMovedMappedRows) {
    const Engine::RowRemap remap{{1, 1}, {2, 3}, {3, 4}, {4, 5}};
    // Row 1 maps to itself, row 2 is not mapped and row 9 has no entry in the remap, so just 3 and
    // 4 remain.
    EXPECT_EQ(filterRemap(remap, {1, 3, 4, 9}), (Engine::RowRemap{{3, 4}, {4, 5}}));
    EXPECT_TRUE(filterRemap(remap, {}).empty());
}

TEST(StructuralRepairProjection, OwnershipAndStructuralModelSources) {
    const Snapshot fallback{{1, "A"}, {2, "  "}, {3, " C"}};

    Engine::State empty;
    // Without an ownership baseline the fallback comes back as given, blanks included, whereas the
    // structural model below cleans it.
    EXPECT_EQ(ownershipSource(empty, fallback), fallback);
    EXPECT_EQ(structuralModelSource(empty, fallback), (Snapshot{{1, "A"}, {3, "C"}}));

    Engine::State owned;
    owned.ownershipBaseline = {{1, "Owner A "}, {2, "Owner B"}, {4, "Owner D"}, {5, "\t"}};
    // Once there is an ownership baseline, the fallback adds nothing here: its row 3 stays out.
    // The baseline's names are trimmed and its blank row 5 is dropped.
    EXPECT_EQ(ownershipSource(owned, fallback), (Snapshot{{1, "Owner A"}, {2, "Owner B"}, {4, "Owner D"}}));
    // The fallback's named rows win; the ownership's other rows stay.
    EXPECT_EQ(structuralModelSource(owned, fallback),
              (Snapshot{{1, "A"}, {2, "Owner B"}, {3, "C"}, {4, "Owner D"}}));
}

} // namespace StructuralRepairProjectionTestFile
