// One link target proposed for a track row, with how sure auto assign is and why. A value that is never
// changed: raising its confidence makes a new candidate, with a new identity.
#pragma once

#include "AutoAssignTarget.hpp"
#include "Uuid.hpp"

#include <memory>
#include <string>

class EstimatedAutoAssignCandidate {
public:
    // Draws a fresh random id (Uuid::random, which throws std::runtime_error only when the system's random
    // generator fails).
    EstimatedAutoAssignCandidate(AutoAssignTarget target, double confidence, std::string reason);
    // The same with a target shared with other candidates: an estimate proposes each target to many rows.
    // The target must not be null.
    EstimatedAutoAssignCandidate(std::shared_ptr<const AutoAssignTarget> target, double confidence,
                                 std::string reason);

    const Uuid& id() const { return id_; }
    const AutoAssignTarget& target() const { return *target_; }
    // From 0 to 1, exactly as computed (never rounded).
    double confidence() const { return confidence_; }
    const std::string& reason() const { return reason_; }

private:
    Uuid id_;
    // Never null; shared only among candidates, which never change it.
    std::shared_ptr<const AutoAssignTarget> target_;
    double confidence_;
    std::string reason_;
};
