/*
 * Drives a gate that ties an epoch to the project on show, passing every time in as a plain number
 * so that limits can be hit exactly. A caller reports the view and the activation, in either
 * order, then calls bind, which yields a scope once 0.7 s have passed since both. Track lists are
 * then offered under that epoch and scope, and one settles when offered again at least 0.25 s
 * after its first offer. A settled list is current for less than 3 s after its last confirmation.
 * A changed view or a deactivation drops the scope and the list, and a new activation needs a new
 * scope.
 */
#include "CubaseSessionGate.hpp"
#include "Uuid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace CubaseSessionGateTestFile {

namespace {

using Rows = CubaseSessionGate::Rows;
using Text = std::optional<std::string>;
// Marks an absent project, window, epoch or scope in the calls and tables below.
const Text none;

// Row 1 holds a precomposed accented letter so that tests can offer the same name in decomposed
// form and expect it to be treated as equal.
const Rows orchestra{{1, "Fl\u00FBte"}, {2, "Horn"}, {3, "Strings"}};

// Gives the largest double below the given time, so a row using it fails if a limit is off by even
// the smallest step.
double justBefore(double time) {
    return std::nextafter(time, -std::numeric_limits<double>::infinity());
}

// Epoch "E1" bound in project "P" shown in window "W", the only open project; times from 0.
CubaseSessionGate boundGate(std::string& scope) {
    CubaseSessionGate gate;
    gate.view("P", 1, 0.0, "W");
    gate.activate("E1", 0.0);
    // Both events are at 0, so 0.7 is the earliest time that binds. If the gate refused, value()
    // would throw and the calling test would fail here and not later with an empty scope.
    scope = gate.bind(0.7).value();
    return gate;
}

// As boundGate, with `orchestra` settled at 1.25 (offered at 1.0 and 1.25).
CubaseSessionGate settledGate(std::string& scope) {
    CubaseSessionGate gate = boundGate(scope);
    // The first offer only makes the list a candidate. The second, 0.25 s later, settles it, and
    // both numbers are exact in binary, so the limit is met without rounding.
    EXPECT_FALSE(gate.capture(orchestra, true, "E1", scope, 1.0));
    EXPECT_TRUE(gate.capture(orchestra, true, "E1", scope, 1.25));
    return gate;
}

} // namespace

