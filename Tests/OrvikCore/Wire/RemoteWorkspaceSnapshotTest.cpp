/*
 * Round-trips a workspace between JSON text and a value made of sections that hold banks, and
 * checks what the decoder accepts, what it refuses and when two values are equal. Good input comes
 * from a template file on disk or from a small bank document whose fields a test replaces or
 * drops. Bad input must raise DecodingError with a sentence that names the place. Encoding is
 * compared with exact compact text and by decoding it again. Those round trips rely on the
 * equality operator, which the last test examines separately, field by field.
 */
#include "RemoteWorkspaceSnapshot.hpp"

#include "TestFiles.hpp"
#include "Json/JsonWriter.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace RemoteWorkspaceSnapshotTestFile {

namespace {

using nlohmann::json;
using DecodingError = RemoteWorkspaceSnapshot::DecodingError;

// A snapshot with one section holding one bank whose fields are raw JSON; a field given a null pointer
// is left out.
std::string snapshotWithBank(std::vector<std::pair<const char*, const char*>> changes) {
    // The values are JSON source, not C++ values, so a test can pass tokens such as 3e0 or
    // 9223372036854775808 exactly as the parser should meet them. The five keys here are the ones
    // a bank cannot do without.
    std::vector<std::pair<std::string, std::string>> fields = {
        {"uuid", R"("B1")"},
        {"name", R"("Violins")"},
        {"sectionName", R"("Strings")"},
        {"articulationCount", "2"},
        {"articulationNames", R"(["Legato","Pizzicato"])"},
    };
    for (const auto& [key, value] : changes) {
        auto found =
            std::find_if(fields.begin(), fields.end(), [&](const auto& field) { return field.first == key; });
        // Erasing first keeps a replaced key from appearing twice. A key that is not in the
        // defaults, such as groupUUID, is just appended. A null pointer stops after the erase,
        // while the text "null" writes a JSON null, so missing and null stay separate cases.
        if (found != fields.end()) fields.erase(found);
        if (value) fields.emplace_back(key, value);
    }
    std::string bank;
    // The comma depends on whether something has been written yet: the first pair gives
    // "uuid":"B1" and the second adds ,"name":"Violins". Dropping the uuid therefore still leaves
    // valid JSON.
    for (const auto& [key, value] : fields)
        bank += (bank.empty() ? "\"" : ",\"") + key + "\":" + value;
    return R"({"sections":[{"name":"Strings","banks":[{)" + bank + "}]}]}";
}

// Fills the required fields and leaves groupUUID, groupName and isPinned absent, so a test that
// needs an optional sets it itself. The count of 1 agrees with the single name.
RemoteWorkspaceBank bank(std::string uuid, std::string name = "Bank") {
    RemoteWorkspaceBank out;
    out.uuid = std::move(uuid);
    out.name = std::move(name);
    out.sectionName = "Section";
    out.articulationCount = 1;
    out.articulationNames = {"Legato"};
    return out;
}

// Keeps the order of the input, so one vector comparison checks which banks are there, how many,
// and their sequence.
std::vector<std::string> uuidsOf(const std::vector<RemoteWorkspaceBank>& banks) {
    std::vector<std::string> uuids;
    for (const RemoteWorkspaceBank& b : banks)
        uuids.push_back(b.uuid);
    return uuids;
}

} // namespace

