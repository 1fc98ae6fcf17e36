// A track row whose link auto assign did not decide on its own, with its candidates best first, waiting
// for the user to confirm one. The candidates and the selected index may be changed; the rest is fixed.
#pragma once

#include "EstimatedAutoAssignCandidate.hpp"
#include "Uuid.hpp"

#include <cstdint>
#include <string>
#include <vector>

class EstimatedAutoAssignMatch {
public:
    // Draws a fresh random id, as EstimatedAutoAssignCandidate does.
    EstimatedAutoAssignMatch(int64_t trackIndex, std::string trackName,
                             std::vector<EstimatedAutoAssignCandidate> candidates,
                             int64_t selectedCandidateIndex = 0);

    const Uuid& id() const { return id_; }
    // Rows count from 1.
    int64_t trackIndex() const { return trackIndex_; }
    // The row's name as auto assign used it.
    const std::string& trackName() const { return trackName_; }

    // Best first; never empty as auto assign makes them.
    const std::vector<EstimatedAutoAssignCandidate>& candidates() const { return candidates_; }
    std::vector<EstimatedAutoAssignCandidate>& candidates() { return candidates_; }

    int64_t selectedCandidateIndex() const { return selectedCandidateIndex_; }
    void setSelectedCandidateIndex(int64_t index) { selectedCandidateIndex_ = index; }

    // The candidate at the selected index when the index lies within the list, otherwise the first; null
    // only when there are no candidates. Valid until the candidates change.
    const EstimatedAutoAssignCandidate* selectedCandidate() const;

private:
    Uuid id_;
    int64_t trackIndex_;
    std::string trackName_;
    std::vector<EstimatedAutoAssignCandidate> candidates_;
    int64_t selectedCandidateIndex_;
};
