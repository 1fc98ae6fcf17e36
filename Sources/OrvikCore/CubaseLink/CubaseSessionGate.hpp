// Decides when the host may trust the MIDI Remote script: the script's epoch is bound to a fresh random
// scope for the project the owner shows, and track lists count only from messages that carry both. A
// list settles when it arrives again unchanged and stays current while confirmed; the times and limits
// are those of CubaseRemoteProtocol. The owner passes texts, row maps and `now` (seconds of a monotonic
// clock); the gate's own times start at 0. Nothing fails: a refusal is false or absent, and the owner
// asks again on a later turn. Texts compare as Unicode text.
#pragma once

#include "CubaseRemoteProtocol.hpp"
#include "IndexMap.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

class CubaseSessionGate {
public:
    // Row (1-based) to track name.
    using Rows = IndexMap<std::string>;

    CubaseSessionGate() = default;
    CubaseSessionGate(std::optional<std::string> project, std::optional<std::string> epoch,
                      std::optional<std::string> scope, Rows snapshot = {});

    // Tells the gate what the owner shows: a project (or none), the open-project count the owner knows
    // and the window (none never counts as a change of window). A count that is only a lower bound (more
    // projects may be open than the owner could see) never makes the shown project the only one, until a
    // later view gives an exact count. True when the project or window changed, which drops the scope and
    // the track list.
    bool view(const std::optional<std::string>& project, int64_t projectCount, double now,
              const std::optional<std::string>& windowID, bool projectCountIsLowerBound = false);

    // A new activation of the script: drops the scope and the track list. A witnessed activation is
    // attributed to the project and window shown now.
    void activate(const std::string& epoch, double now, bool witnessed = true);
    // Forgets the epoch, the scope and the attributed activation.
    void deactivate();

    // Binds and returns a new scope (upper-case UUID text) when none is bound, an epoch and a project
    // are known, bindDelay or more has passed since both the project change and the activation, and the
    // activation is attributed to the shown project or exactly one project is known to be open. Absent
    // otherwise, also in the unlikely case that the system's random generator fails.
    std::optional<std::string> bind(double now);

    // True while an epoch is held for a shown project and nothing is bound, the activation is not
    // attributed to that project, and the count is only a lower bound: however long the owner waits, only
    // a witnessed activation binds. (Where the count is exact and one, time alone binds.)
    bool awaitsWitnessedActivation() const;

    // Whether a message's epoch and scope are the current ones; absent never matches.
    bool matches(const std::optional<std::string>& epoch, const std::optional<std::string>& scope) const;

    // Offers one track list taken from a message of this epoch and scope. True when this call settled or
    // re-confirmed the settled list: the same list offered settleDelay or more after it first arrived. An
    // incomplete or malformed list (rows not exactly 1 to n, a name blank after trimming white space,
    // more than maximumTracks) drops the track list. Takes the rows by value: a list read from a message
    // is moved in, a 1,024-track list is not copied again.
    bool capture(Rows rows, bool complete, const std::optional<std::string>& epoch,
                 const std::optional<std::string>& scope, double now);

    // The settled list while a scope is bound and less than `freshness` has passed since its last
    // confirmation.
    std::optional<Rows> currentSnapshot(double now) const;
    // The same without a copy: the settled list, valid until the gate changes, or null.
    const Rows* currentRows(double now) const;
    // Names the settled list: a new value, never given before in this process, whenever it is settled,
    // confirmed again or dropped, so that a reader that saw the stamp before knows the list unchanged.
    uint64_t snapshotStamp() const { return snapshotStamp_; }

    // Whether row `index` of the current settled list bears `name`, for this epoch and scope.
    bool allows(int64_t index, std::string_view name, const std::optional<std::string>& epoch,
                const std::optional<std::string>& scope, double now) const;

    // Drops the settled list and the candidate.
    void invalidateCapture();

    const std::optional<std::string>& project() const { return project_; }
    const std::optional<std::string>& epoch() const { return epoch_; }
    const std::optional<std::string>& scope() const { return scope_; }
    const Rows& snapshot() const { return snapshot_; }

private:
    static bool acceptable(const Rows& rows, bool complete);
    static uint64_t newStamp();
    bool current(double now) const;

    std::optional<std::string> project_;
    std::optional<std::string> epoch_;
    std::optional<std::string> scope_;
    Rows snapshot_;
    uint64_t snapshotStamp_ = newStamp();
    Rows candidate_;
    double candidateAt_ = 0;
    double lastCaptureAt_ = 0;
    double projectChangedAt_ = 0;
    std::optional<std::string> activationProject_;
    std::optional<std::string> viewedWindowID_;
    std::optional<std::string> activationWindowID_;
    double activationAt_ = 0;
    int64_t projectCount_ = 0;
    bool projectCountIsLowerBound_ = false;
    // Kept in composed form (NFC), so that canonically equivalent project texts count once.
    std::set<std::string> observedProjects_;
};
