/*
 * Checks how resolve picks a group for a track from the names of the tracks above it. One table
 * pairs a track index, the track names and the candidates with the expected result, and a single
 * loop runs each row and compares the answer field by field. A second test covers equality of the
 * Candidate and Resolution records, whose names compare as Unicode text rather than as bytes.
 */
#include "AutoAssignGroupContextResolver.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace AutoAssignGroupContextResolverTestFile {

namespace {

using AutoAssignGroupContextResolver::Candidate;
using AutoAssignGroupContextResolver::Resolution;
using AutoAssignGroupContextResolver::resolve;
using AutoAssignGroupContextResolver::TrackNames;

struct ResolveCase {
    const char* what;
    int64_t trackIndex;
    TrackNames trackNames;
    std::vector<Candidate> candidates;
    // Without a value, resolve must find no group. Otherwise the fields are the group ID, the
    // trimmed group name, the anchor's index and the anchor's name as given.
    std::optional<Resolution> expected;
};

// Two candidates with names of two words each are the least that can give a result: single-word
// names take no part, and one usable name alone resolves to nothing.
const std::vector<Candidate> brass = {{"legato", "Brass Legato"}, {"shorts", "Brass Shorts"}};
const std::vector<Candidate> horns = {{"horn-legato", "Horn Legato"}, {"horn-shorts", "Horn Shorts"}};

TEST(AutoAssignGroupContextResolver, NearestDecidingTrackAbove) {
    // In the first row the search starts above track 5: "Trumpet" on track 4 holds no group name,
    // so track 3 decides. Where track 3 holds both "Brass Legato" and "Brass Shorts" it decides
    // nothing, and track 1 gives "shorts".
    const ResolveCase cases[] = {
        {"a track above without a group name is passed over",
         5,
         {{3, "Brass Legato"}, {4, "Trumpet"}, {5, "Trumpet 2"}},
         brass,
         Resolution{"legato", "Brass Legato", 3, "Brass Legato"}},
        {"the nearest deciding track wins",
         6,
         {{2, "Brass Shorts"}, {4, "Brass Legato"}, {5, "Trumpet"}},
         brass,
         Resolution{"legato", "Brass Legato", 4, "Brass Legato"}},
        {"the anchor name is kept as given, the group name trimmed",
         3,
         {{1, "  BRASS-legato (Stack) "}},
         {{"legato", " Brass Legato\n"}, {"shorts", "Brass Shorts"}},
         Resolution{"legato", "Brass Legato", 1, "  BRASS-legato (Stack) "}},
        {"plural and singular match",
         2,
         {{1, "Horns Legato 2"}},
         horns,
         Resolution{"horn-legato", "Horn Legato", 1, "Horns Legato 2"}},
        {"words not adjacent", 2, {{1, "Horns a 4 Legato"}}, horns, std::nullopt},
        {"words in another order", 2, {{1, "Legato Horns"}}, horns, std::nullopt},
        {"single-word group names never take part",
         2,
         {{1, "Strings"}},
         {{"s", "Strings"}, {"b", "Brass"}, {"w", "Winds"}},
         std::nullopt},
        {"two names of one match key count as one key",
         2,
         {{1, "Solo Strings"}},
         {{"a", "Solo Strings"}, {"b", "SOLO STRING"}},
         std::nullopt},
        {"an anchor holding two group names is passed over",
         4,
         {{1, "Brass Shorts"}, {3, "Brass Legato and Brass Shorts"}},
         brass,
         Resolution{"shorts", "Brass Shorts", 1, "Brass Shorts"}},
        {"the row itself and rows below are never anchors",
         2,
         {{2, "Brass Legato"}, {3, "Brass Shorts"}},
         brass,
         std::nullopt},
        {"row 1 has no tracks above", 1, {{1, "Brass Legato"}}, brass, std::nullopt},
        {"empty track list", 4, {}, brass, std::nullopt},
        {"candidates without a usable name are skipped",
         2,
         {{1, "Brass Legato"}},
         {{"none", std::nullopt}, {"blank", " \t"}, {"legato", "Brass Legato"}, {"shorts", "Brass Shorts"}},
         Resolution{"legato", "Brass Legato", 1, "Brass Legato"}},
        {"one usable name alone cannot tell groups apart",
         2,
         {{1, "Brass Legato"}},
         {{"legato", "Brass Legato"}, {"shorts", "Shorts"}},
         std::nullopt},
        {"of candidates sharing the one key, the first given is chosen",
         3,
         {{2, "Solo Strings Legato"}},
         {{"section-a", "Solo Strings"}, {"section-b", "SOLO STRING"}, {"brass", "Brass Legato"}},
         Resolution{"section-a", "Solo Strings", 2, "Solo Strings Legato"}},
    };
    for (const ResolveCase& row : cases) {
        SCOPED_TRACE(row.what);
        const std::optional<Resolution> resolution = resolve(row.trackIndex, row.trackNames, row.candidates);
        // Has to be an ASSERT, since the checks below dereference row.expected whenever there is a
        // resolution. A mismatch therefore ends the test, and the later rows do not run.
        ASSERT_EQ(resolution.has_value(), row.expected.has_value());
        if (resolution) {
            EXPECT_EQ(resolution->groupID, row.expected->groupID);
            EXPECT_EQ(resolution->groupName, row.expected->groupName);
            EXPECT_EQ(resolution->anchorTrackIndex, row.expected->anchorTrackIndex);
            EXPECT_EQ(resolution->anchorTrackName, row.expected->anchorTrackName);
        }
    }
}

TEST(AutoAssignGroupContextResolver, RecordsCompareAllFieldsAsUnicodeText) {
    const Resolution resolution{"g", "\xC3\x89tudes Legato", 3, "Stack"};
    // The bytes differ but the text is canonically equivalent: one precomposed letter above, a
    // plain E followed by a combining acute accent here.
    EXPECT_EQ(resolution, (Resolution{"g", "E\xCC\x81tudes Legato", 3, "Stack"}));
    EXPECT_NE(resolution, (Resolution{"g", "\xC3\x89tudes Legato", 4, "Stack"}));
    // Equality does not trim, so one trailing space in the anchor name makes the records differ.
    EXPECT_NE(resolution, (Resolution{"g", "\xC3\x89tudes Legato", 3, "Stack "}));
    EXPECT_EQ((Candidate{"g", std::nullopt}), (Candidate{"g", std::nullopt}));
    // An absent name and an empty one stay distinct values.
    EXPECT_NE((Candidate{"g", std::nullopt}), (Candidate{"g", ""}));
    EXPECT_NE((Candidate{"g", "A"}), (Candidate{"h", "A"}));
}

} // namespace

} // namespace AutoAssignGroupContextResolverTestFile
