/*
 * Checks the wait between a finished import and the automatic mapping run that follows it. Arming
 * remembers the project and window, completion records the workspace generation and starts a wait
 * of 10, and polling then answers waiting, run or cancelled. Run and cancelled both disarm, so a
 * follow-up acts at most once per arming.
 */
#include "ImportMappingFollowup.hpp"

#include <gtest/gtest.h>

namespace ImportMappingFollowupTestFile {

namespace {

using Case = ImportMappingFollowup::Decision::Case;
const std::string projectChanged =
    "Project changed during import. Run Add Tracks and Auto Assign in the intended project.";
const std::string timedOut = "Waiting for a fresh iPad workspace and Cubase capture timed out. Run Add Tracks and Auto "
                             "Assign when both are ready.";

} // namespace

TEST(ImportMappingFollowup, RunsOnceAFresherWorkspaceAndACaptureArriveBeforeTheDeadline) {
    ImportMappingFollowup followup;
    EXPECT_EQ(followup.poll("P", "W", 0, true, 0).value, Case::waiting);

    followup.arm("P", "W");
    EXPECT_EQ(followup.poll("P", "W", 99, true, 1000).value, Case::waiting); // import still running
    followup.completed(2, 7, 100.0);
    // Generation 7 is the one noted at completion, so it is not fresher; 8 is the first that
    // counts.
    EXPECT_EQ(followup.poll("P", "W", 7, true, 105.0).value, Case::waiting);
    // The wait ends at 110.0, so 109.9 without a capture is still waiting.
    EXPECT_EQ(followup.poll("P", "W", 8, false, 109.9).value, Case::waiting);
    EXPECT_EQ(followup.poll("P", "W", 8, true, 105.0).value, Case::run);
    EXPECT_FALSE(followup.pending());
    EXPECT_EQ(followup.poll("P", "W", 9, true, 106.0).value, Case::waiting);
}

TEST(ImportMappingFollowup, GivesUpWithItsSentence) {
    struct Row {
        const char* name;
        std::optional<std::string> project, window;
        bool completed;
        double now;
        std::string text;
    } rows[] = {
        {"no window, before the import ends", "P", std::nullopt, false, 0, projectChanged},
        {"another project", "Q", "W", true, 101, projectChanged},
        {"at exactly the deadline, whatever the capture", "P", "W", true, 110.0, timedOut},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImportMappingFollowup followup;
        followup.arm("P", "W");
        if (row.completed) followup.completed(2, 7, 100.0);
        // Generation 8 with a capture would normally run after completion, so the last two rows
        // show that a changed project and a reached deadline come first.
        ImportMappingFollowup::Decision decision = followup.poll(row.project, row.window, 8, true, row.now);
        EXPECT_EQ(decision, (ImportMappingFollowup::Decision{Case::cancelled, row.text}));
        EXPECT_FALSE(followup.pending());
    }
}

TEST(ImportMappingFollowup, NothingImportedDisarmsAndArmingReplacesEverything) {
    ImportMappingFollowup followup;
    followup.completed(3, 1, 0); // nothing armed: nothing happens
    EXPECT_FALSE(followup.pending());

    followup.arm("P", "W");
    followup.completed(0, 7, 100.0);
    EXPECT_FALSE(followup.pending());

    followup.arm("P", "W");
    followup.completed(1, 7, 100.0);
    followup.arm("Q", "V");
    ASSERT_TRUE(followup.pending());
    EXPECT_EQ(followup.pending()->project, "Q");
    EXPECT_EQ(followup.pending()->generation, std::nullopt);
    // Arming again dropped the old deadline of 110, so even this late time does not cancel.
    EXPECT_EQ(followup.poll("Q", "V", 100, true, 1e9).value, Case::waiting);
}

} // namespace ImportMappingFollowupTestFile
