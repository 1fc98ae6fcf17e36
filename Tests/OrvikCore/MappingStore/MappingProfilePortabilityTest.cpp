/*
 * Checks that importing a stored mapping profile into a given DAW and project drops what belongs
 * to the device it came from, decides whether the profile fits the tracks at hand, and refuses DAW
 * names it does not know. The tests start from one small shared profile, alter it, and hand it to
 * importing with a target DAW, an optional project reference and optional current tracks. The
 * outcome is read from the returned profile and its matches flag, or from the error thrown.
 */
#include "MappingProfilePortability.hpp"
#include "IndexMap.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace MappingProfilePortabilityTestFile {

namespace {

using Tracks = std::optional<IndexMap<std::string>>;

const std::string project = "quillweave-cubase-project://name/nocturne";

// The identity is derived from the row, so row 2 gets "identity-2". The id is not set here, so a
// test that compares a whole link with a newly made one first copies the id across.
OSCBankOrvikMapping link(int64_t row, std::string trackName) {
    OSCBankOrvikMapping made;
    made.trackIndex = row;
    made.trackName = std::move(trackName);
    made.trackIdentity = "identity-" + std::to_string(row);
    made.bankUUID = "BANK";
    made.bankName = "Horns Legato";
    // A quarter is exact in binary, so links can be compared for equality without a tolerance.
    made.updatedAt = 763637415.25;
    return made;
}

// A Logic profile (no DAW) with names at rows 1 and 2, row 2 linked, identities and a serial.
MappingProfileSnapshot logicProfile() {
    MappingProfileSnapshot profile;
    profile.version = 1;
    profile.trackIndexToPC = {{1, 4}};
    profile.trackIndexToName = {{1, "Violins 1"}, {2, "Horns"}};
    profile.projectPath = "file:///Users/a/Nocturne.logicx";
    profile.oscTrackIdentityByIndex = {{1, "T1"}, {2, "T2"}};
    // Not zero, so that a reset to 0 shows.
    profile.oscInsertedTrackSerial = 7;
    // The link table is optional and has to exist before a row can be put into it.
    profile.oscBankOrvikMappingsByTrackIndex.emplace();
    profile.oscBankOrvikMappingsByTrackIndex->insert_or_assign(2, link(2, "Horns"));
    return profile;
}

} // namespace

TEST(MappingProfilePortability, RetargetsAndStripsTheTabletIdentities) {
    MappingProfileSnapshot source = logicProfile();
    MappingProfilePortability::Imported imported =
        MappingProfilePortability::importing(source, "cubase", project, std::nullopt);
    const MappingProfileSnapshot& profile = imported.profile;
    EXPECT_EQ(profile.daw, "cubase");
    // The table must be present and empty: an absent one would not equal an empty table.
    EXPECT_EQ(profile.oscTrackIdentityByIndex, MappingProfileSnapshot::Table<std::string>{});
    EXPECT_EQ(profile.oscInsertedTrackSerial, 0);
    // The whole link is compared, so a change to any compared member other than the identity would
    // show here.
    OSCBankOrvikMapping expected = link(2, "Horns");
    expected.id = source.oscBankOrvikMappingsByTrackIndex->at(2).id;
    expected.trackIdentity.reset();
    EXPECT_EQ(profile.oscBankOrvikMappingsByTrackIndex->at(2), expected) << "only the identity goes";
    EXPECT_EQ(profile.version, 1);
    EXPECT_EQ(profile.trackIndexToPC, source.trackIndexToPC);
    EXPECT_EQ(profile.trackIndexToName, source.trackIndexToName);
    // No current tracks were passed, so there is nothing the stored names could be matched with.
    EXPECT_FALSE(imported.matches);
    EXPECT_FALSE(profile.projectPath) << "the source's own reference is never kept";

    // Second round, with the optional tables absent: the identities and the serial still come out
    // as empty and 0, whereas the links are not created.
    source.oscTrackIdentityByIndex.reset();
    source.oscInsertedTrackSerial.reset();
    source.oscBankOrvikMappingsByTrackIndex.reset();
    source.daw = "logic";
    const MappingProfileSnapshot bare = MappingProfilePortability::importing(source, "logic", {}, {}).profile;
    EXPECT_EQ(bare.daw, "logic");
    EXPECT_EQ(bare.oscTrackIdentityByIndex, MappingProfileSnapshot::Table<std::string>{});
    EXPECT_EQ(bare.oscInsertedTrackSerial, 0);
    EXPECT_FALSE(bare.oscBankOrvikMappingsByTrackIndex) << "an absent link table stays absent";
}

