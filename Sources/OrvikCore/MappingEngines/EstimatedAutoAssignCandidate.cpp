/*
 * Both constructors end in the shared-target one, which draws the id, so candidates built on one
 * shared target still differ in identity.
 */
#include "EstimatedAutoAssignCandidate.hpp"

#include <utility>

// Moves the target into a shared allocation of its own, then delegates.
EstimatedAutoAssignCandidate::EstimatedAutoAssignCandidate(AutoAssignTarget target, double confidence,
                                                           std::string reason)
    : EstimatedAutoAssignCandidate(std::make_shared<const AutoAssignTarget>(std::move(target)), confidence,
                                   std::move(reason)) {}

EstimatedAutoAssignCandidate::EstimatedAutoAssignCandidate(std::shared_ptr<const AutoAssignTarget> target,
                                                           double confidence, std::string reason)
    : id_(Uuid::random()), target_(std::move(target)), confidence_(confidence), reason_(std::move(reason)) {}
