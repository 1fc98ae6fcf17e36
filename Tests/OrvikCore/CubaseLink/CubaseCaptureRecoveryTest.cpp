// When a recovery of an empty capture is granted: one per viewed project, after 2.5 s of emptiness, at
// least 30 s after the last one.
#include "CubaseCaptureRecovery.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace CubaseCaptureRecoveryTestFile {

namespace {

// One call on the value: view a project (or none), observe the capture, or ask for a recovery.
struct Step {
    // The kind decides which fields count: view reads the project, empty and filled read the time,
    // and recover reads the time and the expected answer.
    enum Kind { view, empty, filled, recover } kind;
    double time = 0;
    std::optional<std::string> project = std::nullopt;
    // The answer expected from shouldRecover; the other kinds of step ignore it.
    bool granted = false;
};

Step viewing(std::optional<std::string> project) {
    return {Step::view, 0, std::move(project)};
}
Step empty(double time) {
    return {Step::empty, time};
}
Step filled(double time) {
    return {Step::filled, time};
}
Step ask(double time, bool granted) {
    return {Step::recover, time, std::nullopt, granted};
}

// Runs all steps on one value, so the wait, the viewed project and the last grant carry over from
// step to step. Steps are numbered from 1 in failure messages.
void replay(const std::vector<Step>& steps) {
    CubaseCaptureRecovery recovery;
    int number = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(++number));
        switch (step.kind) {
        case Step::view:
            recovery.view(step.project);
            break;
        case Step::empty:
            recovery.observeEmpty(true, step.time);
            break;
        case Step::filled:
            recovery.observeEmpty(false, step.time);
            break;
        case Step::recover:
            EXPECT_EQ(recovery.shouldRecover(step.time), step.granted);
            break;
        }
    }
}

} // namespace

TEST(CubaseCaptureRecovery, StartsWithNothingViewedAndNoAttempt) {
    const CubaseCaptureRecovery recovery;
    EXPECT_EQ(recovery.project, std::nullopt);
    EXPECT_EQ(recovery.lastKnownProject, std::nullopt);
    EXPECT_EQ(recovery.emptySince, std::nullopt);
    EXPECT_FALSE(recovery.attempted);
    // Minus infinity puts the last attempt infinitely far back, so the 30 s spacing cannot hold
    // back a first grant. With 0 here, the row below that expects a grant at 2.5 would be refused.
    EXPECT_EQ(recovery.lastAttempt, -std::numeric_limits<double>::infinity());
}

TEST(CubaseCaptureRecovery, GrantsFollowTheWaitTheSpacingAndTheProjects) {
    // Comparisons with a NaN are false, so a condition written the wrong way round could grant
    // here. The row that asks with it also expects the grant at 12.5, so the refused question must
    // not use up the attempt.
    const double nan = std::nan("");
    // Wait and spacing must both have passed. In the second row A is granted at 12.5 and B is
    // empty from 13.0: its wait ends at 15.5, but the spacing lasts until 12.5 + 30 = 42.5, so
    // 42.4 is refused and 42.5 granted. When A is viewed again after B, 52.5 is both 2.5 s after
    // the emptiness at 50.0 and 40 s after the first grant.
    struct Row {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        {"empty for just under, then exactly 2.5 s; once per project",
         {viewing("A"), empty(10.0), ask(12.4, false), ask(12.5, true), ask(13.0, false), ask(100.0, false)}},
        {"another project waits for the spacing",
         {viewing("A"), empty(10.0), ask(12.5, true), viewing("B"), empty(13.0), ask(15.5, false),
          ask(42.4, false), ask(42.5, true)}},
        {"the first grant is not held back by the spacing", {viewing("A"), empty(0.0), ask(2.5, true)}},
        {"later empty observations keep the earlier time",
         {viewing("A"), empty(10.0), empty(12.0), ask(12.5, true)}},
        {"a filled capture restarts the wait",
         {viewing("A"), empty(10.0), filled(11.0), ask(13.0, false), empty(12.0), ask(14.4, false),
          ask(14.5, true)}},
        {"no project viewed", {empty(10.0), ask(20.0, false)}},
        {"viewing no project clears the wait",
         {viewing("A"), empty(10.0), viewing(std::nullopt), ask(20.0, false)}},
        {"viewing the same project keeps the wait",
         {viewing("A"), empty(10.0), viewing("A"), ask(12.5, true)}},
        {"a canonically equivalent name is the same project",
         {viewing("Caf\xC3\xA9"), empty(10.0), viewing("Cafe\xCC\x81"), ask(12.5, true),
          viewing("Caf\xC3\xA9"), empty(50.0), ask(60.0, false)}},
        {"coming back from no project does not allow another",
         {viewing("A"), empty(10.0), ask(12.5, true), viewing(std::nullopt), viewing("A"), empty(50.0),
          ask(60.0, false)}},
        {"coming back from another project allows another",
         {viewing("A"), empty(10.0), ask(12.5, true), viewing("B"), viewing("A"), empty(50.0),
          ask(52.5, true)}},
        {"a change of project restarts the wait",
         {viewing("A"), empty(10.0), viewing("B"), ask(20.0, false), empty(20.0), ask(22.5, true)}},
        {"not a number grants nothing", {viewing("A"), empty(10.0), ask(nan, false), ask(12.5, true)}},
        {"an empty time that is not a number grants nothing until the capture fills",
         {viewing("A"), empty(nan), ask(100.0, false), filled(100.0), empty(100.0), ask(102.5, true)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a fresh value, so no grant leaks into the next row.
        replay(row.steps);
    }
}

} // namespace CubaseCaptureRecoveryTestFile