TEST(RemoteWorkspaceSnapshot, DecodesARealisticWorkspace) {
    std::string text =
        readWholeFile(std::string(ORVIK_TEST_DATA_DIR) + "/Workspaces/OrchestralTemplate.json");
    // Ends the test here when the template gave no text; decoding would otherwise throw and hide
    // the real cause.
    ASSERT_FALSE(text.empty());
    RemoteWorkspaceSnapshot snapshot = RemoteWorkspaceSnapshot::decode(text);

    EXPECT_EQ(snapshot.workspaceUUID, "5B7C2E1A-9F3D-4C61-8A2B-0D4E6F1A3C59");
    // The escaped bytes are the UTF-8 form of an em dash, U+2014, so the expectation does not
    // depend on the encoding the compiler assumes for this source.
    EXPECT_EQ(snapshot.workspaceName, "Orchestral Template \xE2\x80\x94 Winter Suite");
    // An assertion that ends the test, because the next line indexes the third section.
    ASSERT_EQ(snapshot.sections.size(), 4u);
    EXPECT_TRUE(snapshot.sections[2].banks.empty());

    // Sections in order, banks in order within each; the empty section contributes nothing.
    std::vector<RemoteWorkspaceBank> banks = snapshot.banks();
    // The checks below pick banks by position, 0 to 5, and so depend on this order.
    EXPECT_EQ(uuidsOf(banks),
              (std::vector<std::string>{
                  "0E3A1B6C-2D4F-4A8E-9C1B-7F5D3E2A1B01", "0E3A1B6C-2D4F-4A8E-9C1B-7F5D3E2A1B02",
                  "0E3A1B6C-2D4F-4A8E-9C1B-7F5D3E2A1B03", "4A2F7D10-1C3B-4E5D-8F6A-9B0C1D2E3F41",
                  "4A2F7D10-1C3B-4E5D-8F6A-9B0C1D2E3F42", "9D8C7B6A-5F4E-4D3C-2B1A-0F9E8D7C6B51"}));

    // The field has three states. Comparing the optional with true or false also fails when the
    // value is absent, so banks 0, 1 and 2 together cover true, false and missing.
    EXPECT_EQ(banks[0].isPinned, true);
    EXPECT_EQ(banks[1].isPinned, false);
    EXPECT_EQ(banks[0].groupName, "Violins");
    EXPECT_EQ(banks[0].articulationNames.back(), "Col legno");
    // Null and missing optionals are both absent; a section name that differs from its section is kept.
    EXPECT_EQ(banks[2].groupUUID, std::nullopt);
    EXPECT_EQ(banks[2].groupName, std::nullopt);
    EXPECT_EQ(banks[2].isPinned, std::nullopt);
    EXPECT_EQ(banks[2].sectionName, "Cordes");
    EXPECT_EQ(banks[3].name, "Fl\xC3\xBBte");
    // Zero is a present, legal count, not a sign that the field was left out.
    EXPECT_EQ(banks[4].articulationCount, 0);
    // Nothing is checked beyond the types: empty texts and a count that does not match the names.
    EXPECT_EQ(banks[5].groupUUID, "");
    EXPECT_EQ(banks[5].isPinned, std::nullopt);
    EXPECT_EQ(banks[5].articulationCount, 2);
    EXPECT_EQ(banks[5].articulationNames.size(), 3u);

    // The first round trip stays within JSON values. The second also goes through the writer and
    // the parser, so the accented and dashed names must survive being written as text.
    EXPECT_EQ(RemoteWorkspaceSnapshot::fromJson(snapshot.toJson()), snapshot);
    EXPECT_EQ(RemoteWorkspaceSnapshot::decode(JsonWriter::compact(snapshot.toJson())), snapshot);
}

// Of the top-level keys, sections alone is required: an empty array is enough, and the id and the
// name then stay absent.
TEST(RemoteWorkspaceSnapshot, DecodesTheEmptyWorkspace) {
    RemoteWorkspaceSnapshot snapshot = RemoteWorkspaceSnapshot::decode(R"({"sections":[]})");
    EXPECT_EQ(snapshot.workspaceUUID, std::nullopt);
    EXPECT_EQ(snapshot.workspaceName, std::nullopt);
    EXPECT_TRUE(snapshot.sections.empty());
    EXPECT_TRUE(snapshot.banks().empty());

    // Null reads as absent, but an empty text stays a present, empty value. Merging the two would
    // break the later comparison of an empty name with a missing one.
    snapshot = RemoteWorkspaceSnapshot::decode(R"({"workspaceName":null,"workspaceUUID":"","sections":[]})");
    EXPECT_EQ(snapshot.workspaceName, std::nullopt);
    EXPECT_EQ(snapshot.workspaceUUID, "");
}

