/*
 * Checks the JSON description that ArticulationSetPreview::bank makes from a payload. Names and
 * notes come from the payload's property list, while the section comes from the payload itself;
 * missing or mistyped entries fall back to defaults. Notes keep their JSON type where JSON has one
 * and otherwise turn into text.
 */
#include "ArticulationSetPreview.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ArticulationSetPreviewTestFile {

namespace {

// Section and group stay at their defaults so that a test can see the fallbacks, and the file name
// is set because it stands in for a missing bank name.
ArticulationSetImportPayload payload(std::string plist) {
    ArticulationSetImportPayload out;
    out.fileName = "Violins Longs.plist";
    out.plistXML = std::move(plist);
    return out;
}

} // namespace

// The second articulation has no name and an empty Output, the third a number as its name and no
// Output. Both stay in the list as "Articulation" with note 0 instead of being dropped.
TEST(ArticulationSetPreview, DescribesABankFromItsPropertyList) {
    ArticulationSetImportPayload bank = payload(
        "<plist><dict><key>Name</key><string>Violins</string><key>Articulations</key><array>"
        "<dict><key>Name</key><string>Legato</string><key>Output</key><array><dict><key>MB1</key><integer>24</integer>"
        "</dict></array></dict>"
        "<dict><key>Output</key><array/></dict>"
        "<dict><key>Name</key><integer>3</integer></dict>"
        "</array></dict></plist>");
    bank.inferredSectionName = "Strings";
    nlohmann::json expected = {
        {"name", "Violins"},
        {"section", "Strings"},
        {"group", ""},
        {"articulations",
         {{{"name", "Legato"}, {"note", 24}}, {{"name", "Articulation"}, {"note", 0}}, {{"name", "Articulation"}, {"note", 0}}}}};
    EXPECT_EQ(ArticulationSetPreview::bank(bank), expected);

    // The root is an array here, so no key can be looked up and each field must come from its
    // fallback.
    nlohmann::json bare = ArticulationSetPreview::bank(payload("<plist><array/></plist>"));
    EXPECT_EQ(bare["name"], "Violins Longs.plist");
    EXPECT_EQ(bare["section"], "Other");
    EXPECT_EQ(bare["articulations"], nlohmann::json::array());
}

// A note the property list holds as a date, data or a non-finite real cannot travel in JSON as it is
// (the event writer refuses non-finite numbers); it becomes its text. Other values pass as they are.
TEST(ArticulationSetPreview, GivesANoteJsonCannotCarryAsItsText) {
    // The expected note is a JSON value, so its type counts too: the text "nan" would not equal a
    // number. The last row shows that the conversion reaches inside arrays.
    struct Row {
        const char* name;
        std::string mb1;
        nlohmann::json note;
    } rows[] = {
        {"integer", "<integer>-5</integer>", -5},
        {"finite real", "<real>24.5</real>", 24.5},
        {"text", "<string>C1</string>", "C1"},
        {"boolean", "<true/>", true},
        {"not a number", "<real>nan</real>", "nan"},
        {"infinity", "<real>-infinity</real>", "-inf"},
        {"date", "<date>2024-02-29T12:30:05Z</date>", "2024-02-29T12:30:05Z"},
        {"data", "<data>AAEC</data>", "AAEC"},
        {"array holding a date", "<array><date>2001-01-01T00:00:00Z</date></array>",
         nlohmann::json::array({"2001-01-01T00:00:00Z"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        nlohmann::json bank = ArticulationSetPreview::bank(payload(
            "<plist><dict><key>Articulations</key><array><dict><key>Output</key><array><dict><key>MB1</key>" + row.mb1 +
            "</dict></array></dict></array></dict></plist>"));
        EXPECT_EQ(bank["articulations"][0]["note"], row.note);
    }
}

} // namespace ArticulationSetPreviewTestFile
