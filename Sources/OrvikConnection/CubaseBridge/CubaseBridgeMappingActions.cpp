#include "CubaseBridge.hpp"

#include "EventLog.hpp"
#include "Files.hpp"
#include "MappingWorkspaceError.hpp"
#include "Url.hpp"

#include <algorithm>
#include <iterator>

namespace {

// The most suggested matches one command may accept: one per track row.
constexpr size_t largestChoiceList = 1024;

std::string mappingFile(const FrontEndCommand& command) {
    std::optional<std::string> path = command.text("path");
    if (!path) throw MappingWorkspaceError("Choose a mapping file.");
    return *path;
}

int64_t firstRow(const std::vector<int64_t>& rows, const char* refusal) {
    if (rows.empty()) throw MappingWorkspaceError(refusal);
    return rows.front();
}

} // namespace

void CubaseBridge::autoAssign() {
    std::vector<size_t> members;
    std::string result = mappings_.autoAssign(&members);
    // Written as text: a result that cannot be written is dropped whole, as log() drops an event.
    if (!result.empty()) logText("auto-assign", std::move(result), &members);
}

const CubaseBridge::MappingAction* CubaseBridge::mappingAction(const std::string& name) {
    using Scope = CommandScope;
    // Only save, export, the reconcile preview and the settings skip the revision check: they change no
    // row, so a front end that has not yet seen the latest change may still run them. Columns: the
    // action, the revision check, whether it saves.
    static const MappingAction actions[] = {
        {"link-project", true, true, [](CubaseBridge& bridge, const Scope& scope) { bridge.linkProject(scope); }},
        {"add-all", true, true,
         [](CubaseBridge& bridge, const Scope&) { bridge.mappings_.addTracks(std::nullopt); }},
        {"add-selected", true, true,
         [](CubaseBridge& bridge, const Scope& scope) { bridge.mappings_.addTracks(scope.indices); }},
        {"remove", true, true,
         [](CubaseBridge& bridge, const Scope& scope) { bridge.mappings_.removeRows(scope.indices); }},
        {"shift", true, true,
         [](CubaseBridge& bridge, const Scope& scope) {
             int64_t delta = scope.command.integer("delta").value_or(0);
             bridge.mappings_.shiftRows(scope.indices, delta,
                                        scope.command.flag("following").value_or(false));
             // Reached only for a one-step move of rows within 1 to 1024.
             nlohmann::json moved = nlohmann::json::array();
             for (int64_t row : scope.indices)
                 moved.push_back(row + delta);
             log("mapping-moved", {{"indices", std::move(moved)}});
         }},
        {"audition", true, false, [](CubaseBridge& bridge, const Scope& scope) { bridge.audition(scope); }},
        {"save", false, true, [](CubaseBridge& bridge, const Scope&) { bridge.mappings_.save(); }},
        // A replaced profile of another project is kept in a file of its own: the result names it, so that
        // the front end can offer to import it for review.
        {"clear", true, true,
         [](CubaseBridge& bridge, const Scope& scope) {
             if (std::optional<std::filesystem::path> kept = bridge.mappings_.clear())
                 scope.result["keptAside"] = Files::utf8FromPath(*kept);
         }},
        {"unlink-bank", true, true,
         [](CubaseBridge& bridge, const Scope& scope) { bridge.mappings_.unlinkBanks(scope.indices); }},
        {"assign-bank", true, true,
         [](CubaseBridge& bridge, const Scope& scope) {
             bridge.mappings_.assign(scope.command.text("bank").value_or(""), scope.indices);
         }},
        {"auto-assign", true, true, [](CubaseBridge& bridge, const Scope&) { bridge.autoAssign(); }},
        {"add-and-assign", true, true,
         [](CubaseBridge& bridge, const Scope&) {
             // The added rows stay when Auto Assign then fails.
             bridge.mappings_.addTracks(std::nullopt);
             bridge.autoAssign();
         }},
        {"accept-estimate", true, true,
         [](CubaseBridge& bridge, const Scope& scope) {
             int64_t track = firstRow(scope.indices, "Select a suggested match.");
             bridge.mappings_.acceptEstimate(track, scope.command.text("bank").value_or(""));
         }},
        {"accept-estimates", true, true,
         [](CubaseBridge& bridge, const Scope& scope) { bridge.acceptEstimates(scope); }},
        {"reconcile-preview", false, false,
         [](CubaseBridge& bridge, const Scope&) {
             log("reconcile-preview", bridge.mappings_.reconciliationPreview());
         }},
        {"reconcile-apply", true, true,
         [](CubaseBridge& bridge, const Scope&) { bridge.mappings_.applyReconciliation(); }},
        // A recovery that replaced newer mappings than the backup's keeps them in a file of its own: the
        // result names it, as for a replaced profile of another project.
        {"recover", true, true,
         [](CubaseBridge& bridge, const Scope& scope) {
             if (std::optional<std::filesystem::path> kept = bridge.mappings_.recoverBackup())
                 scope.result["keptAside"] = Files::utf8FromPath(*kept);
         }},
        {"import", true, true,
         [](CubaseBridge& bridge, const Scope& scope) {
             std::optional<std::filesystem::path> kept =
                 bridge.mappings_.importProfile(Files::pathFromUtf8(mappingFile(scope.command)));
             if (kept) scope.result["keptAside"] = Files::utf8FromPath(*kept);
         }},
        {"export", false, true,
         [](CubaseBridge& bridge, const Scope& scope) {
             bridge.mappings_.exportProfile(Files::pathFromUtf8(mappingFile(scope.command)));
         }},
        {"select", true, false, [](CubaseBridge& bridge, const Scope& scope) { bridge.selectTrack(scope); }},
        {"settings", false, false, [](CubaseBridge& bridge, const Scope& scope) { bridge.changeSettings(scope); }},
    };
    auto found = std::find_if(std::begin(actions), std::end(actions),
                              [&name](const MappingAction& action) { return name == action.name; });
    return found == std::end(actions) ? nullptr : found;
}

