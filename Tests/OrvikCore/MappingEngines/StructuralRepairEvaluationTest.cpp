// The repair engine's decision on settled captures: the worked cases as one table, the merging and
// ranking of candidates, and a model of DAW edits on random track lists in which no applied repair may
// ever put a mapping on the wrong track.
#include "StructuralRepairEvaluation.hpp"
#include "StructuralMappingRepairEngine.hpp"
#include "StructuralMappingTransactionJournal.hpp"
#include "StructuralMappingTransactionVerifier.hpp"

#include "TrackSnapshots.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace StructuralRepairEvaluationTestFile {

using Engine = StructuralMappingRepairEngine;
using Snapshot = Engine::Snapshot;
using RowRemap = Engine::RowRemap;
using Case = Engine::Decision::Case;

namespace {

// The keys of a row-to-name map as an ordered set. Both the evidence for the worked cases and the
// model's mapped rows are built on it.
std::set<int64_t> rowsOf(const Snapshot& snapshot) {
    std::set<int64_t> result;
    for (const auto& entry : snapshot)
        result.insert(entry.first);
    return result;
}

// The mapped rows are derived from the mapped names, so the two can't disagree in a worked case. A
// row that should count as mapped therefore needs a name in mappedNames.
Engine::Evidence evidenceFor(const Snapshot& current, const Snapshot& mappedNames) {
    return Engine::Evidence{current, rowsOf(mappedNames), mappedNames, std::nullopt,
                            "settled Cubase capture"};
}

// The baseline is accepted with an empty set of mapped rows. What is mapped reaches the engine
// later, through the evidence of the evaluation under test.
Engine readyEngine(const Snapshot& baseline) {
    Engine engine;
    engine.acceptBaseline(baseline, {}, "first verified capture");
    return engine;
}

// When the prefix is longer than the text, compare works on the shorter text and gives a nonzero
// result, so the answer is false rather than an exception.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// Each row of the table runs on an engine of its own, so no case depends on the state that an
// earlier one left behind. A new case has to fill in the text even for a repair, because the loop
// looks at its last character.
TEST(StructuralRepairEvaluation, WorkedCases) {
    const Snapshot abcd = rows({"A", "B", "C", "D"});
    const Snapshot abcde = rows({"A", "B", "C", "D", "E"});
    struct Row {
        const char* name;
        std::optional<Snapshot> baseline; // none: an empty engine
        Snapshot mappedNames;
        Snapshot capture;
        Case expected;
        // The hold or no-change text, or the repair's summary; a trailing "*" matches any rest.
        std::string text;
        // The remap expected for the profile names just mapped rows that move. With rows 1, 3 and
        // 4 mapped and one track inserted at row 2, it is 3 to 4 and 4 to 5: row 1 stays where it
        // is, and row 2 moves but carries no mapping.
        RowRemap mappingRemap{};
        // A deleted row stands here and not in the remap. When track C is deleted from A to E with
        // rows 3 and 5 mapped, row 3 is listed here and the remap holds just 5 to 4.
        std::vector<int64_t> deleted{};
    } table[] = {
        {"blank capture, ready engine",
         abcd,
         {},
         rows({" ", "\xC2\xA0"}),
         Case::hold,
         "Current Logic visible-anchor snapshot is empty."},
        {"blank capture, empty engine",
         std::nullopt,
         {},
         rows({""}),
         Case::hold,
         "Current Logic visible-anchor snapshot is empty."},
        {"first capture of an empty engine",
         std::nullopt,
         {},
         abcde,
         Case::noChange,
         "Accepted first structural evidence as the reconciliation baseline."},
        {"only case and blanks differ", abcd, abcd, rows({"a", " B", "C\xC2\xA0", "d"}), Case::noChange,
         "Settled Logic snapshot matches the trusted reconciliation baseline."},
        {"rows hidden below an unchanged last row",
         rows({"A", "B", "C", "D", "E", "F"}),
         {},
         Snapshot{{1, "A"}, {2, "B"}, {3, "C"}, {6, "F"}},
         Case::noChange,
         "Accepted AX visibility-only structural baseline refresh."},
        {"rows hidden and one renamed",
         rows({"A", "B", "C", "D", "E", "F"}),
         {},
         Snapshot{{1, "A"}, {2, "X"}, {3, "C"}, {6, "F"}},
         Case::hold,
         "No watertight reorder/block move candidate explained the visible anchors. delta=0."},
        {"one track inserted", abcd, Snapshot{{1, "A"}, {3, "C"}, {4, "D"}}, rows({"A", "X", "B", "C", "D"}),
         Case::apply, "Inserted 1 Logic row(s) at row 2; shifted mappings at/after that row upward.",
         RowRemap{{3, 4}, {4, 5}}},
        {"one track deleted", abcde, Snapshot{{3, "C"}, {5, "E"}}, rows({"A", "B", "D", "E"}), Case::apply,
         "Deleted 1 Logic row(s) from row 3; removed affected mappings and shifted later mappings downward.",
         RowRemap{{5, 4}}, std::vector<int64_t>{3}},
        {"a damaged stored row far out stays out of the remap", abcd,
         Snapshot{{1, "A"}, {3, "C"}, {4, "D"}, {std::numeric_limits<int64_t>::max(), "Z"}},
         rows({"A", "X", "B", "C", "D"}), Case::apply,
         "Inserted 1 Logic row(s) at row 2; shifted mappings at/after that row upward.",
         RowRemap{{3, 4}, {4, 5}}},
        {"a swap beside a damaged stored row", abcde,
         Snapshot{{2, "B"},
                  {4, "D"},
                  {std::numeric_limits<int64_t>::min(), "Z"},
                  {std::numeric_limits<int64_t>::max(), "Y"}},
         rows({"A", "D", "C", "B", "E"}), Case::apply,
         "Swapped Logic rows 2 and 4 after visible mapped names crossed over exactly.",
         RowRemap{{2, 4}, {4, 2}}},
        {"a block rotated", abcd, abcd, rows({"A", "C", "D", "B"}), Case::apply,
         "Moved Logic block rows 2..<3 to row 4 after the visible anchor sequence rotated exactly.",
         RowRemap{{2, 4}, {3, 2}, {4, 3}}},
        {"two mapped rows swapped", abcde, abcde, rows({"A", "D", "C", "B", "E"}), Case::apply,
         "Swapped Logic rows 2 and 4 after visible mapped names crossed over exactly.",
         RowRemap{{2, 4}, {4, 2}}},
        {"a rotation with two readings", rows({"X", "A", "B", "A", "B", "Y"}),
         rows({"X", "A", "B", "A", "B", "Y"}), rows({"X", "B", "A", "B", "A", "Y"}), Case::hold,
         "Exact visible block rotation remained ambiguous. candidates=*"},
        {"the only insertion is too weak",
         rows({"A"}),
         {},
         rows({"A", "X"}),
         Case::hold,
         "Best structural candidate was too weak: score=93. pivot=2 shifted=0 stableBefore=1 "
         "hiddenProjected=0 "
         "sparseVisibility=false"},
        {"repeated names leave the insertion ambiguous",
         rows({"A", "B", "B"}),
         {},
         rows({"A", "B", "B", "B"}),
         Case::hold,
         "Structural edit remained ambiguous. candidates=insertionOffset:*"},
        {"rows added that nothing explains",
         rows({"A", "B"}),
         {},
         rows({"X", "Y", "Z"}),
         Case::hold,
         "No watertight insertion candidate explained the visible anchors. delta=1."},
        {"rows removed that nothing explains",
         abcde,
         {},
         rows({"A", "X", "C"}),
         Case::hold,
         "No watertight deletion candidate explained the visible anchors. delta=-2."},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        Engine engine = row.baseline ? readyEngine(*row.baseline) : Engine();
        // The state has to be copied before the call, because evaluate may replace the baselines
        // inside the engine.
        const Engine::State before = engine.state;
        const Engine::Decision decision = engine.evaluate(evidenceFor(row.capture, row.mappedNames));
        // A wrong kind of decision ends the test here, since the checks below read the text, the
        // state and the repair according to the expected kind.
        ASSERT_EQ(decision.which(), row.expected) << decision.text();
        // A repair carries its wording in its summary; for the other two kinds the decision's own
        // text is compared.
        const std::string text = decision.repair() ? decision.repair()->summary : decision.text();
        if (row.text.back() == '*')
            EXPECT_TRUE(startsWith(text, row.text.substr(0, row.text.size() - 1))) << text;
        else
            EXPECT_EQ(text, row.text);
        // A hold must leave no trace in the state, so that the next capture is still judged
        // against the same baseline. This covers the empty engine too, which must not take a blank
        // capture as its first baseline.
        if (row.expected == Case::hold) {
            EXPECT_EQ(engine.state, before);
        }
        // This matters most for the engine that began empty: its first usable capture reports no
        // change and yet must leave it ready.
        if (row.expected == Case::noChange) {
            EXPECT_TRUE(engine.state.isReady());
        }
        // The engine takes the new capture as its baseline as soon as it hands out a repair,
        // without waiting to hear that the profile was changed. A caller that needs the old
        // baselines must copy them before evaluating, as the edit model below does.
        if (const auto& repair = decision.repair()) {
            EXPECT_EQ(repair->mappingRemap, row.mappingRemap);
            EXPECT_EQ(repair->deletedIndices, row.deleted);
            EXPECT_EQ(engine.state.visibleBaseline, Engine::cleanedSnapshot(row.capture));
        }
    }

    // The accepted capture becomes the baseline with its names as shown now.
    Engine engine = readyEngine(abcd);
    // The decision is dropped on purpose: what counts here is the state that the call leaves
    // behind.
    engine.evaluate(evidenceFor(rows({"a", "B", "C", "D "}), {}));
    EXPECT_EQ(engine.state.visibleBaseline, rows({"a", "B", "C", "D"}));
    // The two baselines part here. The visible one now says "a", while the ownership one keeps the
    // spelling "A" from the first capture.
    EXPECT_EQ(engine.state.ownershipBaseline, abcd);
}

TEST(StructuralRepairEvaluation, EquivalentCandidatesMergeAndRank) {
    // Builds a block move of one row past the two below it. From row 2 the first range sends 2 to
    // 4 and the second sends 3 and 4 to 2 and 3; from row 5 the same shape gives 5 to 7, 6 to 5
    // and 7 to 6.
    const auto candidate = [](int64_t score, std::string summary, int64_t shiftFrom) {
        Engine::Candidate c;
        c.kind = Engine::AppliedRepair::Kind::blockMove;
        c.score = score;
        c.summary = std::move(summary);
        c.denseRemap.add(shiftFrom, shiftFrom, 2);
        c.denseRemap.add(shiftFrom + 1, shiftFrom + 2, -1);
        return c;
    };
    // The four candidates from row 2 describe the same edit and must collapse into one. Score 130
    // beats 120, and among the three with 130 the smallest summary, "a", survives. The candidate
    // from row 5 is a different edit and stays, ranked behind with 110.
    const std::vector<Engine::Candidate> merged = StructuralRepairEvaluation::coalescedEquivalentCandidates(
        {candidate(120, "b", 2), candidate(130, "c", 2), candidate(130, "a", 2), candidate(130, "z", 2),
         candidate(110, "x", 5)});
    // The size is asserted because the lines below index both elements.
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].summary, "a");
    EXPECT_EQ(merged[1].summary, "x");
    // The key is made of the kind, the deleted rows and the row pairs. Score and summary are not
    // part of it, which is why candidates that differ in just those two can merge.
    EXPECT_EQ(StructuralRepairEvaluation::candidateKey(merged[0]), "blockMove|d:|r:2>4,3>2,4>3");

    Engine::Candidate deletion;
    deletion.kind = Engine::AppliedRepair::Kind::deletionOffset;
    // The end of a row range is excluded: 3 to 5 means rows 3 and 4, as the key below spells out.
    deletion.deleted = Engine::RowRange{3, 5};
    deletion.denseRemap.add(5, 6, -2);
    EXPECT_EQ(StructuralRepairEvaluation::candidateKey(deletion), "deletionOffset|d:3,4|r:5>3,6>4");

    // Higher score first, then the smaller summary; a summary for rows 10..<12 sorts before 9..<10.
    std::vector<Engine::Candidate> ranked{candidate(100, "Moved 9..<10", 1),
                                          candidate(100, "Moved 10..<12", 3), candidate(140, "z", 6)};
    // "z" is the largest summary and still comes first, because its score of 140 outweighs the
    // text. The two with score 100 are compared character by character, so the 1 of "10" goes
    // before "9".
    StructuralRepairEvaluation::sortByRank(ranked);
    EXPECT_EQ(ranked[0].summary, "z");
    EXPECT_EQ(ranked[1].summary, "Moved 10..<12");
}

