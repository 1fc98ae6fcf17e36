/*
 * Estimates which targets a row may belong to from the words of their names. The constructor does
 * the costly work once: it turns target and row names into token ids, numbers the groups, and
 * fills the ordered lists that later lookups search. An estimate for a row then merges a few of
 * those lists, gives each target the first rule that fits, raises the hits of the group a row
 * above points to, and sorts by confidence. The const methods only read this state, so rows can be
 * estimated in any order. The static context functions at the end work from raw names, with no
 * prepared state.
 */
#include "AutoAssignEstimator.hpp"

#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <charconv>
#include <set>

namespace {

using Resolution = AutoAssignGroupContextResolver::Resolution;

// Compared with whole tokens. A name takes the first of its tokens found here, so the order of
// this table does not matter, but a word added here also changes which targets share an
// instrument.
constexpr std::string_view principalInstrumentWords[] = {
    "woodwinds", "flute", "piccolo",   "oboe",   "clarinet", "bassoon", "horn",    "trumpet",
    "trombone",  "tuba",  "euphonium", "violin", "viola",    "cello",   "strings", "percussion",
};

// Just these eight single letters count as a suffix: "h" does, "i" does not.
constexpr std::string_view deskOrVoiceLetters[] = {"a", "b", "c", "d", "e", "f", "g", "h"};

// The estimate rules in the order they are tried, with their confidences.
enum class Rule {
    trackAddsSuffix,
    targetAddsSuffix,
    trackStartsWithTarget,
    targetStartsWithTrack,
    containsTargetToken,
    containsTargetName,
    sameInstrument,
    sameInstrumentWithHeader
};

// The values do not fall in rule order. The first rule that fits decides, even when a later one
// would score higher: a track that starts with the target's name gets 0.86, although containing
// the full name would give 0.88.
double confidenceOf(Rule rule) {
    switch (rule) {
    case Rule::trackAddsSuffix:
        return 0.94;
    case Rule::targetAddsSuffix:
        return 0.92;
    case Rule::trackStartsWithTarget:
        return 0.86;
    case Rule::targetStartsWithTrack:
        return 0.84;
    case Rule::containsTargetToken:
        return 0.78;
    case Rule::containsTargetName:
        return 0.88;
    case Rule::sameInstrument:
        return 0.86;
    case Rule::sameInstrumentWithHeader:
        return 0.96;
    }
    return 0;
}

// The header is read for sameInstrumentWithHeader alone; the caller passes an empty string for the
// other rules.
std::string reasonOf(Rule rule, const std::string& header) {
    switch (rule) {
    case Rule::trackAddsSuffix:
        return "track name only adds a trailing desk/voice suffix";
    case Rule::targetAddsSuffix:
        return "bank/group name only adds a trailing desk/voice suffix";
    case Rule::trackStartsWithTarget:
        return "track name starts with the bank/group name";
    case Rule::targetStartsWithTrack:
        return "bank/group name starts with the track name";
    case Rule::containsTargetToken:
        return "track name contains this bank/group token";
    case Rule::containsTargetName:
        return "track name contains the full bank/group name";
    case Rule::sameInstrument:
        return "same principal instrument";
    case Rule::sameInstrumentWithHeader:
        return "same principal instrument; nearby stack header " + header + " matches the bank context";
    }
    return {};
}

// The group bonus of a candidate of the group that the rows above point to.
double raised(double confidence) {
    // The cap keeps an estimate below certainty: 0.96 becomes 0.99, not 1.01, while 0.86 becomes
    // 0.91.
    return std::min(0.99, confidence + 0.05);
}

// Token lists as token ids, compared for every pair of a row and a target that share a token.
struct TokenList {
    // A view that owns nothing: the vector or array behind it must outlive it and must not grow
    // meanwhile.
    const uint32_t* data;
    size_t size;