void CubaseBridge::linkProject(const CommandScope& scope) {
    std::optional<std::string> path = scope.command.text("path");
    if (!path) throw ProjectAssociationError(ProjectAssociationError::wrongFile);
    // A relative path names no file the host could know the project by.
    std::optional<Url> file = Url::fromFilePath(*path);
    if (!file) throw ProjectAssociationError(ProjectAssociationError::wrongFile);
    // The link takes effect only once the workspace has carried the profile over.
    WindowsProjectTracker linking = tracker_;
    WindowsProjectContext linked = linking.link(*file, scope.context.reference(), scope.context.windowKey());
    mappings_.associateSession(scope.context.reference(), linked.reference());
    tracker_ = std::move(linking);
    session_.view(linked, scope.now);
}

void CubaseBridge::audition(const CommandScope& scope) {
    std::optional<OSCMessage> message;
    if (peerConnected_ && !scope.indices.empty()) message = mappings_.bankOrvik(scope.indices.front());
    if (!message)
        throw MappingWorkspaceError("Connect the iPad and choose a current bank mapping to audition.");
    // lastOrvik_ stays: the bank of the followed selection is not affected by an audition.
    outgoing_.push_back(std::move(*message));
    log("bank-audition", {{"track", scope.indices.front()}});
}

void CubaseBridge::acceptEstimates(const CommandScope& scope) {
    const nlohmann::json* choices = scope.command.objects("choices");
    if (!choices || choices->size() > largestChoiceList)
        throw MappingWorkspaceError("Choose current suggested matches.");
    std::vector<MappingWorkspace::EstimateChoice> pairs;
    pairs.reserve(choices->size());
    for (const nlohmann::json& entry : *choices) {
        auto bank = entry.find("bank");
        auto track = entry.find("track");
        std::optional<int64_t> row = track == entry.end() ? std::nullopt : FrontEndCommand::integer(*track);
        if (!row || bank == entry.end() || !bank->is_string())
            throw MappingWorkspaceError("Invalid suggested match.");
        pairs.push_back({*row, bank->get<std::string>()});
    }
    mappings_.acceptEstimates(pairs);
}

void CubaseBridge::selectTrack(const CommandScope& scope) {
    std::optional<Capture> capture = session_.snapshot(scope.now);
    auto track =
        capture && !scope.indices.empty() ? capture->find(scope.indices.front()) : Capture::const_iterator();
    if (!capture || scope.indices.empty() || track == capture->end())
        throw MappingWorkspaceError("Select a current track.");
    // None when Cubase already shows the track selected: the request has then succeeded at once.
    std::optional<nlohmann::json> frame = session_.select(track->first, track->second, scope.request, scope.now);
    if (!frame) return;
    try {
        send(*frame);
    } catch (...) {
        // The failed command is the request's only outcome: the session must not time it out a second
        // later as well, towards the front end and the tablet.
        session_.abandon(scope.request);
        throw;
    }
}

void CubaseBridge::changeSettings(const CommandScope& scope) {
    if (std::optional<bool> follow = scope.command.flag("follow")) followSelection = *follow;
    if (std::optional<bool> navigate = scope.command.flag("navigate")) directNavigation = *navigate;
    bool learn = scope.command.flag("learn").value_or(addTracksOnSelection);
    if (learn != addTracksOnSelection) {
        addTracksOnSelection = learn;
        // The republication then reports the selection again and, with learn just on, adds its row.
        lastSelection_.reset();
    }
    // The navigation mode and the followed bank go to the tablet again.
    lastOrvik_.reset();
    lastMode_.reset();
}
