/*
 * Chooses one Cubase project window from each inventory snapshot and describes it as a context
 * that a later link request can check against. An update filters the windows down to those with a
 * key and a project title, rebuilds the records by window key, picks a window and derives the
 * context from its record. Linking writes to both the record and the context, so the next update
 * finds the linked file again. An update has to come first, because linking without a context
 * fails.
 */
#include "WindowsProjectTracker.hpp"

#include "Files.hpp"
#include "MacCubaseProjectIdentity.hpp"
#include "Unicode/UnicodeText.hpp"
#include "Uuid.hpp"
#include "WindowsProjectIdentity.hpp"

#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

namespace {

// Canonical equivalence, not byte equality: "é" as one code point equals "e" followed by a
// combining acute accent.
bool sameText(std::string_view a, std::string_view b) {
    return UnicodeText::canonicallyEqual(a, b);
}

// Two absent values are equal, but an absent value differs from a present empty text.
bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return sameText(*a, *b);
}

// Points into the snapshot passed to `update`, so it must not outlive that call.
struct ProjectWindow {
    const WindowsWindowEvidence* window;
    std::string key;
    std::string name;
};

// Both signs must agree; a window flagged as foreground under a different handle does not count.
bool isForegroundWindow(const WindowsWindowEvidence& window, const WindowsWindowSnapshot& snapshot) {
    return window.foreground && window.handle == snapshot.foregroundHandle;
}

// Something other than a folder is at the path; following symbolic links, as opening the file would.
bool isExistingFile(const std::string& path) {
    const std::filesystem::path fileSystemPath = Files::pathFromUtf8(path);
    if (!Files::exists(fileSystemPath)) return false;
    // The error-code overload reports failure without throwing; a path whose type cannot be
    // determined counts as no file, which `link` turns into unavailableFile.
    std::error_code error;
    const bool isFolder = std::filesystem::is_directory(fileSystemPath, error);
    return !error && !isFolder;
}

} // namespace

WindowsProjectContext::WindowsProjectContext(std::string reference, std::string windowKey, std::string name,
                                             std::optional<std::string> filePath, int64_t openProjectCount,
                                             bool isForeground, bool openProjectCountIsLowerBound)
    : reference_(std::move(reference)), windowKey_(std::move(windowKey)), name_(std::move(name)),
      filePath_(std::move(filePath)), openProjectCount_(openProjectCount), isForeground_(isForeground),
      openProjectCountIsLowerBound_(openProjectCountIsLowerBound) {}

bool operator==(const WindowsProjectContext& a, const WindowsProjectContext& b) {
    return a.openProjectCount_ == b.openProjectCount_ && a.isForeground_ == b.isForeground_ &&
           sameText(a.reference_, b.reference_) && sameText(a.windowKey_, b.windowKey_) &&
           sameText(a.name_, b.name_) && sameOptionalText(a.filePath_, b.filePath_);
}

ProjectAssociationError::ProjectAssociationError(Kind kind)
    : std::runtime_error(description(kind)), kind_(kind) {}

// Static, because the constructor needs the text for its base class before `kind_` is initialised.
const char* ProjectAssociationError::description(Kind kind) {
    switch (kind) {
    case changedWindow:
        return "The Cubase project changed. Select its window and try linking again.";
    case wrongFile:
        return "Choose the .cpr file for the displayed Cubase project.";
    case unavailableFile:
        return "The selected Cubase project file is unavailable.";
    }
    return "The Cubase project file could not be linked.";
}

WindowsProjectTracker::WindowsProjectTracker(bool automaticRecall) : automaticRecall_(automaticRecall) {}

// An untitled project has no named reference, so even under automatic recall it falls through to
// the temporary one.
std::string WindowsProjectTracker::newReference(const std::string& title, const std::string& name) const {
    if (automaticRecall_) {
        if (std::optional<std::string> named = WindowsProjectIdentity::named(name)) return *std::move(named);
    }
    // A fresh token per record, so that two untitled windows never share a reference. The title gave
    // the name, so it gives an unsaved reference too.
    return CubaseProjectIdentity::temporaryProject(title, Uuid::random().lowerText()).value();
}

