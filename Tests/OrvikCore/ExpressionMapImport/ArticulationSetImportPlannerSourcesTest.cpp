/*
 * Runs Planner::payloads on scratch folders, from the directory walk through conversion to the
 * ordered payloads, and Planner::folderNames on paths alone. The sentences of failing imports go
 * through refusal(), which takes the expected error type as a template argument, so the right
 * words from the wrong error still fail. The limit and conversion tests change files in one folder
 * step by step, and each expectation depends on the files left by the steps before it.
 */
#include "ArticulationSetImportFiles.hpp"
#include "ArticulationSetImportPlanner.hpp"
#include "BinaryPropertyLists.hpp"
#include "CubaseExpressionMapBridge.hpp"
#include "ImportFixtures.hpp"
#include "MappingWorkspaceError.hpp"
#include "PropertyListReader.hpp"
#include "ScratchFolder.hpp"

#include <gtest/gtest.h>

namespace ArticulationSetImportPlannerSourcesTestFile {

namespace Planner = ArticulationSetImportPlanner;

namespace {

namespace fs = std::filesystem;
using PlanningError = ArticulationSetImportFiles::PlanningError;
using BinaryPropertyLists::binary;
using BinaryPropertyLists::bytes;

// The sentence of what payloads() throws, with the error's kind checked.
template <typename Error> std::string refusal(const fs::path& chosen, size_t remainingBatch = PropertyListXmlConversion::batchLimit) {
    try {
        Planner::payloads(chosen, remainingBatch);
        ADD_FAILURE() << "planned";
    } catch (const Error& error) {
        return error.what();
    } catch (const std::exception& error) {
        // A different error is recorded here instead of escaping, so the test goes on and its
        // message shows what was thrown.
        ADD_FAILURE() << "another error: " << error.what();
    }
    // Reached only after a failure has been recorded. The empty text then also differs from the
    // sentence the caller expects.
    return {};
}

} // namespace

// The folder mixes the kinds of input a plan accepts, and the same payloads are then checked for
// order, grouping and converted content.
TEST(ArticulationSetImportPlannerSources, PlansEveryFileOfAFolderIntoPayloadsInFinalOrder) {
    ScratchFolder folder("Expression Maps");
    const std::string utf8Plist = "<?xml version=\"1.0\"?>\n<plist><dict><key>Name</key><string>Violins \xC3\xBC</string>"
                                  "</dict></plist>\r\n";
    // The CRLF at the end and the two-byte character would reveal any rewriting of line ends or
    // encoding, since the payload is later compared with this same string.
    folder.add("Studio Chamber/Violins.plist", utf8Plist);
    // The ampersand is decoded from the map, escaped again in the property list and decoded by the
    // reader at the end, which must give "Long (XF) & more".
    folder.add("Studio Chamber/Violas.expressionmap", oneSlotExpressionMap("Long (XF) &amp; more", 24));
    folder.add("Violins 10.plist");
    folder.add("Violins 2.plist");
    // The first object refers to the other two, whose characters spell Name and Horns, the pair
    // looked up in the converted XML below. Legato names no section, so Brass comes from the
    // folder.
    folder.add("Horns/Legato.plist",
               binary({bytes({0xD1, 1, 2}), bytes({0x54, 'N', 'a', 'm', 'e'}), bytes({0x55, 'H', 'o', 'r', 'n', 's'})}));
    folder.add("Empty.plist", "");
    // These bytes make the whole call throw when they stand in a visible file, as a later test
    // shows. That planning succeeds here proves the hidden file was left out.
    folder.add("._Violins.plist", "\xFF\xFE not a property list");

    std::vector<ArticulationSetImportPayload> payloads = Planner::payloads(folder.root);
    // Rows stand in final order, with the order number starting again at 0 in each section. The
    // two Strings files in Studio Chamber share a group; the two in the root have only the generic
    // words Expression Maps to draw on and get none. The map Violas.expressionmap appears as
    // Violas.plist.
    struct Expected {
        const char* fileName;
        const char* section;
        int64_t order;
        bool grouped;
    } expected[] = {
        {"Legato.plist", "Brass", 0, false},
        {"Empty.plist", "Other", 0, false},
        {"Violas.plist", "Strings", 0, true},
        {"Violins.plist", "Strings", 1, true},
        {"Violins 2.plist", "Strings", 2, false},
        {"Violins 10.plist", "Strings", 3, false},
    };
    // Fatal, because the loop below indexes expected by payload and a surplus payload would read
    // past its end.
    ASSERT_EQ(payloads.size(), std::size(expected));
    for (size_t i = 0; i < payloads.size(); ++i) {
        SCOPED_TRACE(expected[i].fileName);
        EXPECT_EQ(payloads[i].fileName, expected[i].fileName);
        EXPECT_EQ(payloads[i].inferredSectionName, expected[i].section);
        EXPECT_EQ(payloads[i].orderIndexWithinSection, expected[i].order);
        EXPECT_EQ(payloads[i].inferredGroupName.has_value(), expected[i].grouped);
        EXPECT_EQ(payloads[i].inferredGroupUUID.has_value(), expected[i].grouped);
    }
    EXPECT_EQ(payloads[2].inferredGroupName, "Studio Chamber Strings");
    EXPECT_EQ(payloads[2].inferredGroupUUID, payloads[3].inferredGroupUUID);

    // A UTF-8 list byte for byte, an empty file as empty text, a binary list as XML, an expression map
    // converted under the file's name when the map has none.
    EXPECT_EQ(payloads[3].plistXML, utf8Plist);
    EXPECT_EQ(payloads[1].plistXML, "");
    EXPECT_EQ(*PropertyListReader::read(payloads[0].plistXML).find("Name")->as<std::string>(), "Horns");
    PropertyListValue violas = PropertyListReader::read(payloads[2].plistXML);
    EXPECT_EQ(*violas.find("Name")->as<std::string>(), "Violas");
    // This reference points into violas, so the parsed value is kept in a named variable while it
    // is used.
    const PropertyListValue& articulation = violas.find("Articulations")->as<PropertyListValue::Array>()->at(0);
    EXPECT_EQ(*articulation.find("Name")->as<std::string>(), "Long (XF) & more");

    // A chosen file alone: its own section, never grouped.
    std::vector<ArticulationSetImportPayload> single = Planner::payloads(folder.root / "Studio Chamber" / "Violins.plist");
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].inferredSectionName, "Strings");
    // The same file was grouped in the folder import above; alone, it has no second file to share
    // a group with.
    EXPECT_FALSE(single[0].inferredGroupName.has_value());
}

