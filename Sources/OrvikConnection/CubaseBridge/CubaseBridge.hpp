// The host's single coordinator for Cubase: keeps the MIDI link to the MIDI Remote script open over the
// feedback and commands loopback ports, follows Cubase's windows, answers the tablet's mapping and
// navigation requests, carries out the front end's commands and publishes state as event lines and as
// OSC messages queued for the tablet. It owns the mapping workspace and the expression-map transfer for
// its whole life. Only the host's main-loop thread enters it, always with `now` (seconds of the host's
// monotonic clock); no entry point fails towards the host: failures become events.
//
// Its operations are spread over files by concern: CubaseBridge.cpp (construction, small entry points,
// closing the link), CubaseBridgeMidiLink.cpp (tick), CubaseBridgeWindows.cpp (window polling),
// CubaseBridgeTabletRequests.cpp (tablet requests, navigation replies), CubaseBridgePublication.cpp
// (publication), CubaseBridgeCommands.cpp (front-end commands) and CubaseBridgeMappingActions.cpp
// (the front end's mapping actions).
#pragma once

#include "CubaseProjectSession.hpp"
#include "ExpressionMapTransfer.hpp"
#include "FrontEndCommand.hpp"
#include "ImportMappingFollowup.hpp"
#include "MappingWorkspace.hpp"
#include "OSCMessage.hpp"
#include "OrvikSysExStream.hpp"
#include "RemoteWorkspaceSnapshot.hpp"
#include "WindowsProjectTracker.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CubaseBridge {
public:
    // Reads the host's monotonic clock. The tick reads it once more after a failed port open, which may
    // block for seconds while the loopback ports are made sure, so that the next attempt is spaced from
    // the end of the failed one.
    using Clock = std::function<double()>;

    static constexpr double windowPollInterval = 0.25;
    static constexpr double openRetryInterval = 5.0;
    static constexpr double reopenDelayAfterSilence = 1.0;
    static constexpr double waitingThreshold = 5.0;
    static constexpr double silenceThreshold = 30.0;
    static constexpr double tempoRepeatInterval = 2.0;
    static constexpr int readsPerTick = 4;
    static constexpr size_t readSize = 65536;
    // How often the turns look whether a save has ended while one runs: its mapping state and the results
    // of the commands that made it are published then. Nothing on the host's loop waits for a save.
    static constexpr double diskLookInterval = 0.001;
    // How long the host's stop may take in all, the bridge's last saves included: well inside the few
    // seconds a closing Windows console leaves a program. A save that has not ended by then is left to end
    // unwatched; a kill at any moment leaves the profile whole, so an exit during the save does too.
    static constexpr double stopAllowance = 3.0;
    // How long a save of the current project may run before the front end is told that its mappings are not
    // saved yet (its rows and its commands' results wait for that save), and an export before it is told that
    // the export is not written yet (its command's result waits for it): a hung disk would leave them
    // waiting without a word.
    static constexpr double slowSaveNotice = 5.0;
    // Why a write that the stop gave up failed.
    static constexpr const char* stoppedUnsaved = "The host stopped before the mappings were saved.";
    // Identifiers of the tablet's requests, in user-perceived characters.
    static constexpr size_t longestRequestIdentifier = 256;

    // The mapping folder: LOCALAPPDATA as a path when set, else the home folder's "AppData/Local", then
    // "Quill-Weave Orvik/Mappings".
    static std::filesystem::path mappingFolder();

    // Makes the mapping workspace over the mapping folder (creating it), its saves made in the background
    // with `files` (the native file layer's by default), and installs the workspace's and the transfer's
    // callbacks; opens no port. Throws the workspace's error unchanged when the folder cannot be made.
    explicit CubaseBridge(Clock clock = nullptr, MappingStore::FileAccess files = {});
    CubaseBridge(const CubaseBridge&) = delete;
    CubaseBridge& operator=(const CubaseBridge&) = delete;
    // Closes the MIDI link. After finish() it waits for nothing: what the stop gave up stays given up. Without
    // it (a host that ends on a failure) the saves are given at most stopAllowance, then left to end
    // unwatched.
    ~CubaseBridge();

    // Entry points of the host's main loop.

    // One main-loop step: import packets while the tablet is connected, window poll, the MIDI link
    // (open, read, reply, silence), the session's timers, navigation results and publication.
    void tick(double now);
    // One front-end command (a JSON object, normally with "action"); the outcome is reported as events. A
    // command that saves (or exports) reports its "command-result" once its write has ended (a failed one
    // makes it a failure with that change's own sentence, MappingStore::saveFailure); one that only reads is
    // answered at once. Every command
    // takes effect in memory at once, so that the next one meets it; the store writes the changes in their
    // order.
    void command(const nlohmann::json& command, double now);
    // While a save or an export runs, the time to look again whether it has ended: the host waits for the
    // tablet no longer than that. Nothing otherwise.
    std::optional<double> nextSaveLook(double now) const;
    // Before the host stops: reads what the script sent and follows the settled list as a turn would,
    // waits for the saves and exports until the clock reaches `deadline`, answers the commands that waited
    // for them and publishes what they left, so that the last change is saved and published. Past the
    // deadline the writes are reported as "mapping-save-unfinished" and given up for good
    // (MappingWorkspace::abandonSaves): nothing of them is settled, reported or written afterwards, and a
    // command still waiting is answered as failed. A failure is reported as "cubase-error", a refusal of the
    // mappings as a turn reports it.
    void finish(double now, double deadline);
    // True when the bridge consumed the tablet's message.
    bool receiveOSC(const OSCMessage& message, double now);
    // The messages queued for the tablet since the last call, in order; the queue is empty afterwards.
    std::vector<OSCMessage> takeOSC();
    // The tablet link changed (either way): tablet-related state starts afresh.
    void peerChanged(bool connected);
    // A complete workspace snapshot from the tablet.
    void receiveLibrary(const RemoteWorkspaceSnapshot& snapshot);

    // The workspace, for the host's `mappings().receiveLibrary(std::nullopt)` on a peer reset.
    MappingWorkspace& mappings() { return mappings_; }
    const MappingWorkspace& mappings() const { return mappings_; }

    // "/quillweave/navigation/direct/result": request, bank, success (int32 1/0), row (int32), name,
    // reason, in that order.
    static OSCMessage navigationResult(const std::string& request, const std::string& bank, bool success,
                                       const std::string& reason, int64_t index = 0, const std::string& name = "");

    // Read-only views for tests and benchmarks.
    bool linkOpen() const { return handle_ != nullptr; }
    double nextOpen() const { return nextOpen_; }
    double nextWindowPoll() const { return nextWindowPoll_; }
    bool hostRunning() const { return hostRunning_; }
    bool peerConnected() const { return peerConnected_; }
    uint64_t workspaceGeneration() const { return workspaceGeneration_; }
    const std::optional<WindowsProjectContext>& context() const { return tracker_.context(); }
    const CubaseProjectSession& session() const { return session_; }
    const std::map<std::string, std::string>& navigationBanks() const { return navigationBanks_; }
    const ExpressionMapTransfer& imports() const { return imports_; }
    const ImportMappingFollowup& importFollowup() const { return importFollowup_; }

    // Settings of the front end; in memory only, every start begins with true, true, false.
    // The tablet may select Cubase tracks.
    bool directNavigation = true;
    // The bank message follows Cubase's selected track.
    bool followSelection = true;
    // Learn mode: Cubase's selected track is added to the mapping.
    bool addTracksOnSelection = false;

