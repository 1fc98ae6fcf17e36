/*
 * Exercises a bounded list of repair entries with a cursor that separates what can be undone from
 * what can be redone. The entries are built as a chain: the state after entry n is the state
 * before entry n + 1, so a test can record several and step back through them. Looking up a
 * candidate leaves the cursor alone, and only a commit or a new record moves it. The tests follow
 * the cursor and the entries handed back through an empty journal, a full one, and a record made
 * after an undo.
 */
#include "StructuralMappingTransactionJournal.hpp"

#include "TrackSnapshots.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace StructuralMappingTransactionJournalTestFile {

using Journal = StructuralMappingTransactionJournal;
using Direction = Journal::Direction;
using Kind = StructuralMappingRepairEngine::AppliedRepair::Kind;

namespace {

// Only the number on row 1 varies, so two of these profiles differ exactly when their values do.
MappingProfileSnapshot profileWithPC(int64_t value) {
    MappingProfileSnapshot snapshot;
    snapshot.daw = "cubase";
    snapshot.trackIndexToPC = {{1, value}};
    return snapshot;
}

// Entry n turns the list of n tracks into n + 1 and the profile n into n + 1.
Journal::Entry entry(int64_t n) {
    std::vector<std::string> before;
    for (int64_t i = 0; i < n; ++i)
        before.push_back("T" + std::to_string(i));
    std::vector<std::string> after = before;
    after.push_back("T" + std::to_string(n));
    auto list = [](const std::vector<std::string>& names) {
        Journal::TrackList tracks;
        for (size_t i = 0; i < names.size(); ++i)
            tracks[int64_t(i) + 1] = names[i];
        return tracks;
    };
    // Each call makes new profile objects, so comparing separately built entries for equality
    // relies on the profiles being compared by content, not by pointer.
    return Journal::Entry{Kind::insertionOffset,
                          list(before),
                          list(after),
                          list(before),
                          list(after),
                          std::make_shared<const MappingProfileSnapshot>(profileWithPC(n)),
                          std::make_shared<const MappingProfileSnapshot>(profileWithPC(n + 1))};
}

} // namespace

TEST(StructuralMappingTransactionJournal, EmptyAndCapacity) {
    Journal journal;
    EXPECT_EQ(journal.count(), 0);
    EXPECT_FALSE(journal.canUndo());
    EXPECT_FALSE(journal.canRedo());
    EXPECT_FALSE(journal.candidate(Direction::undo, entry(1).visibleBefore, profileWithPC(2)));
    // With nothing recorded, a commit in either direction must leave the cursor at 0.
    journal.commit(Direction::undo);
    journal.commit(Direction::redo);
    EXPECT_EQ(journal.cursor(), 0);

    // A capacity below 1 is raised to 1, so the second record already pushes out the first.
    for (const int64_t capacity : {0, -5}) {
        Journal small(capacity);
        EXPECT_TRUE(small.record(entry(1)).empty());
        // What the journal lets go of goes back to the caller.
        EXPECT_EQ(small.record(entry(2)), std::vector<Journal::Entry>{entry(1)});
        EXPECT_EQ(small.capacity(), 1);
        ASSERT_EQ(small.count(), 1);
        EXPECT_EQ(small.entries()[0], entry(2));
        EXPECT_EQ(small.cursor(), 1);
    }
    for (int64_t n = 1; n <= 12; ++n)
        EXPECT_TRUE(journal.record(entry(n)).empty());
    // The default capacity is 12: the thirteenth entry pushes out the oldest, and the cursor stays
    // at 12.
    EXPECT_EQ(journal.record(entry(13)), std::vector<Journal::Entry>{entry(1)});
    EXPECT_EQ(journal.count(), 12);
    EXPECT_EQ(journal.cursor(), 12);
    EXPECT_EQ(journal.entries().front(), entry(2));
    EXPECT_EQ(Journal::directionText(Direction::redo), "redo");
}

TEST(StructuralMappingTransactionJournal, UndoThenRedoThenANewRecord) {
    Journal journal;
    journal.record(entry(1));
    journal.record(entry(2));
    const Journal::Entry b = entry(2);

    // The profile must be exactly the entry's result, and the live list its earlier list.
    EXPECT_FALSE(journal.candidate(Direction::undo, b.visibleBefore, profileWithPC(9)));
    EXPECT_FALSE(journal.candidate(Direction::undo, b.visibleAfter, *b.mappingAfter));
    // This list and profile would fit a redo of the second entry, but the cursor is still past it;
    // the same call succeeds after the undo below.
    EXPECT_FALSE(journal.candidate(Direction::redo, b.visibleAfter, *b.mappingBefore));
    Journal::TrackList shouted = b.visibleBefore;
    for (auto& [row, name] : shouted)
        name = " " + name + "\xC2\xA0";
    shouted[7] = "";
    // The journal's own entry, not a copy of its two whole profiles.
    ASSERT_EQ(journal.candidate(Direction::undo, shouted, *b.mappingAfter), &journal.entries()[1]);
    EXPECT_EQ(journal.entries()[1], b);
    EXPECT_EQ(journal.cursor(), 2);

    // At cursor 1 the second entry is the one to redo and the first the one to undo.
    journal.commit(Direction::undo);
    EXPECT_EQ(journal.cursor(), 1);
    EXPECT_EQ(journal.candidate(Direction::redo, b.visibleAfter, *b.mappingBefore), &journal.entries()[1]);
    const Journal::Entry a = entry(1);
    EXPECT_EQ(journal.candidate(Direction::undo, a.visibleBefore, *a.mappingAfter), &journal.entries()[0]);

    // Recording at cursor 1 replaces the undone entry, which is returned, so the count stays 2.
    EXPECT_EQ(journal.record(entry(5)), std::vector<Journal::Entry>{b});
    EXPECT_EQ(journal.count(), 2);
    EXPECT_EQ(journal.entries()[1], entry(5));
    EXPECT_FALSE(journal.canRedo());
    journal.commit(Direction::redo);
    EXPECT_EQ(journal.cursor(), 2);
}

} // namespace StructuralMappingTransactionJournalTestFile
