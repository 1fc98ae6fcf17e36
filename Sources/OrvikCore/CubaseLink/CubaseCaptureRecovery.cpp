/*
 * Keeps the wait and the grant as plain state: view and observeEmpty prepare it, and shouldRecover
 * both reads it and uses the grant up.
 */
#include "CubaseCaptureRecovery.hpp"

#include "Unicode/UnicodeText.hpp"

namespace {

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return UnicodeText::canonicallyEqual(*a, *b);
}

} // namespace

void CubaseCaptureRecovery::view(const std::optional<std::string>& viewed) {
    if (sameText(viewed, project)) return;
    // Going from A to none and back to A leaves attempted set, because lastKnownProject is still
    // A.
    if (viewed && !sameText(viewed, lastKnownProject)) {
        lastKnownProject = viewed;
        attempted = false;
    }
    project = viewed;
    emptySince.reset();
}

void CubaseCaptureRecovery::observeEmpty(bool empty, double now) {
    if (!empty)
        emptySince.reset();
    else if (!emptySince)
        emptySince = now;
}

bool CubaseCaptureRecovery::shouldRecover(double now) {
    // Written so that a time that is not a number fails every comparison.
    if (!project || attempted || !emptySince || !(now - *emptySince >= emptyFor) ||
        !(now - lastAttempt >= spacing))
        return false;
    // After a grant at 12.5, another project empty since 13 has waited enough at 15.5 but is
    // granted nothing before 42.5.
    attempted = true;
    lastAttempt = now;
    return true;
}
