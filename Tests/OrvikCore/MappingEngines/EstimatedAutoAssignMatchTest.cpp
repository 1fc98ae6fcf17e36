/*
 * Checks how a match turns its stored index into a selected candidate, and that matches and
 * candidates carry identities of their own. The helpers build bank targets and wrap them in
 * candidates; the tests hand these to a match and compare ids, since equal fields do not tell two
 * candidates apart. A last test fixes the words for the two target kinds.
 */
#include "EstimatedAutoAssignMatch.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace EstimatedAutoAssignMatchTestFile {

namespace {

AutoAssignTarget bank(const std::string& name) {
    return {AutoAssignTarget::Kind::bank, name, "B-" + name, "G1", "Strings", "Strings", "W1", "Tablet"};
}

// All candidates share one confidence and one reason, so a test can tell them apart only by target
// name or id.
std::vector<EstimatedAutoAssignCandidate> candidates(std::initializer_list<const char*> names) {
    std::vector<EstimatedAutoAssignCandidate> out;
    for (const char* name : names)
        out.emplace_back(bank(name), 0.86, "same principal instrument");
    return out;
}

struct SelectionCase {
    int64_t selectedIndex;
    size_t candidateCount;
    std::optional<size_t> selected;
};

TEST(EstimatedAutoAssignMatch, SelectedCandidateFallsBackToTheFirst) {
    const SelectionCase cases[] = {
        {0, 3, 0},
        {2, 3, 2},
        {3, 3, 0},
        {-1, 3, 0},
        {INT64_MIN, 3, 0},
        {INT64_MAX, 3, 0},
        {0, 0, std::nullopt},
        {1, 0, std::nullopt},
    };
    // Built once, because each row copies a prefix of this list and the copies must keep their ids
    // for the comparison below to hold.
    const std::vector<EstimatedAutoAssignCandidate> three = candidates({"Violins 1", "Violins 2", "Violas"});
    for (const SelectionCase& row : cases) {
        SCOPED_TRACE(testing::Message() << "index " << row.selectedIndex << " of " << row.candidateCount);
        EstimatedAutoAssignMatch match(4, "Violins", {three.begin(), three.begin() + row.candidateCount},
                                       row.selectedIndex);
        const EstimatedAutoAssignCandidate* selected = match.selectedCandidate();
        // A fatal check, so that the expected index is read below only when it has a value.
        ASSERT_EQ(selected != nullptr, row.selected.has_value());
        if (selected) {
            EXPECT_EQ(selected->id(), three[*row.selected].id());
        }
    }
}

TEST(EstimatedAutoAssignMatch, ValuesGetFreshIdentitiesAndKeepTheirFields) {
    const EstimatedAutoAssignCandidate first(bank("Violins"), 0.94,
                                             "track name only adds a trailing desk/voice suffix");
    const EstimatedAutoAssignCandidate second(bank("Violins"), 0.94,
                                              "track name only adds a trailing desk/voice suffix");
    EXPECT_NE(first.id(), second.id());
    EXPECT_EQ(first.target().name, "Violins");
    EXPECT_EQ(first.target().bankUUID, "B-Violins");
    EXPECT_EQ(first.confidence(), 0.94);

    EstimatedAutoAssignMatch match(7, "Violins 1", {first, second});
    const EstimatedAutoAssignMatch other(7, "Violins 1", {first, second});
    EXPECT_NE(match.id(), other.id());
    EXPECT_EQ(match.trackIndex(), 7);
    EXPECT_EQ(match.trackName(), "Violins 1");
    EXPECT_EQ(match.selectedCandidateIndex(), 0);

    // The user's choice and the candidate list can change; the selection follows them.
    match.setSelectedCandidateIndex(1);
    EXPECT_EQ(match.selectedCandidate()->id(), second.id());
    // Index 1 now lies past the one candidate left, so the selection falls back to index 0.
    match.candidates().pop_back();
    EXPECT_EQ(match.selectedCandidate()->id(), first.id());
}

TEST(AutoAssignTarget, KindWords) {
    EXPECT_EQ(AutoAssignTarget::kindText(AutoAssignTarget::Kind::bank), "bank");
    EXPECT_EQ(AutoAssignTarget::kindText(AutoAssignTarget::Kind::group), "group");
}

} // namespace

} // namespace EstimatedAutoAssignMatchTestFile
