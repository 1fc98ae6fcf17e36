/*
 * Converts window evidence from JSON to checked structs and back, and derives from a snapshot what
 * can be said about the foreground window. Reading goes down from the snapshot to its windows and
 * their nodes, carrying the place of the current value, so that the first bad value ends the read
 * with an exception that names it. Text comparisons go through sameText, both in the equality
 * operators and in the search for the foreground window. The assessment built from a snapshot sets
 * a status, a window key and a title; the confirmed path and the output permission are read from
 * JSON only.
 */
#include "WindowsProjectEvidence.hpp"

#include "Json/JsonReader.hpp"

#include "Unicode/UnicodeText.hpp"

#include <limits>

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Where a value sits, e.g. windows[1].uia[0].name, for the error sentence.
std::string place(const std::string& parent, const char* key) {
    return parent.empty() ? std::string(key) : parent + "." + key;
}

std::string place(const std::string& parent, size_t index) {
    return parent + "[" + std::to_string(index) + "]";
}

// Callers rely on this never returning: `required` dereferences its iterator right after the
// check. A wrong title in the second window reads "The window evidence is not valid:
// windows[1].title must be a string."
[[noreturn]] void fail(const std::string& where, const char* problem) {
    throw WindowsEvidenceError("The window evidence is not valid: " +
                               (where.empty() ? "the top level" : where) + " " + problem + ".");
}

// Must run before any key is looked up: find on a value that is not an object gives end(), and the
// error would then say that a key is missing.
void object(const json& value, const std::string& where) {
    if (!value.is_object()) fail(where, "must be an object");
}

// A required key: missing fails here, null fails the type check of the caller.
const json& required(const json& parent, const std::string& where, const char* key) {
    auto found = parent.find(key);
    if (found == parent.end()) fail(place(where, key), "is missing");
    return *found;
}

std::string text(const json& parent, const std::string& where, const char* key) {
    const json& value = required(parent, where, key);
    if (!value.is_string()) fail(place(where, key), "must be a string");
    return value.get<std::string>();
}

// Missing or null gives an absent value.
std::optional<std::string> optionalText(const json& parent, const std::string& where, const char* key) {
    auto found = parent.find(key);
    if (found == parent.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) fail(place(where, key), "must be a string or null");
    return found->get<std::string>();
}

bool boolean(const json& parent, const std::string& where, const char* key) {
    const json& value = required(parent, where, key);
    if (!value.is_boolean()) fail(place(where, key), "must be true or false");
    return value.get<bool>();
}

uint32_t processId(const json& parent, const std::string& where) {
    const json& value = required(parent, where, "processId");
    std::string at = place(where, "processId");
    // A float token such as 12.0 is refused like 12.5: the inventory writes integers only.
    if (!value.is_number_integer()) fail(at, "must be an integer");
    // The range is tested at 64 bits before the cast, since 4294967296 would otherwise narrow to
    // 0.
    if (value.is_number_unsigned()) {
        uint64_t number = value.get<uint64_t>();
        if (number > std::numeric_limits<uint32_t>::max()) fail(at, "must be from 0 to 4294967295");
        return static_cast<uint32_t>(number);
    }
    // Reached by negative numbers, and by values built in code from signed integers, which
    // fromJson can be given; both need the lower bound as well.
    int64_t number = value.get<int64_t>();
    if (number < 0 || number > int64_t{std::numeric_limits<uint32_t>::max()})
        fail(at, "must be from 0 to 4294967295");
    return static_cast<uint32_t>(number);
}

const json& array(const json& parent, const std::string& where, const char* key) {
    const json& value = required(parent, where, key);
    if (!value.is_array()) fail(place(where, key), "must be an array");
    return value;
}

WindowsUIAEvidence nodeFrom(const json& value, const std::string& where) {
    object(value, where);
    WindowsUIAEvidence node;
    node.name = text(value, where, "name");
    node.automationId = text(value, where, "automationId");
    node.className = text(value, where, "className");
    node.value = text(value, where, "value");
    return node;
}