namespace {

// A DAW track list with unique names and a profile that maps some of its tracks, edited at random; the
// settled capture after each edit goes through the journal and the engine as the mapping workspace
// drives them. Every mapped row also carries the identity of its track (as its program change), so a
// mapping that lands on another track is seen even where two names could agree.
class EditModel {
public:
    // Starts with 3 to 30 tracks and maps about six in ten of them, so unmapped tracks lie between
    // the mapped ones. The closing settle needs the list and the profile in place, because it
    // makes them the engine's first baseline.
    explicit EditModel(uint32_t seed) : random_(seed) {
        const int64_t count = 3 + int64_t(random_() % 28);
        for (int64_t i = 0; i < count; ++i)
            tracks_.push_back(newTrack());
        profile_.daw = "cubase";
        for (size_t i = 0; i < tracks_.size(); ++i) {
            if (random_() % 10 < 6) map(int64_t(i) + 1);
        }
        settle();
    }

    // One random edit followed by one settled capture. Of twelve draws, three insert, three
    // delete, two move a block, one swaps, two undo and one redoes. A draw whose condition fails
    // falls through to a later branch: with 60 or more tracks an insertion becomes a deletion, and
    // with three or fewer a deletion becomes a block move.
    void step() {
        // The list is saved before the kind of edit is known, so the undo branch finds its own
        // current list on top and has to drop it first.
        history_.push_back(tracks_);
        const uint32_t choice = random_() % 12;
        const int64_t n = int64_t(tracks_.size());
        // A fresh edit ends the line of redo, as in a DAW. Without this, a later redo would bring
        // back a list that doesn't follow from the current one.
        if (choice < 9) future_.clear();
        if (choice < 3 && n < 60) {
            // The position may equal the track count, which appends at the end.
            const int64_t at = int64_t(random_() % uint32_t(n + 1));
            const int64_t count = 1 + int64_t(random_() % 4);
            for (int64_t k = 0; k < count; ++k)
                tracks_.insert(tracks_.begin() + at, newTrack());
        } else if (choice < 6 && n > 3) {
            // The limit of n - 2 leaves at least two tracks. With four tracks the count is 1 or 2,
            // with ten it is 1 to 4.
            const int64_t count = 1 + int64_t(random_() % uint32_t(std::min<int64_t>(4, n - 2)));
            const int64_t at = int64_t(random_() % uint32_t(n - count + 1));
            tracks_.erase(tracks_.begin() + at, tracks_.begin() + at + count);
        } else if (choice < 8) {
            // The block may be the whole list when there are five tracks or fewer, but never
            // longer than the list.
            const int64_t count = 1 + int64_t(random_() % uint32_t(std::min<int64_t>(5, n)));
            const int64_t from = int64_t(random_() % uint32_t(n - count + 1));
            // The block is copied out first, because erasing destroys these elements and
            // invalidates iterators into them.
            std::vector<Track> block(tracks_.begin() + from, tracks_.begin() + from + count);
            tracks_.erase(tracks_.begin() + from, tracks_.begin() + from + count);
            // The target is drawn against the list without the block, so it is a valid insertion
            // point there. Adding 1 allows the end and keeps the divisor above zero when the block
            // was the whole list. The draw may hit the old place, and then nothing has changed.
            const int64_t to = int64_t(random_() % uint32_t(tracks_.size() + 1));
            tracks_.insert(tracks_.begin() + to, block.begin(), block.end());
        } else if (choice < 9) {
            // Both draws may name the same track, which leaves the list as it was.
            std::swap(tracks_[random_() % uint32_t(n)], tracks_[random_() % uint32_t(n)]);
        } else if (choice < 11 && history_.size() >= 2) {
            // Undo: the list before the last edit comes back.
            history_.pop_back();
            // Say the first list was edited into a second. The history then holds the first, plus
            // the second saved at the top of this step. Dropping the second leaves the first to
            // return to, and the second goes to the redo list.
            future_.push_back(tracks_);
            tracks_ = history_.back();
            history_.pop_back();
        } else if (!future_.empty()) {
            // The history already received the list from before this redo at the top of the step,
            // so a following undo leads back to it.
            tracks_ = future_.back();
            future_.pop_back();
        }
        settle();
    }

