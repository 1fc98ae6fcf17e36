/*
 * Checks the state that the repair engine keeps between captures and the rules for changing it. A
 * capture is cleaned first, then becomes the visible baseline, and replaces the ownership baseline
 * only when a separate rule allows it; a repair writes its own baselines into the state directly.
 * The maximum row and the terminal anchor follow the highest visible row, and later searches
 * depend on them. The remaining tests cover value equality, the text forms of repair kinds and row
 * arithmetic at the 64-bit limits.
 */
#include "StructuralMappingRepairEngine.hpp"

#include "TrackSnapshots.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace StructuralMappingRepairEngineTestFile {

using Engine = StructuralMappingRepairEngine;
using Snapshot = Engine::Snapshot;

namespace {

// Rows 1, 2, 3... named in order.

const std::string noBreakSpace = "\xC2\xA0";

} // namespace

TEST(StructuralMappingRepairEngine, CleanedNameTrimsAndTurnsNoBreakSpacesIntoSpaces) {
    // An absent name and a blank one give the same result, nothing. White space is trimmed at the
    // ends only: the double space in "Solo  Violin" stays, while a no-break space inside a name
    // becomes an ordinary space. Case is kept.
    struct Row {
        std::optional<std::string> name;
        std::optional<std::string> cleaned;
    } table[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {noBreakSpace, std::nullopt},
        {noBreakSpace + "Strings" + noBreakSpace, "Strings"},
        {"Solo  Violin", "Solo  Violin"},
        {"Solo" + noBreakSpace + "Violin", "Solo Violin"},
        {"\tHORNS a2\r\n", "HORNS a2"},
        // An em space (U+2003) and a line separator (U+2028) are white space too.
        {"\xE2\x80\x83"
         "Celli\xE2\x80\xA8",
         "Celli"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name.value_or("<absent>"));
        EXPECT_EQ(Engine::cleanedName(row.name), row.cleaned);
    }
}

TEST(StructuralMappingRepairEngine, CleanedSnapshotKeepsNamedRowsAboveZero) {
    const Snapshot snapshot{{0, "Zero"}, {-1, "Negative"}, {1, " Violins 1 "}, {2, "  "}, {3, "Violas"}};
    // Rows 0 and -1 are dropped even though they have names, and row 2 because its name is blank.
    // Violas keeps row 3, since closing the gap would point mappings at the wrong track.
    EXPECT_EQ(Engine::cleanedSnapshot(snapshot), (Snapshot{{1, "Violins 1"}, {3, "Violas"}}));
    EXPECT_TRUE(Engine::cleanedSnapshot({}).empty());
    // Rows above zero only, where one name alone needs cleaning, and already clean.
    EXPECT_EQ(Engine::cleanedSnapshot({{1, "Violins 1 "}, {2, "Violas"}}), (Snapshot{{1, "Violins 1"}, {2, "Violas"}}));
    EXPECT_EQ(Engine::cleanedSnapshot({{1, "Violins\xC2\xA0" "1"}}), (Snapshot{{1, "Violins 1"}}));
    EXPECT_EQ(Engine::cleanedSnapshot({{1, "Violas"}, {2, " "}}), (Snapshot{{1, "Violas"}}));
    EXPECT_EQ(Engine::cleanedSnapshot({{1, "Violas"}, {2, ""}}), (Snapshot{{1, "Violas"}}));
    EXPECT_EQ(Engine::cleanedSnapshot({{0, "Zero"}, {1, "Violas"}}), (Snapshot{{1, "Violas"}}));
    EXPECT_EQ(Engine::cleanedSnapshot({{1, "Violas"}, {2, "Cellos"}}), (Snapshot{{1, "Violas"}, {2, "Cellos"}}));
}

