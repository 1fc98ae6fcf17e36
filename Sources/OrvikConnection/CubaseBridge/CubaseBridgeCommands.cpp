#include "CubaseBridge.hpp"

#include "EventLog.hpp"
#include "MappingWorkspaceError.hpp"

#include <algorithm>
#include <iterator>

namespace {

// Whether the command's "project" and "window" are those of the current project window.
bool namesWindow(const FrontEndCommand& command, const std::optional<WindowsProjectContext>& context) {
    return context && command.text("project") == context->reference() &&
           command.text("window") == context->windowKey();
}

} // namespace

void CubaseBridge::command(const nlohmann::json& object, double now) {
    eventTime_ = now;
    FrontEndCommand command(object);
    const std::string request = command.text("request").value_or("");
    const std::string action = command.text("action").value_or("");
    // Whether this command's result waits for its write, below: a later failure is the request's last word.
    bool waits = false;
    try {
        if (earlyCommand(action, command, now)) return;
        const MappingAction* mapping = mappingAction(action);
        WindowsProjectContext context = guardCommand(command, mapping, now);
        if (!mapping) throw MappingWorkspaceError("Unknown workspace command.");
        nlohmann::json result = nlohmann::json::object();
        const MappingStore* before = mappings_.active();
        const uint64_t changesBefore = before ? before->lastChange() : 0;
        mapping->run(*this, CommandScope{command, request, std::move(context),
                                         command.integers("indices").value_or(std::vector<int64_t>{}), now,
                                         result});
        result["request"] = request;
        result["success"] = true;
        // A failure the action met at once has been thrown; the failure of what it wrote in the background
        // is known only once that write has ended, and the result waits for it. The changes of an action
        // that writes (a save, an export) are on the disk once the store's last change is; one that changed
        // nothing is done.
        PendingResult pending{std::move(result), nullptr, 0};
        const MappingStore* store = mappings_.active();
        if (mapping->writes && store && (store != before || store->lastChange() != changesBefore)) {
            pending.store = store;
            pending.change = store->lastChange();
        }
        if (!answered(pending)) {
            pendingResults_.push_back(std::move(pending));
            waits = true;
        }
        // A republication that fails after the action succeeded is a second result for the same request.
        publish(now);
    } catch (const std::exception& error) {
        if (waits) pendingResults_.pop_back();
        log("command-result", {{"request", request}, {"success", false}, {"error", error.what()}});
    } catch (...) {
        if (waits) pendingResults_.pop_back();
        log("command-result", {{"request", request}, {"success", false}, {"error", "The command failed."}});
    }
}

bool CubaseBridge::answered(const PendingResult& pending) {
    MappingWorkspace::WriteEnd end =
        pending.store ? MappingWorkspace::saveEnd(*pending.store, pending.change) : MappingWorkspace::WriteEnd{true, {}};
    if (!end.ended) return false;
    if (end.failure)
        log("command-result", {{"request", pending.result["request"]}, {"success", false}, {"error", *end.failure}});
    else
        log("command-result", pending.result);
    return true;
}

void CubaseBridge::settleCommands(double) {
    mappings_.pollSaves();
    std::erase_if(pendingResults_, [this](const PendingResult& pending) { return answered(pending); });
}

void CubaseBridge::dropCommands(const std::string& error) {
    for (const PendingResult& pending : pendingResults_)
        log("command-result", {{"request", pending.result["request"]}, {"success", false}, {"error", error}});
    pendingResults_.clear();
}

bool CubaseBridge::earlyCommand(const std::string& action, const FrontEndCommand& command, double now) {
    if (action == "refresh-workspace") {
        outgoing_.push_back(OSCMessage("/quillweave/workspace/snapshot/request"));
    } else if (action == "refresh-midi") {
        close();
        nextOpen_ = 0;
        session_ = session_.reopened();
        session_.view(tracker_.context(), now);
        lastOrvik_.reset();
    } else if (action == "expression-preview") {
        previewImport(command, now);
    } else if (action == "expression-import") {
        startImport(command, now);
    } else {
        return false;
    }
    return true;
}

WindowsProjectContext CubaseBridge::guardCommand(const FrontEndCommand& command, const MappingAction* action,
                                                 double now) {
    pollWindows(now, true);
    const std::optional<WindowsProjectContext>& context = tracker_.context();
    if (!namesWindow(command, context)) throw ProjectAssociationError(ProjectAssociationError::changedWindow);
    // Before the revision check, so that a project or capture change the front end has not seen yet
    // raises the revision here and the check refuses the command.
    mappings_.view(context->reference(), session_.snapshot(now));
    // An unknown or missing action is checked too, so a stale front end hears of the change first.
    if ((!action || action->checksRevision) &&
        command.text("revision") != std::to_string(mappings_.revision()))
        throw MappingWorkspaceError(
            "The project or mappings changed. Review the current rows and try again.");
    return *context;
}

void CubaseBridge::previewImport(const FrontEndCommand& command, double now) {
    std::optional<std::vector<std::string>> paths = command.texts("paths");
    if (!peerConnected_ || !paths)
        throw MappingWorkspaceError("Connect the iPad before importing expression maps.");
    pollWindows(now, true);
    nlohmann::json result = imports_.preview(*paths);
    if (const std::optional<WindowsProjectContext>& context = tracker_.context()) {
        result["project"] = context->reference();
        result["window"] = context->windowKey();
    }
    log("expression-preview", result);
}

void CubaseBridge::startImport(const FrontEndCommand& command, double now) {
    std::optional<std::string> token = command.text("token");
    if (!peerConnected_ || !token)
        throw MappingWorkspaceError("Reconnect the iPad and review the import again.");
    std::string destination = command.text("destination").value_or("both");
    bool autoAssign = command.flag("autoAssign").value_or(false) && destination != "userTemplatesOnly";
    pollWindows(now, true);
    const std::optional<WindowsProjectContext>& context = tracker_.context();
    if (autoAssign && !namesWindow(command, context))
        throw ProjectAssociationError(ProjectAssociationError::changedWindow);
    std::optional<std::string> section = command.text("section");
    static const char* const sections[] = {"Woodwinds", "Brass", "Percussion", "Strings", "Other"};
    if (section && std::find(std::begin(sections), std::end(sections), *section) == std::end(sections))
        throw MappingWorkspaceError("Choose a workspace section from the import preview.");
    imports_.start(*token, destination, section, command.flag("preserveGroups").value_or(true));
    // A follow-up armed by an earlier import must never run for this one.
    importFollowup_.cancel();
    if (autoAssign && context) importFollowup_.arm(context->reference(), context->windowKey());
}