// Each limit is crossed by the smallest step: 257 files are refused and 256 go on to conversion,
// and eight files of 4194304 bytes make exactly 32 MB, which one more byte exceeds.
TEST(ArticulationSetImportPlannerSources, TestsTheCountAndSizeLimitsBeforeReadingAnyFile) {
    ScratchFolder folder("Limits");
    // Files that would fail to convert: only the limits can refuse them first.
    for (int i = 0; i < 257; ++i) folder.add("Many/" + std::to_string(i) + ".expressionmap", "not XML");
    EXPECT_EQ(refusal<MappingWorkspaceError>(folder.root / "Many"), "Choose at most 256 expression maps per import.");
    fs::remove(folder.root / "Many" / "256.expressionmap");
    // The count now passes, and the conversion error that appears shows that the refusal before it
    // came ahead of any conversion.
    EXPECT_EQ(refusal<CubaseExpressionMapBridge::ImportError>(folder.root / "Many"), "The expression map is not valid XML.");

    for (int i = 0; i < 8; ++i) folder.add("Large/" + std::to_string(i) + ".plist", plistOfSize(4194304));
    EXPECT_EQ(Planner::payloads(folder.root / "Large").size(), 8u);
    folder.add("Large/8.plist", "x");
    EXPECT_EQ(refusal<MappingWorkspaceError>(folder.root / "Large"), "Import up to 32 MB of expression maps at a time.");
    // The folder is still over 32 MB in total, so this also shows that the sentence for a single
    // file wins over the one for the batch.
    folder.add("Large/0.plist", plistOfSize(4194305));
    EXPECT_EQ(refusal<MappingWorkspaceError>(folder.root / "Large"), "An expression map exceeds the 4 MB import limit.");
}

