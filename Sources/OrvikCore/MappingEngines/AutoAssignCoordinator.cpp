/*
 * Links track rows to the groups and banks of a workspace snapshot in one pass.
 * attemptAutoAssignMappings collects the targets, indexes them by name key and prepares an
 * estimator, then takes each row through the same steps: skip it if it is linked or nameless, try
 * an exact key match, let nearby group context settle several matches, and otherwise ask the
 * estimator. Clear results are written to the mapping store at once; undecided ones are kept in
 * pending_ for confirmation. The counts and examples then go out through the optional diagnostic
 * callback.
 */
#include "AutoAssignCoordinator.hpp"

#include "AutoAssignText.hpp"
#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace {

const char* const skippedTitle = "Auto Assign skipped";
const char* const arrow = " \xE2\x86\x92 "; // " → "
// These limits shorten the lists in the diagnostic text only; the counts there and in the summary
// cover every row.
constexpr size_t linkedExampleLimit = 12;
constexpr size_t ambiguousExampleLimit = 8;
constexpr size_t pendingExampleLimit = 12;

// Folds "not set" and whatever nilIfEmpty turns into nothing together, so callers test a single
// optional.
std::optional<std::string> present(const std::optional<std::string>& text) {
    return text ? MappingStore::nilIfEmpty(*text) : std::nullopt;
}

std::string trackLine(int64_t row, const std::string& name) {
    return "Track " + std::to_string(row) + " " + name;
}

// Targets in the order of an ambiguous row's candidates: by group name, then name, both caseless, the
// ties in target order. The keys are made once per target, not once per comparison. Every row of the
// same name proposes the same targets: its candidates share them instead of each holding a copy.
std::vector<std::shared_ptr<const AutoAssignTarget>> ranked(std::vector<AutoAssignTarget> targets) {
    // `at` is the target's place in the input. Sorting moves these small records, and each target
    // is then moved once into its final place.
    struct Keyed {
        std::u32string group;
        std::u32string name;
        size_t at;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(targets.size());
    for (size_t at = 0; at < targets.size(); ++at)
        keyed.push_back({AutoAssignText::caselessSortKey(targets[at].groupName.value_or("")),
                         AutoAssignText::caselessSortKey(targets[at].name), at});
    // Stability is what keeps targets with equal group and name keys in target order. A target
    // without a group name sorts by the key of the empty text.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.group, a.name) < std::tie(b.group, b.name);
    });
    std::vector<std::shared_ptr<const AutoAssignTarget>> order;
    order.reserve(targets.size());
    // The parameter was taken by value, so moving targets out of it leaves the caller's vector
    // intact.
    for (const Keyed& each : keyed)
        order.push_back(std::make_shared<const AutoAssignTarget>(std::move(targets[each.at])));
    return order;
}

// Cuts the fraction off instead of rounding, so a confidence of 0.999 is shown as 99 and not as a
// certain 100.
std::string percent(double confidence) {
    return std::to_string(static_cast<int64_t>(std::trunc(confidence * 100)));
}

} // namespace

AutoAssignCoordinator::AutoAssignCoordinator(MappingStore& store, std::optional<RemoteWorkspaceSnapshot> workspace)
    : mappingStore_(store), workspace_(std::move(workspace)) {}

std::vector<int64_t> AutoAssignCoordinator::knownTracks() const {
    return mappingStore_.allMappedIndices();
}

// The first source that gives a name wins: the store's logicName, then its name, then the track
// name saved in an existing link. A present but empty name falls through to the next source.
std::optional<std::string> AutoAssignCoordinator::autoAssignTrackName(int64_t row) const {
    if (auto name = present(mappingStore_.logicName(row))) return name;
    if (auto name = present(mappingStore_.name(row))) return name;
    if (auto link = mappingStore_.oscBankOrvikMapping(row)) return MappingStore::nilIfEmpty(link->trackName);
    return std::nullopt;
}

