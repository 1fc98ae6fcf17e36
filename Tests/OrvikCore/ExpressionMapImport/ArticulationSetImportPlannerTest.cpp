/*
 * Checks the planning steps that work on names alone, without touching the disk. The draft()
 * helper infers a section and then a group name for one file; assignGroups turns drafts into
 * payloads, keeps a group only where files share it and numbers them within their section. After
 * that, sort arranges the payloads and planLines sums them up as text, so the last test follows
 * the whole chain in that order.
 */
#include "ArticulationSetImportPlanner.hpp"

#include <gtest/gtest.h>

namespace ArticulationSetImportPlannerTestFile {

namespace Planner = ArticulationSetImportPlanner;

namespace {

using Names = std::vector<std::string>;

// The section has to be inferred first because the group name ends with it: Violins.plist under
// Studio Chamber gives Strings, then "Studio Chamber Strings".
Planner::Draft draft(std::string fileName, Names folders) {
    std::string section = Planner::inferredSectionName(fileName, folders);
    return Planner::Draft{fileName, "<plist/>", section, Planner::inferredGroupName(folders, section)};
}

} // namespace

// The file name outranks the folders, and the folders are tried from the innermost outwards:
// Violins.plist in Brass stays in Strings, while Legato.plist under Strings and then Horns becomes
// Brass. Basses.plist matches no section by itself and takes Strings only from its folder.
TEST(ArticulationSetImportPlanner, InfersTheSectionFromTheFileNameThenTheNearestFolder) {
    struct Row {
        const char* fileName;
        Names folders;
        const char* section;
    } rows[] = {
        {"Horn and Flute.plist", {}, "Woodwinds"}, // Woodwinds is tested before Brass
        {"Bass Trombone.plist", {}, "Brass"},
        {"Bass Clarinet.plist", {}, "Woodwinds"},
        {"Double Bass.plist", {}, "Strings"},
        {"Basses.plist", {}, "Other"},
        {"Basses.plist", {"Library", "Strings"}, "Strings"},
        {"Violins.plist", {"Brass"}, "Strings"},
        {"Legato.plist", {"Strings", "Horns"}, "Brass"},
        {"Fl\xC3\xBCgelhorn.plist", {}, "Brass"},
        {"FL\xC3\x9C" "GELHORN_Longs.plist", {}, "Brass"},
        {"Misc.plist", {}, "Other"},
        {"Others.plist", {}, "Other"},
        {"Timpani-Hits.expressionmap", {}, "Percussion"},
        {"Legato.plist", {"Sax Section"}, "Woodwinds"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fileName);
        EXPECT_EQ(Planner::inferredSectionName(row.fileName, row.folders), row.section);
    }
    // Tokens are lower-cased, stripped of accents and split at spaces and brackets, while numbers
    // stay as tokens of their own.
    EXPECT_EQ(Planner::classificationTokens("Fl\xC3\xBCgelhorn 2 (Solo)"), (Names{"flugelhorn", "2", "solo"}));
}

TEST(ArticulationSetImportPlanner, NamesAGroupFromFolderWordsThatAreNeitherSectionNorGenericWords) {
    struct Row {
        const char* name;
        Names folders;
        std::optional<std::string> group;
    } rows[] = {
        {"generic and section words drop out", {"Expression Maps", "Studio Chamber"}, "Studio Chamber Strings"},
        {"only a section word", {"Strings"}, std::nullopt},
        {"no folders", {}, std::nullopt},
        {"same key keeps the first spelling", {"Warm", "warm"}, "Warm Strings"},
        {"punctuation splits, case is kept", {"8DIO", "Century_Harps (v2)"}, "8DIO Century Harps v2 Strings"},
        // Group tokens are not folded, so this is no section word here.
        {"a folded section word stays", {"Fl\xC3\xBCgelhorn"}, "Fl\xC3\xBCgelhorn Strings"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Strings is passed as the section for each row, so a row with no word left must give no
        // group at all, not the bare section name.
        EXPECT_EQ(Planner::inferredGroupName(row.folders, "Strings"), row.group);
    }
}

TEST(ArticulationSetImportPlanner, GroupsOnlyWhatTwoFilesShareAndNumbersWithinEachSection) {
    std::vector<Planner::Draft> drafts = {
        draft("Violins.plist", {"Expression Maps", "Studio Chamber"}),
        draft("Horns.plist", {"Expression Maps", "Studio Chamber"}),
        draft("Violas.plist", {"Expression Maps", "studio chamber"}),
        draft("Celli.plist", {"Expression Maps", "Solo"}),
    };
    std::vector<ArticulationSetImportPayload> payloads = Planner::assignGroups(drafts);
    ASSERT_EQ(payloads.size(), 4u);
    EXPECT_EQ(payloads[0].inferredGroupName, "Studio Chamber Strings");
    // Matching ignores case, but each payload keeps the spelling of its own folder.
    EXPECT_EQ(payloads[2].inferredGroupName, "studio chamber Strings");
    // Needed before the comparison, since two empty optionals would also be equal.
    ASSERT_TRUE(payloads[0].inferredGroupUUID);
    EXPECT_EQ(payloads[0].inferredGroupUUID, payloads[2].inferredGroupUUID);
    // Alone in its group (Brass) and alone with its name: no group.
    EXPECT_EQ(payloads[1].inferredGroupName, std::nullopt);
    EXPECT_EQ(payloads[1].inferredGroupUUID, std::nullopt);
    EXPECT_EQ(payloads[3].inferredGroupName, std::nullopt);
    std::vector<int64_t> order;
    for (const auto& payload : payloads) order.push_back(payload.orderIndexWithinSection);
    // Numbers follow input order within a section: Violins 0, Horns 0 as the first in Brass,
    // Violas 1, Celli 2. Being ungrouped does not affect them.
    EXPECT_EQ(order, (std::vector<int64_t>{0, 0, 1, 2}));

    // A new plan makes new identifiers.
    EXPECT_NE(Planner::assignGroups(drafts)[0].inferredGroupUUID, payloads[0].inferredGroupUUID);
}

TEST(ArticulationSetImportPlanner, SortsBySectionThenScanOrderAndWritesPlanLines) {
    std::vector<Planner::Draft> drafts = {
        draft("Violins 10.plist", {"Maps", "Studio Chamber"}), draft("Violins 2.plist", {"Maps", "Studio Chamber"}),
        draft("Trumpet.plist", {"Maps"}), draft("Celli.plist", {"Maps"}), draft("Flute.plist", {"Maps"}),
    };
    std::vector<ArticulationSetImportPayload> sorted = Planner::sort(Planner::assignGroups(drafts));
    Names files;
    for (const auto& payload : sorted) files.push_back(payload.fileName);
    // Violins 10 stays ahead of Violins 2 because the drafts came in that order. Sorting does not
    // compare file names, so natural order has to come from the folder scan.
    EXPECT_EQ(files, (Names{"Trumpet.plist", "Violins 10.plist", "Violins 2.plist", "Celli.plist", "Flute.plist"}));

    // One line stands for each pair of section and group. Celli shares no group with the two
    // Violins files, so Strings takes two lines.
    EXPECT_EQ(Planner::planLines(sorted), (Names{"Brass \u2192 Ungrouped banks (1 bank)",
                                                 "Strings \u2192 Studio Chamber Strings (2 banks)",
                                                 "Strings \u2192 Ungrouped banks (1 bank)",
                                                 "Woodwinds \u2192 Ungrouped banks (1 bank)"}));
    // A default payload has neither section nor group, which brings out the placeholder wording.
    ArticulationSetImportPayload unplanned;
    EXPECT_EQ(Planner::planLines({unplanned}), (Names{"Choose a section \u2192 Ungrouped banks (1 bank)"}));
}

} // namespace ArticulationSetImportPlannerTestFile