// Both ends of the range are tried here; their neighbours one step outside, 9223372036854775808
// and -9223372036854775809, are among the refused rows of the next test.
TEST(RemoteWorkspaceSnapshot, TakesIntegerTokensWithinTheSigned64BitRange) {
    struct Row {
        // Kept as text and pasted into the document unchanged, so that "-0" reaches the parser
        // with its sign.
        const char* token;
        int64_t value;
    } rows[] = {
        {"0", 0},
        {"-0", 0},
        {"-5", -5},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.token);
        RemoteWorkspaceSnapshot snapshot =
            RemoteWorkspaceSnapshot::decode(snapshotWithBank({{"articulationCount", row.token}}));
        // at() throws if decoding gave no bank, where an unchecked index would read past the end.
        EXPECT_EQ(snapshot.banks().at(0).articulationCount, row.value);
    }
}

// Each row breaks one rule; the whole snapshot is refused with a sentence that names the place.
TEST(RemoteWorkspaceSnapshot, RefusesWrongTypesAndMissingKeys) {
    // The three oversized counts differ in how the parser sees them. 2^63 still fits an unsigned
    // 64-bit integer, so it is reported as outside the signed range. 2^64 and the value below
    // -2^63 fit no 64-bit integer, become floating point and are refused as not being integers,
    // just like 3.0 and 3e0.
    struct Row {
        const char* name;
        // A std::string, because one row contains a NUL byte. Its length is given as 20: 15
        // characters of valid JSON, the NUL and the four letters after it. Without the length the
        // text would end at the NUL and decode without complaint.
        std::string text;
        // A fragment to look for, not the whole sentence; nested places carry indexes counted from
        // zero, such as sections[0].banks[0].
        const char* place;
    } rows[] = {
        {"not JSON", "{\"sections\":[", "not valid JSON"},
        {"text after the value", R"({"sections":[]} x)", "not valid JSON"},
        {"invalid UTF-8 in a text", "{\"workspaceName\":\"\xC3\x28\",\"sections\":[]}", "not valid JSON"},
        {"lone surrogate escape", R"({"workspaceName":"\ud800","sections":[]})", "not valid JSON"},
        {"number beyond a double", R"({"sections":[],"x":1e400})", "not valid JSON"},
        {"NUL then anything", std::string("{\"sections\":[]}\0junk", 20), "not valid JSON"},
        {"top level is an array", "[]", "the top level must be an object"},
        {"sections missing", R"({"workspaceName":"W"})", "sections is missing"},
        {"sections null", R"({"sections":null})", "sections must be an array"},
        {"sections an object", R"({"sections":{}})", "sections must be an array"},
        {"section not an object", R"({"sections":[[]]})", "sections[0] must be an object"},
        {"section without name", R"({"sections":[{"banks":[]}]})", "sections[0].name is missing"},
        {"section without banks", R"({"sections":[{"name":"S"}]})", "sections[0].banks is missing"},
        {"workspaceName a number", R"({"workspaceName":5,"sections":[]})", "workspaceName must be a string"},
        {"workspaceUUID false", R"({"workspaceUUID":false,"sections":[]})", "workspaceUUID must be a string"},
        {"bank without sectionName", snapshotWithBank({{"sectionName", nullptr}}),
         "sections[0].banks[0].sectionName is missing"},
        {"bank without articulationCount", snapshotWithBank({{"articulationCount", nullptr}}),
         "sections[0].banks[0].articulationCount is missing"},
        {"bank without articulationNames", snapshotWithBank({{"articulationNames", nullptr}}),
         "sections[0].banks[0].articulationNames is missing"},
        {"bank without uuid", snapshotWithBank({{"uuid", nullptr}}), "banks[0].uuid is missing"},
        {"required text null", snapshotWithBank({{"name", "null"}}), "banks[0].name must be a string"},
        {"count as a string", snapshotWithBank({{"articulationCount", R"("3")"}}), "must be an integer"},
        {"count 3.5", snapshotWithBank({{"articulationCount", "3.5"}}), "must be an integer"},
        {"count 3.0", snapshotWithBank({{"articulationCount", "3.0"}}), "must be an integer"},
        {"count 3e0", snapshotWithBank({{"articulationCount", "3e0"}}), "must be an integer"},
        {"count true", snapshotWithBank({{"articulationCount", "true"}}), "must be an integer"},
        {"count null", snapshotWithBank({{"articulationCount", "null"}}), "must be an integer"},
        {"count 2^63", snapshotWithBank({{"articulationCount", "9223372036854775808"}}),
         "signed 64-bit range"},
        {"count 2^64", snapshotWithBank({{"articulationCount", "18446744073709551616"}}),
         "must be an integer"},
        {"count below -2^63", snapshotWithBank({{"articulationCount", "-9223372036854775809"}}),
         "must be an integer"},
        {"names not an array", snapshotWithBank({{"articulationNames", R"("Legato")"}}),
         "articulationNames must be an array"},
        {"a name that is a number", snapshotWithBank({{"articulationNames", R"(["Legato",7])"}}),
         "articulationNames[1] must be a string"},
        {"a name that is null", snapshotWithBank({{"articulationNames", R"([null])"}}),
         "articulationNames[0] must be a string"},
        {"groupUUID a number", snapshotWithBank({{"groupUUID", "5"}}), "groupUUID must be a string"},
        {"groupName an object", snapshotWithBank({{"groupName", "{}"}}), "groupName must be a string"},
        {"isPinned a string", snapshotWithBank({{"isPinned", R"("true")"}}),
         "isPinned must be true or false"},
        {"isPinned 1", snapshotWithBank({{"isPinned", "1"}}), "isPinned must be true or false"},
        {"bank not an object", R"({"sections":[{"name":"S","banks":[1]}]})",
         "sections[0].banks[0] must be an object"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            RemoteWorkspaceSnapshot::decode(row.text);
            // Reached when nothing was thrown. It records the failure without leaving the loop, so
            // the remaining rows still run.
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            std::string sentence = error.what();
            EXPECT_NE(sentence.find(row.place), std::string::npos) << sentence;
            // Searching backwards from position 0 can match nowhere but at the start, so this is a
            // prefix check.
            EXPECT_EQ(sentence.rfind("The workspace snapshot is not valid", 0), 0u) << sentence;
            EXPECT_EQ(sentence.back(), '.');
        }
    }
    // A fault in a later section fails the whole snapshot, however good the earlier ones are.
    EXPECT_THROW(RemoteWorkspaceSnapshot::decode(
                     R"({"sections":[{"name":"A","banks":[]},{"name":"B","banks":[{"uuid":"x"}]}]})"),
                 DecodingError);
}