TEST(StructuralMappingRepairEngine, FirstBaselineMakesTheEngineReady) {
    Engine engine;
    EXPECT_FALSE(engine.state.isReady());
    // The names are stored cleaned, with the outer space and the no-break space gone. With no
    // earlier ownership baseline to protect, the first capture fills both baselines.
    engine.acceptBaseline(rows({" Violins 1", "Violins 2", "Violas" + noBreakSpace}), {},
                          "first verified capture");

    const Snapshot cleaned = rows({"Violins 1", "Violins 2", "Violas"});
    EXPECT_TRUE(engine.state.isReady());
    EXPECT_EQ(engine.state.visibleBaseline, cleaned);
    EXPECT_EQ(engine.state.ownershipBaseline, cleaned);
    EXPECT_EQ(engine.state.maxObservedIndex, 3);
    EXPECT_EQ(engine.state.terminalAnchorIndex, 3);
    EXPECT_EQ(engine.state.terminalAnchorName, "Violas");
}

TEST(StructuralMappingRepairEngine, BlankBaselineChangesNothing) {
    // The only real name stands at row 0, so cleaning leaves no rows at all.
    const Snapshot blank{{1, "  "}, {2, noBreakSpace}, {0, "Row zero"}};

    Engine empty;
    empty.acceptBaseline(blank, {1}, "first verified capture");
    EXPECT_FALSE(empty.state.isReady());
    EXPECT_EQ(empty.state, Engine::State{});

    Engine ready;
    ready.acceptBaseline(rows({"Flutes", "Oboes"}), {}, "first verified capture");
    const Engine::State before = ready.state;
    ready.acceptBaseline(blank, {1}, "verified Windows capture");
    // A capture without usable rows must leave a ready engine as it was; otherwise one empty read
    // would erase the baselines that later repairs are compared with.
    EXPECT_EQ(ready.state, before);
}

TEST(StructuralMappingRepairEngine, LaterBaselinesFollowTheOwnershipRule) {
    Engine engine;
    engine.acceptBaseline(rows({"A", "B", "C", "D", "E"}), {}, "first verified capture");

    // A longer capture becomes the visible baseline only.
    engine.acceptBaseline(rows({"A", "B", "C", "D", "E", "F"}), {}, "verified Windows capture");
    EXPECT_EQ(engine.state.visibleBaseline.size(), 6u);
    // Ownership still ends at E while the visible baseline has F, so the two can differ in length.
    // The maximum row and the anchor follow the visible one.
    EXPECT_EQ(engine.state.ownershipBaseline, rows({"A", "B", "C", "D", "E"}));
    EXPECT_EQ(engine.state.maxObservedIndex, 6);
    EXPECT_EQ(engine.state.terminalAnchorName, "F");

    // A shorter one replaces both.
    engine.acceptBaseline(rows({"A", "B", "C", "D"}), {}, "verified Windows capture");
    EXPECT_EQ(engine.state.ownershipBaseline, rows({"A", "B", "C", "D"}));
    // The maximum also goes down, from 6 to 4; it describes the latest baseline and is not a
    // record of the highest row ever seen.
    EXPECT_EQ(engine.state.maxObservedIndex, 4);
}

