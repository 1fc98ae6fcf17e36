// Where the tablet puts the imported banks; travels as its raw value with every job.
#pragma once

#include <optional>
#include <string_view>

enum class ArticulationSetImportDestination { workspaceOnly, userTemplatesOnly, both };

namespace ArticulationSetImportDestinations {

std::string_view rawValue(ArticulationSetImportDestination destination);
// Exact, case-sensitive comparison with the raw values.
std::optional<ArticulationSetImportDestination> fromRawValue(std::string_view text);

} // namespace ArticulationSetImportDestinations
