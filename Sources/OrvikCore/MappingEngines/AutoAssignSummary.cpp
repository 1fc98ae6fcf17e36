/*
 * Builds the text by appending through one helper that skips counts of zero or below, so the order
 * of the calls is the order of the parts.
 */
#include "AutoAssignSummary.hpp"

std::string AutoAssignSummary::setupDescription() const {
    std::string out = std::to_string(linked) + " linked";
    const auto add = [&](int64_t count, const char* text) {
        // Joined by " \u2022 ", a bullet between spaces.
        if (count > 0) out += " \xE2\x80\xA2 " + std::to_string(count) + text;
    };
    add(alreadyMapped, " already mapped");
    add(estimated, " need confirmation");
    add(ambiguous, " ambiguous");
    add(noExactMatch, " unmatched");
    add(missingTrackName, " unnamed");
    return out;
}
