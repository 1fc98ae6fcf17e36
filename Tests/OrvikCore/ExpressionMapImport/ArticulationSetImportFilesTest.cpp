#include "ArticulationSetImportFiles.hpp"

#include "FileLinks.hpp"
#include "Files.hpp"
#include "ScratchFolder.hpp"

#include <gtest/gtest.h>

namespace ArticulationSetImportFilesTestFile {

namespace {

namespace fs = std::filesystem;
using Case = ArticulationSetImportFiles::PlanningError::Case;

using Folder = ScratchFolder;

std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& path : paths) out.push_back(Files::utf8FromPath(path.lexically_relative(root).generic_u8string()));
    return out;
}

Case failure(const fs::path& chosen, std::string& sentence) {
    try {
        ArticulationSetImportFiles::plistFiles(chosen);
    } catch (const ArticulationSetImportFiles::PlanningError& error) {
        sentence = error.what();
        return error.value();
    }
    ADD_FAILURE() << "found files";
    return Case::couldNotEncodeXML;
}

} // namespace

// Names beginning with "." are hidden on every platform: on Windows such files carry no hidden
// attribute, and were imported before.
TEST(ArticulationSetImportFiles, FindsImportFilesInNaturalOrderAndSkipsHiddenOnes) {
    Folder folder("Strings Maps");
    folder.add("Violins 10.expressionmap");
    folder.add("Violins 2.PLIST");
    folder.add("Sub (Solo)/Cello.ExpressionMap");
    folder.add("notes.xml");
    folder.add(".Hidden.plist");
    folder.add(".hidden folder/Inside.plist");
    folder.add("Sub (Solo)/.DS_Store.plist");
    EXPECT_EQ(relative(ArticulationSetImportFiles::plistFiles(folder.root), folder.root),
              (std::vector<std::string>{"Sub (Solo)/Cello.ExpressionMap", "Violins 2.PLIST", "Violins 10.expressionmap"}));

    // A hidden file chosen on its own is taken.
    fs::path hidden = folder.root / ".Hidden.plist";
    EXPECT_EQ(ArticulationSetImportFiles::plistFiles(hidden), std::vector<fs::path>{hidden});
}

TEST(ArticulationSetImportFiles, RefusesWithTheSentenceOfItsCase) {
    Folder folder("Brass");
    folder.add("readme.xml");
    std::string sentence;
    EXPECT_EQ(failure(folder.root, sentence), Case::noPlistsFound);
    EXPECT_EQ(sentence, "No .plist or .expressionmap files were found in Brass.");
    EXPECT_EQ(failure(folder.root / "readme.xml", sentence), Case::notAPlist);
    EXPECT_EQ(sentence, "readme.xml is not a .plist or .expressionmap file.");
    fs::path missing = folder.root / "missing";
    EXPECT_EQ(failure(missing, sentence), Case::unavailable);
    EXPECT_EQ(sentence, "Could not read " + Files::utf8FromPath(missing) +
                            ". Choose an articulation-set folder that is available on this PC.");
}

// A subfolder that could not be read ended the whole walk without a word: of eight subfolders with one
// denied, only the maps read before it were imported, or none ("No .plist or .expressionmap files were
// found"). Root reads every folder on Linux whatever its mode, so the denial is made by a folder reader
// that fails for one subfolder as the file system would.
TEST(ArticulationSetImportFiles, SkipsASubfolderThatCannotBeReadAndWalksOn) {
    Folder folder("Eight Sections");
    std::vector<std::string> all;
    for (int i = 1; i <= 8; ++i) {
        std::string map = "Section " + std::to_string(i) + "/Map " + std::to_string(i) + ".plist";
        folder.add(map);
        all.push_back(map);
    }
    for (int denied = 1; denied <= 8; ++denied) {
        SCOPED_TRACE("Section " + std::to_string(denied) + " denied");
        const fs::path deniedFolder = folder.root / ("Section " + std::to_string(denied));
        auto readFolder = [&](const fs::path& path) {
            if (path == deniedFolder) throw Files::Error("Could not list the folder: Permission denied");
            return Files::folderEntries(path);
        };
        std::vector<std::string> expected = all;
        expected.erase(expected.begin() + (denied - 1));
        EXPECT_EQ(relative(ArticulationSetImportFiles::plistFiles(folder.root, readFolder), folder.root),
                  expected);
    }

    // The chosen folder itself unreadable is a failure of the whole path.
    std::string sentence;
    try {
        ArticulationSetImportFiles::plistFiles(folder.root, [](const fs::path&) -> std::vector<fs::path> {
            throw Files::Error("Could not list the folder: Permission denied");
        });
        ADD_FAILURE() << "found files";
    } catch (const ArticulationSetImportFiles::PlanningError& error) {
        EXPECT_EQ(error.value(), Case::unavailable);
        EXPECT_EQ(error.what(), "Could not read " + Files::utf8FromPath(folder.root) +
                                    ". Choose an articulation-set folder that is available on this PC.");
    }
}

// The Windows build entered folder links and junctions, loops included (four maps and a link back up
// gave 102 banks), and a linked file was taken as a regular file. Nothing is reached through a link.
TEST(ArticulationSetImportFiles, NeitherEntersNorTakesLinks) {
    Folder folder("Linked Maps");
    Folder elsewhere("Linked Maps Elsewhere");
    folder.add("Strings/Violins.plist");
    folder.add("Strings/Violas.plist");
    elsewhere.add("Brass/Horns.plist");
    struct Link {
        fs::path at;
        fs::path target;
        bool folder;
    } links[] = {
        {folder.root / "Strings" / "Back up", folder.root, true},
        {folder.root / "Brass", elsewhere.root / "Brass", true},
        {folder.root / "Horns.plist", elsewhere.root / "Brass" / "Horns.plist", false},
    };
    for (const Link& link : links) {
        std::string why = FileLinks::link(link.target, link.at, link.folder);
        if (!why.empty()) {
            for (const Link& made : links)
                FileLinks::unlink(made.at, made.folder);
            GTEST_SKIP() << "this system made no link: " << why;
        }
    }
    std::vector<std::string> found =
        relative(ArticulationSetImportFiles::plistFiles(folder.root), folder.root);
    // Chosen itself, a linked folder is walked as the folder it names.
    std::vector<std::string> throughLink =
        relative(ArticulationSetImportFiles::plistFiles(folder.root / "Brass"), folder.root / "Brass");
    for (const Link& link : links)
        FileLinks::unlink(link.at, link.folder);
    EXPECT_EQ(found, (std::vector<std::string>{"Strings/Violas.plist", "Strings/Violins.plist"}));
    EXPECT_EQ(throughLink, std::vector<std::string>{"Horns.plist"});
}

// Links that the host's file system made (FolderLinksFixture): under Wine, where the test cannot make
// one, a Unix link to a folder shows as a reparse point; the walk entered it and went round the loop.
TEST(ArticulationSetImportFiles, KeepsOutOfFolderLinksTheHostMade) {
    const fs::path maps = fs::path(ORVIK_TEST_WORK_DIR) / "folder-links" / "Maps";
    if (!fs::exists(maps / "Strings")) GTEST_SKIP() << "FolderLinksFixture makes this folder before the test";
    EXPECT_EQ(relative(ArticulationSetImportFiles::plistFiles(maps), maps),
              std::vector<std::string>{"Strings/Violins.plist"});
}

} // namespace ArticulationSetImportFilesTestFile
