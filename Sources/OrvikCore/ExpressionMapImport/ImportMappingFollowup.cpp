/*
 * Keeps one pending wish and decides at each poll whether to go on waiting, run or give up. arm()
 * records the project and window, completed() adds the workspace generation and the deadline, and
 * poll() compares both with the present. A cancelled or run decision clears the wish, so it is
 * given once.
 */
#include "ImportMappingFollowup.hpp"

void ImportMappingFollowup::arm(std::string project, std::string window) {
    pending_ = Pending{std::move(project), std::move(window), std::nullopt, std::numeric_limits<double>::infinity()};
}

void ImportMappingFollowup::completed(int64_t imported, uint64_t generation, double now) {
    // An import that brought in nothing will not produce new banks to assign, so the wish is
    // dropped.
    if (imported <= 0) {
        pending_.reset();
        return;
    }
    if (!pending_) return;
    pending_->generation = generation;
    pending_->deadline = now + waitSeconds;
}

ImportMappingFollowup::Decision ImportMappingFollowup::poll(const std::optional<std::string>& project,
                                                            const std::optional<std::string>& window,
                                                            uint64_t generation, bool captureReady, double now) {
    using Case = Decision::Case;
    if (!pending_) return {Case::waiting, {}};
    // A change of project window cancels even while the import still runs.
    if (project != pending_->project || window != pending_->window) {
        pending_.reset();
        return {Case::cancelled,
                "Project changed during import. Run Add Tracks and Auto Assign in the intended project."};
    }
    if (!pending_->generation) return {Case::waiting, {}};
    // Checked before readiness: with an import that ended at 100.0, a poll at 110.0 cancels even
    // if everything is ready.
    if (pending_->deadline <= now) {
        pending_.reset();
        return {Case::cancelled, "Waiting for a fresh iPad workspace and Cubase capture timed out. Run Add Tracks "
                                 "and Auto Assign when both are ready."};
    }
    // The generation must have moved past the one seen at the end: after 7, another 7 waits and 8
    // runs.
    if (generation > *pending_->generation && captureReady) {
        pending_.reset();
        return {Case::run, {}};
    }
    return {Case::waiting, {}};
}
