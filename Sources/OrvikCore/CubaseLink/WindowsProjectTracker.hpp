// Which Cubase project the host works with, from the titles of Cubase's top-level windows: the tracker
// turns each window snapshot into the current project context, keeps one reference per project window
// for as long as the window stays open under the same name, and links the current project to its ".cpr"
// file on request. A value record: its owner holds it, copies it to try a link, and replaces it. One thread
// only; it starts no work of its own, and its only file access is the existence check of `link`.
#pragma once

#include "Url.hpp"
#include "WindowsProjectEvidence.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The Cubase project window the host works with: its project reference (named, unsaved or file), its
// window key, the project name in its title, the path of the linked ".cpr" file, how many project windows
// the snapshot had and whether this one is the foreground window. Immutable; two contexts are equal when
// all six of those fields are (texts as Unicode text). Whether the count is only a lower bound is left out
// of equality: it changes nothing the front end is shown, and an inventory hovering at its window limit
// would otherwise announce the same context again and again.
class WindowsProjectContext {
public:
    WindowsProjectContext(std::string reference, std::string windowKey, std::string name,
                          std::optional<std::string> filePath, int64_t openProjectCount, bool isForeground,
                          bool openProjectCountIsLowerBound = false);

    const std::string& reference() const { return reference_; }
    const std::string& windowKey() const { return windowKey_; }
    const std::string& name() const { return name_; }
    // Absent until the project is linked.
    const std::optional<std::string>& filePath() const { return filePath_; }
    int64_t openProjectCount() const { return openProjectCount_; }
    bool isForeground() const { return isForeground_; }
    // True when the snapshot was truncated: project windows it does not list may be open, so the count
    // says "at least" and can never show that the chosen project is the only one.
    bool openProjectCountIsLowerBound() const { return openProjectCountIsLowerBound_; }

    friend bool operator==(const WindowsProjectContext& a, const WindowsProjectContext& b);

private:
    std::string reference_;
    std::string windowKey_;
    std::string name_;
    std::optional<std::string> filePath_;
    int64_t openProjectCount_;
    bool isForeground_;
    bool openProjectCountIsLowerBound_;
};

// Why a project file could not be linked; what() is the sentence the owner reports. Equal by kind.
class ProjectAssociationError : public std::runtime_error {
public:
    enum Kind { changedWindow, wrongFile, unavailableFile };

    explicit ProjectAssociationError(Kind kind);

    Kind kind() const { return kind_; }
    static const char* description(Kind kind);

    friend bool operator==(const ProjectAssociationError& a, const ProjectAssociationError& b) {
        return a.kind_ == b.kind_;
    }

private:
    Kind kind_;
};

template <> struct std::hash<ProjectAssociationError> {
    size_t operator()(const ProjectAssociationError& error) const noexcept {
        return std::hash<int>()(error.kind());
    }
};

class WindowsProjectTracker {
public:
    // With automatic recall a project gets the reference of its name whenever the name allows one (the
    // host always uses this); without it every window gets an unsaved reference of its own until it is
    // linked.
    explicit WindowsProjectTracker(bool automaticRecall = true);

    // Takes one window snapshot and returns the new context, absent when the snapshot has no project
    // window, or has several with none in the foreground and no earlier choice still open. A project
    // window has a window key and a Cubase project title. The chosen window is the only foreground project
    // window, else the one chosen before while it stays open, else the only project window. A truncated
    // snapshot (the inventory stopped at its window limit) counts only for the windows it lists: it drops
    // no record, never takes its one project window for the only one, leaves the earlier choice in place
    // when it chooses none, and marks the count of its context as a lower bound. Throws std::runtime_error,
    // changing nothing, when the system's random number generator fails to make a new unsaved reference.
    std::optional<WindowsProjectContext> update(const WindowsWindowSnapshot& snapshot);

    // Links the current project to its project file; the caller passes the reference and window key of
    // the context it showed the user. Throws ProjectAssociationError, changing nothing: changedWindow when
    // the current context is not that one, wrongFile unless the file URL has the file scheme, the extension
    // "cpr" in any case and the project's name (ignoring case and diacritics), unavailableFile unless
    // something other than a folder is there. The standardised URL's path becomes the context's file path;
    // the reference stays the name's under automatic recall and becomes the standardised URL otherwise.
    WindowsProjectContext link(const Url& file, std::string_view expectedReference,
                               std::string_view expectedWindow);

    // The result of the last update or successful link.
    const std::optional<WindowsProjectContext>& context() const { return context_; }

private:
    // What the tracker gave one project window.
    struct Record {
        std::string name; // as the title showed it when the record was made
        std::string reference;
        std::optional<std::string> filePath;
    };

    std::string newReference(const std::string& title, const std::string& name) const;

    // One record per project window of the last complete snapshot, by window key.
    std::map<std::string, Record> records_;
    std::optional<std::string> selectedKey_;
    std::optional<WindowsProjectContext> context_;
    bool automaticRecall_;
};
