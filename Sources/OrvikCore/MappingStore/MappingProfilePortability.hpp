// Prepares an imported mapping profile for its new home: checks that the profile's DAW and the target DAW
// are ones the system knows ("logic" and "cubase", exactly), retargets the profile, strips the tablet-side
// track identities, and decides whether the profile matches the open project's tracks, in which case it
// keeps that project's reference. Pure: it holds no state and changes none of its arguments.
#pragma once

#include "IndexMap.hpp"
#include "MappingProfileSnapshot.hpp"

#include <optional>
#include <stdexcept>
#include <string>

namespace MappingProfilePortability {

// The one failure: an unknown DAW. Carries the domain "Orvik" and the code 3 with its sentence.
class Error : public std::runtime_error {
public:
    Error();

    static constexpr const char* domain = "Orvik";
    static constexpr int code = 3;
};

struct Imported {
    MappingProfileSnapshot profile;
    // Every stored name and every link's name stands at its own row of the project's tracks.
    bool matches = false;
};

// The source's DAW (absent means "logic") and the target must each be "logic" or "cubase"; otherwise
// throws Error. The result belongs to the target DAW, has an empty identity table, serial 0 and links
// without track identities, and carries `project` as its reference only when the target is "cubase" and the
// profile matches `tracks` (rows to names, compared exactly).
Imported importing(const MappingProfileSnapshot& source, const std::string& target,
                   const std::optional<std::string>& project,
                   const std::optional<IndexMap<std::string>>& tracks);

} // namespace MappingProfilePortability
