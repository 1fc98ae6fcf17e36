// The verdict on one project recall attempt.
#include "ProjectRecallReadiness.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

namespace ProjectRecallReadinessTestFile {

// The verdict falls through in order. An observed key that is absent or not canonically equal to
// the expected one gives skip, whatever the other arguments are. With a matching observed key, a
// missing or empty current key gives retry while attempts remain. A current key that matches gives
// ready, and one that differs gives skip. Case and white space count as differences, while the
// composed and decomposed spellings of one letter do not.
TEST(ProjectRecallReadiness, FirstApplicableRuleDecides) {
    using R = ProjectRecallReadiness;
    using Key = std::optional<std::string>;
    // "\xC3\xA9" is a precomposed e with acute, "e\xCC\x81" an e with a combining acute.
    struct Row {
        const char* name;
        std::string expectedKey;
        Key current;
        Key observed;
        // Counts only while there is no current key: attempt 4 still gives retry, and 5 is the
        // first to give skip. A matching current key is ready even at attempt 100.
        int64_t attempt;
        R verdict;
    } rows[] = {
        {"observed absent", "song", "song", std::nullopt, 1, R::skip},
        {"observed absent, no current key", "song", std::nullopt, std::nullopt, 1, R::skip},
        {"observed differs, current equal", "song", "song", "other", 1, R::skip},
        {"observed differs only in case", "song", "song", "Song", 1, R::skip},
        {"observed differs only in white space", "song", std::nullopt, "song ", 1, R::skip},
        {"observed canonically equivalent", "caf\xC3\xA9", std::nullopt, "cafe\xCC\x81", 1, R::retry},
        {"no current key, attempt 0", "song", std::nullopt, "song", 0, R::retry},
        {"no current key, attempt 4", "song", std::nullopt, "song", 4, R::retry},
        {"no current key, attempt 5", "song", std::nullopt, "song", 5, R::skip},
        {"no current key, attempt 6", "song", std::nullopt, "song", 6, R::skip},
        {"empty current key counts as none", "song", "", "song", 4, R::retry},
        {"empty current key, attempt 5", "song", "", "song", 5, R::skip},
        {"current equal, attempt 1", "song", "song", "song", 1, R::ready},
        {"current equal, attempt 100", "song", "song", "song", 100, R::ready},
        {"current canonically equivalent", "caf\xC3\xA9", "cafe\xCC\x81", "caf\xC3\xA9", 9, R::ready},
        {"current differs", "song", "other", "song", 1, R::skip},
        {"current differs only in white space", "song", " song", "song", 1, R::skip},
        {"empty expected key observed empty", "", std::nullopt, "", 1, R::retry},
    };
    for (const Row& row : rows) {
        // All rows share one expectation, so the trace is what tells which row failed.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(R::evaluate(row.expectedKey, row.current, row.observed, row.attempt), row.verdict);
    }
}

TEST(ProjectRecallReadiness, EqualityAndHashingGoByCase) {
    // The set takes ready twice and must merge the two, which needs equal cases to hash alike and
    // compare equal. Four entries therefore leave three.
    const std::unordered_set<ProjectRecallReadiness> cases{
        ProjectRecallReadiness::ready, ProjectRecallReadiness::retry, ProjectRecallReadiness::skip,
        ProjectRecallReadiness::ready};
    EXPECT_EQ(cases.size(), 3u);
    EXPECT_NE(ProjectRecallReadiness(ProjectRecallReadiness::retry), ProjectRecallReadiness::skip);
}

} // namespace ProjectRecallReadinessTestFile
