// Decides when to try a recovery of an empty Cubase capture: a viewed project gets at most one until another
// project is viewed, its capture must have stayed empty for a while, and two recoveries, even for different
// projects, are spaced apart. Times are the caller's `now`, seconds of the monotonic clock; a time that is
// not a number grants nothing.
#pragma once

#include <limits>
#include <optional>
#include <string>

struct CubaseCaptureRecovery {
    // The capture must stay empty this long, so that a passing empty list brings no recovery.
    static constexpr double emptyFor = 2.5;
    // Least spacing of two recoveries, even for different projects, so that recoveries cannot follow one
    // another in a burst.
    static constexpr double spacing = 30.0;

    // The project now viewed.
    std::optional<std::string> project;
    // The last project viewed while not absent.
    std::optional<std::string> lastKnownProject;
    // When the capture of the viewed project was first seen empty.
    std::optional<double> emptySince;
    // A recovery was granted already for lastKnownProject.
    bool attempted = false;
    // When the last recovery was granted.
    double lastAttempt = -std::numeric_limits<double>::infinity();

    // A change of the viewed project restarts the empty wait; viewing a project other than the last known
    // one also allows a new recovery (leaving for no project and coming back does not).
    void view(const std::optional<std::string>& viewed);
    // An empty capture starts the wait unless it runs already; a capture that is not empty ends it.
    void observeEmpty(bool empty, double now);
    // True, recording the grant at `now`, when a project is viewed, no recovery was granted for it yet,
    // its capture has been empty for at least emptyFor and the last grant is at least spacing ago.
    bool shouldRecover(double now);
};
