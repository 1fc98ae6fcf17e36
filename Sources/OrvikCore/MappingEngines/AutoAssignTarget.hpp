// One bank, or one whole bank group, of the tablet workspace that auto assign can link a track row to: a
// plain value, filled by the auto-assign coordinator from the tablet workspace snapshot.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct AutoAssignTarget {
    // A link to a group target links the row to the whole bank group.
    enum class Kind { bank, group };

    Kind kind = Kind::bank;
    // The bank's name as the tablet gave it, or the group's name trimmed.
    std::string name;
    // What a link to this target stores as its bank identifier: the bank's identifier, or for a group
    // target the group's identifier (trimmed).
    std::string bankUUID;
    // The bank's group identifier; for a group target the group's own identifier.
    std::optional<std::string> groupUUID;
    std::optional<std::string> groupName;
    // The section that holds the bank (for a group target, that of the bank through which the group was
    // first met).
    std::optional<std::string> sectionName;
    std::optional<std::string> workspaceUUID;
    std::optional<std::string> workspaceName;

    // "bank" or "group", the word that names the kind in diagnostics.
    static std::string_view kindText(Kind kind);
};