    // Counts the repairs, journal restores and holds of one model. The test sums them over the
    // seeds to show that each kind of outcome really occurred.
    int64_t applied = 0;
    int64_t restored = 0;
    int64_t held = 0;

private:
    // The id is the track's identity for the checks; the engine gets to see just the names. Saved
    // lists keep the ids, so a deleted track that undo brings back is the same track again.
    struct Track {
        int64_t id;
        std::string name;
    };

    Track newTrack() {
        const int64_t id = nextId_++;
        return Track{id, "Track " + std::to_string(id)};
    }

    // Rows count from 1, the list from 0. The row must lie inside the list, and both tables are
    // written together so that they keep the same keys.
    void map(int64_t row) {
        const Track& track = tracks_[size_t(row - 1)];
        profile_.trackIndexToName[row] = track.name;
        profile_.trackIndexToPC[row] = track.id;
    }

    // The capture shows every track from row 1 without gaps. Hidden rows are therefore not part of
    // this model; the worked cases above cover them.
    Snapshot capture() const {
        Snapshot snapshot;
        for (size_t i = 0; i < tracks_.size(); ++i)
            snapshot[int64_t(i) + 1] = tracks_[i].name;
        return snapshot;
    }

    // The union of both tables, so a row counts as mapped even if just one of them had an entry
    // for it.
    std::set<int64_t> mappedRows() const {
        std::set<int64_t> result = rowsOf(profile_.trackIndexToName);
        for (const auto& entry : profile_.trackIndexToPC)
            result.insert(entry.first);
        return result;
    }