TEST(StructuralMappingRepairEngine, OwnershipReplacementRule) {
    const Snapshot existing = rows({"A", "B", "C", "D", "E"});
    // Five rows, but with row 3 missing and row 7 present.
    const Snapshot gapped{{1, "A"}, {2, "B"}, {4, "D"}, {5, "E"}, {7, "G"}};
    // Six rows with a break: sparsity 1 + 8 = 9.
    const Snapshot longSparse{{1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}, {5, "E"}, {7, "G"}};
    // Rows {1, 3, 5}: sparsity 2 + 16 = 18, more than the six rows with one break (9).
    const Snapshot existingSparse{{1, "A"}, {3, "C"}, {5, "E"}};
    // Without a reason word, fewer rows win, more rows lose, and equal counts are settled by how
    // many mapped rows each side has. For mapped rows 1, 3 and 7, existing has 1 and 3 and gapped
    // has 1 and 7, and a tie of two each goes to the candidate.
    struct Row {
        const char* label;
        Snapshot existing;
        Snapshot candidate;
        std::set<int64_t> mapped;
        // The reason words are found inside longer text and in either case, as in "Live RECONCILE
        // pass", but "man ual" does not count as one.
        const char* reason;
        bool replace;
    } table[] = {
        {"fewer rows", existing, rows({"A", "B", "C", "D"}), {}, "verified Windows capture", true},
        {"more rows", existing, rows({"A", "B", "C", "D", "E", "F"}), {}, "verified Windows capture", false},
        {"equal rows, covers more mapped rows", existing, gapped, {7, 6}, "verified Windows capture", true},
        {"equal rows, covers fewer mapped rows", existing, gapped, {3}, "verified Windows capture", false},
        {"equal rows, covers as many", existing, gapped, {1, 3, 7}, "first structural evidence", true},
        {"candidate blank", existing, {{1, " "}}, {}, "verified Windows capture", false},
        {"existing blank", {{1, " "}}, rows({"A", "B"}), {}, "verified Windows capture", true},
        // With these reasons a longer candidate replaces only when its sparsity is at least the existing
        // one's.
        {"reconcile, longer and sparser", existing, longSparse, {}, "Live RECONCILE pass", true},
        {"reconcile, longer and as dense", rows({"A", "B"}), rows({"A", "B", "C"}), {}, "reconcile", true},
        {"manual, longer and denser", existingSparse, longSparse, {}, "manual edit", false},
        {"profile loaded, shorter", existing, gapped, {3}, "Profile Loaded", true},
        {"no reason word", existing, longSparse, {}, "man ual", false},
    };
    // The "Profile Loaded" row uses the same snapshots and mapped row 3 as a case that is refused
    // under the usual rule, so the reason alone turns the result.
    for (const Row& row : table) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(Engine::shouldReplaceOwnershipBaseline(row.existing, row.candidate, row.mapped, row.reason),
                  row.replace);
    }
}

TEST(StructuralMappingRepairEngine, SparsityScore) {
    const int64_t largest = std::numeric_limits<int64_t>::max();
    // The scores fit the highest row minus the number of rows, never below 0, plus 8 for each
    // break between neighbours. Rows 1, 2 and 5 give 5 - 3 = 2, plus 8 for one break, which is 10.
    // Rows -4 and 1 give 0 + 8. If the highest row is not above zero, as with -4 and -2, the score
    // is 0 despite the break.
    struct Row {
        std::vector<int64_t> rows;
        int64_t score;
    } table[] = {
        {{1, 2, 3}, 0},
        {{2, 3}, 1},
        {{1, 2, 5}, 10},
        {{1, 3, 5}, 18},
        {{}, 0},
        {{-4, -2}, 0},
        {{-4, 1}, 8},
        // The score saturates rather than overflow.
        {{1, largest}, largest},
        {{std::numeric_limits<int64_t>::min(), largest}, largest},
    };
    for (const Row& row : table) {
        Snapshot snapshot;
        for (const int64_t index : row.rows)
            snapshot[index] = "Track";
        SCOPED_TRACE(testing::PrintToString(row.rows));
        EXPECT_EQ(Engine::sparsityScore(snapshot), row.score);
    }
}

TEST(StructuralMappingRepairEngine, ApplyToStateAdoptsTheRepair) {
    Engine engine;
    engine.acceptBaseline(rows({"A", "B", "C"}), {}, "first verified capture");

    Engine::AppliedRepair repair;
    // Row 4 has a blank name on purpose. Unlike acceptBaseline, applyToState stores the snapshot
    // as given, so the blank row remains in the visible baseline.
    repair.newVisibleBaseline = {{1, "A"}, {2, "X"}, {3, "B"}, {4, "  "}};
    repair.newOwnershipBaseline = rows({"A", "X", "B", "C"});
    repair.newMaxObservedIndex = 4;
    engine.applyToState(repair);
    EXPECT_EQ(engine.state.visibleBaseline, repair.newVisibleBaseline);
    EXPECT_EQ(engine.state.ownershipBaseline, repair.newOwnershipBaseline);
    EXPECT_EQ(engine.state.maxObservedIndex, 4);
    // The highest row has no name, so the anchor stays where it was.
    EXPECT_EQ(engine.state.terminalAnchorIndex, 3);
    EXPECT_EQ(engine.state.terminalAnchorName, "C");
    EXPECT_TRUE(engine.state.isReady());

    repair.newVisibleBaseline = rows({"A", "X"});
    // Without a maximum row the engine is not ready, even though both baselines and the anchor are
    // filled in.
    repair.newMaxObservedIndex.reset();
    engine.applyToState(repair);
    EXPECT_FALSE(engine.state.isReady());
    // Row 2 is now the highest and has a name, so this time the anchor moves, from C to X.
    EXPECT_EQ(engine.state.terminalAnchorIndex, 2);
    EXPECT_EQ(engine.state.terminalAnchorName, "X");

    engine.reset();
    EXPECT_EQ(engine.state, Engine::State{});
}

