/*
 * Checks how a track name is scored against bank and group targets, giving ranked candidates with
 * a confidence and a reason. The tests build an estimator from targets and a map of row names,
 * then ask it about one row; the names in rows above can raise a candidate or settle which group
 * is meant. Group contexts and stack headers can be had from a built estimator or from static
 * functions that take all their input as arguments, and both forms must give equal answers. The
 * smaller rules for suffixes, stems, group identities and safe estimates are checked directly.
 */
#include "AutoAssignEstimator.hpp"

#include "OrchestralTemplate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace AutoAssignEstimatorTestFile {

namespace {

using Resolution = AutoAssignEstimator::Resolution;
using TrackNames = AutoAssignEstimator::TrackNames;
using Tokens = std::vector<std::string>;
using Kind = AutoAssignTarget::Kind;

// Without an identifier the bank gets one made from its name, so expected lists can be read at a
// glance. Targets that share a name need their own identifier to be told apart.
AutoAssignTarget bank(const std::string& name, std::optional<std::string> groupUUID = std::nullopt,
                      std::optional<std::string> groupName = std::nullopt, const std::string& uuid = "") {
    return {Kind::bank,
            name,
            uuid.empty() ? "bank-" + name : uuid,
            std::move(groupUUID),
            std::move(groupName),
            "Strings",
            "workspace-1",
            "Cubase Template"};
}

// Reasons are compared as whole strings, so a change of wording in the estimator has to be
// repeated here.
const char* const suffixReason = "track name only adds a trailing desk/voice suffix";
const char* const targetSuffixReason = "bank/group name only adds a trailing desk/voice suffix";
const char* const startsReason = "track name starts with the bank/group name";
const char* const targetStartsReason = "bank/group name starts with the track name";
const char* const tokenReason = "track name contains this bank/group token";
const char* const fullNameReason = "track name contains the full bank/group name";
const char* const instrumentReason = "same principal instrument";

// An empty confidence means that no match at all is expected, and the reason is then not looked
// at. Despite its name, above may also hold rows below the one asked about.
struct RuleCase {
    const char* track;
    const char* target;
    TrackNames above;
    std::optional<double> confidence;
    std::string reason;
};

// One target at a time, the track at row 10.
TEST(AutoAssignEstimator, EachRuleWithItsConfidenceAndReason) {
    // The closer rule wins. Horn 12 adds one suffix and gets 0.94, but Horns a 2 adds two tokens
    // and Violins i a letter past h, so both fall to the 0.86 of a name that merely starts alike.
    // Names equal after normalising, such as Celli and Cellos, get no estimate, as those are exact
    // matches. A header in row 3 lifts 0.86 to 0.96; the same header in row 12 is below row 10 and
    // does nothing.
    const RuleCase cases[] = {
        {"Violins 1", "Violins", {}, 0.94, suffixReason},
        {"Horn 12", "Horn", {}, 0.94, suffixReason},
        {"Celli b", "Cello", {}, 0.94, suffixReason},
        {"E\xCC\x81tudes 2", "\xC3\x89tudes", {}, 0.94, suffixReason},
        {"Violins", "Violins a", {}, 0.92, targetSuffixReason},
        {"Oboe", "Oboes 002", {}, 0.92, targetSuffixReason},
        {"Violins i", "Violins", {}, 0.86, startsReason},
        {"Horns a 2", "Horn", {}, 0.86, startsReason},
        {"Horn 1234567890123456789012345", "Horn", {}, 0.86, startsReason},
        {"Trumpet", "Trumpets Staccato", {}, 0.84, targetStartsReason},
        {"Violin 1", "Violins 1 Legato", {}, 0.84, targetStartsReason},
        {"1st Violins Legato", "Legato", {}, 0.78, tokenReason},
        {"Bass Trombone", "Trombones", {}, 0.78, tokenReason},
        {"Solo Cello Sul Tasto", "Sul-Tasto", {}, 0.88, fullNameReason},
        {"Flute 1", "Flute 2", {}, 0.86, instrumentReason},
        {"Alto Flute", "Flutes Legato", {}, 0.86, instrumentReason},
        {"Piccolo Flute", "Flutes Legato", {}, std::nullopt, ""},
        {"Flute 1",
         "Orchestra Flutes 2",
         {{3, "Orchestra Flutes"}},
         0.96,
         "same principal instrument; nearby stack header Orchestra Flutes matches the bank context"},
        {"Flute 1", "Orchestra Flutes 2", {{12, "Orchestra Flutes"}}, 0.86, instrumentReason},
        {"Flute 1", "Orchestra Flutes 2", {{3, "Flutes"}}, 0.86, instrumentReason},
        {"Flute 1", "Flutes 2", {{3, "Flutes 2"}}, 0.86, instrumentReason},
        {"Violins 1", "Violas", {}, std::nullopt, ""},
        {"Violins", "VIOLINS", {}, std::nullopt, ""},
        {"Celli", "Cellos", {}, std::nullopt, ""},
        {"\xC3\x89tudes", "E\xCC\x81TUDES", {}, std::nullopt, ""},
        {"Harp", "Celesta", {}, std::nullopt, ""},
        {"Violins 1", "", {}, std::nullopt, ""},
        {"---", "Violins", {}, std::nullopt, ""},
    };
    for (const RuleCase& row : cases) {
        SCOPED_TRACE(std::string(row.track) + " against " + row.target);
        const AutoAssignEstimator estimator({bank(row.target)}, row.above);
        const std::optional<EstimatedAutoAssignMatch> match =
            estimator.estimatedAutoAssignMatch(10, row.track);
        // Compares presence first and stops on a difference, so the code after it never reads an
        // empty match or an empty expectation.
        ASSERT_EQ(match.has_value(), row.confidence.has_value());
        if (!match) continue;
        EXPECT_EQ(match->trackIndex(), 10);
        EXPECT_EQ(match->trackName(), row.track);
        EXPECT_EQ(match->selectedCandidateIndex(), 0);
        ASSERT_EQ(match->candidates().size(), 1u);
        // Compared exactly, not within a tolerance, so the order of additions in the estimator
        // matters as well as the constants.
        EXPECT_EQ(match->candidates()[0].confidence(), *row.confidence);
        EXPECT_EQ(match->candidates()[0].reason(), row.reason);
        EXPECT_EQ(match->candidates()[0].target().bankUUID, std::string("bank-") + row.target);
    }
}

// Every rule's confidence raised by the group of the stack header "Brass Legato" above, exactly as 64-bit
// floating point computes it.
TEST(AutoAssignEstimator, GroupBonusRaisesTheCandidatesOfTheResolvedGroup) {
    // The expected confidence is the rule's own value plus 0.05 for the resolved group.
    struct BonusCase {
        const char* track;
        const char* target;
        double raised;
        std::string reason;
    };
    // 0.94 becomes 0.99, and 0.92 becomes 0.9700000000000001 because the sum is not rounded. The
    // last row already has 0.96 from the header in its own name; another 0.05 would pass 1, and
    // the result is held at 0.99.
    const BonusCase cases[] = {
        {"Trumpet 1", "Trumpet", 0.99, suffixReason},
        {"Trumpet", "Trumpet a", 0.9700000000000001, targetSuffixReason},
        {"Trumpet i", "Trumpet", 0.91, startsReason},
        {"Trumpet", "Trumpet Staccato", 0.89, targetStartsReason},
        {"Solo Trumpet Legato", "Legato", 0.8300000000000001, tokenReason},
        {"Solo Trumpet Legato", "Trumpet Legato", 0.93, fullNameReason},
        {"Trumpet 1", "Trumpet 2", 0.91, instrumentReason},
        {"Trumpet 1", "Brass Legato Trumpets 2", 0.99,
         "same principal instrument; nearby stack header Brass Legato matches the bank context"},
    };
    for (const BonusCase& row : cases) {
        SCOPED_TRACE(std::string(row.track) + " against " + row.target);
        // Timpani in row 4 names no group and is passed over on the way up to row 3. Gong gives no
        // candidate for these tracks; it only adds a second group.
        const AutoAssignEstimator estimator(
            {bank(row.target, "G-LEGATO", "Brass Legato"), bank("Gong", "G-SHORTS", "Brass Shorts")},
            {{3, "Brass Legato"}, {4, "Timpani"}, {5, row.track}});
        const std::optional<EstimatedAutoAssignMatch> match =
            estimator.estimatedAutoAssignMatch(5, row.track);
        ASSERT_TRUE(match);
        ASSERT_EQ(match->candidates().size(), 1u);
        EXPECT_EQ(match->candidates()[0].confidence(), row.raised);
        EXPECT_EQ(match->candidates()[0].reason(), row.reason + "; nearby stack header Brass Legato");
    }
}

// Gives the ranking as identifiers, which also tell apart targets of equal name.
std::vector<std::string> bankUUIDs(const EstimatedAutoAssignMatch& match) {
    std::vector<std::string> out;
    for (const EstimatedAutoAssignCandidate& candidate : match.candidates())
        out.push_back(candidate.target().bankUUID);
    return out;
}

TEST(AutoAssignEstimator, RanksByConfidenceThenCaselessNameThenTargetOrder) {
    // The targets are listed out of ranking order. "Violins a" and "VIOLINS A" are equal without
    // case, so first A stays ahead of second A only because it was added first.
    const AutoAssignEstimator estimator({bank("Violins Legato"), bank("violins b"),
                                         bank("Violins a", {}, {}, "first A"),
                                         bank("VIOLINS A", {}, {}, "second A"), bank("Violins 1"),
                                         bank("Violins \xC3\xA9"), bank("Violins f")},
                                        {});
    const std::optional<EstimatedAutoAssignMatch> match = estimator.estimatedAutoAssignMatch(2, "Violins");
    ASSERT_TRUE(match);
    // Desk/voice suffixes at 0.92 before the longer names at 0.84, where "Violins é" sorts after "Violins
    // Legato": the caseless order compares NFC code points, the same on every build and in every locale.
    EXPECT_EQ(bankUUIDs(*match),
              (std::vector<std::string>{"bank-Violins 1", "first A", "second A", "bank-violins b",
                                        "bank-Violins f", "bank-Violins Legato", "bank-Violins \xC3\xA9"}));
}

// Two sections each have a group "Brass Legato"; a third group "Brass Shorts".
class GroupContext : public testing::Test {
protected:
    // All three banks are called Trumpet, so nothing but the group can separate them. The second
    // identifier is padded and in mixed case to show that it is trimmed and lowered before use.
    const AutoAssignTarget trumpetA = bank("Trumpet", "GA-LEGATO", "Brass Legato", "trumpet-a");
    const AutoAssignTarget trumpetB = bank("Trumpet", " GB-Legato ", "Brass Legato", "trumpet-b");
    const AutoAssignTarget trumpetShorts = bank("Trumpet", "GA-SHORTS", "Brass Shorts", "trumpet-shorts");
    const std::vector<AutoAssignTarget> targets = {trumpetA, trumpetB, trumpetShorts};
    // Row 1 is the header, and the tests ask about row 3. Row 2 lies between them and names no
    // group.
    const TrackNames trackNames = {{1, "Brass Legato"}, {2, "Trumpet"}, {3, "Trumpet 2"}};
    // Members are initialised in the order they are declared, so this has to stay below the
    // targets and names it is built from.
    const AutoAssignEstimator estimator{targets, trackNames};
};

TEST_F(GroupContext, ChoosesTheCandidatesGroupAmongGroupsOfOneName) {
    struct ContextCase {
        const char* what;
        std::vector<AutoAssignTarget> candidates;
        std::optional<std::string> groupID;
    };
    // The first case lists the candidates in reverse, so its answer shows that the order of the
    // targets decides and not that of the candidates. A group is chosen only if a candidate
    // belongs to it: with Brass Shorts alone on offer, the header Brass Legato settles nothing.
    const ContextCase cases[] = {
        {"all groups offered: the first in target order",
         {trumpetShorts, trumpetB, trumpetA},
         "uuid:ga-legato"},
        {"only the second section's group offered", {trumpetB, trumpetShorts}, "uuid:gb-legato"},
        {"the named group is no candidate's", {trumpetShorts}, std::nullopt},
        {"no candidates", {}, std::nullopt},
    };
    for (const ContextCase& row : cases) {
        SCOPED_TRACE(row.what);
        const std::optional<Resolution> prepared = estimator.autoAssignGroupContext(3, row.candidates);
        // The static form gets the targets and names with each call, while the estimator has them
        // from its construction. Both must find the same group.
        const std::optional<Resolution> reference =
            AutoAssignEstimator::autoAssignGroupContext(3, row.candidates, targets, trackNames);
        ASSERT_EQ(prepared.has_value(), row.groupID.has_value());
        ASSERT_EQ(reference.has_value(), row.groupID.has_value());
        if (!prepared) continue;
        // The 1 is the row where the header was found, two above the row asked about.
        EXPECT_EQ(*prepared, (Resolution{*row.groupID, "Brass Legato", 1, "Brass Legato"}));
        EXPECT_EQ(*reference, *prepared);
    }
}

TEST_F(GroupContext, EstimateRaisesOnlyTheResolvedGroupAndStaysUnsafe) {
    const std::optional<EstimatedAutoAssignMatch> match = estimator.estimatedAutoAssignMatch(3, "Trumpet 2");
    ASSERT_TRUE(match);
    EXPECT_EQ(bankUUIDs(*match), (std::vector<std::string>{"trumpet-a", "trumpet-b", "trumpet-shorts"}));
    EXPECT_EQ(match->candidates()[0].confidence(), 0.99);
    // Its group is also called Brass Legato, but the bonus goes by the resolved identity and not
    // by the name, so it stays level with Brass Shorts and keeps target order.
    EXPECT_EQ(match->candidates()[1].confidence(), 0.94);
    EXPECT_EQ(match->candidates()[2].confidence(), 0.94);
    EXPECT_EQ(match->candidates()[0].reason(),
              std::string(suffixReason) + "; nearby stack header Brass Legato");
    EXPECT_EQ(match->candidates()[1].reason(), suffixReason);
    // 0.99 leads 0.94 by about 0.05 only.
    EXPECT_FALSE(AutoAssignEstimator::isSafeAutomaticEstimate(*match));
}

TEST(AutoAssignEstimator, DeskOrVoiceSuffixes) {
    // A suffix is one lower-case letter from a to h, or ASCII digits with at most one sign whose
    // value fits a signed 64-bit integer. The limit is on the value, not the length: 31 digits
    // with leading zeros pass, while 9223372036854775808, one past the largest value, does not. A
    // capital A fails, so callers must fold case first.
    const std::pair<const char*, bool> cases[] = {
        {"1", true},
        {"12", true},
        {"007", true},
        {"9223372036854775807", true},
        {"0000000000000000000000000000001", true},
        {"9223372036854775808", false},
        {"1234567890123456789012345", false},
        {"+5", true},
        {"-5", true},
        {"+-5", false},
        {"-", false},
        {"a", true},
        {"h", true},
        {"i", false},
        {"A", false},
        {"ab", false},
        {"1a", false},
        {"", false},
        {"\xD9\xA3", false},     // ARABIC-INDIC DIGIT THREE
        {"\xEF\xBC\x91", false}, // FULLWIDTH DIGIT ONE
    };
    for (const auto& [token, suffix] : cases) {
        SCOPED_TRACE(token);
        EXPECT_EQ(AutoAssignEstimator::isAutoAssignDeskOrVoiceSuffix(token), suffix);
    }
}

TEST(AutoAssignEstimator, StemsInstrumentsAndGroupIdentities) {
    // The instrument is looked up from the stem and not from the name, so it is empty whenever the
    // stem is.
    struct StemCase {
        const char* name;
        Tokens stem;
        std::optional<std::string> instrument;
    };
    // Words are lowered and brought to one form, so Celli gives cello and Wind gives woodwinds,
    // and then one trailing suffix is dropped. Horns a 2 therefore keeps its a, and the name "a"
    // leaves nothing. Where two instruments appear, as in Piccolo & Flutes, the first is taken.
    const StemCase stems[] = {
        {"Violins 1", {"violin"}, "violin"},
        {"Horns a 2", {"horn", "a"}, "horn"},
        {"Solo Celli", {"solo", "cello"}, "cello"},
        {"a", {}, std::nullopt},
        {"Choir Aahs", {"choir", "aahs"}, std::nullopt},
        {"Piccolo & Flutes", {"piccolo", "flute"}, "piccolo"},
        {"Wind Ensemble f", {"woodwinds", "ensemble"}, "woodwinds"},
        {"Taiko Percussion 3", {"taiko", "percussion"}, "percussion"},
    };
    for (const StemCase& row : stems) {
        SCOPED_TRACE(row.name);
        const Tokens stem = AutoAssignEstimator::autoAssignStemTokens(row.name);
        EXPECT_EQ(stem, row.stem);
        EXPECT_EQ(AutoAssignEstimator::autoAssignInstrumentToken(stem), row.instrument);
    }

    // The identifier decides if it is not blank, trimmed and lowered, so two spellings of it are
    // one group. Otherwise the normalised group name is used, where Horns becomes horn. Targets
    // with neither all share the identity "name:", so that value does not mean a common group.
    const std::pair<AutoAssignTarget, const char*> identities[] = {
        {bank("Violins", " 5F2C-AB \n", "Strings"), "uuid:5f2c-ab"},
        {bank("Violins", "5f2c-AB", std::nullopt), "uuid:5f2c-ab"},
        {bank("Violins", " ", "Solo Strings"), "name:solo strings"},
        {bank("Violins", std::nullopt, "Horns Legato"), "name:horn legato"},
        {bank("Violins", std::nullopt, "--"), "name:"},
        {bank("Violins"), "name:"},
    };
    for (const auto& [target, identity] : identities) {
        SCOPED_TRACE(identity);
        EXPECT_EQ(AutoAssignEstimator::autoAssignGroupID(target), identity);
    }
}

TEST(AutoAssignEstimator, NearbyStackHeaders) {
    // The rows are those around row 5, the row asked about. An empty header means that none of
    // them qualifies.
    struct HeaderCase {
        const char* what;
        const char* target;
        TrackNames trackNames;
        std::optional<std::string> header;
    };
    // A header is a name of at least two words that stand side by side in a target of more than
    // two words. Orchestra-flute qualifies for Orchestra Flutes 2 because words are compared after
    // normalising, and it is returned as it was typed. Orchestra Flutes does not qualify for
    // Orchestra Solo Flutes, where another word comes between.
    const HeaderCase cases[] = {
        {"the nearest row above",
         "Orchestra Flutes 2",
         {{1, "Orchestra Flutes"}, {4, "Orchestra-flute"}},
         "Orchestra-flute"},
        {"a single-word row is never a header",
         "Orchestra Flutes 2",
         {{1, "Orchestra Flutes"}, {4, "Flutes"}},
         "Orchestra Flutes"},
        {"rows below and the row itself are not looked at",
         "Orchestra Flutes 2",
         {{5, "Orchestra Flutes"}, {6, "Orchestra Flutes"}},
         std::nullopt},
        {"a target of two words has no header", "Flutes 2", {{1, "Flutes 2"}}, std::nullopt},
        {"the words must be adjacent", "Orchestra Solo Flutes", {{1, "Orchestra Flutes"}}, std::nullopt},
    };
    for (const HeaderCase& row : cases) {
        SCOPED_TRACE(row.what);
        const AutoAssignEstimator estimator({bank(row.target)}, row.trackNames);
        // The estimator takes the target's position in its own list, the static form the target
        // itself.
        EXPECT_EQ(estimator.nearbyTargetNameContext(5, 0), row.header);
        EXPECT_EQ(AutoAssignEstimator::nearbyTargetNameContext(5, bank(row.target), row.trackNames),
                  row.header);
    }
}

TEST(AutoAssignEstimator, SafeEstimates) {
    struct SafeCase {
        std::vector<double> confidences;
        int64_t selected;
        bool safe;
    };
    // A lone candidate is safe from 0.93, which 0.88 for a full name reaches with the group bonus
    // of 0.05. With a second candidate more is asked: 0.94 fails even against 0.5, and a lead of
    // about 0.10 is too small while 0.11 is enough. The 0.98 in third place is not looked at. A
    // selected position past the end, such as 7, gives the same answer as 0, and no candidates at
    // all is never safe.
    const SafeCase cases[] = {
        {{0.94}, 0, true},
        {{0.93}, 0, true},
        {{0.88 + 0.05}, 0, true},
        {{0.92}, 0, false},
        {{0.96, 0.86}, 0, false},
        {{0.99, 0.89}, 0, false},
        {{0.96, 0.84}, 0, true},
        {{0.99, 0.88}, 0, true},
        {{0.94, 0.5}, 0, false},
        {{0.99, 0.5, 0.98}, 0, true},
        // The selected candidate is the best; the second is always the one at position 1.
        {{0.99, 0.5}, 1, false},
        {{0.99, 0.5}, 7, true},
        {{}, 0, false},
    };
    for (const SafeCase& row : cases) {
        // The last case has no candidates, so the label reads the first confidence only when there
        // is one.
        SCOPED_TRACE(testing::Message() << row.confidences.size() << " candidates, first "
                                        << (row.confidences.empty() ? 0 : row.confidences[0]));
        std::vector<EstimatedAutoAssignCandidate> candidates;
        for (const double confidence : row.confidences)
            candidates.emplace_back(bank("Violins"), confidence, instrumentReason);
        const EstimatedAutoAssignMatch match(1, "Violins 1", std::move(candidates), row.selected);
        EXPECT_EQ(AutoAssignEstimator::isSafeAutomaticEstimate(match), row.safe);
    }
}

// The prepared group context and stack headers against the reference forms, which follow the resolver
// step by step, over generated workspaces with names that collide in every way the name key allows.
TEST(AutoAssignEstimator, PreparedFormsAgreeWithTheReferenceForms) {
    // Many of these are one name under the key, such as "Brass Legato" and "BRASS-legato", or the
    // two ways of writing an accented letter. The empty and the absent name test groups that
    // cannot be named.
    const std::vector<std::optional<std::string>> groupNames = {
        "Brass Legato", "BRASS-legato",         "Brass Shorts",          "Strings Longs",
        "Strings",      "Horn Legato",          "Horns Legato",          "Solo Strings",
        "Solo String",  "\xC3\x89tudes Legato", "E\xCC\x81tudes Legato", "",
        std::nullopt};
    // G1 and g1 are one identity after lowering. The blank and the absent one fall back to the
    // group name, so identities of both kinds meet in one workspace.
    const std::vector<std::optional<std::string>> groupUUIDs = {"G1", "g1", "G2",        "G3",
                                                                "G4", " ",  std::nullopt};
    const std::vector<std::string> words = {"Violins",       "Violin",         "1",     "a",      "Legato",
                                            "Brass",         "Shorts",         "Horns", "Horn",   "Strings",
                                            "Solo",          "Trumpet",        "Longs", "Flutes", "Orchestra",
                                            "\xC3\x89tudes", "E\xCC\x81tudes", "&",     "-"};
    // The seed is fixed and the C++ standard defines the numbers mt19937 gives for it. The draws
    // below take a remainder instead of using a distribution, whose results are left to each
    // library.
    std::mt19937 random(20240611);
    const auto pick = [&](size_t count) { return size_t(random() % count); };
    const auto phrase = [&] {
        std::string out;
        for (size_t count = 1 + pick(4); count > 0; --count)
            out += (out.empty() ? "" : " ") + words[pick(words.size())];
        return out;
    };
    // Counts the answers that are not empty, since two forms that both find nothing would agree as
    // well.
    size_t resolutions = 0;
    size_t headers = 0;
    for (int trial = 0; trial < 30; ++trial) {
        std::vector<AutoAssignTarget> targets;
        for (size_t count = 1 + pick(25); count > 0; --count)
            targets.push_back(
                bank(phrase(), groupUUIDs[pick(groupUUIDs.size())], groupNames[pick(groupNames.size())]));
        TrackNames trackNames;
        for (int64_t row = 1; row <= 30; ++row) {
            // Leaves out about one row in five, so the search upwards has to cope with gaps in the
            // map.
            if (pick(5) == 0) continue;
            const std::optional<std::string>& groupName = groupNames[pick(groupNames.size())];
            // A stack header is this name cut at its second space: "Orchestra Flutes Legato" gives
            // "Orchestra Flutes". With fewer than two spaces the search ends in npos and the whole
            // name is kept; for a single word npos + 1 wraps round to 0, which starts the second
            // search at the front again.
            const std::string& targetName = targets[pick(targets.size())].name;
            // A group name with more words, the first two words of a target's name (a stack header), or
            // any words.
            if (pick(3) == 0 && groupName)
                trackNames[row] = *groupName + " " + phrase();
            else if (pick(3) == 0)
                trackNames[row] = targetName.substr(0, targetName.find(' ', targetName.find(' ') + 1));
            else
                trackNames[row] = phrase();
        }
        const AutoAssignEstimator estimator(targets, trackNames);
        // Names exist for rows 1 to 30 at most, so 0 has nothing above it and 31 and 32 lie past
        // the last one.
        for (int64_t row = 0; row <= 32; ++row) {
            // About half of the targets, and at times none, so that the group a header names is
            // often not among the candidates.
            std::vector<AutoAssignTarget> candidates;
            for (const AutoAssignTarget& target : targets) {
                if (pick(2) == 0) candidates.push_back(target);
            }
            SCOPED_TRACE(testing::Message() << "trial " << trial << ", row " << row);
            const std::optional<Resolution> reference =
                AutoAssignEstimator::autoAssignGroupContext(row, candidates, targets, trackNames);
            // Stops at the first difference, because thousands of later comparisons would bury the
            // trial and row that show it.
            ASSERT_EQ(estimator.autoAssignGroupContext(row, candidates), reference);
            resolutions += reference.has_value();
            for (size_t target = 0; target < targets.size(); ++target) {
                const std::optional<std::string> header =
                    AutoAssignEstimator::nearbyTargetNameContext(row, targets[target], trackNames);
                ASSERT_EQ(estimator.nearbyTargetNameContext(row, target), header) << targets[target].name;
                headers += header.has_value();
            }
        }
    }
    // Puts both counts into the test report, where a drop towards the limits below can be seen
    // before the test fails.
    RecordProperty("resolutions", std::to_string(resolutions));
    RecordProperty("headers", std::to_string(headers));
    // The generated cases must reach both answers often.
    EXPECT_GT(resolutions, 200u);
    EXPECT_GT(headers, 200u);
}

// A 1,024-track orchestral template against a library of 16 groups and 336 banks: most rows get an
// estimate. (How long it takes is measured by AutoAssignEstimatorBenchmark.)
TEST(AutoAssignEstimator, EstimatesALargeTemplate) {
    const OrchestralTemplate orchestra = orchestralTemplate();
    ASSERT_EQ(orchestra.trackNames.size(), 1024u);
    // Built once and asked for every row, so the work of preparing the targets and names is shared
    // by all 1,024 lookups.
    const AutoAssignEstimator estimator(orchestra.targets, orchestra.trackNames);
    size_t matches = 0;
    for (const auto& [index, name] : orchestra.trackNames)
        matches += estimator.estimatedAutoAssignMatch(index, name).has_value();
    EXPECT_GT(matches, 700u);
}

} // namespace

} // namespace AutoAssignEstimatorTestFile
