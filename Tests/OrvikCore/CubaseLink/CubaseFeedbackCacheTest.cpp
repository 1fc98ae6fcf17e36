/*
 * Checks the cache that holds the latest snapshot, selection and tempo messages of one epoch and
 * scope and decides which of them a pulse renews. The tests pass messages to observe in order,
 * then give renewedFrames a pulse whose "versions" quote sequence numbers, and compare the result
 * by value. No result means that the pulse confirms nothing; otherwise the held messages come back
 * as snapshot, selection, then tempo. The order of observing matters, because a later usable
 * message replaces an earlier one of its kind and a message from another epoch or scope empties
 * the cache.
 */
#include "CubaseFeedbackCache.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace CubaseFeedbackCacheTestFile {

namespace {

using nlohmann::json;
using Frames = std::vector<json>;

// The messages a pulse renews, as values.
std::optional<Frames> renewed(const CubaseFeedbackCache& cache, const json& pulse) {
    // The cache hands out pointers to messages, so they are copied here while the cache is alive
    // and unchanged; the rows can then compare contents instead of addresses.
    std::optional<std::vector<const json*>> held = cache.renewedFrames(pulse);
    if (!held) return std::nullopt;
    Frames frames;
    for (const json* frame : *held) frames.push_back(*frame);
    return frames;
}

// A script message of the current epoch "E1" and scope "S1" unless told otherwise; a null sequence is
// left out. Every message carries a key of its own, which the cache must hand back unchanged.
json message(const char* event, json sequence, const char* scope = "S1", const char* epoch = "E1") {
    json value = {{"event", event}, {"version", 1}, {"epoch", epoch}, {"scope", scope}, {"extra", {1, "x"}}};
    if (!sequence.is_null()) value["sequence"] = sequence;
    // Wrapping the event in a std::string compares its text; comparing the two character pointers
    // would compare addresses.
    if (std::string(event) == "snapshot") value["tracks"] = json::parse(R"([{"index":1,"name":"Flute"}])");
    return value;
}

// A pulse carries no sequence of its own, only the numbers it quotes for other messages.
json pulse(json versions, const char* scope = "S1", const char* epoch = "E1") {
    return {{"event", "pulse"}, {"version", 1}, {"epoch", epoch}, {"scope", scope}, {"versions", versions}};
}

const json snapshot4 = message("snapshot", 4);
const json selection7 = message("selection", 7);
const json selection6 = message("selection", 6);
const json tempo2 = message("tempo", 2);
// Quotes exactly the sequences of snapshot4 and selection7, so a pulse with it renews those two,
// while selection6 is one behind.
const json both = {{"snapshot", 4}, {"selection", 7}};

} // namespace

