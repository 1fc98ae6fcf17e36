/*
 * Judges one recall attempt by early returns whose order matters: a missing or different observed
 * key skips even when the current key matches.
 */
#include "ProjectRecallReadiness.hpp"

#include "Unicode/UnicodeText.hpp"

ProjectRecallReadiness ProjectRecallReadiness::evaluate(const std::string& expectedKey,
                                                        const std::optional<std::string>& currentKey,
                                                        const std::optional<std::string>& observedKey,
                                                        int64_t attempt) {
    if (!observedKey || !UnicodeText::canonicallyEqual(*observedKey, expectedKey)) return skip;
    if (currentKey && !currentKey->empty())
        return UnicodeText::canonicallyEqual(*currentKey, expectedKey) ? ready : skip;
    // Reached only while the current key is absent or empty, so a matching one still gives ready
    // at attempt 9.
    if (attempt >= skipFromAttempt) return skip;
    return retry;
}