TEST(ArticulationSetImportPlannerSources, OneUnconvertibleFileFailsTheWholeCall) {
    ScratchFolder folder("Unconvertible");
    folder.add("A.plist");
    fs::path bad = folder.add("B.plist", "\xFF\xFE not a property list");
    folder.add("C.expressionmap", oneSlotExpressionMap("Legato", 24));
    // A.plist and C.expressionmap would convert, yet no partial result is returned. Malformed text
    // surfaces as the reader's own error, while the self-referring list below becomes a
    // PlanningError that names the file.
    EXPECT_THROW(Planner::payloads(folder.root), PropertyListReader::Error);

    // A binary list that refers to itself, and one whose shared references expand past the per-file
    // limit or past what the caller's batch may still take.
    folder.add("B.plist", binary({bytes({0xA1, 0})}));
    EXPECT_EQ(refusal<PlanningError>(folder.root), "B.plist could not be converted to a readable XML property list.");
    folder.add("B.plist", BinaryPropertyLists::expanding(8, 10));
    EXPECT_EQ(refusal<MappingWorkspaceError>(folder.root), "An expression map exceeds the 4 MB import limit.");
    folder.add("B.plist", BinaryPropertyLists::expanding(2, 2));
    EXPECT_EQ(Planner::payloads(folder.root).size(), 3u);
    // The folder is the one that was just planned with success. Only the allowance has dropped to
    // 3000, so the refusal comes from the room left in the batch.
    EXPECT_EQ(refusal<MappingWorkspaceError>(folder.root, 3000),
              "Import up to 256 maps and 32 MB at a time.");

    // B.plist gets its default content back, which leaves the map without a usable note as the
    // only cause of failure.
    folder.add("B.plist");
    folder.add("C.expressionmap", oneSlotExpressionMap("Legato", -1));
    EXPECT_EQ(refusal<CubaseExpressionMapBridge::ImportError>(folder.root),
              "The expression map contains no playable remote-trigger notes.");
}

// A root that ends in a separator, or is a file-system root, once gave no folder names at all, since
// no folder path begins with the root followed by another separator.
TEST(ArticulationSetImportPlannerSources, NamesTheFoldersFromTheRootDownToTheFile) {
    const fs::path base = fs::path(ORVIK_TEST_WORK_DIR);
    const fs::path file = base / "Maps" / "Studio Chamber" / "Violins.plist";
    // The names start with the root's own and stop before the file's. Map is a prefix of Maps as
    // text but not as a folder, so a comparison of plain strings would fail the last row.
    struct Row {
        const char* name;
        fs::path root;
        std::vector<std::string> expected;
    } rows[] = {
        {"file in a subfolder", base / "Maps", {"Maps", "Studio Chamber"}},
        {"file in the root itself", base / "Maps" / "Studio Chamber", {"Studio Chamber"}},
        {"root ending in a separator", base / "Maps" / "", {"Maps", "Studio Chamber"}},
        {"root with a dot", base / "Maps" / "." / "", {"Maps", "Studio Chamber"}},
        {"chosen file alone", file, {}},
        {"folder beside the file's", base / "Map", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Planner::folderNames(file, row.root), row.expected);
    }
    // The folders above the work directory differ between machines, so only the last two names are
    // fixed. The size check guards the index size() - 2, and the first name must not be an empty
    // one made from the root itself.
    std::vector<std::string> fromSystemRoot = Planner::folderNames(file, base.root_path());
    ASSERT_GE(fromSystemRoot.size(), 2u);
    EXPECT_EQ(fromSystemRoot.back(), "Studio Chamber");
    EXPECT_EQ(fromSystemRoot[fromSystemRoot.size() - 2], "Maps");
    EXPECT_NE(fromSystemRoot.front(), "");
}

} // namespace ArticulationSetImportPlannerSourcesTestFile