// The delay runs from the later of the two events: with the view at 0 and the activation at 1.0,
// bind succeeds at 1.7 and not at 0.7. A bind time before both events, or one that is not a
// number, must be refused too.
TEST(CubaseSessionGate, BindWaitsForTheProjectChangeAndTheActivation) {
    ASSERT_EQ(1.7 - 1.0, 0.7); // the boundary rows below hit the limit exactly
    struct Row {
        const char* name;
        double viewAt;
        double activateAt;
        double bindAt;
        bool binds;
    } rows[] = {
        {"0.69 s after both", 1.0, 1.0, 1.69, false},
        {"exactly 0.7 s after both", 1.0, 1.0, 1.7, true},
        {"just under 0.7 s after the activation", 0.0, 1.0, justBefore(1.7), false},
        {"exactly 0.7 s after the later activation", 0.0, 1.0, 1.7, true},
        {"just under 0.7 s after the project change", 1.0, 0.0, justBefore(1.7), false},
        {"exactly 0.7 s after the later project change", 1.0, 0.0, 1.7, true},
        {"gate's own times start at 0", 0.0, 0.0, 0.7, true},
        {"earlier than both", 1.0, 1.0, 0.5, false},
        {"time that is not a number", 1.0, 1.0, std::nan(""), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CubaseSessionGate gate;
        // Calls are made in time order, with the view first on a tie. Rows with a later view
        // therefore activate while no project is shown yet, and must still bind 0.7 s after the
        // project appears.
        if (row.viewAt <= row.activateAt) gate.view("P", 1, row.viewAt, "W");
        gate.activate("E1", row.activateAt);
        if (row.viewAt > row.activateAt) gate.view("P", 1, row.viewAt, "W");
        std::optional<std::string> scope = gate.bind(row.bindAt);
        EXPECT_EQ(scope.has_value(), row.binds);
        // Whatever bind returned must also be what the gate holds: the same scope on success,
        // nothing on refusal.
        EXPECT_EQ(gate.scope(), scope);
    }
}

TEST(CubaseSessionGate, BoundScopeIsAFreshUpperCaseUuidAndStaysBound) {
    std::string first, second;
    CubaseSessionGate gate = boundGate(first);
    // Same inputs as the first gate, so a difference between the two scopes can only come from a
    // freshly made UUID. The returned gate itself is not needed.
    boundGate(second);
    EXPECT_NE(first, second);
    for (const std::string& scope : {first, second}) {
        ASSERT_EQ(scope.size(), 36u);
        EXPECT_TRUE(Uuid::parse(scope).has_value());
        // Parsing and writing the text back in upper case gives the identical string only if it
        // was upper case already.
        EXPECT_EQ(Uuid::parse(scope)->upperText(), scope);
    }
    // A bound gate answers a further bind with nothing instead of repeating its scope, so a caller
    // gets each scope from bind once and reads it from scope() afterwards.
    EXPECT_EQ(gate.bind(10.0), std::nullopt);
    EXPECT_EQ(gate.scope(), first);
    EXPECT_EQ(gate.epoch(), "E1");
    EXPECT_EQ(gate.project(), "P");

    // A new activation, even of the same epoch, drops the scope; the next one binds 0.7 s later.
    gate.activate("E1", 5.0);
    EXPECT_EQ(gate.scope(), std::nullopt);
    EXPECT_EQ(gate.bind(5.69), std::nullopt);
    // The view dates from 0, so only the activation at 5.0 holds this bind back: 5.69 is 0.69 s
    // after it and too early, 5.7 is enough.
    std::optional<std::string> again = gate.bind(5.7);
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(*again, first);
}

// An epoch binds either because its activation was witnessed in the window now shown, or because
// only one project can be meant. The rows vary the number of open projects, whether that number
// may be too low, the windows shown and whether the activation was witnessed.
TEST(CubaseSessionGate, BindNeedsAnAttributedActivationOrASingleProject) {
    using Setup = std::function<void(CubaseSessionGate&)>;
    struct Row {
        const char* name;
        // Receives a fresh gate and makes all calls that come before the bind under test.
        Setup setup;
        double bindAt;
        bool binds;
        // Only a witnessed activation can bind, however long the owner waits.
        bool awaitsWitness;
    } rows[] = {
        {"unwitnessed, one project open",
         [](CubaseSessionGate& g) {
             // The second argument of view is the number of open projects. The third of activate
             // says whether the activation was witnessed, and counts as true when left out.
             g.view("P", 1, 0, "W");
             g.activate("E1", 0, false);
         },
         0.7, true, false},
        {"unwitnessed, two projects open",
         [](CubaseSessionGate& g) {
             g.view("P", 2, 0, "W");
             g.activate("E1", 0, false);
         },
         5.0, false, false},
        {"witnessed in the shown project, two open",
         [](CubaseSessionGate& g) {
             g.view("P", 2, 0, "W");
             g.activate("E1", 0, true);
         },
         0.7, true, false},
        // Fault: an inventory cut at its window limit listed one project window, and the script's project,
        // unlisted, was bound as the listed one.
        {"unwitnessed, one project listed where more may be open",
         [](CubaseSessionGate& g) {
             // The trailing true marks the count as a lower bound, so one listed project no longer
             // proves that the epoch belongs to it.
             g.view("P", 1, 0, "W", true);
             g.activate("E1", 0, false);
         },
         5.0, false, true},
        {"unwitnessed, two projects listed where more may be open",
         [](CubaseSessionGate& g) {
             g.view("P", 2, 0, "W", true);
             g.activate("E1", 0, false);
         },
         5.0, false, true},
        {"witnessed in W, another window shown where more may be open",
         [](CubaseSessionGate& g) {
             g.view("P", 1, 0, "W", true);
             g.activate("E1", 0);
             // The activation was witnessed in W, so it says nothing about X. With the count
             // uncertain, the single listed project does not help either.
             g.view("Q", 1, 1, "X", true);
         },
         5.0, false, true},
        {"unwitnessed where more may be open, deactivated",
         [](CubaseSessionGate& g) {
             g.view("P", 1, 0, "W", true);
             g.activate("E1", 0, false);
             // Without an epoch there is nothing left to bind, so the gate stops waiting for a
             // witness.
             g.deactivate();
         },
         5.0, false, false},
        {"witnessed where more may be open, then no project shown",
         [](CubaseSessionGate& g) {
             g.view("P", 1, 0, "W", true);
             g.activate("E1", 0);
             g.view(none, 1, 1, none, true);
         },
         5.0, false, false},
        // An inventory hovering at its limit: bound while it listed everything, and bound it stays.
        {"unwitnessed, bound as the only project, then one listed where more may be open",
         [](CubaseSessionGate& g) {
             g.view("P", 1, 0, "W");
             g.activate("E1", 0, false);
             // Binding happens inside the setup, so the expected false in this row means that no
             // second scope is given out, not that the gate refused to bind. The later uncertain
             // count must not make it wait for a witness again.
             ASSERT_TRUE(g.bind(0.7));
             g.view("P", 1, 1, "W", true);
         },
         5.0, false, false},
        {"witnessed in the shown project, one listed where more may be open",
         [](CubaseSessionGate& g) {
             g.view("P", 1, 0, "W", true);
             g.activate("E1", 0, true);
         },
         0.7, true, false},
        {"unwitnessed, a lower bound of one, then exactly one",
         [](CubaseSessionGate& g) {
             g.view("P", 1, 0, "W", true);
             g.activate("E1", 0, false);
             // Same project and window, so this only replaces the uncertain count with an exact
             // one and does not restart the delay: bind succeeds at 0.7, just 0.2 s after this
             // call.
             g.view("P", 1, 0.5, "W");
         },
         0.7, true, false},
        {"owner reports no open project",
         [](CubaseSessionGate& g) {
             // A reported count of 0 does not block binding while a project is shown; the shown
             // one counts.
             g.view("P", 0, 0, "W");
             g.activate("E1", 0, false);
         },
         0.7, true, false},
        {"two projects shown in turn, owner reports one, unwitnessed",
         [](CubaseSessionGate& g) {
             g.view("P", 1, 0, "W");
             // The gate has now seen two different projects itself, and that outweighs the
             // reported count of one.
             g.view("Q", 1, 0, "X");
             g.activate("E1", 0, false);
         },
         5.0, false, false},
        {"two projects shown in turn, owner reports one, witnessed in the shown one",
         [](CubaseSessionGate& g) {
             g.view("P", 1, 0, "W");
             g.view("Q", 1, 0, "X");
             // Being witnessed in the window on show settles the matter, however many projects are
             // known.
             g.activate("E1", 0, true);
         },
         0.7, true, false},
        {"witnessed in W, another window shown",
         [](CubaseSessionGate& g) {
             g.view("P", 2, 0, "W");
             g.activate("E1", 0);
             g.view("Q", 2, 1, "X");
         },
         5.0, false, false},
        {"witnessed in W, another window, then W again",
         [](CubaseSessionGate& g) {
             g.view("P", 2, 0, "W");
             g.activate("E1", 0);
             g.view("Q", 2, 1, "X");
             // The witness for W outlasts the visit to X. Coming back is a view change at 2, so
             // the delay restarts and bind succeeds at 2.7.
             g.view("P", 2, 2, "W");
         },
         2.7, true, false},
        {"W shown again with another project follows the window",
         [](CubaseSessionGate& g) {
             g.view("P", 2, 0, "W");
             g.activate("E1", 0);
             g.view("Q", 2, 1, "X");
             // The witness belongs to the window and not to the project name, so the epoch binds
             // to R, the project W shows now.
             g.view("R", 2, 2, "W");
         },
         2.7, true, false},
        {"witnessed, then deactivated and activated unwitnessed",
         [](CubaseSessionGate& g) {
             g.view("P", 2, 0, "W");
             g.activate("E1", 0);
             // Deactivating discards the witness for W. The unwitnessed activation that follows
             // has two open projects to choose from and stays unbound.
             g.deactivate();
             g.activate("E1", 1, false);
         },
         5.0, false, false},
        {"no project shown",
         [](CubaseSessionGate& g) {
             g.view(none, 1, 0, none);
             g.activate("E1", 0);
         },
         5.0, false, false},
        {"no epoch", [](CubaseSessionGate& g) { g.view("P", 1, 0, "W"); }, 5.0, false, false},
        {"deactivated",
         [](CubaseSessionGate& g) {
             g.view("P", 1, 0, "W");
             g.activate("E1", 0);
             g.deactivate();
         },
         5.0, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CubaseSessionGate gate;
        row.setup(gate);
        // Must be read before bind, because a successful bind ends the waiting.
        EXPECT_EQ(gate.awaitsWitnessedActivation(), row.awaitsWitness);
        EXPECT_EQ(gate.bind(row.bindAt).has_value(), row.binds);
        if (row.binds) {
            EXPECT_FALSE(gate.awaitsWitnessedActivation()) << "bound";
        }
    }
}

// A missing window means no news about the window, so it is a change only if the project differs
// too. A missing project is a change in itself.
TEST(CubaseSessionGate, ViewChangeDropsTheScopeAndTheTrackList) {
    struct Row {
        const char* name;
        Text project;
        Text window;
        bool changed;
    } rows[] = {
        {"same project and window", "P", "W", false},     {"no window, same project", "P", none, false},
        {"no window, another project", "Q", none, true},  {"same window, another project", "Q", "W", true},
        {"another window, same project", "P", "X", true}, {"no project", none, none, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string scope;
        CubaseSessionGate gate = settledGate(scope);
        // The list settled at 1.25 is 0.75 s old here, so if it is no longer current below, the
        // view change dropped it and not its age.
        EXPECT_EQ(gate.view(row.project, 1, 2.0, row.window), row.changed);
        if (row.changed) {
            EXPECT_EQ(gate.scope(), std::nullopt);
            EXPECT_EQ(gate.currentSnapshot(2.0), std::nullopt);
            EXPECT_EQ(gate.project(), row.project);
            // Only the scope and list go. The epoch stays, so it can be bound again without
            // another activation.
            EXPECT_EQ(gate.epoch(), "E1");
            // A same-list offer under the old scope no longer counts.
            EXPECT_FALSE(gate.capture(orchestra, true, "E1", scope, 2.0));
        } else {
            EXPECT_EQ(gate.scope(), scope);
            EXPECT_EQ(gate.currentSnapshot(2.0), orchestra);
        }
    }

    // Equivalent texts name the same project and window.
    CubaseSessionGate gate;
    // A fresh gate shows no project, so its first view counts as a change.
    EXPECT_TRUE(gate.view("Caf\u00E9", 1, 0, "W\u00E9"));
    EXPECT_FALSE(gate.view("Cafe\u0301", 1, 1, "We\u0301"));
    // Unwitnessed on purpose: counting the two spellings as two projects would block the bind, and
    // so would a view change at 1, which would leave no delay before the bind at 1.0.
    gate.activate("E1", 0, false);
    EXPECT_TRUE(gate.bind(1.0).has_value()); // still one project, changed at 0
}

TEST(CubaseSessionGate, EveryGateStartsWithAStampOfItsOwn) {
    // A stamp read from a default-made gate was once left unset: a reader could take it for one it saw.
    std::vector<uint64_t> stamps;
    for (int made = 0; made < 3; ++made) {
        CubaseSessionGate gate;
        stamps.push_back(gate.snapshotStamp());
        // This constructor fills in project, epoch, scope and list directly, so its stamps are
        // checked against those of default-made gates as well.
        stamps.push_back(CubaseSessionGate("P", "E1", "S", orchestra).snapshotStamp());
    }
    std::sort(stamps.begin(), stamps.end());
    // Sorting puts equal stamps side by side, so finding no equal neighbours proves that all six
    // differ.
    EXPECT_EQ(std::adjacent_find(stamps.begin(), stamps.end()), stamps.end());
}

// The delay counts from the first offer of a list, and repeats in between do not restart it:
// offered at 1.5 and 1.625, the changed list settles at 1.75. Offering a different list unsettles
// the old one at once, and the old one coming back starts as a new candidate.
TEST(CubaseSessionGate, ListSettlesWhenOfferedAgainAfterTheDelay) {
    const Rows changed{{1, "Fl\u00FBte"}, {2, "Horn 2"}, {3, "Strings"}};
    // Spells row 1 in decomposed form. It settles a list first offered in the other form, and the
    // later spelling is the one expected back.
    const Rows equivalent{{1, "Flu\u0302te"}, {2, "Horn"}, {3, "Strings"}};
    struct Offer {
        double at;
        // Points at lists that outlive the table: the shared one above or the two locals.
        const Rows* rows;
        bool settles;
    };
    struct Row {
        const char* name;
        std::vector<Offer> offers;
        std::optional<Rows> current; // after the last offer, at its time
    } rows[] = {
        {"first offer", {{1.0, &orchestra, false}}, std::nullopt},
        {"0.24 s later", {{1.0, &orchestra, false}, {1.24, &orchestra, false}}, std::nullopt},
        {"just under 0.25 s later",
         {{1.0, &orchestra, false}, {justBefore(1.25), &orchestra, false}},
         std::nullopt},
        {"exactly 0.25 s later", {{1.0, &orchestra, false}, {1.25, &orchestra, true}}, orchestra},
        {"the delay counts from the first offer",
         {{1.0, &orchestra, false}, {1.2, &orchestra, false}, {1.25, &orchestra, true}},
         orchestra},
        {"later identical offers confirm at once",
         {{1.0, &orchestra, false},
          {1.25, &orchestra, true},
          {1.26, &orchestra, true},
          {4.0, &orchestra, true}},
         orchestra},
        {"equivalent names are the same list",
         {{1.0, &orchestra, false}, {1.25, &equivalent, true}},
         equivalent},
        {"one changed name unsettles at once",
         {{1.0, &orchestra, false}, {1.25, &orchestra, true}, {1.5, &changed, false}},
         std::nullopt},
        {"a changed list waits its own delay",
         {{1.0, &orchestra, false},
          {1.25, &orchestra, true},
          {1.5, &changed, false},
          {1.625, &changed, false},
          {1.75, &changed, true}},
         changed},
        {"the old list back waits again",
         {{1.0, &orchestra, false},
          {1.25, &orchestra, true},
          {1.5, &changed, false},
          {1.75, &orchestra, false}},
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string scope;
        CubaseSessionGate gate = boundGate(scope);
        for (const Offer& offer : row.offers) {
            const Rows before = gate.snapshot();
            // Taken before the offer together with a copy of the list, so the check below can tell
            // whether this very offer changed the list.
            const uint64_t stamp = gate.snapshotStamp();
            EXPECT_EQ(gate.capture(*offer.rows, true, "E1", scope, offer.at), offer.settles) << offer.at;
            // A reader that saw the stamp before must learn of every change.
            if (gate.snapshot() != before) {
                EXPECT_NE(gate.snapshotStamp(), stamp) << offer.at;
            }
        }
        EXPECT_EQ(gate.currentSnapshot(row.offers.back().at), row.current);
        // Unlike currentSnapshot, snapshot() has no absent state: without a settled list it is
        // empty.
        EXPECT_EQ(gate.snapshot(), row.current.value_or(Rows{}));
    }
}

// A list must be complete, number its rows from 1 without gaps, hold 1 to 1,024 rows and have a
// visible character in each name. Any other list offered under the current epoch and scope costs
// the gate its settled list.
TEST(CubaseSessionGate, MalformedListDropsTheSettledListAndTheCandidate) {
    Rows tooMany;
    for (int64_t row = 1; row <= 1025; ++row)
        tooMany[row] = "T";
    Rows mostAllowed = tooMany;
    // Removing the last of 1,025 rows leaves the longest list still allowed, so the two lists sit
    // on either side of the limit.
    mostAllowed.erase(1025);
    struct Row {
        const char* name;
        Rows rows;
        bool complete;
        // False if the list can never settle. An acceptable one is still refused on its first
        // offer, because it differs from the settled list.
        bool acceptable;
    } rows[] = {
        {"a gap", {{1, "A"}, {2, "B"}, {4, "C"}}, true, false},
        {"row 0", {{0, "A"}, {1, "B"}, {2, "C"}}, true, false},
        {"negative row", {{-1, "A"}, {1, "B"}}, true, false},
        {"starts at 2", {{2, "A"}, {3, "B"}}, true, false},
        {"name of spaces", {{1, "A"}, {2, "   "}}, true, false},
        {"name of line breaks and wide spaces", {{1, "\n\r\t\u2028\u3000"}}, true, false},
        {"empty name", {{1, ""}}, true, false},
        {"empty list", {}, true, false},
        {"1,025 rows", tooMany, true, false},
        {"not complete", orchestra, false, false},
        {"1,024 rows", mostAllowed, true, true},
        {"names with spaces around them", {{1, " Flute "}, {2, "\tHorn\n"}}, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string scope;
        CubaseSessionGate gate = settledGate(scope);
        const uint64_t stamp = gate.snapshotStamp();
        EXPECT_FALSE(gate.capture(row.rows, row.complete, "E1", scope, 2.0));
        EXPECT_EQ(gate.currentSnapshot(2.0), std::nullopt);
        // A reader comparing stamps must notice that the list was dropped, not just that one was
        // replaced.
        EXPECT_NE(gate.snapshotStamp(), stamp);
        // The candidate went too when the list was refused, or is now this list: either way the
        // settled list needs a fresh pair of offers.
        EXPECT_FALSE(gate.capture(orchestra, true, "E1", scope, 2.5));
        // Offered at 2.5 and again 0.25 s later. Had the earlier candidate survived, the offer at
        // 2.5 would already have succeeded.
        EXPECT_TRUE(gate.capture(orchestra, true, "E1", scope, 2.75));
        if (row.acceptable) {
            // Offered twice, it settles unchanged, spaces and all.
            EXPECT_FALSE(gate.capture(row.rows, true, "E1", scope, 3.0));
            EXPECT_TRUE(gate.capture(row.rows, true, "E1", scope, 3.25));
            EXPECT_EQ(gate.snapshot(), row.rows);
        }
    }
}

// An offer whose epoch or scope is absent or not the current one must be ignored before its rows
// are looked at, or a late message from an earlier session could drop a good list.
TEST(CubaseSessionGate, ForeignOffersCannotDisturbTheTrackList) {
    struct Row {
        const char* name;
        Text epoch;
        // The real scope is random and known only once the gate exists, so the table just says
        // whether to use it.
        bool sameScope;
        Text otherScope;
    } rows[] = {
        {"other epoch", "E2", true, none},
        {"other scope", "E1", false, "5A1E0C1B-0000-4000-8000-000000000000"},
        {"no epoch", none, true, none},
        {"no scope", "E1", false, none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string scope;
        CubaseSessionGate gate = settledGate(scope);
        Text offered = row.sameScope ? Text(scope) : row.otherScope;
        // The gap at row 2 would drop the settled list if this offer were let in.
        EXPECT_FALSE(gate.capture({{1, "A"}, {3, "B"}}, true, row.epoch, offered, 1.5)); // malformed
        EXPECT_FALSE(gate.capture({{1, "Other"}}, true, row.epoch, offered, 1.5));       // different
        // Comes 0.5 s after the same list was first offered, long enough to settle if foreign
        // offers were counted.
        EXPECT_FALSE(gate.capture({{1, "Other"}}, true, row.epoch, offered, 2.0));
        EXPECT_EQ(gate.currentSnapshot(2.0), orchestra);
        EXPECT_TRUE(gate.capture(orchestra, true, "E1", scope, 2.0)); // the candidate is unchanged too
    }
}

TEST(CubaseSessionGate, SettledListIsCurrentForLessThanThreeSeconds) {
    std::string scope;
    CubaseSessionGate gate = settledGate(scope); // last confirmed at 1.25
    // Checks that the subtraction is exact, so the boundary checks below test the 3 s limit and
    // not rounding.
    ASSERT_EQ(4.25 - 1.25, 3.0);
    EXPECT_EQ(gate.currentSnapshot(4.249), orchestra);
    EXPECT_EQ(gate.currentSnapshot(justBefore(4.25)), orchestra);
    EXPECT_EQ(gate.currentSnapshot(4.25), std::nullopt);
    // Comparisons with a time that is not a number are false, so the age check has to be one that
    // fails on it.
    EXPECT_EQ(gate.currentSnapshot(std::nan("")), std::nullopt);
    EXPECT_EQ(gate.snapshot(), orchestra); // stale, not dropped

    // A confirmation, even after going stale, makes it current again from then on.
    EXPECT_TRUE(gate.capture(orchestra, true, "E1", scope, 5.0));
    EXPECT_EQ(gate.currentSnapshot(justBefore(8.0)), orchestra);
    EXPECT_EQ(gate.currentSnapshot(8.0), std::nullopt);

    // Never current without a bound scope.
    CubaseSessionGate unscoped("P", "E1", none, orchestra);
    // The list is 0 s old here, so the missing scope alone makes it unavailable.
    EXPECT_EQ(unscoped.currentSnapshot(0.0), std::nullopt);
    CubaseSessionGate scoped("P", "E1", "S1", orchestra);
    // A list handed to the constructor counts as confirmed at 0, so it expires at 3.0.
    EXPECT_EQ(scoped.currentSnapshot(justBefore(3.0)), orchestra);
    EXPECT_EQ(scoped.currentSnapshot(3.0), std::nullopt);
    EXPECT_TRUE(scoped.matches("E1", "S1"));
    // The constructor's scope counts as bound, so bind gives out no other.
    EXPECT_EQ(scoped.bind(10.0), std::nullopt);
}

// Allowing a track takes more than a match: the list must still be current and must hold that
// name, or an equivalent spelling, at exactly that row. The stale row asks at 4.25, which is 3 s
// after the confirmation at 1.25.
TEST(CubaseSessionGate, MatchesAndAllowsNeedTheCurrentEpochAndScope) {
    std::string scope;
    CubaseSessionGate gate = settledGate(scope);
    struct MatchRow {
        const char* name;
        Text epoch;
        Text scope;
        bool matches;
    } matches[] = {
        {"both current", "E1", scope, true}, {"no scope", "E1", none, false},
        {"no epoch", none, scope, false},    {"other scope", "E1", "S", false},
        {"other epoch", "E2", scope, false},
    };
    for (const MatchRow& row : matches) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(gate.matches(row.epoch, row.scope), row.matches);
    }

    struct AllowRow {
        const char* name;
        int64_t index;
        std::string trackName;
        Text epoch;
        Text scope;
        double now;
        bool allows;
    } allows[] = {
        {"row and name", 2, "Horn", "E1", scope, 2.0, true},
        {"equivalent name", 1, "Flu\u0302te", "E1", scope, 2.0, true},
        {"other name at the row", 2, "Strings", "E1", scope, 2.0, false},
        {"row not in the list", 4, "Horn", "E1", scope, 2.0, false},
        {"other epoch", 2, "Horn", "E2", scope, 2.0, false},
        {"other scope", 2, "Horn", "E1", "S", 2.0, false},
        {"no scope", 2, "Horn", "E1", none, 2.0, false},
        {"list gone stale", 2, "Horn", "E1", scope, 4.25, false},
    };
    for (const AllowRow& row : allows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(gate.allows(row.index, row.trackName, row.epoch, row.scope, row.now), row.allows);
    }

    CubaseSessionGate idle;
    // Two absent values are equal to each other, so a plain comparison would match here. The gate
    // must refuse while it holds no epoch and scope.
    EXPECT_FALSE(idle.matches(none, none));
    idle.view("P", 1, 0, "W");
    idle.activate("E1", 0);
    EXPECT_FALSE(idle.matches("E1", none)); // epoch held, no scope bound yet
}

TEST(CubaseSessionGate, DeactivateForgetsTheEpochButNotTheProjects) {
    std::string scope;
    CubaseSessionGate gate = settledGate(scope);
    gate.view("Q", 1, 2.0, "X"); // a second project: from now on at least two are known
    // The view change has already dropped the scope and the list, so what this call removes is the
    // epoch.
    gate.deactivate();
    EXPECT_EQ(gate.epoch(), std::nullopt);
    EXPECT_EQ(gate.scope(), std::nullopt);
    EXPECT_TRUE(gate.snapshot().empty());
    EXPECT_EQ(gate.project(), "Q");
    gate.activate("E2", 3.0, false);
    // Seven seconds are more than enough, so the refusal shows that the count of known projects
    // outlived the deactivation, although only one was ever reported.
    EXPECT_EQ(gate.bind(10.0), std::nullopt);
    // Same epoch and time as before. Only the witness is new, and it is enough to bind despite the
    // two known projects.
    gate.activate("E2", 3.0, true);
    EXPECT_TRUE(gate.bind(3.7).has_value());
}

} // namespace CubaseSessionGateTestFile
