// The edit context of a structural command, with the undo proof of an insertion and the choice of the
// selection that identifies a command's source.
#include "StructuralEditContext.hpp"
#include "StructuralInsertionUndoMatcher.hpp"
#include "StructuralSelectionHintResolver.hpp"

#include "TrackSnapshots.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace StructuralEditContextTestFile {

using Kind = StructuralEditContext::Kind;
using TrackSelection = StructuralEditContext::TrackSelection;
using Resolver = StructuralSelectionHintResolver;

// The proof needs an unbroken run of inserted rows without repeats, a delta equal to minus their
// count, and current names that match the earlier ones. Names compare without regard to case or
// outer spaces, so "a " and " B" count as A and B restored.
TEST(StructuralInsertionUndoMatcher, ProvesExactUndo) {
    const auto before = rows({"A", "B"});
    // Rows 7, 5 and 6 sort to the run 5 to 7, and a delta of -3 takes away all three. The pair at
    // the 64-bit limits has the right count for -2, but its highest row minus its lowest does not
    // fit in int64_t, so a wrapped difference must not pass for a run.
    struct Row {
        const char* name;
        std::vector<int64_t> inserted;
        int64_t delta;
        StructuralInsertionUndoMatcher::Snapshot current;
        bool proves;
    } table[] = {
        {"rows in any order", {7, 5, 6}, -3, rows({"a ", " B"}), true},
        {"a gap", {5, 7}, -2, before, false},
        {"a repeat", {5, 5}, -2, before, false},
        {"the wrong delta", {5, 6, 7}, -2, before, false},
        {"nothing inserted", {}, 0, before, false},
        {"a name changed", {3}, -1, rows({"A", "C"}), false},
        {"rows far apart at the 64-bit limits",
         {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()},
         -2,
         before,
         false},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(
            StructuralInsertionUndoMatcher::provesExactUndo(row.inserted, before, row.current, row.delta),
            row.proves);
    }
    // One inserted row and a delta of -1 agree with each other, yet empty snapshots hold no names
    // to compare, so nothing is proved.
    EXPECT_FALSE(StructuralInsertionUndoMatcher::provesExactUndo({1}, {}, {}, -1));
}

TEST(StructuralSelectionHintResolver, PreferredSelection) {
    const TrackSelection origin{1, "Origin"};
    const TrackSelection latest{2, "Latest"};
    const TrackSelection handled{3, "Handled"};
    // With 0 as the last argument the origin wins although both numbers are 5. With 10 there, a
    // selection numbered 10 qualifies and one numbered 9 does not: latest is tried first, then
    // handled, and origin remains when neither qualifies.
    EXPECT_EQ(Resolver::preferredSelection(origin, latest, 5, handled, 5, 0), origin);
    EXPECT_EQ(Resolver::preferredSelection(origin, latest, 10, handled, 10, 10), latest);
    EXPECT_EQ(Resolver::preferredSelection(origin, latest, 9, handled, 10, 10), handled);
    EXPECT_EQ(Resolver::preferredSelection(origin, latest, 9, handled, 9, 10), origin);
    // Without an origin or a latest selection, handled is the fallback even when the last argument
    // is 0.
    EXPECT_EQ(Resolver::preferredSelection(std::nullopt, std::nullopt, 0, handled, 0, 0), handled);
    EXPECT_EQ(Resolver::preferredSelection(std::nullopt, std::nullopt, 0, std::nullopt, 0, 0), std::nullopt);
}

TEST(StructuralSelectionHintResolver, DuplicateInsertion) {
    const auto baseline = rows({"A", "Strings", "C"});
    const auto current = rows({"A", "strings", "Strings ", "C"});
    const auto mapped = rows({"A", "STRINGS", "C"});
    const TrackSelection source{2, "Strings"};
    // The copy is expected directly below its source, at row 2 + 1 = 3, where the capture shows
    // "Strings ". The returned name is the cleaned one, without the trailing space.
    EXPECT_EQ(Resolver::confirmedDuplicateInsertionSelection(source, baseline, current, mapped, 1, true),
              (TrackSelection{3, "Strings"}));
    // Each refusal changes one input of the case above. A count of 2 does not fit a list that grew
    // from three rows to four, and the final flag has to be true.
    EXPECT_FALSE(Resolver::confirmedDuplicateInsertionSelection(source, baseline, current, mapped, 2, true));
    EXPECT_FALSE(Resolver::confirmedDuplicateInsertionSelection(source, baseline, current, mapped, 1, false));
    // The list grew by one here as well, but row 3 shows C, so the new row is not a copy of the
    // source.
    EXPECT_FALSE(Resolver::confirmedDuplicateInsertionSelection(
        source, baseline, rows({"A", "Strings", "C", "D"}), mapped, 1, true));
    EXPECT_FALSE(Resolver::confirmedDuplicateInsertionSelection(TrackSelection{2, " "}, baseline, current,
                                                                mapped, 1, true));
    // The row below the largest int64_t does not exist, so the result is empty and not a wrapped
    // row number.
    EXPECT_FALSE(Resolver::confirmedDuplicateInsertionSelection(
        TrackSelection{std::numeric_limits<int64_t>::max(), "Strings"}, baseline, current, mapped, 1, true));
}

