// The verdict on one attempt at recalling a project: ready, try again, or skip it. It is decided from the
// project key looked for, the current project's key and the key observed on this attempt; keys compare
// exactly as Unicode text (case-sensitive, no trimming; canonically equivalent keys are equal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class ProjectRecallReadiness {
public:
    enum Case : uint8_t { ready, retry, skip };

    // While no current key is known, attempts are retried up to the one before this; from this one on the
    // recall stops waiting for the project to become current and is skipped.
    static constexpr int64_t skipFromAttempt = 5;

    constexpr ProjectRecallReadiness(Case value) : value_(value) {}

    constexpr Case value() const { return value_; }

    // The first rule that applies: an observed key that is absent or differs from the expected key gives
    // skip; a present, non-empty current key gives ready when it equals the expected key, else skip; an
    // attempt of 5 or more gives skip; otherwise retry.
    static ProjectRecallReadiness evaluate(const std::string& expectedKey,
                                           const std::optional<std::string>& currentKey,
                                           const std::optional<std::string>& observedKey, int64_t attempt);

    friend constexpr bool operator==(ProjectRecallReadiness, ProjectRecallReadiness) = default;

private:
    Case value_;
};

template <> struct std::hash<ProjectRecallReadiness> {
    size_t operator()(ProjectRecallReadiness readiness) const noexcept {
        return std::hash<int>()(readiness.value());
    }
};
