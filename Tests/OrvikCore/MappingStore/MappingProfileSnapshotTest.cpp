/*
 * Checks how a mapping profile snapshot is written as JSON, read back and compared. Most checks
 * send a snapshot through toJson and JsonWriter and then through decode, expecting an equal
 * snapshot, while compactDocument must give the very text that the compact writer makes of the
 * same JSON. Others feed decode handwritten documents or fixture files and look at the rows read
 * or the exact error text. Absent and empty optional members are treated as different states
 * throughout.
 */
#include "MappingProfileSnapshot.hpp"
#include "TestFiles.hpp"
#include "Json/JsonWriter.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>

namespace MappingProfileSnapshotTestFile {

using nlohmann::json;

namespace {

// The bank text serves as both UUID and name, and the remaining optional texts stay absent.
OSCBankOrvikMapping link(int64_t row, const char* bank) {
    OSCBankOrvikMapping link;
    link.trackIndex = row;
    link.trackName = "Track";
    link.bankUUID = bank;
    link.bankName = bank;
    return link;
}

// Only the version is set, leaving the row tables empty and the optional members absent.
MappingProfileSnapshot emptySnapshot(int64_t version) {
    MappingProfileSnapshot snapshot;
    snapshot.version = version;
    return snapshot;
}

// Sets every member and uses different rows in different tables, so that a table read into the
// wrong member would show. It also includes an empty name, a name beyond ASCII and the negative
// row -4.
MappingProfileSnapshot fullSnapshot() {
    // Designated initializers must follow the order in which the members are declared.
    return MappingProfileSnapshot{
        .version = 2,
        .trackIndexToPC = {{1, 0}, {2, 127}},
        .trackIndexToName = {{1, "Violins 1"}, {2, "Caf\xC3\xA9"}, {12, ""}},
        .trackIndexToChannel = {{1, 1}, {2, 16}},
        .trackIndexToEventType = {{1, MappingEventType::programChange}, {3, MappingEventType::note}},
        .trackIndexToNote = {{3, 36}, {-4, 0}},
        .daw = "cubase",
        .projectPath = "quillweave-cubase-project://name/nocturne",
        .oscTrackIdentityByIndex = MappingProfileSnapshot::Table<std::string>{{9, "track-9"}},
        .oscInsertedTrackSerial = 12,
        .oscBankOrvikMappingsByTrackIndex =
            MappingProfileSnapshot::Table<OSCBankOrvikMapping>{{2, link(2, "B")}},
    };
}

std::string profilesFolder() {
    return std::string(ORVIK_TEST_DATA_DIR) + "/Profiles";
}

} // namespace

// Each row removes or empties one part of the full snapshot, the last replaces it entirely, and
// the result must survive writing and reading. Absent and empty tables have separate rows because
// reading one as the other would lose information.
TEST(MappingProfileSnapshot, RoundTripsWhicheverOptionalFieldsAreAbsent) {
    struct Row {
        const char* name;
        void (*change)(MappingProfileSnapshot&);
    } rows[] = {
        {"every field", [](MappingProfileSnapshot&) {}},
        {"no DAW stays no DAW, not logic", [](MappingProfileSnapshot& s) { s.daw.reset(); }},
        {"no project", [](MappingProfileSnapshot& s) { s.projectPath.reset(); }},
        {"no identity table", [](MappingProfileSnapshot& s) { s.oscTrackIdentityByIndex.reset(); }},
        {"empty identity table", [](MappingProfileSnapshot& s) { s.oscTrackIdentityByIndex.emplace(); }},
        {"no serial", [](MappingProfileSnapshot& s) { s.oscInsertedTrackSerial.reset(); }},
        {"no links", [](MappingProfileSnapshot& s) { s.oscBankOrvikMappingsByTrackIndex.reset(); }},
        {"empty links", [](MappingProfileSnapshot& s) { s.oscBankOrvikMappingsByTrackIndex.emplace(); }},
        {"version 7 and empty row tables", [](MappingProfileSnapshot& s) { s = emptySnapshot(7); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MappingProfileSnapshot snapshot = fullSnapshot();
        row.change(snapshot);
        MappingProfileSnapshot compact =
            MappingProfileSnapshot::decode(JsonWriter::compact(snapshot.toJson()));
        EXPECT_EQ(compact, snapshot);
        // Asked separately, so that the check does not depend on how equality treats an absent
        // DAW.
        EXPECT_EQ(compact.daw.has_value(), snapshot.daw.has_value());
        // The export form, pretty-printed, reads as the same snapshot.
        EXPECT_EQ(MappingProfileSnapshot::decode(JsonWriter::pretty(snapshot.toJson())), snapshot);
    }
    // Absent optional members are left out and not written as null, while empty row tables are
    // still written as empty objects. The members stand in text order.
    json written = emptySnapshot(2).toJson();
    EXPECT_EQ(JsonWriter::compact(written),
              R"({"trackIndexToChannel":{},"trackIndexToEventType":{},)"
              R"("trackIndexToName":{},"trackIndexToNote":{},"trackIndexToPC":{},"version":2})");
}

// The same snapshots go through both ways of writing and must give identical text, so a change to
// one way has to be matched in the other. The data favours places where they could part: escapes,
// the order of row names, extreme integers and fractions.
TEST(MappingProfileSnapshot, ItsDirectlyWrittenDocumentIsTheCompactFormOfItsJson) {
    // Sets every optional text, so that the order and the separators of a link's members are
    // compared in full.
    OSCBankOrvikMapping every = link(-3, "G");
    // Mixes characters that JSON must escape with ones that may stand as they are, among them DEL
    // and a four-byte UTF-8 character.
    every.trackName = "quote \" backslash \\ controls \x01\x1F\b\f\n\r\t / \x7F caf\xC3\xA9 \xF0\x9F\x8E\xBB";
    // Present but empty, which has to be written, unlike an absent identity.
    every.trackIdentity = "";
    every.groupUUID = "g";
    every.groupName = "Group";
    every.sectionName = "Section";
    every.workspaceUUID = "w";
    every.workspaceName = "Workspace";
    // A tenth has no exact binary form, so both ways must settle on the same digits.
    every.updatedAt = -0.1;
    struct Row {
        const char* name;
        MappingProfileSnapshot snapshot;
    } rows[] = {
        {"full", fullSnapshot()}, {"empty", emptySnapshot(-9)}, {"rows in text order", emptySnapshot(2)}};
    // JSON object members are ordered here by their text and not by number: 10, 100 and 1024 come
    // before 2, and -1, -10, -2 follow in that order although -10 is the smallest of the three.
    // Writing the rows in numeric order would therefore give a different document.
    for (int64_t row : std::vector<int64_t>{0, 1, 2, 9, 10, 11, 19, 100, 1024, -1, -10, -2, INT64_MAX,
                                            INT64_MIN, 1000000000000000000})
        rows[2].snapshot.trackIndexToPC[row] = row;
    // Rows -3, 3 and 30 cover a link with every member, one with empty bank texts and one whose
    // row name begins with another's.
    rows[2].snapshot.oscBankOrvikMappingsByTrackIndex = MappingProfileSnapshot::Table<OSCBankOrvikMapping>{
        {-3, every}, {3, link(3, "")}, {30, link(30, "B")}};
    rows[2].snapshot.oscTrackIdentityByIndex = MappingProfileSnapshot::Table<std::string>{{4, ""}};
    // Texts that are plain but for one character each.
    rows[2].snapshot.trackIndexToName = {
        {1, "say \"hi\""}, {2, "back\\slash"}, {3, "delete \x7F"}, {4, "tab\tonly"}, {5, "caf\xC3\xA9"}};
    // The smallest value has no positive counterpart in 64 bits, so digits cannot be made by
    // simply negating it.
    rows[2].snapshot.oscInsertedTrackSerial = INT64_MIN;
    // An empty project reference is still a present member.
    rows[2].snapshot.projectPath = "";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.snapshot.compactDocument(), JsonWriter::compact(row.snapshot.toJson()));
    }

    MappingProfileSnapshot invalid = fullSnapshot();
    // C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte, so the text cannot be
    // written.
    invalid.trackIndexToName[5] = "\xC3\x28";
    EXPECT_THROW(invalid.compactDocument(), JsonWriter::Error);
    MappingProfileSnapshot endless = fullSnapshot();
    // JSON has no number for infinity, so writing must fail instead of putting something else in
    // its place.
    endless.oscBankOrvikMappingsByTrackIndex->at(2).updatedAt = std::numeric_limits<double>::infinity();
    EXPECT_THROW(endless.compactDocument(), JsonWriter::Error);
}

// The five row tables and the version are given, and the serial is an explicit null, which reads
// the same as a member left out.
TEST(MappingProfileSnapshot, AMinimalDocumentReadsWithEverythingOptionalAbsent) {
    MappingProfileSnapshot read = MappingProfileSnapshot::decode(
        R"({"version":2,"trackIndexToPC":{},"trackIndexToName":{},"trackIndexToChannel":{},)"
        R"("trackIndexToEventType":{},"trackIndexToNote":{},"oscInsertedTrackSerial":null})");
    EXPECT_EQ(read, emptySnapshot(2));
    EXPECT_FALSE(read.daw || read.projectPath || read.oscTrackIdentityByIndex ||
                 read.oscInsertedTrackSerial || read.oscBankOrvikMappingsByTrackIndex);
    // Differs from what was read in the serial alone, so the inequality can come from nothing
    // else.
    MappingProfileSnapshot zero = read;
    zero.oscInsertedTrackSerial = 0;
    EXPECT_FALSE(zero == read) << "an absent serial differs from 0";
}

// Starts from two equal snapshots and changes one thing at a time, so the order of the steps
// matters: each comparison relies on what the earlier ones left in place.
TEST(MappingProfileSnapshot, EqualityIgnoresOrderAndComparesTextsAsUnicodeText) {
    MappingProfileSnapshot a = emptySnapshot(2);
    MappingProfileSnapshot b = emptySnapshot(2);
    // Inserted as 1, 5, 3 here and as 3, 1, 5 below, with the same names.
    for (int64_t row : {1, 5, 3})
        a.trackIndexToName[row] = "Row " + std::to_string(row);
    for (int64_t row : {3, 1, 5})
        b.trackIndexToName[row] = "Row " + std::to_string(row);
    EXPECT_EQ(a, b);
    // One side has é as U+00E9, the other as e followed by U+0301: different bytes, the same text.
    a.trackIndexToName[7] = "Caf\xC3\xA9";
    b.trackIndexToName[7] = "Cafe\xCC\x81";
    EXPECT_EQ(a, b) << "canonically equivalent names";
    b.trackIndexToName[7] = "caf\xC3\xA9";
    EXPECT_FALSE(a == b) << "case matters";
    // Makes the names agree again, so that only the row added to the program table on the next
    // line sets the two apart.
    b.trackIndexToName[7] = "Caf\xC3\xA9";
    b.trackIndexToPC[7] = 0;
    EXPECT_FALSE(a == b) << "a row in one table only";

    MappingProfileSnapshot relinked = fullSnapshot();
    OSCBankOrvikMapping again = relinked.oscBankOrvikMappingsByTrackIndex->at(2);
    again.id = Uuid::random();
    relinked.oscBankOrvikMappingsByTrackIndex->insert_or_assign(2, again);
    EXPECT_FALSE(relinked == fullSnapshot()) << "a link made again for the same row and bank";
    MappingProfileSnapshot noIdentities = fullSnapshot();
    noIdentities.oscTrackIdentityByIndex.reset();
    MappingProfileSnapshot emptyIdentities = fullSnapshot();
    emptyIdentities.oscTrackIdentityByIndex.emplace();
    EXPECT_FALSE(noIdentities == emptyIdentities);
}

// A row name may have one sign and leading zeros but must otherwise be digits within the signed
// 64-bit range. Both ends of that range are read, and one above the largest is refused. Duplicates
// are judged by the number and not by the text: "1" and "01" are both row 1, so the document is
// refused although its member names differ.
TEST(MappingProfileSnapshot, ReadsRowNamesAsDecimalIntegersOnly) {
    struct Row {
        const char* name;
        const char* table;
        std::optional<int64_t> row; // nothing: unreadable
    } rows[] = {
        {"plain", R"({"12":3})", 12},
        {"negative", R"({"-4":3})", -4},
        {"leading zeros", R"({"007":3})", 7},
        {"plus sign", R"({"+5":3})", 5},
        {"largest", R"({"9223372036854775807":3})", INT64_MAX},
        {"smallest", R"({"-9223372036854775808":3})", INT64_MIN},
        {"beyond 64 bits", R"({"9223372036854775808":3})", std::nullopt},
        {"letters", R"({"x1":3})", std::nullopt},
        {"fraction", R"({"1.5":3})", std::nullopt},
        {"exponent", R"({"1e2":3})", std::nullopt},
        {"space", R"({" 1":3})", std::nullopt},
        {"empty", R"({"":3})", std::nullopt},
        {"sign only", R"({"-":3})", std::nullopt},
        {"one row twice", R"({"1":3,"01":4})", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the program table varies. The other required members are valid, so a failure can be
        // put down to the row name.
        std::string document =
            std::string(R"({"version":2,"trackIndexToPC":)") + row.table +
            R"(,"trackIndexToName":{},"trackIndexToChannel":{},"trackIndexToEventType":{},)"
            R"("trackIndexToNote":{}})";
        if (row.row) {
            MappingProfileSnapshot read = MappingProfileSnapshot::decode(document);
            // Stops the test here if the table is not of one row, since the next check reads its
            // first entry.
            ASSERT_EQ(read.trackIndexToPC.size(), 1u);
            EXPECT_EQ(read.trackIndexToPC.begin()->first, *row.row);
            // A row written as 007 is held as the number 7, so it must still be the same row after
            // writing and reading.
            EXPECT_EQ(MappingProfileSnapshot::decode(JsonWriter::compact(read.toJson())), read);
        } else {
            EXPECT_THROW(MappingProfileSnapshot::decode(document), MappingDecodingError);
        }
    }
}

// Every kept fixture: the valid and legacy ones read, the unreadable and mistyped ones fail with a
// sentence, and what reads survives writing and reading again.
TEST(MappingProfileSnapshot, KeptFixturesReadOrFailAsTheirFolderSays) {
    struct Folder {
        const char* name;
        bool readable;
    } folders[] = {{"Valid", true}, {"Legacy", true}, {"Unreadable", false}, {"WrongTypes", false}};
    // Counts the files in all four folders. An empty folder would otherwise run no checks and pass
    // unnoticed.
    size_t seen = 0;
    for (const Folder& folder : folders) {
        for (const auto& entry : std::filesystem::directory_iterator(profilesFolder() + "/" + folder.name)) {
            // Directory order is unspecified, so the path is what tells which fixture failed.
            SCOPED_TRACE(entry.path().string());
            ++seen;
            std::string bytes = readWholeFile(entry.path().string());
            if (folder.readable) {
                MappingProfileSnapshot read = MappingProfileSnapshot::decode(bytes);
                EXPECT_EQ(MappingProfileSnapshot::decode(JsonWriter::compact(read.toJson())), read);
            } else {
                // Only the decoding error is expected: any other exception leaves the test body
                // and fails it.
                try {
                    MappingProfileSnapshot::decode(bytes);
                    ADD_FAILURE() << "read";
                } catch (const MappingDecodingError& error) {
                    std::string text = error.what();
                    EXPECT_FALSE(text.empty());
                    EXPECT_NE(text.back(), '.') << "embedded in the store's own sentences";
                }
            }
        }
    }
    EXPECT_GE(seen, 20u) << "fixtures missing";
}

// Pins the exact sentence for each kind of fault. A fault inside a table is named by its path,
// table then row then member, as in oscBankOrvikMappingsByTrackIndex.1.id. The byte positions
// depend on the fixtures' contents, so editing those files can change the expected text.
TEST(MappingProfileSnapshot, NamesTheFaultyMember) {
    struct Row {
        const char* file;
        // Held as a std::string so that the comparison with what() is by content and not by
        // pointer.
        std::string error;
    } rows[] = {
        {"Unreadable/missing-version.json", "Member version is missing"},
        {"Unreadable/name-table-null.json", "Member trackIndexToName is null"},
        {"Unreadable/row-name-one.json",
         "Member trackIndexToName has a member name that is not a decimal row number"},
        {"Unreadable/row-named-twice.json", "Member trackIndexToPC names row 1 twice"},
        {"Unreadable/event-type-cc.json",
         "Member trackIndexToEventType.1 must be \"programChange\" or \"note\""},
        {"Unreadable/link-id-not-uuid.json",
         "Member oscBankOrvikMappingsByTrackIndex.1.id is not a UUID text"},
        {"Unreadable/not-json.json", "The document is not valid JSON (at byte 33)"},
        {"Unreadable/number-overflow.json", "The document is not valid JSON (a number is out of range)"},
        {"Unreadable/valid-then-nul.json", "The document is not valid JSON (a NUL byte at byte 130)"},
        {"WrongTypes/top-level-array.json", "The document is not a JSON object"},
        {"WrongTypes/version-whole-float.json", "Member version must be an integer"},
        {"WrongTypes/link-time-text.json",
         "Member oscBankOrvikMappingsByTrackIndex.1.updatedAt must be a number"},
        {"WrongTypes/links-array.json", "Member oscBankOrvikMappingsByTrackIndex must be an object"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        try {
            MappingProfileSnapshot::decode(readWholeFile(profilesFolder() + "/" + row.file));
            ADD_FAILURE() << "read";
        } catch (const MappingDecodingError& error) {
            EXPECT_EQ(error.what(), row.error);
        }
    }
}

// Compares single values with those kept in the file. A round trip alone could not notice a member
// that is misread the same way both times.
TEST(MappingProfileSnapshot, ReadsTheFixtureWithEveryTable) {
    MappingProfileSnapshot read =
        MappingProfileSnapshot::decode(readWholeFile(profilesFolder() + "/Valid/every-table.json"));
    EXPECT_EQ(read.version, 2);
    EXPECT_EQ(read.trackIndexToName.at(2), "Caf\xC3\xA9 Strings \xE2\x99\xAB");
    EXPECT_EQ(read.trackIndexToName.at(1024), "Last row");
    EXPECT_EQ(read.trackIndexToEventType.at(4), MappingEventType::note);
    EXPECT_EQ(read.trackIndexToNote.at(1024), 127);
    EXPECT_EQ(read.oscInsertedTrackSerial, 12);
    // Stops the test if the links are absent, because the checks below reach into the table.
    ASSERT_TRUE(read.oscBankOrvikMappingsByTrackIndex);
    EXPECT_TRUE(read.oscBankOrvikMappingsByTrackIndex->at(3).isGroupLink());
    // The identity is present and empty, so an empty text in the file must not be turned into an
    // absent one.
    EXPECT_EQ(read.oscBankOrvikMappingsByTrackIndex->at(2).trackIdentity, "");
    EXPECT_EQ(read.oscBankOrvikMappingsByTrackIndex->at(3).updatedAt, 763637500.0);
}

} // namespace MappingProfileSnapshotTestFile