    // Left implicit so that a token vector can be passed straight to the comparison functions
    // below.
    TokenList(const std::vector<uint32_t>& tokens) : data(tokens.data()), size(tokens.size()) {}
    TokenList(const uint32_t* data, size_t size) : data(data), size(size) {}
};

// An empty prefix fits any text, so callers that must not match on nothing check the size first.
bool startsWith(TokenList text, TokenList prefix) {
    if (prefix.size > text.size) return false;
    for (size_t i = 0; i < prefix.size; ++i) {
        if (text.data[i] != prefix.data[i]) return false;
    }
    return true;
}

bool sameTokens(TokenList a, TokenList b) {
    return a.size == b.size && startsWith(a, b);
}

// Finds the needle as neighbouring tokens in the same order: [solo, violin, 1] contains [violin,
// 1] but not [solo, 1]. An empty needle is refused here, because startsWith would accept it at
// once.
bool containsRun(TokenList haystack, TokenList needle) {
    if (needle.size == 0 || haystack.size < needle.size) return false;
    for (size_t start = 0; start + needle.size <= haystack.size; ++start) {
        if (startsWith({haystack.data + start, haystack.size - start}, needle)) return true;
    }
    return false;
}

bool containsToken(TokenList tokens, uint32_t token) {
    for (size_t i = 0; i < tokens.size; ++i) {
        if (tokens.data[i] == token) return true;
    }
    return false;
}

// Group identities are compared as Unicode text.
std::string identityKey(std::string_view identity) {
    // An accented letter written as one code point or as a letter plus a combining mark gives the
    // same key.
    return UnicodeText::nfc(identity);
}

// One target that a rule fits, before it becomes a candidate.
struct Hit {
    // Index shared by targets_, sharedTargets_ and prepared_.
    size_t target;
    Rule rule;
    double confidence;
    // Set only for sameInstrumentWithHeader; its name goes into the reason.
    std::optional<int64_t> headerRow;
    // Tells that the group bonus was applied, so that the reason also names the row that led to
    // it.
    bool raised;
};

} // namespace