// Members are read in a fixed order and the first bad one throws, so a window with two faults
// reports just the earlier. An empty `where` gives bare key names, as when a window is read on its
// own.
WindowsWindowEvidence windowFrom(const json& value, const std::string& where) {
    object(value, where);
    WindowsWindowEvidence window;
    window.handle = text(value, where, "handle");
    window.processId = processId(value, where);
    window.processStarted = text(value, where, "processStarted");
    window.executable = text(value, where, "executable");
    window.title = text(value, where, "title");
    window.className = text(value, where, "className");
    window.owner = text(value, where, "owner");
    window.foreground = boolean(value, where, "foreground");
    window.confirmedProjectPath = optionalText(value, where, "confirmedProjectPath");
    // Built once and extended for each node: "windows[1].uia" becomes "windows[1].uia[0]", and
    // nodeFrom adds the key.
    std::string nodesPlace = place(where, "uia");
    const json& nodes = array(value, where, "uia");
    window.uia.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i)
        window.uia.push_back(nodeFrom(nodes[i], place(nodesPlace, i)));
    window.uiaSampled = boolean(value, where, "uiaSampled");
    return window;
}

// Keys that are not asked for are ignored, here and in the windows and nodes, so extra members in
// the input do no harm to the read.
WindowsWindowSnapshot snapshotFrom(const json& value) {
    object(value, "");
    WindowsWindowSnapshot snapshot;
    snapshot.foregroundHandle = text(value, "", "foregroundHandle");
    snapshot.uiaStatus = text(value, "", "uiaStatus");
    snapshot.truncated = boolean(value, "", "truncated");
    const json& windows = array(value, "", "windows");
    snapshot.windows.reserve(windows.size());
    for (size_t i = 0; i < windows.size(); ++i)
        snapshot.windows.push_back(windowFrom(windows[i], place("windows", i)));
    return snapshot;
}

// Canonical equality treats "é" as one code point and as "e" with a combining accent alike. Equal
// values can therefore differ in their bytes, which matters to anything that hashes or orders them
// by bytes.
bool sameText(const std::string& a, const std::string& b) {
    return UnicodeText::canonicallyEqual(a, b);
}

// Two absent values are equal, but an absent value differs from a present empty text.
bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || sameText(*a, *b);
}

} // namespace

WindowsUIAEvidence WindowsUIAEvidence::fromJson(const nlohmann::json& value) {
    return nodeFrom(value, "");
}

// ordered_json keeps the keys in the order written here, so the output order is part of this code.
nlohmann::ordered_json WindowsUIAEvidence::toJson() const {
    return {{"name", name}, {"automationId", automationId}, {"className", className}, {"value", value}};
}

bool operator==(const WindowsUIAEvidence& a, const WindowsUIAEvidence& b) {
    return sameText(a.name, b.name) && sameText(a.automationId, b.automationId) &&
           sameText(a.className, b.className) && sameText(a.value, b.value);
}

// A process id can be used again after its process ends, so the start text is part of the key: id
// 4120, start "77" and handle "0x5a" give "4120:77:0x5a". Without a start text, or with the null
// handle, there is no key.
std::optional<std::string> WindowsWindowEvidence::observedWindowKey() const {
    if (processStarted.empty() || handle == "0x0") return std::nullopt;
    return std::to_string(processId) + ":" + processStarted + ":" + handle;
}

WindowsWindowEvidence WindowsWindowEvidence::fromJson(const nlohmann::json& value) {
    return windowFrom(value, "");
}

nlohmann::ordered_json WindowsWindowEvidence::toJson() const {
    ordered_json out = {
        {"handle", handle},         {"processId", processId},  {"processStarted", processStarted},
        {"executable", executable}, {"title", title},          {"className", className},
        {"owner", owner},           {"foreground", foreground}};
    // An absent path is left out, not written as null; the reader takes both as absent, so the
    // value survives the round trip.
    if (confirmedProjectPath) out["confirmedProjectPath"] = *confirmedProjectPath;
    ordered_json nodes = ordered_json::array();
    for (const WindowsUIAEvidence& node : uia)
        nodes.push_back(node.toJson());
    out["uia"] = std::move(nodes);
    out["uiaSampled"] = uiaSampled;
    return out;
}

// The node lists are compared element by element, so the same nodes in another order make the
// windows unequal.
bool operator==(const WindowsWindowEvidence& a, const WindowsWindowEvidence& b) {
    return sameText(a.handle, b.handle) && a.processId == b.processId &&
           sameText(a.processStarted, b.processStarted) && sameText(a.executable, b.executable) &&
           sameText(a.title, b.title) && sameText(a.className, b.className) && sameText(a.owner, b.owner) &&
           a.foreground == b.foreground && sameText(a.confirmedProjectPath, b.confirmedProjectPath) &&
           a.uia == b.uia && a.uiaSampled == b.uiaSampled;
}