std::optional<WindowsProjectContext> WindowsProjectTracker::update(const WindowsWindowSnapshot& snapshot) {
    // A truncated inventory stopped at its window limit: a window it does not list may still be open.
    // Cubase's own project window often has more child windows than the limit, so its snapshots are
    // routinely truncated; the windows it does list are still current.
    const bool complete = !snapshot.truncated;

    std::vector<ProjectWindow> projectWindows;
    std::set<std::string> openKeys;
    for (const WindowsWindowEvidence& window : snapshot.windows) {
        std::optional<std::string> key = window.observedWindowKey();
        if (!key) continue;
        std::optional<std::string> name = CubaseProjectIdentity::projectName(window.title);
        if (!name) continue;
        // The key is copied into the set before the next line moves it out.
        openKeys.insert(*key);
        projectWindows.push_back({&window, *std::move(key), *std::move(name)});
    }

    // Built aside, so that a failing random number generator leaves the tracker as it was. Only a
    // complete snapshot drops the records of the windows it does not list.
    std::map<std::string, Record> records;
    if (!complete) {
        for (const auto& [key, record] : records_)
            if (!openKeys.contains(key)) records.emplace(key, record);
    }
    for (const ProjectWindow& project : projectWindows) {
        const auto kept = records.find(project.key);
        // A record can already be here only when the snapshot lists the same key twice: the same
        // name keeps the first record, a different name replaces it below.
        if (kept != records.end() && sameText(kept->second.name, project.name)) continue;
        const auto old = records_.find(project.key);
        // Carrying the old record over whole preserves its reference and any linked file path.
        if (kept == records.end() && old != records_.end() && sameText(old->second.name, project.name)) {
            records.emplace(project.key, old->second);
            continue;
        }
        // A new window or a changed name starts afresh: if 12:345:0x6a goes from "Song A" to "Song
        // B", the file path linked for "Song A" is dropped.
        records.insert_or_assign(project.key,
                                 Record{project.name, newReference(project.window->title, project.name), {}});
    }

    // These pointers stay valid because `projectWindows` no longer grows.
    std::vector<const ProjectWindow*> foreground;
    for (const ProjectWindow& project : projectWindows) {
        if (isForegroundWindow(*project.window, snapshot)) foreground.push_back(&project);
    }

    std::optional<std::string> selected;
    // When the user switches to another program no project window is in the foreground, so the
    // earlier choice holds and its context merely reports `isForeground` as false.
    if (foreground.size() == 1)
        selected = foreground.front()->key;
    else if (selectedKey_ && openKeys.contains(*selectedKey_))
        selected = selectedKey_;
    // Only a complete snapshot can tell that a project window is the only one.
    else if (complete && projectWindows.size() == 1)
        selected = projectWindows.front().key;

    records_ = std::move(records);
    // A window a truncated snapshot does not list stays chosen for the next complete one.
    if (complete || selected) selectedKey_ = selected;
    if (!selected) {
        context_.reset();
        return context_;
    }
    // Cannot miss: every key that can be selected is in `openKeys`, and the loop above left a
    // record for each of those.
    const Record& record = records_.at(*selected);
    const bool isForeground = !foreground.empty() && foreground.front()->key == *selected;
    context_.emplace(record.reference, *selected, record.name, record.filePath,
                     int64_t(projectWindows.size()), isForeground, !complete);
    return context_;
}

WindowsProjectContext WindowsProjectTracker::link(const Url& file, std::string_view expectedReference,
                                                  std::string_view expectedWindow) {
    // The context may have moved on since the caller read it; comparing both texts keeps the file
    // from being attached to another project.
    if (!context_ || !sameText(context_->reference(), expectedReference) ||
        !sameText(context_->windowKey(), expectedWindow))
        throw ProjectAssociationError(ProjectAssociationError::changedWindow);
    const auto record = records_.find(context_->windowKey());
    if (record == records_.end()) throw ProjectAssociationError(ProjectAssociationError::changedWindow);

    // For a project named "Song", "song.CPR" passes and "Song 2.cpr" does not.
    if (!file.isFileUrl() || UnicodeText::toLowercase(file.pathExtension()) != "cpr" ||
        !UnicodeText::equalIgnoringCaseAndDiacritics(file.lastPathComponentWithoutExtension(),
                                                     context_->name()))
        throw ProjectAssociationError(ProjectAssociationError::wrongFile);

    const std::optional<std::string> path = file.filePath();
    const Url standardized = file.standardized();
    const std::optional<std::string> standardizedPath = standardized.filePath();
    if (!path || !standardizedPath || !isExistingFile(*path))
        throw ProjectAssociationError(ProjectAssociationError::unavailableFile);

    // An untitled name gives no named reference, so such a project takes the file URL even under
    // automatic recall.
    std::optional<std::string> reference;
    if (automaticRecall_) reference = WindowsProjectIdentity::named(context_->name());
    if (!reference) reference = standardized.text();

    // Built before `reference` is moved into the record below.
    WindowsProjectContext linked(*reference, context_->windowKey(), context_->name(), *standardizedPath,
                                 context_->openProjectCount(), context_->isForeground(),
                                 context_->openProjectCountIsLowerBound());
    // The record must change along with the context, since the next `update` rebuilds the context
    // from the record and would otherwise lose the link.
    record->second.reference = *std::move(reference);
    record->second.filePath = *standardizedPath;
    context_ = linked;
    return linked;
}
