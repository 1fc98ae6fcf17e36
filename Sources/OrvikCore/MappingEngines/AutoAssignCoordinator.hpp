// One Auto Assign pass over a project's mapping profile: links every unlinked row whose name has exactly one
// counterpart among the tablet's banks and bank groups (or several, of which the rows above settle one),
// links rows whose estimate is safe, keeps the other estimates for the user to confirm, reports one
// diagnostic and returns the pass's counters. Links are written through the store one by one as rows are
// decided (each reaches the store's owner at once; the pass saves them all once); existing links are never
// changed. Made for one pass
// by its owner, who keeps the store alive meanwhile; used from the main loop only.
#pragma once

#include "AutoAssignEstimator.hpp"
#include "AutoAssignSummary.hpp"
#include "AutoAssignTarget.hpp"
#include "EstimatedAutoAssignMatch.hpp"
#include "MappingStore.hpp"
#include "RemoteWorkspaceSnapshot.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class AutoAssignCoordinator {
public:
    using TrackNames = AutoAssignEstimator::TrackNames;

    // Keeps a reference to the store and a copy of the workspace (absent when none has arrived).
    AutoAssignCoordinator(MappingStore& store, std::optional<RemoteWorkspaceSnapshot> workspace);
    AutoAssignCoordinator(const AutoAssignCoordinator&) = delete;
    AutoAssignCoordinator& operator=(const AutoAssignCoordinator&) = delete;

    // Runs the pass; nothing (after an "Auto Assign skipped" diagnostic) when the profile has no rows or
    // the workspace gives no targets. Calls the sink exactly once.
    std::optional<AutoAssignSummary> attemptAutoAssignMappings();

    // The pending matches of the last completed pass, in row order; taken from a coordinator that is done
    // with (a large template's pass leaves tens of thousands of candidates).
    const std::vector<EstimatedAutoAssignMatch>& pendingEstimatedAutoAssignMatches() const& {
        return pending_;
    }
    std::vector<EstimatedAutoAssignMatch> pendingEstimatedAutoAssignMatches() && {
        return std::move(pending_);
    }
    // The counters of the last pass; absent before any and after a skipped one.
    const std::optional<AutoAssignSummary>& latestSummary() const { return latestSummary_; }
    // Called with (title, detail) once per pass; nothing is reported while unset.
    std::function<void(const std::string& title, const std::string& detail)> diagnostic;

    // Rows of any of the store's five row tables or its bank-link table, ascending, each once.
    std::vector<int64_t> knownTracks() const;
    // The first present of the captured name, the stored name and the link's track name, trimmed.
    std::optional<std::string> autoAssignTrackName(int64_t row) const;
    // The given rows that have a name, with it.
    TrackNames autoAssignTrackNames(const std::vector<int64_t>& rows) const;
    // The workspace's groups and banks in the order met: a group target just before the first bank of the
    // group, then each bank with an identifier.
    std::vector<AutoAssignTarget> autoAssignTargets() const;
    // Links the row to the target through the store; gives the example line
    // "Track <row> <name> → <bank|group> <target name>".
    std::string applyAutoAssignTarget(const AutoAssignTarget& target, int64_t row, const std::string& trackName);

private:
    void record(const std::string& title, const std::string& detail) const;

    MappingStore& mappingStore_;
    std::optional<RemoteWorkspaceSnapshot> workspace_;
    std::vector<EstimatedAutoAssignMatch> pending_;
    std::optional<AutoAssignSummary> latestSummary_;
};