TEST(StructuralEditContext, KindDirectionAndContradiction) {
    // Words in the reason win over the sign of the delta, in upper or lower case: a duplicate
    // command stays a duplication at -1 and a delete stays a deletion at 3. For other reasons the
    // sign decides, and an absent delta counts like 0, as a reorder.
    struct Row {
        const char* reason;
        std::optional<int64_t> delta;
        Kind kind;
    } table[] = {
        {"Logic undo command", -1, Kind::undo},
        {"after the LOGIC REDO COMMAND", 2, Kind::redo},
        {"Logic duplicate command", -1, Kind::duplication},
        {"logic delete/backspace", 3, Kind::deletion},
        {"menu", -2, Kind::deletion},
        {"menu", std::nullopt, Kind::reorder},
        {"menu", 0, Kind::reorder},
        {"menu", 1, Kind::insertion},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.reason);
        EXPECT_EQ(StructuralEditContext(row.reason, std::nullopt, {}, 4, "key", 1.5, row.delta).kind,
                  row.kind);
    }
    // Unlike the reason text, the name of a kind has to match exactly, including its case.
    EXPECT_EQ(StructuralEditContext::kindFromText("reorder"), Kind::reorder);
    EXPECT_EQ(StructuralEditContext::kindFromText("Reorder"), std::nullopt);

    const StructuralEditContext undo("Logic undo command", std::nullopt, {}, 4, "key", 1.5, std::nullopt);
    EXPECT_EQ(undo.historyDirection(), StructuralMappingTransactionJournal::Direction::undo);
    // An undo expects no particular delta, so -3 does not contradict it. The number 4 and the key
    // given to the constructor must still be the same, and an absent key differs from "key".
    EXPECT_FALSE(undo.isContradicted(-3, 4, "key"));
    EXPECT_TRUE(undo.isContradicted(0, 5, "key"));
    EXPECT_TRUE(undo.isContradicted(0, 4, std::nullopt));

    const StructuralEditContext reorder("menu", std::nullopt, {}, 4, std::nullopt, 1.5, 0);
    EXPECT_EQ(reorder.historyDirection(), std::nullopt);
    EXPECT_FALSE(reorder.isContradicted(0, 4, std::nullopt));
    EXPECT_TRUE(reorder.isContradicted(1, 4, std::nullopt));
    EXPECT_TRUE(reorder.isContradicted(-1, 4, std::nullopt));
    const StructuralEditContext insertion("menu", std::nullopt, {}, 4, std::nullopt, 1.5, 1);
    // Only the sign of the delta counts for an insertion: the context was made with 1 and accepts
    // 2, but not -1. A reorder accepts nothing but 0.
    EXPECT_TRUE(insertion.isContradicted(-1, 4, std::nullopt));
    EXPECT_FALSE(insertion.isContradicted(2, 4, std::nullopt));

    const StructuralEditContext duplicate("Logic duplicate command", TrackSelection{1, "A"}, {}, 2,
                                          std::nullopt, 0, 1);
    EXPECT_EQ(duplicate.duplicateInsertionSelection(rows({"A", "B"}), rows({"A", "A", "B"}), rows({"A"}), 1),
              (TrackSelection{2, "A"}));
    // The same rows give nothing here, because this context is a plain insertion and was made
    // without a source selection.
    EXPECT_FALSE(
        insertion.duplicateInsertionSelection(rows({"A", "B"}), rows({"A", "A", "B"}), rows({"A"}), 1));
}

} // namespace StructuralEditContextTestFile