// The order of the steps matters: instrument words get their ids first, targets come before rows,
// and the lookup lists by token are sized last, when no further id can be added.
AutoAssignEstimator::AutoAssignEstimator(std::vector<AutoAssignTarget> targets, TrackNames trackNames)
    : targets_(std::move(targets)), trackNames_(std::move(trackNames)) {
    for (const std::string_view word : principalInstrumentWords)
        intern(std::string(word));
    // The words were interned into an empty table, so their ids run from 0 to 15 and this is 16.
    // targetsByInstrument_ relies on that range, as it is indexed directly by an instrument's id.
    principalCount_ = TokenID(tokenIDs_.size());

    prepared_.reserve(targets_.size());
    sharedTargets_.reserve(targets_.size());
    // Candidates are built from these shared pointers, so a target that is a hit for many rows
    // need not be copied for each.
    for (const AutoAssignTarget& target : targets_)
        sharedTargets_.push_back(std::make_shared<const AutoAssignTarget>(target));
    for (const AutoAssignTarget& target : targets_) {
        PreparedTarget prepared;
        const std::vector<std::string> tokens = autoAssignTokens(target.name);
        for (const std::string& token : tokens)
            prepared.tokens.push_back(intern(token));
        prepared.endsWithSuffix = !tokens.empty() && isAutoAssignDeskOrVoiceSuffix(tokens.back());
        // [violin, 1] has a stem of one token. A target named just [a] has a stem of zero, which
        // the suffix rule in estimatedAutoAssignMatch has to exclude.
        prepared.stemSize = tokens.size() - (prepared.endsWithSuffix ? 1 : 0);
        const auto stemEnd = prepared.tokens.begin() + std::ptrdiff_t(prepared.stemSize);
        // The first instrument word from the left decides. [strings, violin, 1] counts as strings,
        // so it shares no instrument with a track named [violin, 2].
        const auto instrument =
            std::find_if(prepared.tokens.begin(), stemEnd, [&](TokenID token) { return isPrincipal(token); });
        prepared.instrument = instrument == stemEnd ? noToken : *instrument;

        const std::string identity = autoAssignGroupID(target);
        // The offered number is the index the group gets when it is pushed below. For a known
        // identity nothing is inserted and the earlier number is used, so a group keeps the
        // identity and name of its first target even if later targets spell the name differently.
        const auto [found, added] = groupByIdentity_.try_emplace(identityKey(identity), groups_.size());
        prepared.group = found->second;
        if (added) {
            Group group{identity, {}, std::nullopt};
            // The identity "name:" (no identifier, no name) never takes part in the group context.
            if (identity != "name:" && target.groupName) {
                group.trimmedName = UnicodeText::trimWhiteSpace(*target.groupName);
                std::vector<TokenID> key;
                for (const std::string& token : autoAssignTokens(group.trimmedName))
                    key.push_back(intern(token));
                // A group whose name has fewer than two tokens keeps an empty key. An empty key
                // equals no deciding key, so such a group is never chosen as context.
                if (key.size() >= 2) {
                    auto existing = std::find(groupKeys_.begin(), groupKeys_.end(), key);
                    // Groups with different identities but the same name tokens share one key. For
                    // a new key the search ends at end(), which gives the index the push on the
                    // next line fills; the index must be taken first, since the push may
                    // invalidate the iterator.
                    group.key = size_t(existing - groupKeys_.begin());
                    if (existing == groupKeys_.end()) groupKeys_.push_back(std::move(key));
                }
            }
            groups_.push_back(std::move(group));
        }
        prepared_.push_back(std::move(prepared));
    }

    std::vector<std::pair<std::u32string, size_t>> caselessNames;
    for (size_t index = 0; index < targets_.size(); ++index)
        caselessNames.emplace_back(AutoAssignText::caselessSortKey(targets_[index].name), index);
    std::sort(caselessNames.begin(), caselessNames.end());
    // Equal sort keys share a rank: keys k, k, m get 0, 0, 1. The hits can then be ordered by
    // comparing integers, and equal names stay tied.
    for (size_t at = 0, rank = 0; at < caselessNames.size(); ++at) {
        if (at > 0 && caselessNames[at].first != caselessNames[at - 1].first) ++rank;
        prepared_[caselessNames[at].second].nameRank = rank;
    }

    // Rows are headers only of targets that hold their first token.
    std::vector<std::vector<size_t>> targetsWithToken(tokenIDs_.size());
    for (size_t index = 0; index < prepared_.size(); ++index) {
        const std::vector<TokenID>& tokens = prepared_[index].tokens;
        // Shorter names get no header rows; the static nearbyTargetNameContext applies the same
        // limit.
        if (tokens.size() < 3) continue;
        for (const TokenID token : tokens) {
            // Targets are visited in index order, so looking at the last entry is enough to list a
            // target once when its name repeats a token. A second entry would add the same header
            // row twice.
            if (targetsWithToken[token].empty() || targetsWithToken[token].back() != index)
                targetsWithToken[token].push_back(index);
        }
    }
    // Rows come in ascending order from the map, so decidingRows_ and each headerRows list end up
    // sorted, as the binary searches on them require.
    for (const auto& [row, name] : trackNames_) {
        std::vector<TokenID> tokens;
        for (const std::string& token : autoAssignTokens(name))
            tokens.push_back(intern(token));
        // With fewer than two different group names in play the context cannot tell groups apart.
        if (groupKeys_.size() >= 2) {
            std::optional<size_t> onlyKey;
            bool severalKeys = false;
            // A row decides only if its name contains exactly one group key, and the search stops
            // at the second. With the keys [low, strings] and [low, strings, a], a row named [low,
            // strings, a] contains both and is passed over, leaving an earlier deciding row in
            // force.
            for (size_t key = 0; key < groupKeys_.size() && !severalKeys; ++key) {
                if (!containsRun(tokens, groupKeys_[key])) continue;
                severalKeys = onlyKey.has_value();
                onlyKey = key;
            }
            if (onlyKey && !severalKeys) {
                // These two lists run in parallel: entry n of one is the row, entry n of the other
                // its key.
                decidingRows_.push_back(row);
                decidingKeys_.push_back(*onlyKey);
            }
        }
        // targetsWithToken was sized before the row names were interned, so a word first met in a
        // row has an id past its end. The bounds check skips it, rightly, since no target holds
        // that word.
        if (tokens.size() >= 2 && tokens[0] < targetsWithToken.size()) {
            for (const size_t index : targetsWithToken[tokens[0]]) {
                // Here the row's name must lie inside the target's: the row [solo, strings] is a
                // header of the target [solo, strings, violin].
                if (containsRun(prepared_[index].tokens, tokens)) prepared_[index].headerRows.push_back(row);
            }
        }
    }

    // Rules 1 to 5 need the target's first token among the row's tokens; rule 6 needs its instrument word.
    targetsByFirstToken_.resize(tokenIDs_.size());
    targetsByInstrument_.resize(principalCount_);
    for (size_t index = 0; index < prepared_.size(); ++index) {
        const PreparedTarget& target = prepared_[index];
        // Targets without tokens enter neither list, so an estimate never meets one and may read a
        // target's first token unchecked.
        if (target.tokens.empty()) continue;
        targetsByFirstToken_[target.tokens[0]].push_back(index);
        if (target.instrument != noToken) targetsByInstrument_[target.instrument].push_back(index);
    }
}

