/*
 * Resolves one chosen path to the files an import takes. A chosen file is judged by its extension
 * alone, while a chosen folder is walked with an explicit stack of pending folders and the matches
 * are sorted at the end. Failures on the chosen path itself become a PlanningError with a sentence
 * for the user, whereas an unreadable subfolder only shortens the result.
 */
#include "ArticulationSetImportFiles.hpp"

#include "Files.hpp"
#include "NaturalOrder.hpp"

#include <algorithm>

namespace ArticulationSetImportFiles {

namespace {

std::string utf8(const std::filesystem::path& path) { return Files::utf8FromPath(path); }

// The dot is part of the extension, and only the last one counts: "Horns.PLIST" passes and
// "Horns.plist.bak" does not. A file named just ".plist" has no extension for std::filesystem and
// fails.
bool hasImportExtension(const std::filesystem::path& path) {
    std::string extension = utf8(path.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".plist" || extension == ".expressionmap";
}

// A path ending in a separator has no filename, so "Banks/" is first cut to "Banks"; otherwise the
// error sentences would name nothing.
std::string lastComponent(const std::filesystem::path& path) {
    std::filesystem::path trimmed = path;
    if (!trimmed.has_filename()) trimmed = trimmed.parent_path();
    return utf8(trimmed.filename());
}

} // namespace

bool isHiddenName(const std::filesystem::path& name) {
    std::string text = utf8(name);
    return !text.empty() && text.front() == '.' && text != "." && text != "..";
}

std::vector<std::filesystem::path> plistFiles(const std::filesystem::path& chosen,
                                              const FolderReader& readFolder) {
    auto unavailable = [&] {
        return PlanningError(PlanningError::Case::unavailable,
                             "Could not read " + utf8(chosen) +
                                 ". Choose an articulation-set folder that is available on this PC.");
    };
    std::error_code error;
    // status follows links, so a chosen link to a folder is walked, although links met inside the
    // walk are passed over.
    auto status = std::filesystem::status(chosen, error);
    if (error || !std::filesystem::exists(status)) throw unavailable();
    if (!std::filesystem::is_directory(status)) {
        if (hasImportExtension(chosen)) return {chosen};
        throw PlanningError(PlanningError::Case::notAPlist,
                            lastComponent(chosen) + " is not a .plist or .expressionmap file.");
    }

    // Folders still to read, the chosen one first; a list rather than recursion, so a deep tree cannot
    // exhaust the stack.
    std::vector<std::filesystem::path> found;
    std::vector<std::filesystem::path> folders{chosen};
    // The flag is true only for the chosen folder, whose read failure ends the call.
    for (bool first = true; !folders.empty(); first = false) {
        std::filesystem::path folder = std::move(folders.back());
        folders.pop_back();
        std::vector<std::filesystem::path> names;
        try {
            names = readFolder(folder);
        } catch (const Files::Error&) {
            if (first) throw unavailable();
            continue; // as any entry that cannot be asked: the rest of the walk goes on
        }
        for (const auto& name : names) {
            std::filesystem::path path = folder / name;
            if (isHiddenName(name) || Files::isHiddenBySystem(path)) continue;
            switch (Files::entryKind(path)) {
            case Files::EntryKind::folder:
                folders.push_back(std::move(path));
                break;
            case Files::EntryKind::regularFile:
                if (hasImportExtension(path)) found.push_back(std::move(path));
                break;
            case Files::EntryKind::link:
            case Files::EntryKind::other:
                break;
            }
        }
    }
    // Folders come off the back of the list, so the found order depends on the walk; sorting makes
    // the result independent of it.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return NaturalOrder::less(Files::utf8FromPath(a), Files::utf8FromPath(b));
    });
    if (found.empty())
        throw PlanningError(PlanningError::Case::noPlistsFound,
                            "No .plist or .expressionmap files were found in " + lastComponent(chosen) + ".");
    return found;
}

} // namespace ArticulationSetImportFiles
