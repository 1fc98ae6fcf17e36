/*
 * Runs auto-assign passes over a real MappingStore in a scratch folder and checks which rows get
 * linked, which wait for confirmation and what is reported. The tests put row names into the
 * store, describe the banks in a workspace snapshot and hand both to a coordinator, which writes
 * its links back through the store. The store's callback and the coordinator's diagnostic record
 * what happened and in what order. Saving runs as a separate job, so the profile file is read only
 * after settled has returned true.
 */
#include "AutoAssignCoordinator.hpp"

#include "Files.hpp"
#include "SaveSettling.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace AutoAssignCoordinatorTestFile {

namespace fs = std::filesystem;

namespace {

using Kind = AutoAssignTarget::Kind;

// Stores the strings untouched, so a test can pass blank or padded identifiers and names. A bank
// made from two arguments has no group and sits in section "Strings".
RemoteWorkspaceBank bank(std::string uuid, std::string name,
                         std::optional<std::string> groupUUID = std::nullopt,
                         std::optional<std::string> groupName = std::nullopt,
                         std::string section = "Strings") {
    RemoteWorkspaceBank made;
    made.uuid = std::move(uuid);
    made.name = std::move(name);
    made.groupUUID = std::move(groupUUID);
    made.groupName = std::move(groupName);
    made.sectionName = std::move(section);
    return made;
}

// The outer list holds sections, the inner ones their banks. The sections share one title, so a
// section name expected of a target can only come from the bank's own sectionName.
RemoteWorkspaceSnapshot workspace(std::vector<std::vector<RemoteWorkspaceBank>> sections) {
    RemoteWorkspaceSnapshot snapshot;
    snapshot.workspaceUUID = "W1";
    snapshot.workspaceName = "Main Orchestra";
    for (auto& banks : sections)
        snapshot.sections.push_back({"Section", std::move(banks)});
    return snapshot;
}

} // namespace

// The recorded links and reports are not cleared between passes, so a test with several
// coordinators or passes sees them all in one list.
class AutoAssignCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = Files::pathFromUtf8(ORVIK_TEST_WORK_DIR) / "AutoAssignCoordinator" / info->name();
        // A profile left by an earlier run would be there when the store opens, so the folder, one
        // per test name, is removed first.
        fs::remove_all(folder);
        // The clock stands still and the log is dropped, so what a test sees depends only on the
        // calls it makes.
        store = std::make_unique<MappingStore>(folder, "Profile.json",
                                               MappingStore::Services{.clock = [] { return 763637415.25; },
                                                                      .log = [](std::string_view) {},
                                                                      .notifications = &centre});
        store->onBankAssigned = [this](const OSCBankOrvikMapping& link) {
            assigned.push_back(link.trackIndex);
        };
    }

    // Runs one pass and keeps its diagnostic.
    std::optional<AutoAssignSummary> run(AutoAssignCoordinator& coordinator) {
        // Set again on each run and replacing the previous function, so a second pass on the same
        // coordinator is still recorded once.
        coordinator.diagnostic = [this](const std::string& title, const std::string& detail) {
            reports.emplace_back(title, detail);
        };
        return coordinator.attemptAutoAssignMappings();
    }

    fs::path folder;
    // The store is given this object's address. Being declared before the store, it is destroyed
    // after it.
    NotificationCenter centre;
    std::unique_ptr<MappingStore> store;
    std::vector<int64_t> assigned;
    std::vector<std::pair<std::string, std::string>> reports;
};

// Three passes are skipped for different reasons: banks but no rows, a row but no workspace, and a
// row with a workspace that gives no target. The first reports the missing rows, the other two
// report the same missing workspace message.
TEST_F(AutoAssignCoordinatorTest, APassWithoutRowsOrTargetsIsSkippedAndWritesNothing) {
    const std::string rowsMessage =
        "No Logic mapping rows are available yet. Capture or add Logic tracks first.";
    const std::string targetsMessage = "No iPad workspace snapshot is available yet. Connect the iPad and "
                                       "wait for the workspace card to populate.";
    {
        AutoAssignCoordinator coordinator(*store, workspace({{bank("B1", "Violins")}}));
        EXPECT_FALSE(run(coordinator));
        EXPECT_FALSE(coordinator.latestSummary());
    }
    store->setName("Violins", 1);
    ASSERT_TRUE(settled(*store));
    const std::string saved = Files::read(store->fileURL());
    {
        AutoAssignCoordinator coordinator(*store, std::nullopt);
        EXPECT_FALSE(run(coordinator));
    }
    {
        // Banks without identifiers and groups without names give no target.
        AutoAssignCoordinator coordinator(*store,
                                          workspace({{bank(" ", "Violins", "G1"), bank("", "Violas")}}));
        EXPECT_FALSE(run(coordinator));
    }
    EXPECT_EQ(reports,
              (std::vector<std::pair<std::string, std::string>>{{"Auto Assign skipped", rowsMessage},
                                                                {"Auto Assign skipped", targetsMessage},
                                                                {"Auto Assign skipped", targetsMessage}}));
    // Waits again, so that a save started by a skipped pass would have reached the file before its
    // bytes are compared with those from before.
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(Files::read(store->fileURL()), saved);
    EXPECT_TRUE(assigned.empty());
}