    // Every mapped row holds the track it was made for, at the row where that track now stands.
    void expectMappingsOnTheirTracks(const char* after) const {
        for (const auto& [row, id] : profile_.trackIndexToPC) {
            // The range is asserted before the row is used as an index. These assertions leave
            // this method alone, not its callers; the test loop looks for the failure after each
            // step.
            ASSERT_TRUE(row >= 1 && row <= int64_t(tracks_.size()))
                << after << ": mapping left the list at " << row;
            ASSERT_EQ(tracks_[size_t(row - 1)].id, id) << after << ": row " << row << " maps another track";
            ASSERT_EQ(profile_.trackIndexToName.at(row), tracks_[size_t(row - 1)].name) << after;
        }
    }

    // The profile as the store's index transaction leaves it.
    static MappingProfileSnapshot moved(const MappingProfileSnapshot& profile, const RowRemap& remap,
                                        const std::set<int64_t>& deleted) {
        MappingProfileSnapshot result = profile;
        // Sources and deleted rows are cleared first, then the targets are written from the
        // untouched original. Moving within one table would lose entries: for a swap of 2 and 4,
        // writing 2 to 4 would overwrite the entry that still has to go from 4 to 2.
        const auto move = [&](auto& table, const auto& original) {
            for (const auto& entry : remap)
                table.erase(entry.first);
            for (const int64_t row : deleted)
                table.erase(row);
            for (const auto& [from, to] : remap) {
                // A remapped row without an entry in this table is skipped, so no empty mapping
                // appears at its target.
                if (deleted.count(from) == 0 && original.count(from) != 0) table[to] = original.at(from);
            }
        };
        move(result.trackIndexToName, profile.trackIndexToName);
        move(result.trackIndexToPC, profile.trackIndexToPC);
        return result;
    }