// A key for an optional is written exactly when the optional holds a value, whatever that value
// is. The expected texts list keys alphabetically, not in the order the fields are set.
TEST(RemoteWorkspaceSnapshot, EncodesOnlyThePresentFields) {
    RemoteWorkspaceBank plain = bank("B1", "Violins");
    EXPECT_EQ(
        JsonWriter::compact(plain.toJson()),
        R"({"articulationCount":1,"articulationNames":["Legato"],"name":"Violins","sectionName":"Section","uuid":"B1"})");

    RemoteWorkspaceBank full = plain;
    // An empty text and false are values, so they must be written. A test for truthiness in the
    // encoder would drop both, and the size below would be 6 instead of 8: five required keys plus
    // three optionals.
    full.groupUUID = "";
    full.groupName = "Strings";
    full.isPinned = false;
    json fullJson = full.toJson();
    EXPECT_EQ(fullJson.size(), 8u);
    EXPECT_EQ(fullJson.at("isPinned"), false);
    EXPECT_EQ(fullJson.at("groupUUID"), "");

    RemoteWorkspaceSnapshot snapshot;
    snapshot.sections = {{"Strings", {plain, full}}};
    // The sections key is written even when there are none, because the decoder refuses a document
    // without it.
    EXPECT_EQ(JsonWriter::compact(RemoteWorkspaceSnapshot().toJson()), R"({"sections":[]})");
    EXPECT_EQ(RemoteWorkspaceSnapshot::fromJson(snapshot.toJson()), snapshot);
    snapshot.workspaceUUID = "W";
    // Present but empty: the encoder must write it, and the round trip must not turn it into an
    // absent name.
    snapshot.workspaceName = "";
    EXPECT_EQ(snapshot.toJson().at("workspaceName"), "");
    EXPECT_EQ(RemoteWorkspaceSnapshot::fromJson(snapshot.toJson()), snapshot);
}