// Six banks give eight targets: three groups and five banks, as the bank without an identifier
// gives only its group. A group appears once, before the first bank that names it, so the second
// bank of g1 adds no second group target. Harp's group has a blank identifier, which gives no
// group target though Harp keeps the group's name.
TEST_F(AutoAssignCoordinatorTest, TargetsComeFromTheWorkspaceInOrderWithEachGroupBeforeItsFirstBank) {
    AutoAssignCoordinator coordinator(
        *store,
        workspace({{bank("B1", "Violins", " g1 ", " Strings A ", "Upper"), bank("", "Lost", "G2", "Winds"),
                    bank(" B3 ", " Violas ", "g1", "Strings A"), bank("B1", "Violins again")},
                   {bank("B4", "Celli", "G1", "Strings B", "Lower"), bank("B5", "Harp", " ", "Harps")}}));
    struct Expected {
        Kind kind;
        std::string name;
        std::string bankUUID;
        std::optional<std::string> groupUUID;
        std::optional<std::string> groupName;
        std::string section;
    };
    // Identifiers and group names come out trimmed, bank names do not: " B3 " becomes B3 while "
    // Violas " keeps its spaces. A group target carries the group's identifier in bankUUID and
    // takes the section of the bank that introduced it, so Strings A is in Upper although its
    // later bank is in Strings.
    const std::vector<Expected> expected = {
        {Kind::group, "Strings A", "g1", "g1", "Strings A", "Upper"},
        {Kind::bank, "Violins", "B1", "g1", "Strings A", "Upper"},
        {Kind::group, "Winds", "G2", "G2", "Winds",
         "Strings"}, // a bank without identifier still gives its group
        {Kind::bank, " Violas ", "B3", "g1", "Strings A", "Strings"},
        {Kind::bank, "Violins again", "B1", std::nullopt, std::nullopt, "Strings"}, // identifiers repeat
        {Kind::group, "Strings B", "G1", "G1", "Strings B", "Lower"}, // identifiers differ in case
        {Kind::bank, "Celli", "B4", "G1", "Strings B", "Lower"},
        {Kind::bank, "Harp", "B5", std::nullopt, "Harps", "Strings"},
    };
    std::vector<AutoAssignTarget> targets = coordinator.autoAssignTargets();
    ASSERT_EQ(targets.size(), expected.size());
    for (size_t at = 0; at < targets.size(); ++at) {
        SCOPED_TRACE(at);
        EXPECT_EQ(targets[at].kind, expected[at].kind);
        EXPECT_EQ(targets[at].name, expected[at].name);
        EXPECT_EQ(targets[at].bankUUID, expected[at].bankUUID);
        EXPECT_EQ(targets[at].groupUUID, expected[at].groupUUID);
        EXPECT_EQ(targets[at].groupName, expected[at].groupName);
        EXPECT_EQ(targets[at].sectionName, expected[at].section);
        EXPECT_EQ(targets[at].workspaceUUID, "W1");
        EXPECT_EQ(targets[at].workspaceName, "Main Orchestra");
    }
}

