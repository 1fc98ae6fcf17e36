#include "ArticulationSetImportFiles.hpp"

#include "Files.hpp"
#include "NaturalOrder.hpp"

#include <algorithm>

namespace ArticulationSetImportFiles {

namespace {

std::string utf8(const std::filesystem::path& path) { return Files::utf8FromPath(path); }

bool hasImportExtension(const std::filesystem::path& path) {
    std::string extension = utf8(path.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".plist" || extension == ".expressionmap";
}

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

std::vector<std::filesystem::path> plistFiles(const std::filesystem::path& chosen) {
    std::error_code error;
    auto status = std::filesystem::status(chosen, error);
    if (error || !std::filesystem::exists(status))
        throw PlanningError(PlanningError::Case::unavailable,
                            "Could not read " + utf8(chosen) +
                                ". Choose an articulation-set folder that is available on this PC.");
    if (!std::filesystem::is_directory(status)) {
        if (hasImportExtension(chosen)) return {chosen};
        throw PlanningError(PlanningError::Case::notAPlist,
                            lastComponent(chosen) + " is not a .plist or .expressionmap file.");
    }

    std::vector<std::filesystem::path> found;
    std::filesystem::recursive_directory_iterator walk(chosen, error);
    if (error)
        throw PlanningError(PlanningError::Case::unavailable,
                            "Could not read " + utf8(chosen) +
                                ". Choose an articulation-set folder that is available on this PC.");
    for (auto end = std::filesystem::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        if (error) break;
        const std::filesystem::path& path = walk->path();
        if (isHiddenName(path.filename()) || Files::isHiddenBySystem(path)) {
            if (walk->is_directory(error)) walk.disable_recursion_pending();
            continue;
        }
        std::error_code entryError;
        if (walk->is_regular_file(entryError) && !entryError && hasImportExtension(path)) found.push_back(path);
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return NaturalOrder::less(Files::utf8FromPath(a), Files::utf8FromPath(b));
    });
    if (found.empty())
        throw PlanningError(PlanningError::Case::noPlistsFound,
                            "No .plist or .expressionmap files were found in " + lastComponent(chosen) + ".");
    return found;
}

} // namespace ArticulationSetImportFiles