// Ids are dense and start at 0: a new token gets the table's size before insertion, a known one
// keeps its id. Calling this after construction would hand out ids beyond the end of
// targetsByFirstToken_.
AutoAssignEstimator::TokenID AutoAssignEstimator::intern(const std::string& token) {
    return tokenIDs_.try_emplace(UnicodeText::nfc(token), TokenID(tokenIDs_.size())).first->second;
}

// Looks up without adding, so an id found here is always a valid index into targetsByFirstToken_.
AutoAssignEstimator::TokenID AutoAssignEstimator::find(const std::string& token) const {
    const auto found = tokenIDs_.find(UnicodeText::nfc(token));
    return found == tokenIDs_.end() ? noToken : found->second;
}

std::vector<AutoAssignEstimator::TokenID>
AutoAssignEstimator::find(const std::vector<std::string>& tokens) const {
    std::vector<TokenID> out;
    out.reserve(tokens.size());
    // Unknown words stay in the list as noToken. Dropping them would make words on either side
    // look like neighbours and change the length the rules compare.
    for (const std::string& token : tokens)
        out.push_back(find(token));
    return out;
}

std::optional<int64_t> AutoAssignEstimator::nearestRowBelow(const std::vector<int64_t>& rows,
                                                            int64_t trackIndex) const {
    // The rows must be ascending. The search stops at the first row not less than trackIndex, so
    // the one before it is strictly smaller: for rows 3, 8, 12 and index 8 the result is 3, and
    // for index 3 there is none.
    const auto after = std::lower_bound(rows.begin(), rows.end(), trackIndex);
    if (after == rows.begin()) return std::nullopt;
    return *std::prev(after);
}

std::optional<AutoAssignEstimator::Resolution>
AutoAssignEstimator::groupContext(int64_t trackIndex, const std::vector<bool>& offeredGroups) const {
    // Only the nearest deciding row above counts. If its key belongs to no offered group the
    // answer is empty; rows farther up are not tried. The row itself is never its own context.
    const auto after = std::lower_bound(decidingRows_.begin(), decidingRows_.end(), trackIndex);
    if (after == decidingRows_.begin()) return std::nullopt;
    const size_t at = size_t(after - decidingRows_.begin()) - 1;
    // Where several offered groups share the key, the one whose first target came earliest wins.
    for (size_t group = 0; group < groups_.size(); ++group) {
        if (offeredGroups[group] && groups_[group].key == decidingKeys_[at]) {
            const int64_t row = decidingRows_[at];
            return Resolution{groups_[group].identity, groups_[group].trimmedName, row, trackNames_.at(row)};
        }
    }
    return std::nullopt;
}

std::optional<AutoAssignEstimator::Resolution>
AutoAssignEstimator::autoAssignGroupContext(int64_t trackIndex,
                                            std::span<const AutoAssignTarget> candidateTargets) const {
    return groupContext(trackIndex, offeredGroups(candidateTargets));
}

AutoAssignEstimator::OfferedGroups
AutoAssignEstimator::offeredGroups(std::span<const AutoAssignTarget> candidateTargets) const {
    OfferedGroups offered(groups_.size());
    for (const AutoAssignTarget& target : candidateTargets) {
        // Groups this estimator does not know are ignored. The flags do not depend on a row, so
        // one result can serve many rows.
        const auto found = groupByIdentity_.find(identityKey(autoAssignGroupID(target)));
        if (found != groupByIdentity_.end()) offered[found->second] = true;
    }
    return offered;
}