private:
    // Tests reach the private state through this one friend.
    friend struct CubaseBridgeProbe;
    using Capture = MappingWorkspace::Capture;

    // The MIDI link (CubaseBridgeMidiLink.cpp).
    // `refused` is set when a step was refused by the workspace (reported, the link kept).
    void tickLink(double now, bool& refused);
    void openLink(double now);
    // Reads up to readsPerTick times; true when anything was read.
    bool readFeedback(double now, bool& refused);
    // Hands the frames to the session in order and sends its replies; true when there were any.
    bool receiveFrames(const std::vector<std::vector<uint8_t>>& frames, double now);
    void takeNavigationResults();
    // Runs one step; a MappingWorkspaceError is reported once per sentence and ends only that step.
    bool refusedByWorkspace(const std::function<void()>& step, bool& refused);
    // The tick's error path: report, close, forget the capture and selection, start the successor
    // session (CubaseProjectSession::reopened).
    void linkFailed(const std::string& description, double now);
    // Closes the native link; a failed close is reported as "cubase-cleanup-error". The handle is gone
    // afterwards in every case.
    void close();
    // One protocol message to the script as one SysEx frame; throws ConnectionError (native failure),
    // JsonWriter::Error (a value JSON cannot carry) or OrvikWire::WireError (cannot be framed).
    void send(const nlohmann::json& message);

    // Window polling (CubaseBridgeWindows.cpp).
    void pollWindows(double now, bool force = false);

    // Tablet requests (CubaseBridgeTabletRequests.cpp).
    void learn(const std::vector<std::string>& strings, double now);
    void navigate(const std::vector<std::string>& strings, double now);

    // Publication (CubaseBridgePublication.cpp). Throws the workspace's error of the refresh at once;
    // a learn-mode add the workspace refuses is thrown only after the rest of the pass has run.
    // Follows the settled list in one call (the workspace's view) and takes the ends of the saves that have
    // ended. What follows Cubase and the tablet (context, capture, selection, bank, mode, tempo) is
    // published at once; what shows the rows (the mapping state, the tablet's project assignments) only
    // while no save runs, so that it is on the disk when it is shown.
    void publish(double now);
    void publishContext(const std::optional<WindowsProjectContext>& context);
    void publishCapture(const std::optional<Capture>& capture, const std::optional<WindowsProjectContext>& context);
    // Runs Auto Assign and reports its result as the "auto-assign" event; throws what autoAssign throws.
    void autoAssign();
    void runImportFollowup(const std::optional<Capture>& capture, const std::optional<WindowsProjectContext>& context,
                           double now);

    // Front-end commands (CubaseBridgeCommands.cpp, CubaseBridgeMappingActions.cpp).
    // Takes the ends of the writes that have ended and answers the commands that waited for them.
    void settleCommands(double now);
    // Tells the front end once when a save of the current project has run slowSaveNotice without ending.
    void watchSave(double now);
    // Tells the front end once of each export, of any project, whose write has not ended slowSaveNotice after
    // it was asked (running, or waiting behind another), naming its file.
    void watchExports(double now);
    // Answers every command still waiting, as failed with `error`: the host stops.
    void dropCommands(const std::string& error);
    // What the guard hands every mapping action: the command, its "request" text, the project window the
    // command named (a copy: "link-project" replaces the tracker), its "indices" rows, and the members that
    // the action's success result carries besides "request" and "success".
    struct CommandScope {
        const FrontEndCommand& command;
        const std::string& request;
        WindowsProjectContext context;
        std::vector<int64_t> indices;
        double now;
        nlohmann::json& result;
    };
    // One mapping action: its "action" text, whether the guard checks "revision", whether it writes (saves
    // the profile, or exports it: its result waits for that write, the active store's last change) and what
    // it does.
    struct MappingAction {
        const char* name;
        bool checksRevision;
        bool writes;
        void (*run)(CubaseBridge& bridge, const CommandScope& scope);
    };
    // A command whose result waits for a write: the result to report when the write succeeds ("request",
    // "success" and what the action added), and how the write stands.
    struct PendingResult {
        nlohmann::json result;
        // The store and the number of the change whose write the result waits for; none: nothing to wait for.
        const MappingStore* store = nullptr;
        uint64_t change = 0;
    };
    // Reports the result once its write has ended (a failure's sentence in place of the success); true
    // when it did.
    bool answered(const PendingResult& pending);
    static const MappingAction* mappingAction(const std::string& name);
    // The actions that skip the guard; false when the action is none of them.
    bool earlyCommand(const std::string& action, const FrontEndCommand& command, double now);
    void previewImport(const FrontEndCommand& command, double now);
    void startImport(const FrontEndCommand& command, double now);
    // The current project window when the command names it and, unless the action is exempt, the
    // workspace revision it saw; throws otherwise.
    WindowsProjectContext guardCommand(const FrontEndCommand& command, const MappingAction* action, double now);
    void linkProject(const CommandScope& scope);
    void audition(const CommandScope& scope);
    void acceptEstimates(const CommandScope& scope);
    void selectTrack(const CommandScope& scope);
    void changeSettings(const CommandScope& scope);

    // Callbacks installed on the workspace and the transfer.
    void bankAssigned(const std::string& bytes);
    void linksRestored(const std::vector<std::string>& banks);
    // Queues the bank's mapping result for the tablet and notes that the tablet was told of the bank.
    void tell(const std::string& bank);
    void transferResult(const nlohmann::json& result);

    // Fields, in the order they are made.
    Clock clock_;
    // The commands whose results wait for their writes, in the order they came.
    std::vector<PendingResult> pendingResults_;
    void* handle_ = nullptr;
    CubaseProjectSession session_;
    WindowsProjectTracker tracker_{true};
    MappingWorkspace mappings_;
    double nextWindowPoll_ = 0;
    // The last inventory's text and what it decoded to.
    std::string windowText_;
    std::optional<WindowsWindowSnapshot> windowSnapshot_;
    std::optional<WindowsProjectContext> lastContext_;
    std::optional<uint64_t> lastRevision_;
    std::vector<OSCMessage> outgoing_;
    // Navigation request identifier to the tablet bank it asked for, while Cubase has not answered.
    std::map<std::string, std::string> navigationBanks_;
    std::optional<OSCMessage> lastOrvik_;
    std::optional<bool> lastMode_;
    std::optional<double> lastTempo_;
    double lastTempoAt_ = -std::numeric_limits<double>::infinity();
    std::optional<std::string> lastAssignmentRequest_;
    // The banks whose mapping results the tablet was sent since it connected.
    std::set<std::string> toldBanks_;
    // The save of the current project being watched (its store and job), since when, and whether the front
    // end was told that it is slow.
    const MappingStore* watchedStore_ = nullptr;
    std::optional<uint64_t> watchedJob_;
    double watchedSince_ = 0;
    bool slowSaveTold_ = false;
    // The unwritten exports that commands wait for: whose (store, change), since when, and whether the front
    // end was told that it is slow.
    struct WatchedExport {
        const MappingStore* store = nullptr;
        uint64_t change = 0;
        double since = 0;
        bool told = false;
    };
    std::vector<WatchedExport> watchedExports_;
    std::string assignmentSignature_;
    ExpressionMapTransfer imports_;
    ImportMappingFollowup importFollowup_;
    uint64_t workspaceGeneration_ = 0;
    // The `now` of the latest tick, command or tablet message: the callbacks' time.
    double eventTime_ = 0;
    bool peerConnected_ = false;
    // The last window poll found at least one Cubase window.
    bool hostRunning_ = false;
    // The session parses every text and drops what is not a protocol message: the stream leaves the JSON
    // to it, so that a full project's track list is parsed once.
    OrvikSysExStream stream_{OrvikSysExStream::Check::framing};
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(readSize, 0);
    double nextOpen_ = 0;
    // The last protocol frame the session accepted, the last open, or the last tick at which the session
    // waited for a witnessed activation (the script had spoken then).
    double lastFrame_ = 0;
    // The stamp of the capture last published (see captureStamp_), none after "capture-invalidated".
    std::optional<uint64_t> publishedCapture_;
    std::optional<CubaseProjectSession::Selection> lastSelection_;
    bool waitingReported_ = false;
    // Since when the session has waited for a witnessed activation that alone can bind it, and whether
    // that was reported; both forgotten when the wait ends.
    std::optional<double> awaitingActivationSince_;
    bool activationAdviceReported_ = false;
    // The workspace refusal last reported by a tick, so that a refusal repeated on every turn is reported
    // once; forgotten by the first tick that gets through.
    std::optional<std::string> lastRefusal_;
    // The session's settled list as of the last publication, copied only when it changed: a copy of a
    // full project on every turn would cost more than the rest of the turn.
    std::optional<Capture> capture_;
    // The session's stamp of its list when capture_ was last compared with it, and a stamp of capture_
    // itself, a new one for every change, by which the workspace and the publication know it unchanged.
    uint64_t sessionStamp_ = 0;
    uint64_t captureStamp_ = 0;
};