AutoAssignCoordinator::TrackNames AutoAssignCoordinator::autoAssignTrackNames(const std::vector<int64_t>& rows) const {
    TrackNames names;
    // Rows without a usable name get no entry, so a lookup that fails means "no name".
    for (int64_t row : rows)
        if (auto name = autoAssignTrackName(row)) names.emplace(row, std::move(*name));
    return names;
}

// Lists targets in workspace order, with each group once, just before the bank that introduces it:
// banks A1 and A2 of group A give A, A1, A2. Without a workspace the list is empty, which
// attemptAutoAssignMappings takes as a reason to skip.
std::vector<AutoAssignTarget> AutoAssignCoordinator::autoAssignTargets() const {
    std::vector<AutoAssignTarget> targets;
    if (!workspace_) return targets;
    std::vector<std::string> groupsMet;
    for (const RemoteWorkspaceSection& section : workspace_->sections) {
        for (const RemoteWorkspaceBank& bank : section.banks) {
            std::optional<std::string> groupUUID = present(bank.groupUUID);
            std::optional<std::string> groupName = present(bank.groupName);
            // Group identifiers are told apart exactly, case kept.
            if (groupUUID && groupName &&
                std::none_of(groupsMet.begin(), groupsMet.end(), [&](const std::string& met) {
                    return UnicodeText::canonicallyEqual(met, *groupUUID);
                })) {
                // Reached only when the bank has both a group identifier and a group name. A bank
                // lacking the name does not mark the group as met, so a later bank can still
                // introduce it.
                groupsMet.push_back(*groupUUID);
                // A group target carries the group's own identifier in the place where a bank
                // target carries the bank's.
                targets.push_back({AutoAssignTarget::Kind::group, *groupName, *groupUUID, groupUUID, groupName,
                                   bank.sectionName, workspace_->workspaceUUID, workspace_->workspaceName});
            }
            // Independent of the group step above: a bank without an identifier is no target
            // itself but may still have introduced its group.
            if (std::optional<std::string> uuid = MappingStore::nilIfEmpty(bank.uuid))
                targets.push_back({AutoAssignTarget::Kind::bank, bank.name, *uuid, groupUUID, groupName,
                                   bank.sectionName, workspace_->workspaceUUID, workspace_->workspaceName});
        }
    }
    return targets;
}

// Stores the link and returns its line for the report. The track name saved here is the one
// autoAssignTrackName falls back to when the store has no other name for the row.
std::string AutoAssignCoordinator::applyAutoAssignTarget(const AutoAssignTarget& target, int64_t row,
                                                         const std::string& trackName) {
    mappingStore_.setOSCBankOrvikMapping({
        .trackIndex = row,
        .trackName = trackName,
        .trackIdentity = mappingStore_.oscTrackIdentity(row),
        .bankUUID = target.bankUUID,
        .bankName = target.name,
        .groupUUID = target.groupUUID,
        .groupName = target.groupName,
        .sectionName = target.sectionName,
        .workspaceUUID = target.workspaceUUID,
        .workspaceName = target.workspaceName,
    });
    return trackLine(row, trackName) + arrow + std::string(AutoAssignTarget::kindText(target.kind)) + " " +
           target.name;
}

