// The tablet's workspace: its library of articulation banks in ordered sections, as plain values read
// from and written to the tablet's JSON. Decoding checks every JSON type and fails as a whole with one
// DecodingError; nothing beyond the types is checked (identifiers need not be UUIDs, texts may be empty,
// articulationCount need not match articulationNames). Texts compare as Unicode text, and an absent
// optional field equals only an absent one.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// One articulation bank.
struct RemoteWorkspaceBank {
    std::string uuid;
    std::string name;
    std::optional<std::string> groupUUID;
    std::optional<std::string> groupName;
    // As the tablet states it; need not match the section that holds the bank.
    std::string sectionName;
    int64_t articulationCount = 0;
    std::vector<std::string> articulationNames;
    // Absent differs from false.
    std::optional<bool> isPinned;

    // Absent optional fields are left out, never written as null.
    nlohmann::json toJson() const;

    friend bool operator==(const RemoteWorkspaceBank& a, const RemoteWorkspaceBank& b);
};

// One section of the workspace with its banks in order.
struct RemoteWorkspaceSection {
    std::string name;
    std::vector<RemoteWorkspaceBank> banks;

    nlohmann::json toJson() const;

    friend bool operator==(const RemoteWorkspaceSection& a, const RemoteWorkspaceSection& b);
};

struct RemoteWorkspaceSnapshot {
    // Why a snapshot could not be decoded, in one sentence that names the offending value.
    class DecodingError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    std::optional<std::string> workspaceUUID;
    std::optional<std::string> workspaceName;
    std::vector<RemoteWorkspaceSection> sections;

    // Parses the JSON text and decodes it. Keys that are not fields are ignored; an optional field may
    // be missing or null. An integer field takes integer JSON tokens within the signed 64-bit range
    // only: 3.0 and 3e0 are refused like 3.5, because JSON readers disagree on whether they are integers.
    // Throws DecodingError.
    static RemoteWorkspaceSnapshot decode(std::span<const uint8_t> json);
    static RemoteWorkspaceSnapshot decode(std::string_view json);
    // The same checks on a value that has already been parsed. Throws DecodingError.
    static RemoteWorkspaceSnapshot fromJson(const nlohmann::json& value);

    nlohmann::json toJson() const;

    // Every bank of every section, sections in order and banks in order within each; computed anew
    // on each call.
    std::vector<RemoteWorkspaceBank> banks() const;

    friend bool operator==(const RemoteWorkspaceSnapshot& a, const RemoteWorkspaceSnapshot& b);
};
