/*
 * Builds the value from moved strings and compares two of them by Unicode equivalence rather than
 * by bytes.
 */
#include "CubaseCapturePresentation.hpp"

#include "Unicode/UnicodeText.hpp"

#include <utility>

CubaseCapturePresentation::CubaseCapturePresentation(std::optional<std::string> projectPath, bool isAvailable,
                                                     std::string detail)
    : projectPath(std::move(projectPath)), isAvailable(isAvailable), detail(std::move(detail)) {}

bool operator==(const CubaseCapturePresentation& a, const CubaseCapturePresentation& b) {
    // Presence is compared first, so both paths are dereferenced only when both exist; two absent
    // paths are equal, an absent and an empty one are not.
    const bool samePath = a.projectPath.has_value() == b.projectPath.has_value() &&
                          (!a.projectPath || UnicodeText::canonicallyEqual(*a.projectPath, *b.projectPath));
    return samePath && a.isAvailable == b.isAvailable && UnicodeText::canonicallyEqual(a.detail, b.detail);
}