std::optional<AutoAssignEstimator::Resolution>
AutoAssignEstimator::autoAssignGroupContext(int64_t trackIndex, const OfferedGroups& offered) const {
    // Flags of another size come from a different set of groups, and groupContext indexes them
    // without a check.
    if (offered.size() != groups_.size()) return std::nullopt;
    return groupContext(trackIndex, offered);
}

std::optional<std::string> AutoAssignEstimator::nearbyTargetNameContext(int64_t trackIndex,
                                                                        size_t targetIndex) const {
    if (targetIndex >= prepared_.size()) return std::nullopt;
    if (const std::optional<int64_t> row = nearestRowBelow(prepared_[targetIndex].headerRows, trackIndex))
        return trackNames_.at(*row);
    return std::nullopt;
}

std::optional<EstimatedAutoAssignMatch>
AutoAssignEstimator::estimatedAutoAssignMatch(int64_t trackIndex, const std::string& trackName) const {
    const std::vector<std::string> trackTokenTexts = autoAssignTokens(trackName);
    if (trackTokenTexts.empty()) return std::nullopt;
    const std::vector<TokenID> trackTokens = find(trackTokenTexts);
    const TokenList track(trackTokens);
    const bool trackEndsWithSuffix = isAutoAssignDeskOrVoiceSuffix(trackTokenTexts.back());
    // "[violin, 2]" has the stem [violin]. This views trackTokens, which therefore has to stay
    // unchanged until the rules have run.
    const TokenList trackStem(track.data, track.size - (trackEndsWithSuffix ? 1 : 0));
    TokenID trackInstrument = noToken;
    for (size_t i = 0; i < trackStem.size && trackInstrument == noToken; ++i) {
        if (isPrincipal(trackStem.data[i])) trackInstrument = trackStem.data[i];
    }

    // Only the targets that some rule may fit, in target order: each list is in target order already, so
    // they are merged rather than sorted (a template's row takes every bank of its instrument, twice).
    std::vector<size_t> relevant;
    std::vector<size_t> merged;
    auto add = [&](const std::vector<size_t>& targets) {
        if (targets.empty()) return;
        // A union is at most as long as both inputs together; the erase then cuts the unused tail.
        // The swap keeps both buffers for the next call.
        merged.resize(relevant.size() + targets.size());
        merged.erase(
            std::set_union(relevant.begin(), relevant.end(), targets.begin(), targets.end(), merged.begin()),
            merged.end());
        relevant.swap(merged);
    };
    for (const TokenID token : trackTokens) {
        if (token != noToken) add(targetsByFirstToken_[token]);
    }
    if (trackInstrument != noToken) add(targetsByInstrument_[trackInstrument]);

    std::vector<Hit> hits;
    for (const size_t index : relevant) {
        const PreparedTarget& target = prepared_[index];
        const TokenList tokens(target.tokens);
        // Equal token lists are an exact match, not an estimate, so such a target is left out of
        // the candidates.
        if (sameTokens(tokens, track)) continue;
        std::optional<Rule> rule;
        std::optional<int64_t> headerRow;
        // The suffix rules come before the prefix rules because they are special cases of them:
        // track [violin, 2] against target [violin] gets 0.94 here and would otherwise get 0.86.
        // Track [violin, 1] against target [violin, 2] fits none of the name rules and falls
        // through to the instrument rule.
        if (trackEndsWithSuffix && trackStem.size > 0 && sameTokens(trackStem, tokens)) {
            rule = Rule::trackAddsSuffix;
        } else if (target.endsWithSuffix && target.stemSize > 0 &&
                   sameTokens({tokens.data, target.stemSize}, track)) {
            rule = Rule::targetAddsSuffix;
        } else if (track.size > tokens.size && startsWith(track, tokens)) {
            rule = Rule::trackStartsWithTarget;
        } else if (tokens.size > track.size && startsWith(tokens, track)) {
            rule = Rule::targetStartsWithTrack;
        } else if (containsToken(track, tokens.data[0]) && containsRun(track, tokens)) {
            // Reached when the target's name lies past the start of the track's. Track [solo,
            // violin] against target [violin] gets 0.78, although the shared instrument alone
            // would have given 0.86.
            rule = tokens.size == 1 ? Rule::containsTargetToken : Rule::containsTargetName;
        } else if (trackInstrument != noToken && trackInstrument == target.instrument) {
            headerRow = nearestRowBelow(target.headerRows, trackIndex);
            rule = headerRow ? Rule::sameInstrumentWithHeader : Rule::sameInstrument;
        }
        if (rule) hits.push_back({index, *rule, confidenceOf(*rule), headerRow, false});
    }
    if (hits.empty()) return std::nullopt;

    // Only groups with a hit are offered, so a row above that points to any other group raises
    // nothing.
    std::vector<bool> offered(groups_.size());
    for (const Hit& hit : hits)
        offered[prepared_[hit.target].group] = true;
    const std::optional<Resolution> context = groupContext(trackIndex, offered);
    if (context) {
        const size_t group = groupByIdentity_.at(identityKey(context->groupID));
        for (Hit& hit : hits) {
            if (prepared_[hit.target].group == group) {
                // The whole group is raised together: of two hits at 0.86, the one in the group
                // moves to 0.91 and takes the lead, while the order inside the group is mostly
                // kept.
                hit.confidence = raised(hit.confidence);
                hit.raised = true;
            }
        }
    }
    // Hits were collected in target order and the sort is stable, so equal confidence and equal
    // name rank leave the earlier target first. isSafeAutomaticEstimate relies on the falling
    // confidence.
    std::stable_sort(hits.begin(), hits.end(), [&](const Hit& a, const Hit& b) {
        if (a.confidence != b.confidence) return a.confidence > b.confidence;
        return prepared_[a.target].nameRank < prepared_[b.target].nameRank;
    });

    std::vector<EstimatedAutoAssignCandidate> candidates;
    candidates.reserve(hits.size());
    for (const Hit& hit : hits) {
        std::string reason =
            reasonOf(hit.rule, hit.headerRow ? trackNames_.at(*hit.headerRow) : std::string());
        // A raised hit implies that context is set. After the header rule a reason can name two
        // rows, one found through the target's name and one through its group.
        if (hit.raised) reason += "; nearby stack header " + context->anchorTrackName;
        candidates.emplace_back(sharedTargets_[hit.target], hit.confidence, std::move(reason));
    }
    return EstimatedAutoAssignMatch(trackIndex, trackName, std::move(candidates), 0);
}

