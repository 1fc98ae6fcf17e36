/*
 * Copies a profile and rewrites the parts tied to where it came from. The comparison with the open
 * project's tracks runs on the untouched source, and its outcome later decides whether the copy
 * may point at that project.
 */
#include "MappingProfilePortability.hpp"

#include "Unicode/UnicodeText.hpp"

namespace {

bool isKnownDaw(const std::string& daw) {
    return daw == "logic" || daw == "cubase";
}

bool holds(const std::optional<IndexMap<std::string>>& tracks, int64_t row, const std::string& name) {
    if (!tracks) return false;
    auto found = tracks->find(row);
    return found != tracks->end() && UnicodeText::canonicallyEqual(found->second, name);
}

// One-sided: rows that only the project has do not prevent a match.
bool matchesTracks(const MappingProfileSnapshot& source, const std::optional<IndexMap<std::string>>& tracks) {
    // Without this, a profile with no names would match every project.
    if (source.trackIndexToName.empty()) return false;
    for (const auto& [row, name] : source.trackIndexToName)
        if (!holds(tracks, row, name)) return false;
    // A link stored under row 5 must also carry trackIndex 5, and its own name must stand there.
    if (source.oscBankOrvikMappingsByTrackIndex)
        for (const auto& [row, link] : *source.oscBankOrvikMappingsByTrackIndex)
            if (link.trackIndex != row || !holds(tracks, row, link.trackName)) return false;
    return true;
}

} // namespace

namespace MappingProfilePortability {

Error::Error() : std::runtime_error("This mappings file uses an unsupported DAW.") {}

Imported importing(const MappingProfileSnapshot& source, const std::string& target,
                   const std::optional<std::string>& project,
                   const std::optional<IndexMap<std::string>>& tracks) {
    if (!isKnownDaw(source.daw.value_or("logic")) || !isKnownDaw(target)) throw Error();
    Imported result{source, project.has_value() && matchesTracks(source, tracks)};
    MappingProfileSnapshot& profile = result.profile;
    profile.daw = target;
    // Leaves a table that is present but empty, not an absent one.
    profile.oscTrackIdentityByIndex.emplace();
    profile.oscInsertedTrackSerial = 0;
    if (profile.oscBankOrvikMappingsByTrackIndex)
        for (auto& [row, link] : *profile.oscBankOrvikMappingsByTrackIndex)
            link.trackIdentity.reset();
    // A match implies that project holds a value.
    if (target == "cubase" && result.matches)
        profile.projectPath = project;
    else
        profile.projectPath.reset();
    return result;
}

} // namespace MappingProfilePortability
