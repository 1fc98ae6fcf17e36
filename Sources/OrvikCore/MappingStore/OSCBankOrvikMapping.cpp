/*
 * Converts bank links and event types to and from JSON and compares links. Reading passes each
 * member's place down with its value, so an error can name the member at fault, and a link is
 * returned only once every member has been read. Comparison goes through UnicodeText, so two links
 * can be equal although the bytes of their texts differ.
 */
#include "OSCBankOrvikMapping.hpp"

#include "MappingJsonReading.hpp"
#include "Unicode/UnicodeText.hpp"

using namespace MappingJsonReading;
using nlohmann::json;

namespace {

bool sameText(const std::string& a, const std::string& b) {
    return UnicodeText::canonicallyEqual(a, b);
}

// Once presence is known to match, testing `a` alone is enough: both are absent, or both can be
// dereferenced.
bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || sameText(*a, *b);
}

} // namespace

// Every value but programChange gives "note", so a new case needs its own branch here and in
// fromRawValue.
std::string_view MappingEventType::rawValue() const {
    return value_ == programChange ? "programChange" : "note";
}

std::optional<MappingEventType> MappingEventType::fromRawValue(std::string_view text) {
    if (text == "programChange") return MappingEventType(programChange);
    if (text == "note") return MappingEventType(note);
    return std::nullopt;
}

nlohmann::json MappingEventType::toJson() const {
    return json(std::string(rawValue()));
}

MappingEventType MappingEventType::fromJson(const nlohmann::json& value, const std::string& where) {
    std::optional<MappingEventType> type;
    // A value that is not a string leaves `type` empty, just as an unknown text does, so the one
    // check below rejects both.
    if (value.is_string()) type = fromRawValue(value.get_ref<const std::string&>());
    if (!type) fail(where, "must be \"programChange\" or \"note\"");
    return *type;
}

bool OSCBankOrvikMapping::isGroupLink() const {
    // Without the empty check, an empty groupUUID beside an empty bankUUID would count as a group
    // link. A group "AB-1" and a bank "ab-1" both fold to "ab-1" and match.
    if (!groupUUID || groupUUID->empty()) return false;
    return UnicodeText::canonicallyEqual(UnicodeText::toCasefold(*groupUUID),
                                         UnicodeText::toCasefold(bankUUID));
}

nlohmann::json OSCBankOrvikMapping::toJson() const {
    json out = {{"id", id.upperText()}, {"trackIndex", trackIndex}, {"trackName", trackName},
                {"bankUUID", bankUUID}, {"bankName", bankName},     {"updatedAt", updatedAt}};
    if (trackIdentity) out["trackIdentity"] = *trackIdentity;
    if (groupUUID) out["groupUUID"] = *groupUUID;
    if (groupName) out["groupName"] = *groupName;
    if (sectionName) out["sectionName"] = *sectionName;
    if (workspaceUUID) out["workspaceUUID"] = *workspaceUUID;
    if (workspaceName) out["workspaceName"] = *workspaceName;
    return out;
}

OSCBankOrvikMapping OSCBankOrvikMapping::fromJson(const nlohmann::json& value, const std::string& where) {
    object(value, where);
    std::string idText = text(required(value, where, "id"), place(where, "id"));
    std::optional<Uuid> id = Uuid::parse(idText);
    // The id is settled before the rest, and the initializers below run in the order written, so
    // with several bad members the first is the one reported: a bad id hides a bad trackIndex.
    if (!id) fail(place(where, "id"), "is not a UUID text");
    // Designated initializers for id and updatedAt keep their defaults (randomness, the clock) unused.
    return OSCBankOrvikMapping{
        .id = *id,
        .trackIndex = integer(required(value, where, "trackIndex"), place(where, "trackIndex")),
        .trackName = text(required(value, where, "trackName"), place(where, "trackName")),
        .trackIdentity = optionalText(value, where, "trackIdentity"),
        .bankUUID = text(required(value, where, "bankUUID"), place(where, "bankUUID")),
        .bankName = text(required(value, where, "bankName"), place(where, "bankName")),
        .groupUUID = optionalText(value, where, "groupUUID"),
        .groupName = optionalText(value, where, "groupName"),
        .sectionName = optionalText(value, where, "sectionName"),
        .workspaceUUID = optionalText(value, where, "workspaceUUID"),
        .workspaceName = optionalText(value, where, "workspaceName"),
        .updatedAt = number(required(value, where, "updatedAt"), place(where, "updatedAt")),
    };
}

// Written out because a defaulted comparison would compare the texts byte by byte. A new field
// must be added here by hand, as in toJson and fromJson, or links that differ only in it compare
// equal.
bool operator==(const OSCBankOrvikMapping& a, const OSCBankOrvikMapping& b) {
    return a.id == b.id && a.trackIndex == b.trackIndex && sameText(a.trackName, b.trackName) &&
           sameText(a.trackIdentity, b.trackIdentity) && sameText(a.bankUUID, b.bankUUID) &&
           sameText(a.bankName, b.bankName) && sameText(a.groupUUID, b.groupUUID) &&
           sameText(a.groupName, b.groupName) && sameText(a.sectionName, b.sectionName) &&
           sameText(a.workspaceUUID, b.workspaceUUID) && sameText(a.workspaceName, b.workspaceName) &&
           a.updatedAt == b.updatedAt;
}
