/*
 * Replays recorded contacts, replies and resets into a health value and checks the ages and expiry
 * flags it gives for a chosen time. The time is always passed in as a number, so no case waits or
 * reads a clock.
 */
#include "PeerConnectionHealth.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace PeerConnectionHealthTestFile {

namespace {

// One recorded event: a contact (optionally a reply) at a time, or a reset.
struct Step {
    // The kind comes first so that a reset can be written as {Step::reset}, leaving the time at 0,
    // which replay does not use.
    enum Kind { contact, reply, reset } kind;
    double time = 0;
};

PeerConnectionHealth replay(const std::vector<Step>& steps) {
    PeerConnectionHealth health;
    for (const Step& step : steps) {
        if (step.kind == Step::reset)
            health.reset();
        else
            health.contact(step.time, step.kind == Step::reply);
    }
    return health;
}

} // namespace

TEST(PeerConnectionHealth, AgesAndExpiryFollowRecordedTimes) {
    struct Row {
        const char* name;
        std::vector<Step> steps;
        double now;
        std::optional<double> contactAge;
        std::optional<double> replyAge;
        bool contactExpired;
        bool replyExpired;
    } rows[] = {
        {"new value, early", {}, 0.0, std::nullopt, std::nullopt, false, false},
        {"new value, far later", {}, 1e9, std::nullopt, std::nullopt, false, false},
        {"contact at exactly the timeout", {{Step::contact, 100.0}}, 120.0, 20.0, std::nullopt, false, false},
        {"contact past the timeout", {{Step::contact, 100.0}}, 120.5, 20.5, std::nullopt, true, false},
        {"reply at exactly the timeout", {{Step::reply, 100.0}}, 110.0, 10.0, 10.0, false, false},
        {"reply past the timeout", {{Step::reply, 100.0}}, 110.5, 10.5, 10.5, false, true},
        {"now before the contact", {{Step::reply, 100.0}}, 50.0, 0.0, 0.0, false, false},
        {"contacts keep coming, reply expires",
         {{Step::reply, 100.0}, {Step::contact, 105.0}, {Step::contact, 111.0}},
         112.0,
         1.0,
         12.0,
         false,
         true},
        {"a later reply refreshes both",
         {{Step::contact, 100.0}, {Step::reply, 130.0}},
         131.0,
         1.0,
         1.0,
         false,
         false},
        {"reset makes it new again",
         {{Step::reply, 100.0}, {Step::reset}},
         500.0,
         std::nullopt,
         std::nullopt,
         false,
         false},
        {"contact after reset has no reply",
         {{Step::reply, 100.0}, {Step::reset}, {Step::contact, 200.0}},
         230.0,
         30.0,
         std::nullopt,
         true,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PeerConnectionHealth health = replay(row.steps);
        // Exact comparison works because the times are whole or half numbers, which doubles hold
        // without rounding.
        EXPECT_EQ(health.contactAge(row.now), row.contactAge);
        EXPECT_EQ(health.replyAge(row.now), row.replyAge);
        EXPECT_EQ(health.contactExpired(row.now), row.contactExpired);
        EXPECT_EQ(health.replyExpired(row.now), row.replyExpired);
    }
}

// The rows above are written for these values, so changing a timeout means working out their times
// again.
TEST(PeerConnectionHealth, IntervalsOfThePeerLink) {
    EXPECT_EQ(PeerConnectionHealth::replyTimeout, 10.0);
    EXPECT_EQ(PeerConnectionHealth::contactTimeout, 20.0);
    EXPECT_EQ(PeerConnectionHealth::recoveryDiscoveryInterval, 10.0);
}

} // namespace PeerConnectionHealthTestFile