TEST(RemoteWorkspaceSnapshot, ComparesFieldByFieldWithTextsAsUnicode) {
    RemoteWorkspaceSnapshot base;
    base.workspaceUUID = "W";
    // Two sections of unequal size, so swapping them or moving a bank across the boundary gives a
    // different structure.
    base.sections = {{"A", {bank("1"), bank("2")}}, {"B", {bank("3")}}};
    EXPECT_EQ(uuidsOf(base.banks()), (std::vector<std::string>{"1", "2", "3"}));

    struct Row {
        const char* name;
        // A plain function pointer, so the lambdas in the rows cannot capture; each gets the
        // snapshot it edits as its argument.
        void (*change)(RemoteWorkspaceSnapshot&);
        bool equal;
    } rows[] = {
        {"unchanged", [](RemoteWorkspaceSnapshot&) {}, true},
        {"sections swapped", [](RemoteWorkspaceSnapshot& s) { std::swap(s.sections[0], s.sections[1]); },
         false},
        {"isPinned false against absent",
         [](RemoteWorkspaceSnapshot& s) { s.sections[1].banks[0].isPinned = false; }, false},
        {"workspaceUUID absent against present", [](RemoteWorkspaceSnapshot& s) { s.workspaceUUID.reset(); },
         false},
        {"empty workspaceName against absent", [](RemoteWorkspaceSnapshot& s) { s.workspaceName = ""; },
         false},
        {"groupName present", [](RemoteWorkspaceSnapshot& s) { s.sections[0].banks[1].groupName = "G"; },
         false},
        {"articulationCount",
         [](RemoteWorkspaceSnapshot& s) { s.sections[0].banks[1].articulationCount = 2; }, false},
        {"one more articulation name",
         [](RemoteWorkspaceSnapshot& s) { s.sections[0].banks[1].articulationNames.push_back("Legato"); },
         false},
        // The flattened banks stay the same; the sections do not.
        {"bank moved to the other section",
         [](RemoteWorkspaceSnapshot& s) {
             // The bank is copied to the front of the second section before it is removed from the
             // end of the first. The ids still flatten to 1, 2, 3, so an equality built on banks()
             // alone would miss the move.
             s.sections[1].banks.insert(s.sections[1].banks.begin(), s.sections[0].banks[1]);
             s.sections[0].banks.pop_back();
         },
         false},
        {"sectionName", [](RemoteWorkspaceSnapshot& s) { s.sections[0].banks[0].sectionName = "A"; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row, so one row's edit cannot affect the next.
        RemoteWorkspaceSnapshot changed = base;
        row.change(changed);
        // Uses the operator directly, since a row may expect either result.
        EXPECT_EQ(changed == base, row.equal);
    }

    // Canonically equivalent texts in every text field are equal.
    RemoteWorkspaceSnapshot composed = base, decomposed = base;
    // One side holds the single code point U+00FB, the other a plain u followed by the combining
    // circumflex U+0302. Their bytes differ, so a byte comparison would call them unequal.
    composed.workspaceName = "Fl\xC3\xBBte";
    decomposed.workspaceName = "Flu\xCC\x82te";
    composed.sections[0].name = "\xC3\x85";       // U+00C5
    // Both sides are one code point here, so joining combining marks is not enough; the Angstrom
    // sign has to be mapped to U+00C5.
    decomposed.sections[0].name = "\xE2\x84\xAB"; // U+212B ANGSTROM SIGN
    composed.sections[1].banks[0].articulationNames[0] = "\xC3\xA9";
    decomposed.sections[1].banks[0].articulationNames[0] = "e\xCC\x81";
    // An optional text follows the same rule: when both sides are present, their contents are
    // compared as Unicode, even for an id.
    composed.sections[1].banks[0].groupUUID = "\xC3\xA9";
    decomposed.sections[1].banks[0].groupUUID = "e\xCC\x81";
    EXPECT_EQ(composed, decomposed);
    // A plain e against an accented one must differ, which shows that accents are normalized, not
    // ignored.
    decomposed.sections[1].banks[0].groupUUID = "e";
    EXPECT_NE(composed, decomposed);
}

} // namespace RemoteWorkspaceSnapshotTestFile
