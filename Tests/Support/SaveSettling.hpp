// Where a test or a benchmark must see what a store or a workspace wrote: the product never waits for a
// save, so this waits for the jobs that run and takes their ends, as the host's turns do, with a deadline
// that fails the check instead of hanging it. True when every change is on the disk (and every export
// written) by then.
#pragma once

#include "SteadySeconds.hpp"

inline constexpr double saveSettlingSeconds = 30;

// `owner` is a MappingStore or a MappingWorkspace.
template <typename Owner> bool settled(Owner& owner, double seconds = saveSettlingSeconds) {
    if constexpr (requires { owner.finishSaves(0.0, steadySeconds); })
        return owner.finishSaves(secondsFromNow(seconds), steadySeconds);
    else
        return owner.finishSaving(secondsFromNow(seconds), steadySeconds);
}