// Twenty banks whose names are one name ignoring case: each row of that name gets them all, tied in the
// ranking and so in target order, each candidate its own.
TEST_F(AutoAssignCoordinatorTest, TiedExactTargetsKeepTargetOrderForEveryRow) {
    store->setName("Horn", 1);
    store->setName("horn", 2);
    std::vector<RemoteWorkspaceBank> banks;
    std::vector<std::string> order;
    for (int i = 0; i < 20; ++i) {
        order.push_back("H" + std::to_string(100 + i));
        // Names alternate between Horn and HORN while the identifiers run from H100 to H119. A
        // ranking that looked at case would put all of one spelling first and break the expected
        // order.
        banks.push_back(bank(order.back(), i % 2 ? "HORN" : "Horn"));
    }
    AutoAssignCoordinator coordinator(*store, workspace({banks}));
    ASSERT_TRUE(run(coordinator));
    const std::vector<EstimatedAutoAssignMatch>& pending = coordinator.pendingEstimatedAutoAssignMatches();
    ASSERT_EQ(pending.size(), 2u);
    for (const EstimatedAutoAssignMatch& match : pending) {
        std::vector<std::string> banksInOrder;
        for (const EstimatedAutoAssignCandidate& candidate : match.candidates())
            banksInOrder.push_back(candidate.target().bankUUID);
        EXPECT_EQ(banksInOrder, order) << "row " << match.trackIndex();
    }
    // Both rows have the same bank in first place, so an identifier made from the target alone
    // would be equal here.
    EXPECT_NE(pending[0].candidates()[0].id(), pending[1].candidates()[0].id());
}

// Nine rows cover the outcomes of a pass. Row 1 matches exactly apart from case, rows 4 and 8 add
// only a number to a bank name, row 2 is already linked, rows 3 and 9 have no usable name, row 6
// matches nothing, row 5 has two exact targets and row 7 only a weaker estimate.
TEST_F(AutoAssignCoordinatorTest, APassLinksExactAndSafeMatchesAndKeepsTheRestForConfirmation) {
    store->setName("Violins", 1);
    store->setOSCBankOrvikMapping(
        {.trackIndex = 2, .bankUUID = "OLD"}); // already linked, no stored name kept
    // A name of spaces and punctuation counts as no name, like row 9 below.
    store->setName("  !!  ", 3);
    store->setName("Flute 1", 4);
    store->setName("Cellos", 5);
    store->setName("Tuba", 6);
    store->setName("Horns", 7);
    store->setName("Oboe", 8);
    store->setPC(5, 9);                                // a row without any name
    // The stored Oboe would match its bank exactly. The capture replaces it with Oboe 2 after
    // trimming, so the row is linked through the suffix rule instead.
    store->applyTrackNamesSnapshot({{8, " Oboe 2 "}}); // the capture's name comes first
    AutoAssignCoordinator coordinator(
        *store, workspace({{bank("B-VLN", "violins"), bank("B-FL", "Flute"), bank("B-HN", "Horns a"),
                            bank("B-VC1", "Cello", "G-B", "Strings B"),
                            bank("B-VC2", "cellos", "G-A", "Strings A"), bank("B-OB", "Oboe")}}));
    std::optional<AutoAssignSummary> summary = run(coordinator);
    ASSERT_TRUE(summary);
    // The counts add up to ten for nine rows because row 5 is both ambiguous and awaiting
    // confirmation. Row 7 counts only as awaiting confirmation, which leaves row 6 as the one
    // unmatched.
    EXPECT_EQ(
        summary->setupDescription(),
        "3 linked \xE2\x80\xA2 1 already mapped \xE2\x80\xA2 2 need confirmation \xE2\x80\xA2 1 ambiguous "
        "\xE2\x80\xA2 1 unmatched \xE2\x80\xA2 2 unnamed");
    EXPECT_EQ(coordinator.latestSummary()->linked, 3);
    // The leading 2 comes from the link made during setup, which went through the same callback.
    // The pass itself adds 1, 4 and 8.
    EXPECT_EQ(assigned, (std::vector<int64_t>{2, 1, 4, 8})) << "one link at a time, in row order";
    EXPECT_EQ(store->oscBankOrvikMapping(1)->bankUUID, "B-VLN");
    EXPECT_EQ(store->oscBankOrvikMapping(2)->bankUUID, "OLD");
    EXPECT_EQ(store->oscBankOrvikMapping(4)->bankName, "Flute");
    EXPECT_EQ(store->oscBankOrvikMapping(8)->trackName, "Oboe 2");
    EXPECT_FALSE(store->oscBankOrvikMapping(5) || store->oscBankOrvikMapping(7));

    const std::vector<EstimatedAutoAssignMatch>& pending = coordinator.pendingEstimatedAutoAssignMatches();
    ASSERT_EQ(pending.size(), 2u);
    // Cello and cellos both equal Cellos once normalised. No row above names one of their groups,
    // so the pass cannot choose and keeps both at full confidence.
    EXPECT_EQ(pending[0].trackIndex(), 5);
    ASSERT_EQ(pending[0].candidates().size(), 2u);
    // By group name: Strings A before Strings B.
    EXPECT_EQ(pending[0].candidates()[0].target().bankUUID, "B-VC2");
    EXPECT_EQ(pending[0].candidates()[1].target().bankUUID, "B-VC1");
    EXPECT_EQ(pending[0].candidates()[0].confidence(), 1.0);
    EXPECT_EQ(pending[0].candidates()[0].reason(), "multiple exact normalised matches");
    EXPECT_EQ(pending[1].trackIndex(), 7);
    EXPECT_EQ(pending[1].trackName(), "Horns");

    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "Auto Assign complete");
    // An exact link is listed without a note, while one made from a safe estimate is marked as an
    // inference. Row 5 shows up under both the ambiguous and the estimated examples, and a
    // confidence of 0.92 is printed as 92%.
    EXPECT_EQ(
        reports[0].second,
        "Linked: 3\n"
        "Skipped already mapped: 1\n"
        "Skipped no track name: 2\n"
        "Skipped no exact match: 1\n"
        "Skipped ambiguous: 1\n"
        "\n"
        "Linked examples:\n"
        "Track 1 Violins \xE2\x86\x92 bank violins\n"
        "Track 4 Flute 1 \xE2\x86\x92 bank Flute (high-confidence inference)\n"
        "Track 8 Oboe 2 \xE2\x86\x92 bank Oboe (high-confidence inference)\n"
        "\n"
        "Ambiguous examples:\n"
        "Track 5 Cellos matched 2 exact targets\n"
        "\n"
        "Estimated matches awaiting confirmation: 2\n"
        "Track 5 Cellos \xE2\x86\x92 cellos (100%, multiple exact normalised matches, 2 candidates)\n"
        "Track 7 Horns \xE2\x86\x92 Horns a (92%, bank/group name only adds a trailing desk/voice suffix, "
        "1 candidate)");

    // Again on the same store: the rows linked by the first pass count as already mapped.
    std::optional<AutoAssignSummary> again = run(coordinator);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->linked, 0);
    // Row 2 from the setup plus rows 1, 4 and 8 from the first pass. The pending list is built
    // anew, so it holds two matches again and not four.
    EXPECT_EQ(again->alreadyMapped, 4);
    EXPECT_EQ(coordinator.pendingEstimatedAutoAssignMatches().size(), 2u);
}

