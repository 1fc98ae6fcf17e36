#include "ArticulationSetImportFiles.hpp"

#include "Files.hpp"
#include "ScratchFolder.hpp"

#include <gtest/gtest.h>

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
