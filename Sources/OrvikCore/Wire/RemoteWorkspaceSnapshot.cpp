/*
 * Turns the JSON text of a workspace into sections that hold banks, and writes such values back as
 * JSON. Both decode overloads end in fromJson, which descends through sectionFrom and bankFrom;
 * each value is checked together with its path, so the first problem met ends decoding with a
 * DecodingError that names the place, and no partial snapshot is returned. Going the other way,
 * toJson leaves out unset optionals, which decoding reads as absent. Equality compares strings
 * through UnicodeText and lists in order.
 */
#include "RemoteWorkspaceSnapshot.hpp"

#include "Json/JsonReader.hpp"

#include "Unicode/UnicodeText.hpp"

#include <limits>

namespace {

using nlohmann::json;
using DecodingError = RemoteWorkspaceSnapshot::DecodingError;

// Where a value sits in the snapshot, e.g. sections[1].banks[0].name, for the error sentence.
std::string place(const std::string& parent, const char* key) {
    // The top level has an empty path, so its keys stand alone, without a leading dot.
    return parent.empty() ? std::string(key) : parent + "." + key;
}

std::string place(const std::string& parent, size_t index) {
    return parent + "[" + std::to_string(index) + "]";
}

[[noreturn]] void fail(const std::string& where, const char* problem) {
    // With "sections[1].banks[0].name" and "is missing" this reads: The workspace snapshot is not
    // valid: sections[1].banks[0].name is missing.
    throw DecodingError("The workspace snapshot is not valid: " + (where.empty() ? "the top level" : where) +
                        " " + problem + ".");
}

const json& object(const json& value, const std::string& where) {
    if (!value.is_object()) fail(where, "must be an object");
    return value;
}

// The value under a required key; null counts as present but of the wrong type.
const json& required(const json& parent, const std::string& where, const char* key) {
    // On a value that is not an object, find gives end(), which would be reported as a missing
    // key; callers therefore pass the parent through object() first. The reference returned points
    // into the parent and lives no longer than it.
    auto found = parent.find(key);
    if (found == parent.end()) fail(place(where, key), "is missing");
    return *found;
}

// The value under an optional key, or null when it is missing or null.
const json* optional(const json& parent, const char* key) {
    auto found = parent.find(key);
    if (found == parent.end() || found->is_null()) return nullptr;
    return &*found;
}

std::string text(const json& value, const std::string& where) {
    if (!value.is_string()) fail(where, "must be a string");
    return value.get<std::string>();
}

std::optional<std::string> optionalText(const json& parent, const std::string& where, const char* key) {
    const json* value = optional(parent, key);
    if (value == nullptr) return std::nullopt;
    return text(*value, place(where, key));
}

int64_t integer(const json& value, const std::string& where) {
    // nlohmann's is_number_integer is true for unsigned numbers too, so they are excluded here and
    // get the range check below. A number with a fraction or exponent, such as 3.0, is stored as a
    // float and refused.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        uint64_t unsignedValue = value.get<uint64_t>();
        // 9223372036854775807 still passes; one more would turn negative in the cast.
        if (unsignedValue > uint64_t(std::numeric_limits<int64_t>::max()))
            fail(where, "is outside the signed 64-bit range");
        return static_cast<int64_t>(unsignedValue);
    }
    // No return is needed after this, since fail never returns.
    fail(where, "must be an integer");
}

const json& array(const json& value, const std::string& where) {
    if (!value.is_array()) fail(where, "must be an array");
    return value;
}

RemoteWorkspaceBank bankFrom(const json& value, const std::string& where) {
    // Must come before the look-ups, so that a bank of the wrong kind is reported as such and not
    // as lacking "uuid". Keys not read below are ignored.
    object(value, where);
    RemoteWorkspaceBank bank;
    bank.uuid = text(required(value, where, "uuid"), place(where, "uuid"));
    bank.name = text(required(value, where, "name"), place(where, "name"));
    bank.groupUUID = optionalText(value, where, "groupUUID");
    bank.groupName = optionalText(value, where, "groupName");
    bank.sectionName = text(required(value, where, "sectionName"), place(where, "sectionName"));
    // Taken as sent: it is neither compared with the number of articulationNames nor refused when
    // negative.
    bank.articulationCount =
        integer(required(value, where, "articulationCount"), place(where, "articulationCount"));
    std::string namesPlace = place(where, "articulationNames");
    const json& names = array(required(value, where, "articulationNames"), namesPlace);
    bank.articulationNames.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        bank.articulationNames.push_back(text(names[i], place(namesPlace, i)));
    // Missing and null both leave the field as constructed; a value of another kind, such as 1 or
    // "true", is an error.
    if (const json* pinned = optional(value, "isPinned")) {
        if (!pinned->is_boolean()) fail(place(where, "isPinned"), "must be true or false");
        bank.isPinned = pinned->get<bool>();
    }
    return bank;
}

RemoteWorkspaceSection sectionFrom(const json& value, const std::string& where) {
    object(value, where);
    RemoteWorkspaceSection section;
    section.name = text(required(value, where, "name"), place(where, "name"));
    std::string banksPlace = place(where, "banks");
    const json& banks = array(required(value, where, "banks"), banksPlace);
    section.banks.reserve(banks.size());
    for (size_t i = 0; i < banks.size(); ++i)
        section.banks.push_back(bankFrom(banks[i], place(banksPlace, i)));
    return section;
}