// When a name has several exact targets, a row above that names one of their groups decides.
// Trumpet in row 4 finds Brass Legato in row 3 and takes the bank of that group; Horn in row 7
// finds Horn Solo in row 6.
TEST_F(AutoAssignCoordinatorTest, TheRowsAboveSettleSeveralExactTargets) {
    store->setName("Brass Legato", 3);
    store->setName("Trumpet", 4);
    store->setName("Violins", 5);
    // Another name of several exact targets, in other groups: its rows look for those groups, not for
    // the groups of the name met before it.
    store->setName("Horn Solo", 6);
    store->setName("Horn", 7);
    // For both Trumpet and Horn the wanted bank is listed second, so simply taking the first exact
    // target would fail.
    AutoAssignCoordinator coordinator(
        *store,
        workspace({{bank("T-S", "Trumpet", "G-S", "Brass Shorts"),
                    bank("T-L", "Trumpet", "G-L", "Brass Legato"), bank("V-G", "Violins", "G-V", "Violins"),
                    bank("H-E", "Horn", "G-E", "Horn Ensemble"), bank("H-S", "Horn", "G-H", "Horn Solo")}}));
    std::optional<AutoAssignSummary> summary = run(coordinator);
    ASSERT_TRUE(summary);
    // For a link to a group, the bankUUID field holds the group's identifier.
    EXPECT_EQ(store->oscBankOrvikMapping(3)->bankUUID, "G-L") << "row 3 names the group itself";
    EXPECT_TRUE(store->oscBankOrvikMapping(3)->isGroupLink());
    EXPECT_EQ(store->oscBankOrvikMapping(4)->bankUUID, "T-L");
    EXPECT_EQ(store->oscBankOrvikMapping(4)->groupName, "Brass Legato");
    ASSERT_TRUE(store->oscBankOrvikMapping(7));
    EXPECT_EQ(store->oscBankOrvikMapping(7)->bankUUID, "H-S");
    // A group named like its only bank: two exact targets of one group, which no context can split.
    EXPECT_FALSE(store->oscBankOrvikMapping(5));
    // Only row 5 is left: the group Violins and its bank Violins both match, and a header could
    // name only the one group they share.
    EXPECT_EQ(summary->ambiguous, 1);
    ASSERT_EQ(coordinator.pendingEstimatedAutoAssignMatches().size(), 1u);
    const auto& candidates = coordinator.pendingEstimatedAutoAssignMatches()[0].candidates();
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].target().kind, Kind::group) << "equal names keep the order they were met in";
    EXPECT_EQ(candidates[1].target().kind, Kind::bank);
    const std::string& detail = reports.at(0).second;
    EXPECT_NE(detail.find("Track 3 Brass Legato \xE2\x86\x92 group Brass Legato\n"), std::string::npos)
        << detail;
    EXPECT_NE(detail.find(
                  "Track 4 Trumpet \xE2\x86\x92 bank Trumpet (nearby stack header 3 Brass Legato identified "
                  "group Brass Legato)"),
              std::string::npos)
        << detail;
}

