// The Cubase window inventory (the JSON of ow_windows_json) as plain records: a snapshot, its windows
// and their sampled UI Automation nodes, plus the verdict the probe program draws from a snapshot.
// Decoding checks every key's JSON type and fails as a whole with one WindowsEvidenceError; keys the
// records do not have are ignored. Encoding writes the keys in the records' field order and leaves an
// absent optional value out. Texts compare as Unicode text. Every field has an initializer, so the
// evidence records can also be made member by member.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Why a record could not be decoded, in one sentence that names the offending value.
class WindowsEvidenceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One sampled UI Automation element.
struct WindowsUIAEvidence {
    std::string name{};
    std::string automationId{};
    std::string className{};
    std::string value{};

    // Throws WindowsEvidenceError.
    static WindowsUIAEvidence fromJson(const nlohmann::json& value);
    nlohmann::ordered_json toJson() const;

    friend bool operator==(const WindowsUIAEvidence& a, const WindowsUIAEvidence& b);
};

// One window of a Cubase process.
struct WindowsWindowEvidence {
    std::string handle{}; // "0x" and lower-case hex
    uint32_t processId = 0;
    std::string processStarted{}; // the process creation time in decimal; empty when unknown
    std::string executable{};
    std::string title{};
    std::string className{};
    std::string owner{}; // handle text of the owner window
    bool foreground = false;
    std::optional<std::string> confirmedProjectPath{}; // the inventory never confirms one
    std::vector<WindowsUIAEvidence> uia{};
    bool uiaSampled = false;

    // Names one window of one run of one process: process id, creation time and handle joined by ":"
    // (12:345:0x6a). Absent when the creation time is empty or the handle is "0x0", because the key
    // must change when a process restarts under the same id or a window is recreated.
    std::optional<std::string> observedWindowKey() const;

    // processId must be a JSON integer from 0 to 4,294,967,295. Throws WindowsEvidenceError.
    static WindowsWindowEvidence fromJson(const nlohmann::json& value);
    nlohmann::ordered_json toJson() const;

    friend bool operator==(const WindowsWindowEvidence& a, const WindowsWindowEvidence& b);
};

// One inventory: the windows in inventory order.
struct WindowsWindowSnapshot {
    std::string foregroundHandle{};
    std::string uiaStatus{};
    bool truncated = false; // the inventory stopped at its window limit
    std::vector<WindowsWindowEvidence> windows;

    // Parses the text of ow_windows_json and decodes it. Throws WindowsEvidenceError.
    static WindowsWindowSnapshot decode(std::string_view json);
    // The same checks on a value that has already been parsed. Throws WindowsEvidenceError.
    static WindowsWindowSnapshot fromJson(const nlohmann::json& value);
    nlohmann::ordered_json toJson() const;

    friend bool operator==(const WindowsWindowSnapshot& a, const WindowsWindowSnapshot& b);
};

// What window evidence alone says about the open Cubase project, for the probe program's report. It
// never confirms a project or permits automatic output.
class WindowsProjectAssessment {
public:
    // The foreground candidates are the windows whose handle is the snapshot's foreground handle and
    // that are marked foreground. The status is the first that applies: "incomplete-window-enumeration"
    // (truncated), "no-accessible-cubase-windows" (no windows), "window-observed-project-identity-
    // unverified" (exactly one candidate), else "cubase-project-not-confirmed-in-foreground". With
    // exactly one candidate, whatever the status, its window key and title are kept.
    explicit WindowsProjectAssessment(const WindowsWindowSnapshot& snapshot);

    // Throws WindowsEvidenceError.
    static WindowsProjectAssessment fromJson(const nlohmann::json& value);
    nlohmann::ordered_json toJson() const;

    const std::string& status() const { return status_; }
    const std::optional<std::string>& foregroundWindowKey() const { return foregroundWindowKey_; }
    const std::optional<std::string>& foregroundTitle() const { return foregroundTitle_; }
    const std::optional<std::string>& confirmedProjectPath() const { return confirmedProjectPath_; }
    bool permitsAutomaticOutput() const { return permitsAutomaticOutput_; }

private:
    WindowsProjectAssessment() = default;

    std::string status_;
    std::optional<std::string> foregroundWindowKey_;
    std::optional<std::string> foregroundTitle_;
    std::optional<std::string> confirmedProjectPath_;
    bool permitsAutomaticOutput_ = false;
};
