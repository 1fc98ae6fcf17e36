// The matching operations of auto assign for a track row without an exact counterpart among the link
// targets: ranked estimates by a fixed list of rules with a bonus for the group the rows above point to, the
// safe-estimate test, the group context of a row and the name helpers. Prepared once per pass over that
// pass's targets and row-name map, which must not change during the pass, so that every row of a 1,024-track
// project estimates quickly against hundreds of targets; the static reference forms redo that work on every
// call. Nothing here reads or writes a mapping store.
#pragma once

#include "AutoAssignGroupContextResolver.hpp"
#include "AutoAssignTarget.hpp"
#include "AutoAssignText.hpp"
#include "EstimatedAutoAssignMatch.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class AutoAssignEstimator {
public:
    // Track names by row (rows count from 1): the usable name of every known row of the pass.
    using TrackNames = AutoAssignGroupContextResolver::TrackNames;
    using Resolution = AutoAssignGroupContextResolver::Resolution;

    AutoAssignEstimator(std::vector<AutoAssignTarget> targets, TrackNames trackNames);

    const std::vector<AutoAssignTarget>& targets() const { return targets_; }
    const TrackNames& trackNames() const { return trackNames_; }

    // The ranked candidates for the row named trackName against every target, best first (higher
    // confidence, then target name in caseless order, then target order); nothing when no target fits or
    // the name has no name key. A target whose key equals the row's never becomes a candidate.
    std::optional<EstimatedAutoAssignMatch> estimatedAutoAssignMatch(int64_t trackIndex,
                                                                     const std::string& trackName) const;

    // The group that the rows above trackIndex point to, when it is the group of one of candidateTargets.
    // The groups are offered to the resolver in target order, those of candidateTargets first, so that of
    // several groups that share a name the first one the candidates belong to is chosen.
    std::optional<Resolution>
    autoAssignGroupContext(int64_t trackIndex, std::span<const AutoAssignTarget> candidateTargets) const;
    // The same in two steps, for candidate targets that many rows share: the groups they offer, made once,
    // and the context of each row among them. Groups offered by another estimator give no context.
    using OfferedGroups = std::vector<bool>;
    OfferedGroups offeredGroups(std::span<const AutoAssignTarget> candidateTargets) const;
    std::optional<Resolution> autoAssignGroupContext(int64_t trackIndex, const OfferedGroups& offered) const;

    // The nearest row above trackIndex whose name (two words or more) occurs as a run of words in the name
    // of targets()[targetIndex] (three words or more): a folder or stack track heading the row's group.
    // Gives that row's name.
    std::optional<std::string> nearbyTargetNameContext(int64_t trackIndex, size_t targetIndex) const;

    // ---- Pure helpers ----

    // The match key and match tokens of a name (AutoAssignText::matchKey and matchTokens).
    static std::string autoAssignKey(AutoAssignText::Name name);
    static std::vector<std::string> autoAssignTokens(AutoAssignText::Name name);
    // A decimal integer within the signed 64-bit range (leading zeros allowed), or one of the desk/voice
    // letters a to h.
    static bool isAutoAssignDeskOrVoiceSuffix(std::string_view token);
    // The name's tokens without a trailing desk/voice suffix.
    static std::vector<std::string> autoAssignStemTokens(AutoAssignText::Name name);
    // The first of the tokens that is a principal instrument word (woodwinds, flute, piccolo, oboe,
    // clarinet, bassoon, horn, trumpet, trombone, tuba, euphonium, violin, viola, cello, strings,
    // percussion).
    static std::optional<std::string> autoAssignInstrumentToken(std::span<const std::string> tokens);
    // Whether sequence occurs as an unbroken run within tokens.
    static bool autoAssignTokenSequence(std::span<const std::string> sequence,
                                        std::span<const std::string> tokens);
    // "uuid:" and the lower-cased trimmed group identifier when there is one, else "name:" and the match
    // key of the group name.
    static std::string autoAssignGroupID(const AutoAssignTarget& target);
    // A lone candidate at 0.93 or more; otherwise a best (selected) candidate at 0.95 or more that leads
    // the second in the list by 0.10 or more, as computed in 64-bit floating point.
    static bool isSafeAutomaticEstimate(const EstimatedAutoAssignMatch& match);

    // ---- Reference forms ----

    static std::optional<std::string>
    nearbyTargetNameContext(int64_t trackIndex, const AutoAssignTarget& target, const TrackNames& trackNames);
    static std::optional<Resolution>
    autoAssignGroupContext(int64_t trackIndex, std::span<const AutoAssignTarget> candidateTargets,
                           std::span<const AutoAssignTarget> allTargets, const TrackNames& trackNames);

private:
    // Tokens are compared as small integers: equal ids for canonically equivalent tokens.
    using TokenID = uint32_t;

    struct PreparedTarget {
        std::vector<TokenID> tokens;
        // The tokens without a trailing desk/voice suffix are the first stemSize.
        size_t stemSize = 0;
        bool endsWithSuffix = false;
        // The first principal instrument word of the stem, or noToken.
        TokenID instrument = noToken;
        size_t group = 0;
        // Rows whose names are stack headers of this target, ascending.
        std::vector<int64_t> headerRows;
        // The place of the name in caseless order among the targets' names; equal for names that differ
        // only in case.
        size_t nameRank = 0;
    };

    struct Group {
        std::string identity;
        // The trimmed name of the group's first target; empty when the group takes no part in the context.
        std::string trimmedName;
        // Index into groupKeys_ of the name's match key, or none.
        std::optional<size_t> key;
    };

    TokenID intern(const std::string& token);
    TokenID find(const std::string& token) const;
    std::vector<TokenID> find(const std::vector<std::string>& tokens) const;
    bool isPrincipal(TokenID token) const { return token < principalCount_; }
    std::optional<Resolution> groupContext(int64_t trackIndex, const std::vector<bool>& offeredGroups) const;
    std::optional<int64_t> nearestRowBelow(const std::vector<int64_t>& rows, int64_t trackIndex) const;

    static constexpr TokenID noToken = UINT32_MAX;

    std::vector<AutoAssignTarget> targets_;
    // The same targets, shared by the candidates made from them.
    std::vector<std::shared_ptr<const AutoAssignTarget>> sharedTargets_;
    TrackNames trackNames_;
    // Keyed by the token's NFC form.
    std::unordered_map<std::string, TokenID> tokenIDs_;
    TokenID principalCount_ = 0;
    std::vector<PreparedTarget> prepared_;
    // In order of first appearance among the targets.
    std::vector<Group> groups_;
    std::unordered_map<std::string, size_t> groupByIdentity_;
    // The different match keys of the usable group names, as tokens.
    std::vector<std::vector<TokenID>> groupKeys_;
    // Target indices by the id of their first token, and by their instrument word.
    std::vector<std::vector<size_t>> targetsByFirstToken_;
    std::vector<std::vector<size_t>> targetsByInstrument_;
    // The rows whose names hold the names of exactly one group key, ascending, with that key.
    std::vector<int64_t> decidingRows_;
    std::vector<size_t> decidingKeys_;
};