// ---- Pure helpers ----

std::string AutoAssignEstimator::autoAssignKey(AutoAssignText::Name name) {
    return AutoAssignText::matchKey(name);
}

std::vector<std::string> AutoAssignEstimator::autoAssignTokens(AutoAssignText::Name name) {
    return AutoAssignText::matchTokens(name);
}

bool AutoAssignEstimator::isAutoAssignDeskOrVoiceSuffix(std::string_view token) {
    if (std::ranges::find(deskOrVoiceLetters, token) != std::end(deskOrVoiceLetters)) return true;
    // A decimal integer as a signed 64-bit integer reads it: an optional sign, then ASCII digits only.
    const bool hasSign = !token.empty() && (token.front() == '+' || token.front() == '-');
    // For "+5" both views are "5"; for "-5" the digits are "5" but the number keeps its sign.
    // "+-5" fails the digit check, as do an empty token and a lone sign.
    const std::string_view digits = hasSign ? token.substr(1) : token;
    // from_chars reads a minus sign but no plus sign.
    const std::string_view number = token.starts_with('+') ? digits : token;
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Digits alone are not enough: 9223372036854775808 is one above the 64-bit maximum, gives a
    // range error, and so is no suffix.
    return error == std::errc() && end == number.data() + number.size();
}

std::vector<std::string> AutoAssignEstimator::autoAssignStemTokens(AutoAssignText::Name name) {
    std::vector<std::string> tokens = autoAssignTokens(name);
    // At most one suffix is removed, and a name that is nothing but a suffix gives an empty list.
    if (!tokens.empty() && isAutoAssignDeskOrVoiceSuffix(tokens.back())) tokens.pop_back();
    return tokens;
}

std::optional<std::string>
AutoAssignEstimator::autoAssignInstrumentToken(std::span<const std::string> tokens) {
    for (const std::string& token : tokens) {
        if (std::ranges::find(principalInstrumentWords, token) != std::end(principalInstrumentWords))
            return token;
    }
    return std::nullopt;
}

