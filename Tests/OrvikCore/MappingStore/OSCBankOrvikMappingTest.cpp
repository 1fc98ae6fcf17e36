/*
 * Checks how a link between a track row and an OSC bank is turned into JSON and back, compared,
 * and recognised as a group link, and how the event type texts are read. Most link tests start
 * from one sample link and its exact JSON text, change a copy, and compare the outcome with a
 * table of expected results. Reading is strict: a bad member raises MappingDecodingError with a
 * message naming its place, while absent optionals and unknown members are accepted. The sample
 * link and the sample text have to agree, so a change to one needs the same change in the other.
 */
#include "OSCBankOrvikMapping.hpp"
#include "Json/JsonWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <unordered_set>

namespace OSCBankOrvikMappingTestFile {

using nlohmann::json;

namespace {

// The link of the profile file's worked example (row 2, Horns).
OSCBankOrvikMapping hornsLink() {
    return OSCBankOrvikMapping{
        .id = *Uuid::parse("5A0B7C1E-93D2-4F68-A1B4-2C7E9D3F6A58"),
        .trackIndex = 2,
        .trackName = "Horns",
        .trackIdentity = std::nullopt,
        .bankUUID = "D41F2A9C-7B3E-4C85-9E16-0A5B8C3D7F21",
        .bankName = "Horns Legato",
        .groupUUID = std::nullopt,
        .groupName = std::nullopt,
        .sectionName = "Brass",
        .workspaceUUID = "8E3C5B17-2A64-4D09-B7F1-6C2D9A0E4B35",
        .workspaceName = "Main Orchestra",
        .updatedAt = 763637415.25,
    };
}

// Compared character for character with the compact output, so the members stand in alphabetical
// order without spaces. The three optionals that hornsLink leaves unset, trackIdentity, groupUUID
// and groupName, do not appear at all.
const char* const hornsJson =
    R"({"bankName":"Horns Legato","bankUUID":"D41F2A9C-7B3E-4C85-9E16-0A5B8C3D7F21",)"
    R"("id":"5A0B7C1E-93D2-4F68-A1B4-2C7E9D3F6A58","sectionName":"Brass","trackIndex":2,"trackName":"Horns",)"
    R"("updatedAt":763637415.25,"workspaceName":"Main Orchestra","workspaceUUID":"8E3C5B17-2A64-4D09-B7F1-6C2D9A0E4B35"})";

} // namespace

TEST(OSCBankOrvikMapping, WritesTheWorkedExampleAndReadsItBack) {
    EXPECT_EQ(JsonWriter::compact(hornsLink().toJson()), hornsJson);
    EXPECT_EQ(OSCBankOrvikMapping::fromJson(json::parse(hornsJson)), hornsLink());
}

TEST(OSCBankOrvikMapping, RoundTripsEveryFieldIncludingIdentityTimeAndEmptyTexts) {
    OSCBankOrvikMapping full = hornsLink();
    full.trackIdentity = "track-7";
    full.groupUUID = "D41F2A9C-7B3E-4C85-9E16-0A5B8C3D7F21";
    full.groupName = "Brass Group";
    // One third has no exact decimal form, so the writer must print enough digits for the reader
    // to arrive at the same double again.
    full.updatedAt = 1.0 / 3.0;
    OSCBankOrvikMapping empties = hornsLink();
    empties.trackName = "";
    // An empty text is a value of its own and must not come back as absent; the reset workspace
    // fields below cover the absent case.
    empties.trackIdentity = "";
    empties.sectionName = "";
    empties.workspaceUUID.reset();
    empties.workspaceName.reset();
    empties.updatedAt = -12.0;
    struct Row {
        const char* name;
        OSCBankOrvikMapping link;
    } rows[] = {{"every field", full}, {"empty texts and absent fields", empties}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string written = JsonWriter::compact(row.link.toJson());
        OSCBankOrvikMapping read = OSCBankOrvikMapping::fromJson(json::parse(written));
        EXPECT_EQ(read, row.link);
        // Checked separately from the equality above, so that a field lost in the round trip still
        // shows if operator== were to stop comparing it.
        EXPECT_EQ(read.id, row.link.id);
        EXPECT_EQ(read.updatedAt, row.link.updatedAt);
        EXPECT_EQ(read.sectionName.has_value(), row.link.sectionName.has_value());
    }
    json written = empties.toJson();
    EXPECT_EQ(written.at("sectionName"), "") << "an empty optional text is written as \"\"";
    EXPECT_FALSE(written.contains("workspaceUUID")) << "an absent one is left out";
    EXPECT_FALSE(written.contains("groupUUID"));
    // The text -12 parses as a JSON integer, so the round trip above also shows that the reader
    // takes an integer for the time.
    EXPECT_EQ(JsonWriter::compact(written.at("updatedAt")), "-12") << "whole times have no fraction";
}

TEST(OSCBankOrvikMapping, ReadsLowerCaseIdentifiersAndNullOptionalsAndIgnoresUnknownMembers) {
    json document = json::parse(hornsJson);
    // The id is parsed into a Uuid, so its letter case is lost on reading and the writer gives
    // upper case again. bankUUID is kept as text, and there case does count in comparisons.
    document["id"] = "5a0b7c1e-93d2-4f68-a1b4-2c7e9d3f6a58";
    document["groupName"] = nullptr;
    document["comment"] = {1, 2, 3};
    OSCBankOrvikMapping read = OSCBankOrvikMapping::fromJson(document);
    EXPECT_EQ(read, hornsLink());
    EXPECT_FALSE(read.groupName);
    json written = read.toJson();
    EXPECT_EQ(written.at("id"), "5A0B7C1E-93D2-4F68-A1B4-2C7E9D3F6A58");
    EXPECT_FALSE(written.contains("groupName"));
    EXPECT_FALSE(written.contains("comment"));
}

// Numbers are judged by their stored JSON type: 2.0 is refused as a row although it is whole, and
// 2 to the power 63, 9223372036854775808, is an integer but one more than a signed 64-bit value
// can hold.
TEST(OSCBankOrvikMapping, RefusesMissingNullAndMistypedMembersWithTheirPlace) {
    struct Row {
        const char* name;
        const char* member;
        json value; // a discarded value removes the member
        std::string error;
    } rows[] = {
        {"no id, although the initializer has a default", "id", json(json::value_t::discarded),
         "Member id is missing"},
        {"no time, although the initializer has a default", "updatedAt", json(json::value_t::discarded),
         "Member updatedAt is missing"},
        {"null required text", "trackName", nullptr, "Member trackName is null"},
        {"id not a UUID", "id", "5A0B7C1E93D24F68A1B42C7E9D3F6A58", "Member id is not a UUID text"},
        {"id in braces", "id", "{5A0B7C1E-93D2-4F68-A1B4-2C7E9D3F6A58}", "Member id is not a UUID text"},
        {"id a number", "id", 5, "Member id must be a string"},
        {"time as text", "updatedAt", "2025-03-14T09:30:15Z", "Member updatedAt must be a number"},
        {"row as text", "trackIndex", "2", "Member trackIndex must be an integer"},
        {"row as whole float", "trackIndex", 2.0, "Member trackIndex must be an integer"},
        {"row beyond 64 bits", "trackIndex", uint64_t(1) << 63,
         "Member trackIndex is outside the signed 64-bit range"},
        {"optional text a number", "groupName", 5, "Member groupName must be a string"},
        {"optional text an object", "workspaceUUID", json::object(), "Member workspaceUUID must be a string"},
        {"time not finite (only a value built in memory can hold it)", "updatedAt", std::nan(""),
         "Member updatedAt must be a finite number"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        json document = json::parse(hornsJson);
        // Removing a member and setting it to null are different cases: the first must report "is
        // missing", the second "is null". The discarded marker keeps them apart in one table.
        if (row.value.is_discarded())
            document.erase(row.member);
        else
            document[row.member] = row.value;
        try {
            OSCBankOrvikMapping::fromJson(document);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "read";
        } catch (const MappingDecodingError& error) {
            EXPECT_EQ(error.what(), row.error);
        }
    }
    EXPECT_THROW(OSCBankOrvikMapping::fromJson(json::array()), MappingDecodingError);
    try {
        // The second argument is the place of the object within a larger document; the member name
        // is added after a dot. An empty object lacks several members, and id is the one reported.
        OSCBankOrvikMapping::fromJson(json::object(), "oscBankOrvikMappingsByTrackIndex.2");
        ADD_FAILURE() << "read";
    } catch (const MappingDecodingError& error) {
        EXPECT_EQ(std::string(error.what()), "Member oscBankOrvikMappingsByTrackIndex.2.id is missing");
    }
}

TEST(OSCBankOrvikMapping, EqualityComparesAllTwelveFieldsAsUnicodeText) {
    OSCBankOrvikMapping base = hornsLink();
    struct Row {
        const char* name;
        void (*change)(OSCBankOrvikMapping&);
        bool equal;
    } rows[] = {
        {"another id", [](OSCBankOrvikMapping& l) { l.id = Uuid::random(); }, false},
        {"a later time", [](OSCBankOrvikMapping& l) { l.updatedAt = std::nextafter(l.updatedAt, 1e10); },
         false},
        {"absent section against empty", [](OSCBankOrvikMapping& l) { l.sectionName = ""; }, false},
        {"section name dropped", [](OSCBankOrvikMapping& l) { l.sectionName.reset(); }, false},
        {"bank identifier case",
         [](OSCBankOrvikMapping& l) { l.bankUUID = "d41f2a9c-7b3e-4c85-9e16-0a5b8c3d7f21"; }, false},
        {"another row", [](OSCBankOrvikMapping& l) { l.trackIndex = 3; }, false},
        {"canonically equivalent name", [](OSCBankOrvikMapping& l) { l.trackName = "Hornse\xCC\x81"; }, true},
    };
    // This name ends in the single code point U+00E9, while the last row spells it as e followed
    // by the combining accent U+0301. The bytes differ, yet the two are canonically equivalent and
    // must compare equal.
    base.trackName = "Horns\xC3\xA9";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row changes a fresh copy, so a result depends on that one field alone.
        OSCBankOrvikMapping changed = base;
        row.change(changed);
        EXPECT_EQ(changed == base, row.equal);
    }
}

// A link counts as a group link when its group identifier is present, not empty, and matches the
// bank identifier regardless of case. Spaces are not trimmed, so "ABC " fails against "abc".
// Matching goes beyond ASCII: a composed capital É matches e with a combining accent, and STRASSE
// matches straße because ß folds to ss. That last literal is split since the following e would
// otherwise be read as part of the hex escape.
TEST(OSCBankOrvikMapping, GroupLinksHaveTheirBankIdentifierAsGroupIdentifierInAnyCase) {
    struct Row {
        std::optional<std::string> groupUUID;
        std::string bankUUID;
        bool group;
    } rows[] = {
        {"ABC", "abc", true},
        {"abc", "abc", true},
        {"", "", false},
        {"", "abc", false},
        {std::nullopt, "abc", false},
        {"abd", "abc", false},
        {"ABC ", "abc", false},
        {"\xC3\x89TUDES", "e\xCC\x81tudes", true},
        {"STRASSE",
         "stra\xC3\x9F"
         "e",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.groupUUID.value_or("(absent)") + " / " + row.bankUUID);
        OSCBankOrvikMapping link = hornsLink();
        link.groupUUID = row.groupUUID;
        link.bankUUID = row.bankUUID;
        EXPECT_EQ(link.isGroupLink(), row.group);
    }
}

TEST(OSCBankOrvikMapping, NewLinksGetAFreshIdentityAndTheWallClockDate) {
    OSCBankOrvikMapping first;
    OSCBankOrvikMapping second;
    EXPECT_NE(first.id, second.id);
    EXPECT_FALSE(first == second);
    // Moves the Unix time to the 2001 epoch used by updatedAt. time() gives whole seconds, so the
    // tolerance of 5 covers the dropped fraction and the time between the two clock readings.
    double expected = static_cast<double>(std::time(nullptr)) - 978307200.0;
    EXPECT_NEAR(first.updatedAt, expected, 5.0) << "seconds since 2001-01-01 00:00:00 UTC";
}

TEST(MappingEventType, HasExactlyTwoRawTextsAndNothingElseReads) {
    EXPECT_EQ(MappingEventType(MappingEventType::programChange).rawValue(), "programChange");
    EXPECT_EQ(MappingEventType(MappingEventType::note).rawValue(), "note");
    EXPECT_EQ(JsonWriter::compact(MappingEventType(MappingEventType::note).toJson()), "\"note\"");
    for (const char* raw : {"programChange", "note"}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(MappingEventType::fromRawValue(raw)->rawValue(), raw);
        EXPECT_EQ(MappingEventType::fromJson(json(raw)).rawValue(), raw);
    }
    // The near misses show that the match is exact: neither a different case nor a trailing space
    // is forgiven.
    for (json value :
         {json("Note"), json("programchange"), json("cc"), json(""), json("note "), json(0), json(nullptr)}) {
        SCOPED_TRACE(value.dump());
        // fromRawValue takes text, so the number and the null can only be tried through fromJson.
        // For unknown text it returns an empty result, whereas fromJson throws.
        if (value.is_string()) {
            EXPECT_FALSE(MappingEventType::fromRawValue(value.get<std::string>()));
        }
        try {
            // The value is the member itself here, so the place appears in the message as given,
            // with no name added.
            MappingEventType::fromJson(value, "trackIndexToEventType.3");
            ADD_FAILURE() << "read";
        } catch (const MappingDecodingError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Member trackIndexToEventType.3 must be \"programChange\" or \"note\"");
        }
    }
    // Three insertions with note twice must leave two entries, which needs the hash and the
    // equality of the type to agree.
    std::unordered_set<MappingEventType> kinds = {MappingEventType::note, MappingEventType::programChange,
                                                  MappingEventType::note};
    EXPECT_EQ(kinds.size(), 2u);
}

} // namespace OSCBankOrvikMappingTestFile