TEST(StructuralMappingRepairEngine, RepairKindTexts) {
    using Kind = Engine::AppliedRepair::Kind;
    // Each kind must survive the way to text and back, so a new kind needs an entry in both
    // functions and in this list.
    for (const Kind kind : {Kind::insertionOffset, Kind::deletionOffset, Kind::blockMove})
        EXPECT_EQ(Engine::AppliedRepair::kindFromText(Engine::AppliedRepair::kindText(kind)), kind);
    EXPECT_EQ(Engine::AppliedRepair::kindText(Kind::deletionOffset), "deletionOffset");
    // Reading is exact: another case, an empty text or a trailing space gives nothing and does not
    // fall back to some kind.
    EXPECT_EQ(Engine::AppliedRepair::kindFromText("BlockMove"), std::nullopt);
    EXPECT_EQ(Engine::AppliedRepair::kindFromText(""), std::nullopt);
    EXPECT_EQ(Engine::AppliedRepair::kindFromText("blockMove "), std::nullopt);
}

TEST(StructuralMappingRepairEngine, ValuesCompareNamesAsUnicodeText) {
    // Both spell the same word, first with a single code point for the accented letter, then with
    // a plain e and a combining accent. The bytes differ, so a bytewise comparison would see a
    // change where the user sees none.
    const std::string composed = "Caf\xC3\xA9";
    const std::string decomposed = "Cafe\xCC\x81";

    Engine::State a{rows({composed}), {}, 1, 1, composed, {}};
    Engine::State b{rows({decomposed}), {}, 1, 1, decomposed, {}};
    EXPECT_EQ(a, b);
    b.terminalAnchorName = "cafe";
    EXPECT_NE(a, b);
    b.terminalAnchorName.reset();
    EXPECT_NE(a, b);

    EXPECT_EQ(Engine::Decision::hold(composed), Engine::Decision::hold(decomposed));
    // The text alone does not make decisions equal: a hold and a noChange with the same message
    // differ.
    EXPECT_NE(Engine::Decision::hold("Held."), Engine::Decision::noChange("Held."));
    Engine::AppliedRepair repair;
    repair.summary = "Inserted";
    const Engine::Decision apply = Engine::Decision::apply(repair);
    EXPECT_EQ(apply.which(), Engine::Decision::Case::apply);
    // Has to stop the test on failure, since reading an empty optional in the next line is
    // undefined.
    ASSERT_TRUE(apply.repair().has_value());
    EXPECT_EQ(*apply.repair(), repair);
    repair.confidence = 1;
    EXPECT_NE(apply, Engine::Decision::apply(repair));

    EXPECT_EQ((Engine::Anchor{1, composed}), (Engine::Anchor{1, decomposed}));
    // Equality here respects case, unlike the matching of track names between captures, where
    // "strings" and "Strings" are the same.
    EXPECT_NE((Engine::Anchor{1, "Cafe"}), (Engine::Anchor{1, "cafe"}));
}

TEST(StructuralMappingRepairEngine, OffsetRowRefusesOverflow) {
    EXPECT_EQ(Engine::offsetRow(5, -2), 3);
    // Signed overflow is undefined in C++, so the sum has to be checked before it is made. Callers
    // get an empty result that they can treat as no such row.
    EXPECT_EQ(Engine::offsetRow(std::numeric_limits<int64_t>::max(), 1), std::nullopt);
    EXPECT_EQ(Engine::offsetRow(std::numeric_limits<int64_t>::min(), -1), std::nullopt);
}

} // namespace StructuralMappingRepairEngineTestFile
