// The planner's file-system half: from one chosen path to the payloads of its files.
#include "ArticulationSetImportFiles.hpp"
#include "ArticulationSetImportPlanner.hpp"
#include "CubaseExpressionMapBridge.hpp"
#include "Files.hpp"
#include "MappingWorkspaceError.hpp"
#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace ArticulationSetImportPlanner {

namespace {

namespace fs = std::filesystem;

// Decides by extension alone, in any letter case; the content is not consulted.
bool isExpressionMap(const fs::path& file) {
    std::string extension = Files::utf8FromPath(file.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".expressionmap";
}

// Lexically normal, without a trailing separator unless the path is a root ("/", "E:\").
fs::path standardised(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    // "Banks/" normalises to a path with an empty last component, which would not equal the
    // "Banks" met when climbing from a file. The relative-path test leaves a bare root untouched.
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

// Compared component by component, so a root that ends in a separator still contains its folders.
bool isWithin(const fs::path& folder, const fs::path& root) {
    // Matching whole components keeps "/a/bc" out of "/a/b", which a text prefix test would let
    // in.
    auto inner = folder.begin();
    for (const auto& component : root) {
        if (inner == folder.end() || *inner != component) return false;
        ++inner;
    }
    return true;
}

uintmax_t fileSize(const fs::path& file) {
    std::error_code error;
    uintmax_t size = fs::file_size(file, error);
    if (error) throw Files::Error("Could not read the size of " + Files::utf8FromPath(file) + ": " + error.message());
    return size;
}

} // namespace

// The extension is tested before the encoding, because an expression map may itself be valid UTF-8
// and would otherwise pass through unconverted.
ConvertedFile payload(const fs::path& file, size_t remainingBatch) {
    std::string bytes = Files::read(file);
    if (isExpressionMap(file)) {
        // "Solo.expressionmap" becomes "Solo.plist", and "Solo" also serves as the bank name if
        // the map has none.
        std::string base = Files::utf8FromPath(file.stem());
        return {base + ".plist", CubaseExpressionMapBridge::plistXML(bytes, base)};
    }
    std::string fileName = Files::utf8FromPath(file.filename());
    if (UnicodeText::isValidUtf8(bytes)) return {fileName, std::move(bytes)};
    try {
        return {fileName, PropertyListXmlConversion::xmlText(bytes, fileName, remainingBatch)};
    } catch (const PropertyListXmlConversion::Error& error) {
        // Content that cannot be converted is a planning error; the converter's other errors are
        // reported as workspace errors.
        if (error.value() == PropertyListXmlConversion::Error::Case::notConvertible)
            throw ArticulationSetImportFiles::PlanningError(
                ArticulationSetImportFiles::PlanningError::Case::couldNotEncodeXML, error.what());
        throw MappingWorkspaceError(error.what());
    }
}

// Climbs from the file's folder to the root and then reverses. For root "/a/Banks" and file
// "/a/Banks/Strings/x.plist" it collects "Strings", "Banks" and returns "Banks", "Strings". A
// chosen file is its own root, so its parent is not within it and the loop never starts.
std::vector<std::string> folderNames(const fs::path& file, const fs::path& root) {
    fs::path base = standardised(root);
    fs::path folder = standardised(file).parent_path();
    std::vector<std::string> names;
    while (isWithin(folder, base)) {
        std::string name = Files::utf8FromPath(folder.filename());
        if (!name.empty()) names.push_back(std::move(name));
        fs::path up = folder.parent_path();
        // Stops after the root's own name is taken, or where parent_path no longer changes the
        // path, which would loop forever.
        if (folder == base || up == folder) break;
        folder = std::move(up);
    }
    std::reverse(names.begin(), names.end());
    return names;
}

// Checks count and sizes for all files first, so an oversized choice fails before any conversion
// work.
std::vector<ArticulationSetImportPayload> payloads(const fs::path& chosen, size_t remainingBatch) {
    std::vector<fs::path> files = ArticulationSetImportFiles::plistFiles(chosen);
    if (files.size() > fileCountLimit) throw MappingWorkspaceError("Choose at most 256 expression maps per import.");
    // Cannot overflow: at most 256 files of at most 4,194,304 bytes add up to 1,073,741,824.
    uintmax_t total = 0;
    for (const auto& file : files) {
        uintmax_t size = fileSize(file);
        if (size > PropertyListXmlConversion::fileLimit)
            throw MappingWorkspaceError("An expression map exceeds the 4 MB import limit.");
        total += size;
    }
    if (total > PropertyListXmlConversion::batchLimit)
        throw MappingWorkspaceError("Import up to 32 MB of expression maps at a time.");

    std::vector<Draft> drafts;
    size_t converted = 0;
    for (const auto& file : files) {
        // The subtraction is unsigned, so it is guarded: with 100 bytes allowed and 120 already
        // produced it passes 0 instead of wrapping to a huge allowance.
        ConvertedFile one = payload(file, remainingBatch > converted ? remainingBatch - converted : 0);
        converted += one.plistXML.size();
        std::vector<std::string> folders = folderNames(file, chosen);
        // The section comes first because the group name ends in it, and both must be worked out
        // before the strings are moved into the draft.
        std::string section = inferredSectionName(one.fileName, folders);
        std::optional<std::string> group = inferredGroupName(folders, section);
        drafts.push_back({std::move(one.fileName), std::move(one.plistXML), std::move(section), std::move(group)});
    }
    // assignGroups must run on the natural file order, since it turns that order into the index
    // sort uses.
    return sort(assignGroups(drafts));
}

} // namespace ArticulationSetImportPlanner