    // The engine and journal start afresh on the true mapping, as after a rewrite of the profile.
    void resynchronise() {
        // The ids are gathered before the tables are emptied, since they are the sole record of
        // which tracks were mapped. Rows are then found anew from the current list, and a mapped
        // track that was deleted drops out.
        std::set<int64_t> ids;
        for (const auto& entry : profile_.trackIndexToPC)
            ids.insert(entry.second);
        profile_.trackIndexToName.clear();
        profile_.trackIndexToPC.clear();
        for (size_t i = 0; i < tracks_.size(); ++i) {
            if (ids.count(tracks_[i].id)) map(int64_t(i) + 1);
        }
        // The journal is discarded along with the engine: its entries hold profiles and baselines
        // from before the rewrite.
        engine_ = Engine();
        journal_ = StructuralMappingTransactionJournal();
        engine_.acceptBaseline(capture(), mappedRows(), "verified Windows capture");
    }

    // Handles one settled capture in a fixed order: first baseline, then the journal, then the
    // engine. The journal comes before the engine because an undone deletion looks like a plain
    // insertion, which could shift mappings but not bring back the removed ones. A journal entry
    // holds the whole earlier profile.
    void settle() {
        const Snapshot current = capture();
        using Direction = StructuralMappingTransactionJournal::Direction;
        if (!engine_.state.isReady()) {
            engine_.acceptBaseline(current, mappedRows(), "first verified capture");
            return;
        }
        for (const Direction direction : {Direction::undo, Direction::redo}) {
            const auto entry = journal_.candidate(direction, current, profile_);
            if (!entry) continue;
            // An undo returns to the profile from before the recorded repair, a redo to the one
            // after it.
            profile_ = direction == Direction::undo ? *entry->mappingBefore : *entry->mappingAfter;
            journal_.commit(direction);
            // The old engine's baselines belong to the list before the undo or redo, so a new one
            // starts on the current capture and the restored mappings.
            engine_ = Engine();
            engine_.acceptBaseline(current, mappedRows(), "exact structural undo/redo");
            ++restored;
            expectMappingsOnTheirTracks("a restored profile");
            return;
        }
        // Both baselines are copied now, because evaluate replaces the visible one when it applies
        // a repair and the journal entry needs the state from before.
        const Snapshot visibleBefore = engine_.state.visibleBaseline;
        const Snapshot ownershipBefore = engine_.state.ownershipBaseline;
        const Engine::Decision decision = engine_.evaluate(Engine::Evidence{
            current, mappedRows(), profile_.trackIndexToName, std::nullopt, "settled Cubase capture"});
        // A hold offers no remap to follow, so the model rebuilds the mapping from the track ids
        // and carries on. Holds are counted, not treated as failures.
        if (decision.which() == Case::hold) {
            ++held;
            resynchronise();
            return;
        }
        // The mappings are checked here as well: an engine that overlooked a moved track would
        // report no change and leave a mapping on the wrong row.
        if (decision.which() == Case::noChange) {
            expectMappingsOnTheirTracks(decision.text().c_str());
            return;
        }
        const Engine::AppliedRepair& repair = *decision.repair();
        const std::set<int64_t> deleted(repair.deletedIndices.begin(), repair.deletedIndices.end());
        const MappingProfileSnapshot before = profile_;
        profile_ = moved(profile_, repair.mappingRemap, deleted);
        // The verifier gets the profile before and after along with the same remap and deletions,
        // which checks the model's own way of moving mappings against it. On failure nothing is
        // recorded.
        ASSERT_TRUE(StructuralMappingTransactionVerifier::producesExpectedState(
            before, profile_, repair.mappingRemap, deleted));
        // Stores the visible and ownership baselines and the profile, each from before and after
        // the repair. Later captures are offered to these entries when an undo or redo is looked
        // for.
        journal_.record({repair.kind, visibleBefore, current, ownershipBefore,
                         engine_.state.ownershipBaseline,
                         std::make_shared<const MappingProfileSnapshot>(before),
                         std::make_shared<const MappingProfileSnapshot>(profile_)});
        ++applied;
        expectMappingsOnTheirTracks(repair.summary.c_str());
    }