// Every string comparison in the equality operators comes down to this, so two strings can differ
// in bytes and still be equal.
bool sameText(const std::string& a, const std::string& b) {
    return UnicodeText::canonicallyEqual(a, b);
}

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Both sides agree on presence by now: an empty `a` means that both are empty, otherwise both
    // can be dereferenced.
    return !a || sameText(*a, *b);
}

bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The sizes must match before the loop, which indexes `b` by the length of `a`.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameText(a[i], b[i])) return false;
    return true;
}

} // namespace

nlohmann::json RemoteWorkspaceBank::toJson() const {
    json out = {{"uuid", uuid},
                {"name", name},
                {"sectionName", sectionName},
                {"articulationCount", articulationCount},
                {"articulationNames", articulationNames}};
    // Unset fields are left out rather than written as null.
    if (groupUUID) out["groupUUID"] = *groupUUID;
    if (groupName) out["groupName"] = *groupName;
    if (isPinned) out["isPinned"] = *isPinned;
    return out;
}

bool operator==(const RemoteWorkspaceBank& a, const RemoteWorkspaceBank& b) {
    // An unset isPinned differs from one set to false, and the order of articulationNames counts.
    return sameText(a.uuid, b.uuid) && sameText(a.name, b.name) && sameText(a.groupUUID, b.groupUUID) &&
           sameText(a.groupName, b.groupName) && sameText(a.sectionName, b.sectionName) &&
           a.articulationCount == b.articulationCount &&
           sameTexts(a.articulationNames, b.articulationNames) && a.isPinned == b.isPinned;
}

nlohmann::json RemoteWorkspaceSection::toJson() const {
    // Starts as an array, not as a default json value, so that a section without banks is written
    // as [] and not as null, which sectionFrom would refuse.
    json bankValues = json::array();
    for (const RemoteWorkspaceBank& bank : banks)
        bankValues.push_back(bank.toJson());
    return {{"name", name}, {"banks", std::move(bankValues)}};
}

bool operator==(const RemoteWorkspaceSection& a, const RemoteWorkspaceSection& b) {
    return sameText(a.name, b.name) && a.banks == b.banks;
}

RemoteWorkspaceSnapshot RemoteWorkspaceSnapshot::decode(std::span<const uint8_t> bytes) {
    json value;
    try {
        value = JsonReader::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const JsonReader::Error& error) {
        std::string detail = error.what();
        // Keeps the reader's message from " is not valid JSON" onward and puts this type's own
        // subject before it, so the code relies on that wording in JsonReader's errors.
        throw DecodingError("The workspace snapshot" + detail.substr(detail.find(" is not valid JSON")));
    }
    return fromJson(value);
}

RemoteWorkspaceSnapshot RemoteWorkspaceSnapshot::decode(std::string_view text) {
    return decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

RemoteWorkspaceSnapshot RemoteWorkspaceSnapshot::fromJson(const nlohmann::json& value) {
    // An empty path stands for the top level in the error sentence.
    object(value, "");
    RemoteWorkspaceSnapshot snapshot;
    snapshot.workspaceUUID = optionalText(value, "", "workspaceUUID");
    snapshot.workspaceName = optionalText(value, "", "workspaceName");
    // An empty list of sections is accepted, a missing or null one is not, whereas the workspace's
    // UUID and name may both be absent.
    const json& sections = array(required(value, "", "sections"), "sections");
    snapshot.sections.reserve(sections.size());
    for (size_t i = 0; i < sections.size(); ++i)
        snapshot.sections.push_back(sectionFrom(sections[i], place("sections", i)));
    return snapshot;
}

nlohmann::json RemoteWorkspaceSnapshot::toJson() const {
    // An explicit array for the same reason as the banks: no sections must give [], which fromJson
    // accepts.
    json sectionValues = json::array();
    for (const RemoteWorkspaceSection& section : sections)
        sectionValues.push_back(section.toJson());
    json out = {{"sections", std::move(sectionValues)}};
    if (workspaceUUID) out["workspaceUUID"] = *workspaceUUID;
    if (workspaceName) out["workspaceName"] = *workspaceName;
    return out;
}

std::vector<RemoteWorkspaceBank> RemoteWorkspaceSnapshot::banks() const {
    // Copies the banks section by section in their stored order; a bank listed in two sections
    // appears twice, and changing the result leaves the snapshot as it was.
    std::vector<RemoteWorkspaceBank> all;
    for (const RemoteWorkspaceSection& section : sections)
        all.insert(all.end(), section.banks.begin(), section.banks.end());
    return all;
}

bool operator==(const RemoteWorkspaceSnapshot& a, const RemoteWorkspaceSnapshot& b) {
    // Sections are compared position by position, so the same sections in another order make an
    // unequal snapshot.
    return sameText(a.workspaceUUID, b.workspaceUUID) && sameText(a.workspaceName, b.workspaceName) &&
           a.sections == b.sections;
}