bool AutoAssignEstimator::autoAssignTokenSequence(std::span<const std::string> sequence,
                                                  std::span<const std::string> tokens) {
    // The run sought comes first and the text searched second, the reverse of containsRun above.
    return AutoAssignText::containsSequence(sequence, tokens);
}

std::string AutoAssignEstimator::autoAssignGroupID(const AutoAssignTarget& target) {
    if (target.groupUUID) {
        const std::string_view trimmed = UnicodeText::trimWhiteSpace(*target.groupUUID);
        // The identifier is trimmed and lowercased, so " AB12 " and "ab12" are one group. A blank
        // identifier falls back to the name, and the prefixes keep an identifier from meeting an
        // equal name.
        if (!trimmed.empty()) return "uuid:" + UnicodeText::toLowercase(trimmed);
    }
    return "name:" + autoAssignKey(target.groupName);
}

bool AutoAssignEstimator::isSafeAutomaticEstimate(const EstimatedAutoAssignMatch& match) {
    const EstimatedAutoAssignCandidate* best = match.selectedCandidate();
    if (!best) return false;
    const std::vector<EstimatedAutoAssignCandidate>& candidates = match.candidates();
    // A lone 0.94 passes and a lone 0.92 does not, unless the group bonus has raised it to 0.97.
    if (candidates.size() == 1) return best->confidence() >= 0.93;
    // With candidates sorted by falling confidence, the second entry is the runner-up, and a
    // selection other than the first has no positive lead and fails. A best of 0.99 passes against
    // 0.86 but not against 0.92.
    const double lead = best->confidence() - candidates[1].confidence();
    return best->confidence() >= 0.95 && lead >= 0.10;
}

// ---- Reference forms ----

std::optional<std::string> AutoAssignEstimator::nearbyTargetNameContext(int64_t trackIndex,
                                                                        const AutoAssignTarget& target,
                                                                        const TrackNames& trackNames) {
    const std::vector<std::string> targetTokens = autoAssignTokens(target.name);
    if (targetTokens.size() < 3) return std::nullopt;
    // Stepping back before the first read starts the walk at the closest row strictly above
    // trackIndex, and the first fitting row ends it.
    for (auto entry = trackNames.lower_bound(trackIndex); entry != trackNames.begin();) {
        --entry;
        const std::vector<std::string> tokens = autoAssignTokens(entry->second);
        if (tokens.size() >= 2 && autoAssignTokenSequence(tokens, targetTokens)) return entry->second;
    }
    return std::nullopt;
}

std::optional<AutoAssignEstimator::Resolution> AutoAssignEstimator::autoAssignGroupContext(
    int64_t trackIndex, std::span<const AutoAssignTarget> candidateTargets,
    std::span<const AutoAssignTarget> allTargets, const TrackNames& trackNames) {
    std::set<std::string> offered;
    for (const AutoAssignTarget& target : candidateTargets)
        offered.insert(identityKey(autoAssignGroupID(target)));
    // One resolver candidate per group, named after the group's first target; the groups of the candidate
    // targets first, each part in target order.
    std::set<std::string> seen;
    std::vector<AutoAssignGroupContextResolver::Candidate> first;
    std::vector<AutoAssignGroupContextResolver::Candidate> rest;
    for (const AutoAssignTarget& target : allTargets) {
        const std::string identity = autoAssignGroupID(target);
        // The test for "name:" comes first, so nameless targets never enter the set; after that,
        // only the first target of a group gets through.
        if (identity == "name:" || !seen.insert(identityKey(identity)).second) continue;
        (offered.contains(identityKey(identity)) ? first : rest).push_back({identity, target.groupName});
    }
    first.insert(first.end(), rest.begin(), rest.end());
    std::optional<Resolution> resolution =
        AutoAssignGroupContextResolver::resolve(trackIndex, trackNames, first);
    // The resolver is given every named or identified group, not just the offered ones. If it
    // settles on one that is not offered the result is empty, and no second choice is made.
    if (!resolution || !offered.contains(identityKey(resolution->groupID))) return std::nullopt;
    return resolution;
}