WindowsWindowSnapshot WindowsWindowSnapshot::decode(std::string_view text) {
    json value;
    try {
        value = JsonReader::parse(text);
    } catch (const JsonReader::Error& error) {
        // Keeps JsonReader's message from " is not valid JSON" onward and puts a new subject
        // before it. The phrase searched for must stay in step with the reader's wording.
        std::string detail = error.what();
        throw WindowsEvidenceError("The window evidence" + detail.substr(detail.find(" is not valid JSON")));
    }
    // Outside the try block, because errors of structure are already thrown as
    // WindowsEvidenceError with their place.
    return snapshotFrom(value);
}

WindowsWindowSnapshot WindowsWindowSnapshot::fromJson(const nlohmann::json& value) {
    return snapshotFrom(value);
}

nlohmann::ordered_json WindowsWindowSnapshot::toJson() const {
    ordered_json windowValues = ordered_json::array();
    for (const WindowsWindowEvidence& window : windows)
        windowValues.push_back(window.toJson());
    return {{"foregroundHandle", foregroundHandle},
            {"uiaStatus", uiaStatus},
            {"truncated", truncated},
            {"windows", std::move(windowValues)}};
}

bool operator==(const WindowsWindowSnapshot& a, const WindowsWindowSnapshot& b) {
    return sameText(a.foregroundHandle, b.foregroundHandle) && sameText(a.uiaStatus, b.uiaStatus) &&
           a.truncated == b.truncated && a.windows == b.windows;
}

WindowsProjectAssessment::WindowsProjectAssessment(const WindowsWindowSnapshot& snapshot) {
    const WindowsWindowEvidence* candidate = nullptr;
    size_t candidates = 0;
    for (const WindowsWindowEvidence& window : snapshot.windows) {
        // A window counts only when its own flag and the snapshot's handle agree. The pointer
        // keeps the last match and is used only when there was exactly one.
        if (!window.foreground || !sameText(window.handle, snapshot.foregroundHandle)) continue;
        candidate = &window;
        ++candidates;
    }
    // The order decides which status wins. A truncated list comes first, since windows may be
    // absent from it even when one match was found. Two matches are as inconclusive as none and
    // share the last status.
    if (snapshot.truncated)
        status_ = "incomplete-window-enumeration";
    else if (snapshot.windows.empty())
        status_ = "no-accessible-cubase-windows";
    else if (candidates == 1)
        status_ = "window-observed-project-identity-unverified";
    else
        status_ = "cubase-project-not-confirmed-in-foreground";
    // Does not depend on the status: a truncated snapshot with one match still reports its key and
    // title. The key may be absent while the title is set, when observedWindowKey gives nothing.
    if (candidates == 1) {
        foregroundWindowKey_ = candidate->observedWindowKey();
        foregroundTitle_ = candidate->title;
    }
}

// Takes the fields as written and does not derive the status again; any text is accepted as a
// status.
WindowsProjectAssessment WindowsProjectAssessment::fromJson(const nlohmann::json& value) {
    object(value, "");
    WindowsProjectAssessment assessment;
    assessment.status_ = text(value, "", "status");
    assessment.foregroundWindowKey_ = optionalText(value, "", "foregroundWindowKey");
    assessment.foregroundTitle_ = optionalText(value, "", "foregroundTitle");
    assessment.confirmedProjectPath_ = optionalText(value, "", "confirmedProjectPath");
    assessment.permitsAutomaticOutput_ = boolean(value, "", "permitsAutomaticOutput");
    return assessment;
}

nlohmann::ordered_json WindowsProjectAssessment::toJson() const {
    ordered_json out = {{"status", status_}};
    if (foregroundWindowKey_) out["foregroundWindowKey"] = *foregroundWindowKey_;
    if (foregroundTitle_) out["foregroundTitle"] = *foregroundTitle_;
    if (confirmedProjectPath_) out["confirmedProjectPath"] = *confirmedProjectPath_;
    // Written in every case, since fromJson requires this key, while the three optional texts may
    // be left out.
    out["permitsAutomaticOutput"] = permitsAutomaticOutput_;
    return out;
}
