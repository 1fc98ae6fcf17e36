// The bank link: one track row's link to one tablet bank or one whole bank group, with the names and
// context current when it was made; and the event type, the kind of MIDI event a row plays. Both are
// plain values whose JSON forms belong to the mapping profile file. Texts compare as Unicode text
// (canonically equivalent texts are equal, case matters), and an absent optional text equals only an
// absent one, never an empty one.
#pragma once

#include "MappingDecodingError.hpp"
#include "ReferenceDate.hpp"
#include "Uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class MappingEventType {
public:
    enum Case : uint8_t { programChange, note };

    constexpr MappingEventType(Case value) : value_(value) {}

    constexpr Case value() const { return value_; }

    // "programChange" or "note", the event type's only external form.
    std::string_view rawValue() const;

    // Exactly "programChange" or "note" (case-sensitive); nothing for any other text.
    static std::optional<MappingEventType> fromRawValue(std::string_view text);

    // One JSON string, the raw text.
    nlohmann::json toJson() const;
    // Throws MappingDecodingError for anything but one of the two raw texts; where names the value's
    // place in the enclosing document for the error text.
    static MappingEventType fromJson(const nlohmann::json& value, const std::string& where = "eventType");

    friend constexpr bool operator==(MappingEventType, MappingEventType) = default;

private:
    Case value_;
};

template <> struct std::hash<MappingEventType> {
    size_t operator()(MappingEventType type) const noexcept { return std::hash<int>()(type.value()); }
};

// A link made without them takes a fresh random UUID as id and the wall clock's current time as
// updatedAt (Uuid::random throws std::runtime_error when the system generator fails). Reading never uses
// those defaults: both members are required.
struct OSCBankOrvikMapping {
    // The link's identity: two links made for the same row and bank at different moments differ.
    Uuid id = Uuid::random();
    // The row the link belongs to (rows count from 1); the store keeps it equal to the link's row key.
    int64_t trackIndex = 0;
    std::string trackName;
    std::optional<std::string> trackIdentity;
    // As the tablet gave it: not trimmed, case kept.
    std::string bankUUID;
    std::string bankName;
    std::optional<std::string> groupUUID;
    std::optional<std::string> groupName;
    std::optional<std::string> sectionName;
    std::optional<std::string> workspaceUUID;
    std::optional<std::string> workspaceName;
    // Seconds since 2001-01-01 00:00:00 UTC.
    double updatedAt = ReferenceDate::now();

    // The link stands for a whole bank group: groupUUID is present, non-empty and equal to bankUUID
    // without regard to case (Unicode default case folding).
    bool isGroupLink() const;

    // Every field; absent optional fields are left out (never null), an empty one is written as "".
    // The id is written in upper case; updatedAt as a number that reads back as the same float.
    nlohmann::json toJson() const;

    // Members may come in any order; unknown members are ignored; optional members may be missing or
    // null. Throws MappingDecodingError when a required member is missing or null, a member has the
    // wrong JSON type, trackIndex is not an integer within 64 bits, updatedAt is not a finite number, or
    // id is not a UUID text (either case). where names the link's place in an enclosing document.
    static OSCBankOrvikMapping fromJson(const nlohmann::json& value, const std::string& where = {});

    // All twelve fields, with no tolerance on updatedAt.
    friend bool operator==(const OSCBankOrvikMapping& a, const OSCBankOrvikMapping& b);
};
