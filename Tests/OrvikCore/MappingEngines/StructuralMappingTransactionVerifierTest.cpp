// The transaction verifier and the snapshot matcher.
#include "StructuralMappingTransactionVerifier.hpp"
#include "StructuralMappingRepairEngine.hpp"
#include "StructuralSnapshotMatcher.hpp"
#include "Unicode/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <random>

namespace StructuralMappingTransactionVerifierTestFile {

using Verifier = StructuralMappingTransactionVerifier;
using TrackList = StructuralSnapshotMatcher::TrackList;

namespace {

// The bank identifier follows from the row, so link(3, "C") carries bank-3 and a test can tell
// which link ended up where. The time is fixed, so that a changed one stands out.
OSCBankOrvikMapping link(int64_t row, std::string name) {
    OSCBankOrvikMapping mapping;
    mapping.trackIndex = row;
    mapping.trackName = std::move(name);
    mapping.bankUUID = "bank-" + std::to_string(row);
    mapping.bankName = "Bank";
    mapping.updatedAt = 1000;
    return mapping;
}

// Rows 2 and 3 fill different tables: only row 2 has a channel, only row 3 an event type and a
// note, and both have links. Trading them must therefore show in each of these tables, while row 1
// has just a number and a name to lose.
MappingProfileSnapshot profile() {
    MappingProfileSnapshot snapshot;
    snapshot.version = 3;
    snapshot.daw = "cubase";
    snapshot.trackIndexToPC = {{1, 10}, {2, 20}, {3, 30}};
    snapshot.trackIndexToName = {{1, "A"}, {2, "B"}, {3, "C"}};
    snapshot.trackIndexToChannel = {{2, 5}};
    snapshot.trackIndexToEventType = {{3, MappingEventType::note}};
    snapshot.trackIndexToNote = {{3, 60}};
    snapshot.oscBankOrvikMappingsByTrackIndex = {{{2, link(2, "B")}, {3, link(3, "C")}}};
    return snapshot;
}

} // namespace

TEST(StructuralSnapshotMatcher, Matches) {
    // Some names are split into two literals because a hex escape takes in every hex digit that
    // follows: the 1 after \xA0 and the e after \x9F would otherwise become part of the escape.
    struct Row {
        const char* name;
        TrackList first;
        TrackList second;
        bool matches;
    } table[] = {
        {"two empty lists", {}, {}, false},
        {"only blank names", {{1, " "}}, {{1, "\xC2\xA0"}}, false},
        {"only rows below 1", {{0, "A"}, {-1, "B"}}, {{0, "A"}, {-1, "B"}}, false},
        {"case and blanks", {{1, "Strings"}}, {{1, " strings\xC2\xA0"}}, true},
        {"a no-break space inside",
         {{1, "Violins 1"}},
         {{1, "Violins\xC2\xA0"
              "1"}},
         true},
        {"full case folding",
         {{1, "STRASSE"}},
         {{1, "Stra\xC3\x9F"
              "e"}},
         true},
        {"a row more", {{1, "A"}, {2, "B"}}, {{1, "A"}}, false},
        {"an empty name against a missing row", {{1, "A"}, {2, ""}}, {{1, "a"}}, true},
        {"accents count", {{1, "Cello"}}, {{1, "C\xC3\xA9ll\xC3\xB3"}}, false},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(StructuralSnapshotMatcher::matches(row.first, row.second), row.matches);
        // The answer must not depend on which list comes first, so each row is also asked the
        // other way round.
        EXPECT_EQ(StructuralSnapshotMatcher::matches(row.second, row.first), row.matches);
    }
}

// The matcher walks both lists once without cleaning them first; it must answer as the rule reads:
// clean both lists, then compare row by row.
TEST(StructuralSnapshotMatcher, AnswersAsCleaningBothListsFirst) {
    // The rule spelled out: lists with nothing left after cleaning never match, not even each
    // other.
    auto literal = [](const TrackList& first, const TrackList& second) {
        const TrackList a = StructuralMappingRepairEngine::cleanedSnapshot(first);
        const TrackList b = StructuralMappingRepairEngine::cleanedSnapshot(second);
        if (a.empty() || a.size() != b.size()) return false;
        // The sizes are equal here, so y needs no end check of its own.
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
            if (x->first != y->first ||
                UnicodeText::canonicalCaseFold(x->second) != UnicodeText::canonicalCaseFold(y->second))
                return false;
        return true;
    };
    // Names that are one name, or none, only once cleaned and folded.
    const std::vector<std::string> names{"Horn",
                                         "horn",
                                         " HORN",
                                         "Horn\xC2\xA0",
                                         "",
                                         " ",
                                         "\xC2\xA0",
                                         "Harp",
                                         "Stra\xC3\x9F"
                                         "e",
                                         "STRASSE"};
    // The fixed seed gives the same lists on each run, so a reported round number can be
    // reproduced.
    std::mt19937 random(7);
    auto pick = [&](size_t count) { return size_t(random() % count); };
    // Rows -1 and 0 are included because cleaning drops rows below 1. Each row is left out about
    // one time in three, which also yields gaps and missing rows.
    auto list = [&] {
        TrackList rows;
        for (int64_t row = -1; row <= 5; ++row)
            if (pick(3) != 0) rows[row] = names[pick(names.size())];
        return rows;
    };
    int matched = 0;
    for (int round = 0; round < 5000; ++round) {
        TrackList first = list();
        // Every other pair starts from the same list, so that matches are met as often as misses.
        TrackList second = round % 2 ? list() : first;
        // About half of the equal pairs get one row from -1 to 5 set to a random name. That may
        // still match, for instance when Horn becomes horn or the row is below 1.
        if (round % 2 == 0 && pick(2)) second[int64_t(pick(7)) - 1] = names[pick(names.size())];
        bool expected = literal(first, second);
        matched += expected;
        ASSERT_EQ(StructuralSnapshotMatcher::matches(first, second), expected) << "round " << round;
    }
    // Without enough real matches, a matcher that refused everything could agree with the rule in
    // nearly every round.
    EXPECT_GT(matched, 250);
}

TEST(StructuralMappingTransactionVerifier, MovedTablesAndRestampedLinks) {
    const MappingProfileSnapshot before = profile();

    // Rows 2 and 3 trade places, row 1 is deleted.
    MappingProfileSnapshot after = before;
    // With 2 to 3 and 3 to 2, the 20 of row 2 lands on row 3 and the 30 of row 3 on row 2; the 10
    // of the deleted row 1 is gone.
    after.trackIndexToPC = {{2, 30}, {3, 20}};
    after.trackIndexToName = {{2, "C"}, {3, "B"}};
    after.trackIndexToChannel = {{3, 5}};
    after.trackIndexToEventType = {{2, MappingEventType::note}};
    after.trackIndexToNote = {{2, 60}};
    // The helper stamps each link with its new row, as a move requires, but also gives it that
    // row's bank. The lines below put back the id and bank of the link that moved there. The
    // changed name on row 2 is accepted.
    after.oscBankOrvikMappingsByTrackIndex = {{{2, link(2, "C renamed")}, {3, link(3, "B")}}};
    (*after.oscBankOrvikMappingsByTrackIndex)[2].id = before.oscBankOrvikMappingsByTrackIndex->at(3).id;
    (*after.oscBankOrvikMappingsByTrackIndex)[2].bankUUID = "bank-3";
    (*after.oscBankOrvikMappingsByTrackIndex)[3].id = before.oscBankOrvikMappingsByTrackIndex->at(2).id;
    (*after.oscBankOrvikMappingsByTrackIndex)[3].bankUUID = "bank-2";
    EXPECT_TRUE(Verifier::producesExpectedState(before, after, {{2, 3}, {3, 2}}, {1}));

    // Each change spoils one thing in the result accepted above, so a refusal can be traced to
    // that one rule.
    struct Row {
        const char* name;
        void (*change)(MappingProfileSnapshot&);
    } failures[] = {
        {"a link re-linked",
         [](MappingProfileSnapshot& s) { (*s.oscBankOrvikMappingsByTrackIndex)[3].bankUUID = "x"; }},
        {"a link time changed",
         [](MappingProfileSnapshot& s) { (*s.oscBankOrvikMappingsByTrackIndex)[3].updatedAt = 1; }},
        {"a link not re-stamped",
         [](MappingProfileSnapshot& s) { (*s.oscBankOrvikMappingsByTrackIndex)[3].trackIndex = 2; }},
        {"an extra row", [](MappingProfileSnapshot& s) { s.trackIndexToChannel[9] = 1; }},
        {"a value at another row", [](MappingProfileSnapshot& s) { s.trackIndexToChannel = {{4, 5}}; }},
        {"the deleted row kept", [](MappingProfileSnapshot& s) { s.trackIndexToPC[1] = 10; }},
        {"another DAW", [](MappingProfileSnapshot& s) { s.daw = "logic"; }},
        {"another version", [](MappingProfileSnapshot& s) { s.version = 4; }},
        {"another project", [](MappingProfileSnapshot& s) { s.projectPath = "x.cpr"; }},
        {"another serial", [](MappingProfileSnapshot& s) { s.oscInsertedTrackSerial = 2; }},
    };
    for (const Row& row : failures) {
        SCOPED_TRACE(row.name);
        // Working on a fresh copy keeps one change from leaking into the next case.
        MappingProfileSnapshot changed = after;
        row.change(changed);
        EXPECT_FALSE(Verifier::producesExpectedState(before, changed, {{2, 3}, {3, 2}}, {1}));
    }
}

TEST(StructuralMappingTransactionVerifier, EdgesOfTheMovingRule) {
    const MappingProfileSnapshot before = profile();
    // Nothing moved: refreshed link names are accepted, a link whose trackIndex is not its row is not.
    MappingProfileSnapshot same = before;
    (*same.oscBankOrvikMappingsByTrackIndex)[2].trackName = "B renamed";
    // With no moves and no deletions the tables must stay as they were; only the link's track name
    // may differ.
    EXPECT_TRUE(Verifier::producesExpectedState(before, same, {}, {}));
    MappingProfileSnapshot misstamped = before;
    (*misstamped.oscBankOrvikMappingsByTrackIndex)[2].trackIndex = 7;
    // Identical profiles on both sides are still refused, since the link on row 2 claims row 7.
    EXPECT_FALSE(Verifier::producesExpectedState(misstamped, misstamped, {}, {}));

    // A row both remapped and deleted, or moved below row 1, is gone everywhere.
    MappingProfileSnapshot dropped = before;
    // Row 1 appears only in these two tables, so erasing both entries removes it completely.
    dropped.trackIndexToPC.erase(1);
    dropped.trackIndexToName.erase(1);
    // Deletion wins over the move from 1 to 5: nothing is expected on row 5.
    EXPECT_TRUE(Verifier::producesExpectedState(before, dropped, {{1, 5}}, {1}));
    // A target of 0 removes the row even though it is not listed as deleted.
    EXPECT_TRUE(Verifier::producesExpectedState(before, dropped, {{1, 0}}, {}));
    // The unchanged profile still holds row 1, which a target of -3 should have removed.
    EXPECT_FALSE(Verifier::producesExpectedState(before, before, {{1, -3}}, {}));

    // An absent identity table equals an empty one.
    MappingProfileSnapshot withEmptyIdentities = before;
    // This makes the optional table present but without rows, while the profile before has none at
    // all.
    withEmptyIdentities.oscTrackIdentityByIndex.emplace();
    EXPECT_TRUE(Verifier::producesExpectedState(before, withEmptyIdentities, {}, {}));
}

} // namespace StructuralMappingTransactionVerifierTestFile
