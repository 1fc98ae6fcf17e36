// The counters of one auto-assign pass. Every row counts in exactly one field, except that an ambiguous
// row whose exact targets became a pending match counts in both `ambiguous` and `estimated`.
#pragma once

#include <cstdint>
#include <string>

struct AutoAssignSummary {
    // Linked during the pass: one exact target, one chosen by the group context, or a safe estimate.
    int64_t linked = 0;
    // Had a bank link already and were left alone.
    int64_t alreadyMapped = 0;
    // Had no name, or one that normalises to nothing.
    int64_t missingTrackName = 0;
    // Had neither an exact target nor an estimate.
    int64_t noExactMatch = 0;
    // Had several exact targets that the group context did not settle.
    int64_t ambiguous = 0;
    // The pending matches the pass produced.
    int64_t estimated = 0;

    // One line for the front end, such as "3 linked • 2 already mapped • 5 need confirmation": the linked
    // count always, then each other count that is above 0.
    std::string setupDescription() const;
};