TEST(CubaseFeedbackCache, PulseRenewsOnlyWhatItQuotesExactly) {
    json withTempo = both;
    withTempo["tempo"] = 2;
    // Keys the cache does not know are tolerated in "versions" as long as their value is an
    // integer; text or a fraction there spoils the whole pulse.
    json unrelatedInteger = both;
    unrelatedInteger["markers"] = 3;
    json unrelatedText = both;
    unrelatedText["markers"] = "3";
    json unrelatedFraction = both;
    unrelatedFraction["markers"] = 1.5;
    json quotedAsText = {{"snapshot", "4"}, {"selection", 7}};
    // The JSON library compares 4.0 and 4 as equal, so equality alone would accept this quote. The
    // row expects a refusal, which needs a check of the number's type.
    json quotedWhole = {{"snapshot", 4.0}, {"selection", 7}};
    // Converted to a signed 64-bit integer this value becomes -1, so a comparison that converts
    // would confuse the two. One row quotes -1 against it and must fail, another quotes it exactly
    // and must succeed.
    const uint64_t largest = UINT64_MAX;

    // Snapshot and selection must both be quoted and match. Tempo is optional in one direction
    // only: held but not quoted, it is just left out of the renewal; quoted but not held, or held
    // with another sequence, it refuses the whole pulse.
    struct Row {
        const char* name;
        Frames observed;
        json pulse;
        std::optional<Frames> renewed;
    } rows[] = {
        {"held sequences quoted", {snapshot4, selection7}, pulse(both), Frames{snapshot4, selection7}},
        {"held selection is older", {snapshot4, selection6}, pulse(both), std::nullopt},
        {"no selection quoted", {snapshot4, selection7}, pulse({{"snapshot", 4}}), std::nullopt},
        {"no snapshot quoted", {snapshot4, selection7}, pulse({{"selection", 7}}), std::nullopt},
        {"tempo quoted but not held", {snapshot4, selection7}, pulse(withTempo), std::nullopt},
        {"tempo held but not quoted",
         {snapshot4, selection7, tempo2},
         pulse(both),
         Frames{snapshot4, selection7}},
        {"tempo quoted and held, observed in any order",
         {tempo2, selection7, snapshot4},
         pulse(withTempo),
         Frames{snapshot4, selection7, tempo2}},
        {"tempo quoted with another sequence",
         {snapshot4, selection7, message("tempo", 1)},
         pulse(withTempo),
         std::nullopt},
        {"unrelated key with an integer",
         {snapshot4, selection7},
         pulse(unrelatedInteger),
         Frames{snapshot4, selection7}},
        {"unrelated key with a text", {snapshot4, selection7}, pulse(unrelatedText), std::nullopt},
        {"unrelated key with a fraction", {snapshot4, selection7}, pulse(unrelatedFraction), std::nullopt},
        {"sequence quoted as text", {snapshot4, selection7}, pulse(quotedAsText), std::nullopt},
        {"sequence quoted with a fraction", {snapshot4, selection7}, pulse(quotedWhole), std::nullopt},
        {"versions not an object", {snapshot4, selection7}, pulse(json::array({4, 7})), std::nullopt},
        {"pulse of another scope", {snapshot4, selection7}, pulse(both, "S2"), std::nullopt},
        {"pulse of another epoch", {snapshot4, selection7}, pulse(both, "S1", "E2"), std::nullopt},
        {"pulse without scope",
         {snapshot4, selection7},
         {{"event", "pulse"}, {"epoch", "E1"}, {"versions", both}},
         std::nullopt},
        {"pulse that is no object", {snapshot4, selection7}, json::array({both}), std::nullopt},
        {"equivalent epoch and scope texts",
         {message("snapshot", 4, "S\u00E9", "Caf\u00E9"), message("selection", 7, "S\u00E9", "Caf\u00E9")},
         pulse(both, "Se\u0301", "Cafe\u0301"),
         Frames{message("snapshot", 4, "S\u00E9", "Caf\u00E9"),
                message("selection", 7, "S\u00E9", "Caf\u00E9")}},
        {"held empty scope",
         {message("snapshot", 4, ""), message("selection", 7, "")},
         pulse(both, ""),
         std::nullopt},
        {"nothing observed", {}, pulse(both), std::nullopt},
        {"largest sequence against -1",
         {message("snapshot", largest), selection7},
         pulse({{"snapshot", -1}, {"selection", 7}}),
         std::nullopt},
        {"largest sequence quoted",
         {message("snapshot", largest), selection7},
         pulse({{"snapshot", largest}, {"selection", 7}}),
         Frames{message("snapshot", largest), selection7}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new cache for each row, since the epoch and scope of an earlier row would otherwise
        // affect what is held.
        CubaseFeedbackCache cache;
        for (const json& frame : row.observed)
            cache.observe(frame);
        EXPECT_EQ(renewed(cache, row.pulse), row.renewed);
    }
}

TEST(CubaseFeedbackCache, LastObservedMessageOfAKindWins) {
    // Arrival decides, not the size of the number: after 5 and then 3, a pulse quoting 5 is
    // refused and one quoting 3 is renewed.
    const json snapshot5 = message("snapshot", 5);
    const json snapshot3 = message("snapshot", 3);
    json quotes5 = {{"snapshot", 5}, {"selection", 7}};
    json quotes3 = {{"snapshot", 3}, {"selection", 7}};

    // Epoch and scope are examined before the sequence. A snapshot whose sequence is text is not
    // held and leaves the older one in place, yet the same message under "S2" still empties the
    // cache. After such a change, returning to "S1" with only snapshot4 is not enough, because the
    // selection is gone too.
    struct Row {
        const char* name;
        Frames observed;
        json versions;
        std::optional<Frames> renewed;
    } rows[] = {
        {"a lower sequence replaces a higher one", {snapshot5, selection7, snapshot3}, quotes5, std::nullopt},
        {"and is the one renewed",
         {snapshot5, selection7, snapshot3},
         quotes3,
         Frames{snapshot3, selection7}},
        {"sequence as text is not held",
         {snapshot4, selection7, message("snapshot", "5")},
         both,
         Frames{snapshot4, selection7}},
        {"sequence with a fraction is not held",
         {snapshot4, selection7, message("snapshot", 5.5)},
         both,
         Frames{snapshot4, selection7}},
        {"whole-valued fraction is not held",
         {snapshot4, selection7, message("snapshot", 5.0)},
         both,
         Frames{snapshot4, selection7}},
        {"message without sequence is not held",
         {snapshot4, selection7, message("snapshot", nullptr)},
         both,
         Frames{snapshot4, selection7}},
        {"other events of the scope change nothing",
         {snapshot4, selection7, message("navigation", 9), message("pulse", 9), message("hello", 1)},
         both,
         Frames{snapshot4, selection7}},
        {"unheld message of a new scope still empties",
         {snapshot4, selection7, message("snapshot", "5", "S2")},
         both,
         std::nullopt},
        {"message without epoch and scope empties",
         {snapshot4, selection7, {{"event", "navigation"}}},
         both,
         std::nullopt},
        {"new scope, then back to the old one",
         {snapshot4, selection7, message("tempo", 1, "S2"), snapshot4},
         both,
         std::nullopt},
        {"back to the old one, both observed again",
         {snapshot4, selection7, message("tempo", 1, "S2"), snapshot4, selection7},
         both,
         Frames{snapshot4, selection7}},
        {"epoch or scope of another type count as absent",
         {snapshot4, selection7, {{"event", "snapshot"}, {"epoch", 1}, {"scope", true}, {"sequence", 4}}},
         both,
         std::nullopt},
        {"a message that is no object empties",
         {snapshot4, selection7, json::array({1})},
         both,
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CubaseFeedbackCache cache;
        for (const json& frame : row.observed)
            cache.observe(frame);
        // The pulse is of "E1" and "S1" in all rows, so the outcome depends on what was observed
        // before it.
        EXPECT_EQ(renewed(cache, pulse(row.versions)), row.renewed);
    }

    // Once emptied by a message without epoch and scope, pulses of no scope confirm nothing either.
    CubaseFeedbackCache cache;
    // Neither these messages nor the pulse has an epoch or a scope. Treating absent as equal to
    // absent would make them match, and the expected result rules that out.
    cache.observe({{"event", "snapshot"}, {"sequence", 4}});
    cache.observe({{"event", "selection"}, {"sequence", 7}});
    EXPECT_EQ(cache.renewedFrames({{"event", "pulse"}, {"versions", both}}), std::nullopt);
}

} // namespace CubaseFeedbackCacheTestFile