// Rows 1 to 13 are linked, 14 to 22 are ambiguous and 23 to 42 wait with an estimate. Each kind
// has more rows than the detail lists, so every limit is reached.
TEST_F(AutoAssignCoordinatorTest, TheDetailShowsAtMostTwelveLinkedEightAmbiguousAndTwelvePendingExamples) {
    std::vector<RemoteWorkspaceBank> banks;
    for (int64_t row = 1; row <= 42; ++row) {
        std::string n = std::to_string(row);
        if (row <= 13) { // linked
            store->setName("Exact " + n, row);
            banks.push_back(bank("E" + n, "Exact " + n));
        } else if (row <= 22) { // ambiguous
            store->setName("Twice " + n, row);
            banks.push_back(bank("T1-" + n, "Twice " + n));
            banks.push_back(bank("T2-" + n, "twice " + n));
        } else { // pending: the bank only adds a suffix letter
            // A suffix on the bank's side gives 0.92, too low for an automatic link, so these
            // twenty rows stay pending.
            store->setName("Estimate " + n, row);
            banks.push_back(bank("S" + n, "Estimate " + n + " c"));
        }
    }
    AutoAssignCoordinator coordinator(*store, workspace({banks}));
    std::optional<AutoAssignSummary> summary = run(coordinator);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->linked, 13);
    EXPECT_EQ(summary->ambiguous, 9);
    // Nine ambiguous rows and twenty estimates. The limits apply to the examples, not to this
    // count or the total printed in the detail.
    EXPECT_EQ(summary->estimated, 29) << "the ambiguous rows and the estimates";
    const std::string& detail = reports.at(0).second;
    auto count = [&detail](const std::string& text) {
        size_t found = 0;
        for (size_t at = detail.find(text); at != std::string::npos; at = detail.find(text, at + 1))
            ++found;
        return found;
    };
    EXPECT_EQ(count("\xE2\x86\x92 bank Exact"), 12u);
    EXPECT_EQ(count(" exact targets"), 8u);
    EXPECT_NE(detail.find("Estimated matches awaiting confirmation: 29\n"), std::string::npos);
    // Each pending example contains the word once. They are listed in row order, so the nine
    // ambiguous rows take the first places and leave three for the estimates.
    EXPECT_EQ(count("candidate"), 12u);
    EXPECT_EQ(count("(100%, multiple exact normalised matches, 2 candidates)"), 9u);
    EXPECT_EQ(count("(92%, bank/group name only adds a trailing desk/voice suffix, 1 candidate)"), 3u);
}

