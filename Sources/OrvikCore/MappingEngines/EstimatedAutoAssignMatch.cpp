/*
 * Stores the selected index unchecked and resolves it against the candidate list only when the
 * selection is read.
 */
#include "EstimatedAutoAssignMatch.hpp"

#include <utility>

EstimatedAutoAssignMatch::EstimatedAutoAssignMatch(int64_t trackIndex, std::string trackName,
                                                   std::vector<EstimatedAutoAssignCandidate> candidates,
                                                   int64_t selectedCandidateIndex)
    : id_(Uuid::random()), trackIndex_(trackIndex), trackName_(std::move(trackName)),
      candidates_(std::move(candidates)), selectedCandidateIndex_(selectedCandidateIndex) {}

const EstimatedAutoAssignCandidate* EstimatedAutoAssignMatch::selectedCandidate() const {
    if (candidates_.empty()) return nullptr;
    // The list or the index may have changed since construction; with three candidates, 2 gives
    // the last, while 3 or -1 falls through to the first.
    if (selectedCandidateIndex_ >= 0 && uint64_t(selectedCandidateIndex_) < candidates_.size())
        return &candidates_[size_t(selectedCandidateIndex_)];
    return &candidates_.front();
}