std::optional<AutoAssignSummary> AutoAssignCoordinator::attemptAutoAssignMappings() {
    const std::vector<int64_t> rows = knownTracks();
    if (rows.empty()) {
        // This exit and the next one happen before anything is linked. Each reports its reason and
        // clears the latest summary, so an older pass is not mistaken for this one.
        record(skippedTitle, "No Logic mapping rows are available yet. Capture or add Logic tracks first.");
        latestSummary_.reset();
        return std::nullopt;
    }
    std::vector<AutoAssignTarget> targets = autoAssignTargets();
    if (targets.empty()) {
        record(skippedTitle, "No iPad workspace snapshot is available yet. Connect the iPad and wait for the "
                             "workspace card to populate.");
        latestSummary_.reset();
        return std::nullopt;
    }

    // Targets by the name key of their names, in target order; keys compare as Unicode text. Every row of
    // a key has the same exact targets, so an ambiguous key's ranked candidates are made once.
    struct Exact {
        std::vector<AutoAssignTarget> targets;
        std::optional<std::vector<std::shared_ptr<const AutoAssignTarget>>> ranked;
        // The groups the targets offer to the context of a row, and each target's group identity.
        std::optional<AutoAssignEstimator::OfferedGroups> offered;
        std::vector<std::string> groupIDs;
    };
    // The map compares keys byte by byte, so both the keys put in here and the key looked up below
    // must be NFC. Otherwise "é" as one code point and as "e" plus a combining accent would miss
    // each other.
    std::unordered_map<std::string, Exact> targetsByKey;
    for (const AutoAssignTarget& target : targets)
        targetsByKey[UnicodeText::nfc(AutoAssignEstimator::autoAssignKey(target.name))].targets.push_back(
            target);
    // Prepared once: the names are those from before any link of this pass.
    const AutoAssignEstimator estimator(targets, autoAssignTrackNames(rows));
    // One save for the whole pass, made before the diagnostic below: a full project links a thousand rows.
    std::optional<MappingStore::SaveBatch> batch(std::in_place, mappingStore_);

    AutoAssignSummary summary;
    std::vector<std::string> linkedExamples;
    std::vector<std::string> ambiguousExamples;
    std::vector<EstimatedAutoAssignMatch> pending;
    for (int64_t row : rows) {
        // A row that already has a link is left alone, so running the pass again does not replace
        // earlier choices.
        if (mappingStore_.oscBankOrvikMapping(row)) {
            ++summary.alreadyMapped;
            continue;
        }
        std::optional<std::string> name = autoAssignTrackName(row);
        // A missing name and a name whose key comes out empty are treated alike; an empty key
        // would otherwise match every target whose own key is empty.
        std::string key = name ? AutoAssignEstimator::autoAssignKey(*name) : std::string();
        if (key.empty()) {
            ++summary.missingTrackName;
            continue;
        }
        auto exact = targetsByKey.find(UnicodeText::nfc(key));
        if (exact != targetsByKey.end()) {
            const std::vector<AutoAssignTarget>& exactTargets = exact->second.targets;
            std::optional<AutoAssignTarget> chosen;
            std::string note;
            // A single exact target is linked without looking at the neighbouring rows.
            if (exactTargets.size() == 1) {
                chosen = exactTargets.front();
            } else {
                // Worked out at the first row that needs it and reused for later rows with the
                // same key. groupIDs runs parallel to the targets, which is why the loop below can
                // use one index for both.
                if (!exact->second.offered) {
                    exact->second.offered = estimator.offeredGroups(exactTargets);
                    for (const AutoAssignTarget& target : exactTargets)
                        exact->second.groupIDs.push_back(AutoAssignEstimator::autoAssignGroupID(target));
                }
                if (auto context = estimator.autoAssignGroupContext(row, *exact->second.offered)) {
                    std::vector<const AutoAssignTarget*> inGroup;
                    for (size_t at = 0; at < exactTargets.size(); ++at)
                        if (UnicodeText::canonicallyEqual(exact->second.groupIDs[at], context->groupID))
                            inGroup.push_back(&exactTargets[at]);
                    // The context decides only when it leaves exactly one target. With none or
                    // several in the identified group the row stays ambiguous.
                    if (inGroup.size() == 1) {
                        chosen = *inGroup.front();
                        note = "nearby stack header " + std::to_string(context->anchorTrackIndex) + " " +
                               context->anchorTrackName + " identified group " + context->groupName;
                    }
                }
            }
            if (chosen) {
                ++summary.linked;
                std::string line = applyAutoAssignTarget(*chosen, row, *name);
                if (!note.empty()) line += " (" + note + ")";
                linkedExamples.push_back(std::move(line));
                continue;
            }
            ++summary.ambiguous;
            ambiguousExamples.push_back(trackLine(row, *name) + " matched " + std::to_string(exactTargets.size()) +
                                        " exact targets");
            // Passes a copy of the targets, because ranked moves from its argument and later rows
            // with this key still need exactTargets.
            if (!exact->second.ranked) exact->second.ranked = ranked(exactTargets);
            std::vector<EstimatedAutoAssignCandidate> candidates;
            candidates.reserve(exactTargets.size());
            for (const std::shared_ptr<const AutoAssignTarget>& target : *exact->second.ranked)
                candidates.emplace_back(target, 1.0, "multiple exact normalised matches");
            // The row is counted as ambiguous and also waits in `pending`, so it shows up again in
            // summary.estimated.
            pending.emplace_back(row, *name, std::move(candidates), 0);
            continue;
        }
        // Only rows whose key matches no target get this far; exact matches never compete with
        // estimates.
        std::optional<EstimatedAutoAssignMatch> estimate = estimator.estimatedAutoAssignMatch(row, *name);
        if (!estimate) {
            // The estimator offered nothing. An estimate that exists but is not linked goes to
            // `pending` and is not counted here.
            ++summary.noExactMatch;
        } else if (const EstimatedAutoAssignCandidate* best = estimate->selectedCandidate();
                   best && AutoAssignEstimator::isSafeAutomaticEstimate(*estimate)) {
            ++summary.linked;
            linkedExamples.push_back(applyAutoAssignTarget(best->target(), row, *name) +
                                     " (high-confidence inference)");
        } else {
            pending.push_back(std::move(*estimate));
        }
    }
    // Includes the ambiguous rows: 2 ambiguous rows and 3 uncertain estimates give 5. Every row is
    // therefore counted once across linked, alreadyMapped, missingTrackName, noExactMatch and
    // estimated, while ambiguous is a subset of the last.
    summary.estimated = static_cast<int64_t>(pending.size());
    // Ends the batch before the end of the scope; holding it in an optional is what makes that
    // possible.
    batch.reset();

    std::string detail = "Linked: " + std::to_string(summary.linked) +
                         "\nSkipped already mapped: " + std::to_string(summary.alreadyMapped) +
                         "\nSkipped no track name: " + std::to_string(summary.missingTrackName) +
                         "\nSkipped no exact match: " + std::to_string(summary.noExactMatch) +
                         "\nSkipped ambiguous: " + std::to_string(summary.ambiguous);
    // Adds no heading for an empty list. With 20 linked lines and a limit of 12, the first 12 are
    // shown, while the count above still says 20.
    auto examples = [&detail](const char* heading, const std::vector<std::string>& lines, size_t limit) {
        if (lines.empty()) return;
        detail += std::string("\n\n") + heading;
        for (size_t at = 0; at < lines.size() && at < limit; ++at)
            detail += "\n" + lines[at];
    };
    examples("Linked examples:", linkedExamples, linkedExampleLimit);
    examples("Ambiguous examples:", ambiguousExamples, ambiguousExampleLimit);
    if (!pending.empty()) {
        detail += "\n\nEstimated matches awaiting confirmation: " + std::to_string(pending.size());
        for (size_t at = 0; at < pending.size() && at < pendingExampleLimit; ++at) {
            const EstimatedAutoAssignMatch& match = pending[at];
            const EstimatedAutoAssignCandidate* selected = match.selectedCandidate();
            // An estimate without a selected candidate has nothing to print, but it still uses up
            // one of the twelve places.
            if (!selected) continue;
            size_t count = match.candidates().size();
            detail += "\n" + trackLine(match.trackIndex(), match.trackName()) + arrow + selected->target().name +
                      " (" + percent(selected->confidence()) + "%, " + selected->reason() + ", " +
                      std::to_string(count) + " candidate" + (count == 1 ? "" : "s") + ")";
        }
    }
    record("Auto Assign complete", detail);

    latestSummary_ = summary;
    // The move empties the local list, so the count and the report have to be made from it before
    // this point.
    pending_ = std::move(pending);
    return summary;
}

void AutoAssignCoordinator::record(const std::string& title, const std::string& detail) const {
    // The callback is optional; without one the pass does the same work and reports only through
    // its return value and stored results.
    if (diagnostic) diagnostic(title, detail);
}