    // The standard fixes this generator's output for a given seed, so a failing seed can be run
    // again with the same draws.
    std::mt19937 random_;
    // Only ever rises, so no two new tracks share an id or a name.
    int64_t nextId_ = 1;
    std::vector<Track> tracks_;
    std::vector<std::vector<Track>> history_;
    std::vector<std::vector<Track>> future_;
    MappingProfileSnapshot profile_;
    Engine engine_;
    StructuralMappingTransactionJournal journal_;
};

} // namespace

// Runs 150 seeds with 25 edits each, 3750 steps in all. The seeds are fixed, which lets the totals
// at the end be held to firm lower bounds.
TEST(StructuralRepairEvaluation, AppliedRepairsNeverPutAMappingOnAnotherTrack) {
    int64_t applied = 0;
    int64_t restored = 0;
    int64_t held = 0;
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        EditModel model(seed);
        for (int edit = 0; edit < 25; ++edit) {
            model.step();
            // A failed assertion inside the model merely returns from the method it stands in.
            // Without this check the model would go on editing from a broken state and bury the
            // first failure under later ones.
            if (HasFatalFailure()) return;
        }
        applied += model.applied;
        restored += model.restored;
        held += model.held;
    }
    // The model exercises every road: repairs applied, undo and redo restored, and holds.
    EXPECT_GT(applied, 500);
    EXPECT_GT(restored, 50);
    EXPECT_GT(held, 0);
}

} // namespace StructuralRepairEvaluationTestFile