// A match needs a project reference, current tracks and at least one stored name. Each stored name
// must then equal the track name at its own row, and each link must agree with its row and that
// track's name. Harp at row 3 has no stored name, and the first case still matches.
TEST(MappingProfilePortability, MatchesOnlyWhenEveryNameStandsAtItsRow) {
    const Tracks current = IndexMap<std::string>{{1, "Violins 1"}, {2, "Horns"}, {3, "Harp"}};
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(MappingProfileSnapshot&);
        Tracks tracks;
        std::optional<std::string> project;
        std::string target;
        bool matches;
        // Kept apart from matches, since a profile imported for logic can match and still carry no
        // project reference.
        bool keepsProject;
    };
    const auto same = [](MappingProfileSnapshot&) {};
    const Case cases[] = {
        {"names row for row", same, current, project, "cubase", true, true},
        {"the empty project reference counts", same, current, "", "cubase", true, true},
        {"target logic keeps no reference", same, current, project, "logic", true, false},
        {"no project", same, current, std::nullopt, "cubase", false, false},
        {"no tracks", same, std::nullopt, project, "cubase", false, false},
        {"no names at all", [](MappingProfileSnapshot& p) { p.trackIndexToName.clear(); }, current, project,
         "cubase", false, false},
        {"no names and no tracks", [](MappingProfileSnapshot& p) { p.trackIndexToName.clear(); },
         IndexMap<std::string>{}, project, "cubase", false, false},
        {"a name one row off",
         [](MappingProfileSnapshot& p) {
             // Row 3 is Harp in the current tracks. The link at row 2 still fits, so the misplaced
             // name alone prevents the match.
             p.trackIndexToName = {{3, "Horns"}};
         },
         current, project, "cubase", false, false},
        {"surrounding spaces", [](MappingProfileSnapshot& p) { p.trackIndexToName[1] = "Violins 1 "; },
         current, project, "cubase", false, false},
        {"letter case", [](MappingProfileSnapshot& p) { p.trackIndexToName[1] = "violins 1"; }, current,
         project, "cubase", false, false},
        {"a combining mark makes another name",
         [](MappingProfileSnapshot& p) {
             // The bytes CC 8A are U+030A, a ring above the a, which makes the text differ from
             // Harp even under canonical equivalence.
             p.trackIndexToName[3] = "Ha\xCC\x8A"
                                     "rp";
         },
         current, project, "cubase", false, false},
        {"a link whose own row differs",
         [](MappingProfileSnapshot& p) { p.oscBankOrvikMappingsByTrackIndex->at(2).trackIndex = 5; }, current,
         project, "cubase", false, false},
        {"a link whose name is not the track's",
         [](MappingProfileSnapshot& p) { p.oscBankOrvikMappingsByTrackIndex->at(2).trackName = "Horn"; },
         current, project, "cubase", false, false},
        {"a link on a row without a stored name",
         [](MappingProfileSnapshot& p) {
             // Row 3 has no stored name, yet the link's name equals the current track's, so links
             // are judged by the current tracks and not by the stored names.
             p.oscBankOrvikMappingsByTrackIndex->insert_or_assign(3, link(3, "Harp"));
         },
         current, project, "cubase", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one case's change cannot reach the next.
        MappingProfileSnapshot source = logicProfile();
        c.change(source);
        MappingProfilePortability::Imported imported =
            MappingProfilePortability::importing(source, c.target, c.project, c.tracks);
        EXPECT_EQ(imported.matches, c.matches);
        // For the empty reference this expects a present, empty text, which is not the same as no
        // reference.
        EXPECT_EQ(imported.profile.projectPath, c.keepsProject ? c.project : std::nullopt);
    }
    MappingProfileSnapshot decomposed = logicProfile();
    // The profile holds the é as the single code point U+00E9, while the current track has an e
    // followed by the combining accent U+0301.
    decomposed.trackIndexToName[1] = "Caf\xC3\xA9";
    const Tracks composed = IndexMap<std::string>{{1, "Cafe\xCC\x81"}, {2, "Horns"}};
    EXPECT_TRUE(MappingProfilePortability::importing(decomposed, "cubase", project, composed).matches)
        << "canonically equivalent names are equal";
}

// Source and target are both checked, by exact spelling: "Cubase" and "Logic" are refused. An
// empty source is refused too, although an absent one is accepted elsewhere in these tests.
TEST(MappingProfilePortability, RefusesDawsItDoesNotKnow) {
    struct Case {
        std::optional<std::string> source;
        std::string target;
    };
    const Case cases[] = {
        {"protools", "cubase"}, {"Cubase", "cubase"}, {"", "cubase"}, {"cubase", "Logic"}, {std::nullopt, "ableton"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.value_or("(absent)") + " to " + c.target);
        MappingProfileSnapshot source = logicProfile();
        source.daw = c.source;
        try {
            MappingProfilePortability::importing(source, c.target, project, std::nullopt);
            // Reached only when the import did not throw.
            ADD_FAILURE() << "accepted";
        } catch (const MappingProfilePortability::Error& error) {
            EXPECT_STREQ(error.what(), "This mappings file uses an unsupported DAW.");
            EXPECT_STREQ(error.domain, "Orvik");
            EXPECT_EQ(error.code, 3);
        }
    }
    // Two different known DAWs are no obstacle: the profile takes the target's name.
    MappingProfileSnapshot cubase = logicProfile();
    cubase.daw = "cubase";
    EXPECT_EQ(MappingProfilePortability::importing(cubase, "logic", project, std::nullopt).profile.daw, "logic");
}

} // namespace MappingProfilePortabilityTestFile
