/*
 * Moves from an epoch to a bound scope to a settled track list. A changed view or a new activation
 * drops the scope and lists, and bind makes a new scope once both are old enough. Lists for that
 * epoch and scope first become a candidate, then the snapshot that the const readers use while it
 * is fresh. Texts given by the caller are compared by Unicode equivalence throughout.
 */
#include "CubaseSessionGate.hpp"

#include "Unicode/UnicodeText.hpp"
#include "Uuid.hpp"

#include <algorithm>
#include <atomic>
#include <exception>

namespace {

using CubaseRemoteProtocol::sameText;

bool sameRows(const CubaseSessionGate::Rows& a, const CubaseSessionGate::Rows& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && UnicodeText::canonicallyEqual(x.second, y.second);
    });
}

} // namespace

// A snapshot given here has confirmation time 0, so it is current only while a scope is held and
// `now` is below 3.
CubaseSessionGate::CubaseSessionGate(std::optional<std::string> project, std::optional<std::string> epoch,
                                     std::optional<std::string> scope, Rows snapshot)
    : project_(std::move(project)), epoch_(std::move(epoch)), scope_(std::move(scope)),
      snapshot_(std::move(snapshot)) {}

// One atomic counter serves all gates, so two gates never share a stamp, even across threads.
uint64_t CubaseSessionGate::newStamp() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

bool CubaseSessionGate::view(const std::optional<std::string>& project, int64_t projectCount, double now,
                             const std::optional<std::string>& windowID, bool projectCountIsLowerBound) {
    if (project) observedProjects_.insert(UnicodeText::nfc(*project));
    // If the owner reports 1 but two different project texts have been seen, the count is 2 and
    // bind cannot take the shown project for the only one.
    projectCount_ = std::max(projectCount, static_cast<int64_t>(observedProjects_.size()));
    projectCountIsLowerBound_ = projectCountIsLowerBound;

    bool windowChanged = windowID && !sameText(windowID, viewedWindowID_);
    // The count was stored above, so it takes effect even when project and window are unchanged.
    if (!windowChanged && sameText(project, project_)) return false;

    project_ = project;
    viewedWindowID_ = windowID;
    // In the window of the witnessed activation, a changed project text keeps the attribution, so
    // bind need not wait for another activation.
    if (windowID && sameText(windowID, activationWindowID_) && epoch_) activationProject_ = project_;
    projectChangedAt_ = now;
    scope_.reset();
    invalidateCapture();
    return true;
}

// Attribution uses what view stored last, so the view must be up to date before a witnessed
// activation.
void CubaseSessionGate::activate(const std::string& epoch, double now, bool witnessed) {
    epoch_ = epoch;
    if (witnessed) {
        activationProject_ = project_;
        activationWindowID_ = viewedWindowID_;
    } else {
        activationProject_.reset();
        activationWindowID_.reset();
    }
    activationAt_ = now;
    scope_.reset();
    invalidateCapture();
}

// The shown project and window stay, so a later activation can be attributed without a new view.
void CubaseSessionGate::deactivate() {
    epoch_.reset();
    scope_.reset();
    activationProject_.reset();
    activationWindowID_.reset();
    invalidateCapture();
}

std::optional<std::string> CubaseSessionGate::bind(double now) {
    if (scope_ || !epoch_ || !project_) return std::nullopt;
    // Written as "at least": a difference that is not a number fails.
    if (!(now - projectChangedAt_ >= CubaseRemoteProtocol::bindDelay)) return std::nullopt;
    // Both delays must pass: a project change at 10.0 and an activation at 10.5 allow binding from
    // about 11.2.
    if (!(now - activationAt_ >= CubaseRemoteProtocol::bindDelay)) return std::nullopt;
    // Without a witnessed activation the script could be in any open project; only when the shown one is
    // surely the only one is it the script's.
    const bool onlyProject = projectCount_ == 1 && !projectCountIsLowerBound_;
    // The project is present here, so an absent attribution never equals it.
    if (!sameText(activationProject_, project_) && !onlyProject) return std::nullopt;
    try {
        scope_ = Uuid::random().upperText();
    } catch (const std::exception&) {
        return std::nullopt; // nothing is bound; the owner tries again on a later turn
    }
    return scope_;
}

bool CubaseSessionGate::awaitsWitnessedActivation() const {
    return epoch_ && project_ && !scope_ && projectCountIsLowerBound_ &&
           !sameText(activationProject_, project_);
}

bool CubaseSessionGate::matches(const std::optional<std::string>& epoch,
                                const std::optional<std::string>& scope) const {
    // Presence is tested first, since sameText would accept two absent texts.
    return epoch_ && scope_ && epoch && scope && sameText(epoch, epoch_) && sameText(scope, scope_);
}

bool CubaseSessionGate::acceptable(const Rows& rows, bool complete) {
    // Refusing an empty list here also keeps the first and last row below valid to read.
    if (!complete || rows.empty() || rows.size() > CubaseRemoteProtocol::maximumTracks) return false;
    // Ordered keys from 1 to n with n entries leave no gap.
    if (rows.begin()->first != 1 || rows.rbegin()->first != static_cast<int64_t>(rows.size())) return false;
    return std::none_of(rows.begin(), rows.end(),
                        [](const auto& row) { return UnicodeText::trimWhiteSpace(row.second).empty(); });
}

bool CubaseSessionGate::capture(Rows rows, bool complete, const std::optional<std::string>& epoch,
                                const std::optional<std::string>& scope, double now) {
    // A message of another epoch or scope leaves the lists untouched, while a bad list of the
    // current ones drops them.
    if (!matches(epoch, scope)) return false;
    if (!acceptable(rows, complete)) {
        invalidateCapture();
        return false;
    }
    // A list first seen at 5.0 is refused again at 5.1 and settles at 5.25. Repeats do not move
    // the candidate's time, so frequent ones cannot delay settling.
    if (!sameRows(rows, candidate_)) {
        // The old list goes at the first sign of a different one, so allows cannot approve a row
        // from it meanwhile.
        snapshot_.clear();
        snapshotStamp_ = newStamp();
        candidate_ = std::move(rows);
        candidateAt_ = now;
        return false;
    }
    if (!(now - candidateAt_ >= CubaseRemoteProtocol::settleDelay)) return false;
    snapshot_ = std::move(rows);
    snapshotStamp_ = newStamp();
    lastCaptureAt_ = now;
    return true;
}

bool CubaseSessionGate::current(double now) const {
    // An age of exactly 3 seconds is no longer current.
    return scope_ && !snapshot_.empty() && now - lastCaptureAt_ < CubaseRemoteProtocol::freshness;
}

std::optional<CubaseSessionGate::Rows> CubaseSessionGate::currentSnapshot(double now) const {
    if (!current(now)) return std::nullopt;
    return snapshot_;
}

const CubaseSessionGate::Rows* CubaseSessionGate::currentRows(double now) const {
    return current(now) ? &snapshot_ : nullptr;
}

bool CubaseSessionGate::allows(int64_t index, std::string_view name, const std::optional<std::string>& epoch,
                               const std::optional<std::string>& scope, double now) const {
    if (!matches(epoch, scope) || !current(now)) return false;
    auto row = snapshot_.find(index);
    return row != snapshot_.end() && UnicodeText::canonicallyEqual(row->second, name);
}

// An empty candidate equals no acceptable list, so the next list has to settle from the start.
void CubaseSessionGate::invalidateCapture() {
    snapshot_.clear();
    snapshotStamp_ = newStamp();
    candidate_.clear();
    candidateAt_ = 0;
    lastCaptureAt_ = 0;
}