// A captured name wins over the stored one, and the link's name is used when the stored one is
// blank. Row names do not depend on the workspace, so none is given.
TEST_F(AutoAssignCoordinatorTest, RowNamesComeFromTheCaptureTheStoredNameOrTheLink) {
    store->setName(" Stored ", 1);
    store->setName(" ", 2);
    store->setOSCBankOrvikMapping({.trackIndex = 2, .trackName = "Linked", .bankUUID = "X"});
    // Blank once more after the link was set, so the last name written for this row is an empty
    // one and the lookup must still find Linked.
    store->setName(" ", 2);
    store->setPC(1, 3);
    store->applyTrackNamesSnapshot({{1, "Captured"}, {4, "Not a profile row"}});
    AutoAssignCoordinator coordinator(*store, std::nullopt);
    // Row 3 is known through its program change alone. Row 4 was only captured, which does not
    // make it a row of the profile.
    EXPECT_EQ(coordinator.knownTracks(), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(coordinator.autoAssignTrackName(1), "Captured");
    EXPECT_EQ(coordinator.autoAssignTrackName(2), "Linked");
    EXPECT_EQ(coordinator.autoAssignTrackName(3), std::nullopt);
    EXPECT_EQ(coordinator.autoAssignTrackNames({1, 2, 3}),
              (AutoAssignCoordinator::TrackNames{{1, "Captured"}, {2, "Linked"}}));
}

TEST_F(AutoAssignCoordinatorTest, APassSavesItsLinksOnceAndReportsAFailedSaveOnce) {
    // Fault: a pass saved the profile and its backup once per link, a thousand durable writes on a full
    // project.
    struct Row {
        const char* name;
        bool failing;
    };
    for (const Row& row : {Row{"saving", false}, Row{"failing", true}}) {
        SCOPED_TRACE(row.name);
        fs::path place = folder / row.name;
        // These are used by the functions given to the store, so they are declared before it and
        // outlive it.
        int profileWrites = 0;
        std::vector<std::string> logged;
        bool failing = false;
        MappingStore counted(place, "Profile.json",
                             {.clock = [] { return 763637415.25; },
                              .log = [&logged](std::string_view line) { logged.emplace_back(line); },
                              .notifications = &centre,
                              .files = {.writeTemporary = [&](const fs::path& path, std::string_view bytes) {
                                  // Only the profile is counted and made to fail; files of other
                                  // names go straight to the real write. The count goes up before
                                  // the throw, so a failed attempt counts too.
                                  if (path.filename() == "Profile.json") {
                                      ++profileWrites;
                                      if (failing)
                                          throw Files::Error("Could not write " + Files::utf8FromPath(path) +
                                                             ": No space left on device");
                                  }
                                  return Files::writeTemporary(path, bytes);
                              }}});
        for (int64_t track = 1; track <= 3; ++track)
            counted.setName("Track " + std::to_string(track), track);
        std::vector<int64_t> linkedRows;
        counted.onBankAssigned = [&linkedRows](const OSCBankOrvikMapping& link) {
            linkedRows.push_back(link.trackIndex);
        };
        // The counter and the switch are shared with the save's job: touched only while none runs.
        ASSERT_TRUE(settled(counted));
        // Forgets the writes made for the three names, so that what follows counts the pass alone.
        profileWrites = 0;
        failing = row.failing;
        AutoAssignCoordinator coordinator(
            counted, workspace({{bank("B1", "Track 1"), bank("B2", "Track 2"), bank("B3", "Track 3")}}));
        std::optional<AutoAssignSummary> summary = run(coordinator);
        ASSERT_TRUE(summary);
        ASSERT_TRUE(settled(counted));
        EXPECT_EQ(summary->linked, 3);
        EXPECT_EQ(linkedRows, (std::vector<int64_t>{1, 2, 3}));
        EXPECT_EQ(profileWrites, 1);
        if (row.failing) {
            EXPECT_EQ(counted.recoveryMessage(), "Mappings could not be saved: Could not write " +
                                                     Files::utf8FromPath(counted.fileURL()) +
                                                     ": No space left on device");
            EXPECT_EQ(logged.size(), 1u);
            EXPECT_EQ(counted.oscBankOrvikMapping(3)->bankUUID, "B3") << "the links stay in memory";
        } else {
            EXPECT_FALSE(counted.recoveryMessage());
            // Decodes the file to show that the single write came after the last link and holds
            // all three.
            EXPECT_EQ(MappingProfileSnapshot::decode(Files::read(counted.fileURL()))
                          .oscBankOrvikMappingsByTrackIndex->size(),
                      3u);
        }
        // A save asked for after the pass is made at once again.
        failing = false;
        counted.setName("Renamed", 4);
        ASSERT_TRUE(settled(counted));
        // One write from the pass and one from the rename, also after a failure: the failed save
        // is not repeated on its own in between.
        EXPECT_EQ(profileWrites, 2);
    }
}

} // namespace AutoAssignCoordinatorTestFile
