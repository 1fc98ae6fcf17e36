// The mapping session of the connection host: follows the open Cubase project, keeps one mapping store
// per project reference (profiles under "Profiles", unsaved sessions under "Sessions") and one repair
// state per project, reconciles the stored rows with every settled track capture, and carries out the
// front end's and the tablet's mapping requests. An object with identity, owned by the Cubase bridge and
// used from the main loop only; it owns its stores and repair states for its whole life. Every refusal is
// a MappingWorkspaceError with one sentence; a refused request changes nothing. `revision` rises by one
// with every change the front end must see. No operation waits for a write: each change takes effect in
// memory at once and its store writes it in the background (an export too), the owner taking the ends with
// pollSaves; the disk is only read on the caller's thread (a profile opened, a backup recovered, a file
// imported), and a path that could block is refused.
#pragma once

#include "EstimatedAutoAssignMatch.hpp"
#include "Files.hpp"
#include "IndexMap.hpp"
#include "MappingStore.hpp"
#include "MappingWorkspaceError.hpp"
#include "OSCMessage.hpp"
#include "RemoteWorkspaceSnapshot.hpp"
#include "StructuralMappingRepairEngine.hpp"
#include "StructuralMappingTransactionJournal.hpp"
#include "TextHash.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class MappingWorkspace {
public:
    // A settled track capture: row (from 1) to track name.
    using Capture = IndexMap<std::string>;

    // One project's structural history: changed in place by whoever holds it.
    class RepairState {
    public:
        StructuralMappingRepairEngine engine;
        StructuralMappingTransactionJournal journal{12};
        // The sentence that holds live reconciliation of the project for review.
        std::optional<std::string> hold;
    };

    // A profile row and the track name the profile gives it.
    struct NavigationTarget {
        int64_t index = 0;
        std::string name;

        friend bool operator==(const NavigationTarget&, const NavigationTarget&) = default;
    };

    // How a write that an operation started in the background stands: running, or ended, with the sentence
    // of its failure when it failed.
    struct WriteEnd {
        bool ended = false;
        std::optional<std::string> failure;
    };

    // One accepted Auto Assign suggestion of a batch.
    struct EstimateChoice {
        int64_t track = 0;
        std::string bank;
    };

    // Largest mapping file that import reads.
    static constexpr uintmax_t importSizeLimit = 16'777'216;
    static constexpr int64_t highestRow = 1024;

    // Creates the folder with any missing parents; a failure is thrown unchanged (Files::Error).
    // `files` are the stores' file operations (the native file layer's by default).
    explicit MappingWorkspace(std::filesystem::path directory, MappingStore::FileAccess files = {});
    MappingWorkspace(const MappingWorkspace&) = delete;
    MappingWorkspace& operator=(const MappingWorkspace&) = delete;
    ~MappingWorkspace();

    // Sinks set by the owner; called synchronously inside the operation that reports.
    std::function<void(const std::string& title, const std::string& detail)> diagnostic;
    // The JSON bytes of every bank link a store records.
    std::function<void(const std::string& bytes)> onBankAssignment;
    // The bank identifiers (as stored) whose links a rollback changed (a failed follow's, or a store's undo
    // of a failed recovery or replacement), each once: a link the tablet was told of may be gone.
    std::function<void(const std::vector<std::string>& banks)> onLinksRestored;

    // Following the project and its track list.

    // Follows the current project (none when no Cubase project is current) and its settled capture:
    // opens the project's profile on a switch and reconciles the stored rows with a changed capture. A
    // profile that belongs to another project is not opened: no profile is active, the refusal's sentence
    // is shown in state() and the request to review it goes to the front end; view itself never throws.
    // A caller that follows a capture on every turn may name it by a nonzero `captureStamp`, a new one for
    // every capture that may differ: a capture given again under the stamp it was last given with is
    // known unchanged without comparing its rows.
    void view(const std::optional<std::string>& project, const std::optional<Capture>& capture,
              uint64_t captureStamp = 0);
    // Whether a save of any profile has not ended (or a change waits for the next): a followed change is
    // published only once it is on the disk.
    bool saving() const;
    // Whether a save or an export of any profile has not ended, or one waits: the owner looks for their ends.
    bool writing() const;
    // Whether the current project's profile has a save that has not ended (or a change waiting for one): its
    // rows are shown only once they are on the disk, whatever the other projects' saves do.
    bool activeSaving() const { return active_ && active_->saving(); }
    // Takes the ends of the saves and the exports that have ended, starting the next where a change
    // waits for one, and settles what waited for them (takeSaveEnds); true when nothing is written or waits.
    bool pollSaves();
    // Waits until every change is on the disk and every export written, or `clock` reaches `deadline`,
    // taking the ends as pollSaves does (a deadline that has passed makes it one poll); true when all is.
    bool finishSaves(double deadline, const std::function<double()>& clock);
    // Leaves every save (and export) that has not ended to end unwatched (MappingStore::abandonSaves), so
    // that the workspace ends at once: for an owner past its stop's deadline. Final: what was given up counts
    // as failed with `reason` (a follow is never recorded or reported as saved), and no store writes again.
    void abandonSaves(const std::string& reason);
    // What follows the ends that the stores have taken (by pollSave, a wait, or a save made while a job
    // ran), without waiting. Each failed save raises the revision, and one of a project that is no longer
    // the current one is reported through the diagnostic ("Mappings could not be saved", naming the
    // project; once until a recovery, as its message stands that long). A followed Cubase edit (a repair,
    // an exact undo or redo) waits for the end of the save that took it: saved, it is recorded in the
    // project's history and reported ("Mappings followed Cubase edit", "Mappings restored"); failed, a
    // repair's profile is put back to the one before it (saved again, and what was changed on top of it
    // meanwhile goes with it: those changes' saves count as failed too), an undo's or redo's stays in memory
    // only, the engine takes its state before the capture back, the history stays as it was and the
    // store's recovery message becomes the hold. Either way the revision rises, and a capture that came
    // meanwhile is then followed.
    void takeSaveEnds();
    // The tablet's workspace; none drops it. Raises revision only when it differs from the held one.
    void receiveLibrary(const std::optional<RemoteWorkspaceSnapshot>& snapshot);

    // Row editing; each refuses with the edit guard's sentences first.

    // Rows of the capture; none means every captured track with a name.
    void addTracks(const std::optional<std::vector<int64_t>>& rows);
    void removeRows(const std::vector<int64_t>& rows);
    // Moves mapped rows one step: delta -1 up, +1 down; with following, every mapped row from the first
    // selected one on moves too.
    void shiftRows(const std::vector<int64_t>& rows, int64_t delta, bool following);
    // Empties the profile. Over another project's refused profile it gives the copy kept of that profile
    // (see adoptRefused), and none otherwise; importProfile likewise.
    std::optional<std::filesystem::path> clear();

    // Whole profiles.

    // Carries the current project's profile to its new reference (a linked .cpr file or the saved name)
    // and makes that reference current.
    void associateSession(const std::string& from, const std::string& to);
    void save();
    // How the save of the store's change stands (see MappingStore::saveOutcome); a failed one's sentence is
    // the store's for that change (MappingStore::saveFailure).
    static WriteEnd saveEnd(const MappingStore& store, uint64_t change);
    // Writes the active profile as it is now to the file in the background, as a change of the active store
    // (MappingStore::exportProfile: after the exports asked before it, beside the saves); gives the change's
    // number, by which saveEnd tells how it ended.
    uint64_t exportProfile(const std::filesystem::path& file);
    std::optional<std::filesystem::path> importProfile(const std::filesystem::path& file);
    // Recovers the active profile's backup (MappingStore::recoverBackup); gives the copy kept of the profile
    // it replaced, reported ("Replaced mappings kept") once the recovery's save has ended.
    std::optional<std::filesystem::path> recoverBackup();

    // Reconcile.

    // {"moves", "moveCount", "ambiguous", "missing", "canApply"}; changes nothing.
    nlohmann::json reconciliationPreview();
    void applyReconciliation();

    // Auto Assign.

    // {"estimates", "linked", "project", "revision" (decimal text), "summary"}, written as one compact JSON
    // object with its members in that order (their starts noted in memberStarts when given, for
    // EventLog's lineFromText): a pass over a large template leaves tens of thousands of candidates, which
    // cost far more to build as a tree than to write. Empty when a text of the result is not UTF-8.
    std::string autoAssign(std::vector<size_t>* memberStarts = nullptr);
    void acceptEstimate(int64_t track, const std::string& bankUUID);
    void acceptEstimates(const std::vector<EstimateChoice>& choices);

    // Bank links and the tablet's questions.

    void assign(const std::string& bankUUID, const std::vector<int64_t>& rows);
    void unlinkBanks(const std::vector<int64_t>& rows);
    // The row's link while it counts for the tablet: readable profile of the open project, no held
    // repair, and the row's stored name and the link's track name both equal to the live name.
    std::optional<OSCBankOrvikMapping> currentMapping(int64_t row) const;
    std::optional<NavigationTarget> navigationTarget(const std::string& bankUUID) const;
    // "/quillweave/bank/orvik" for a row with a current link.
    std::optional<OSCMessage> bankOrvik(int64_t row) const;
    // "/quillweave/orvik/mapping/result", found or not.
    OSCMessage mappingResult(const std::string& bankUUID) const;

    // What the tablet and the front end are shown.

    // "/quillweave/project/assignments" with its JSON text; none when the text would be 60,000 bytes or
    // more. Raises assignmentRevision on every call.
    std::optional<OSCMessage> projectAssignments(const std::string& requestID,
                                                 const std::optional<std::string>& selectionName,
                                                 bool ipadConnected, bool hostRunning);
    // The front end's mapping state. Reads only.
    nlohmann::json state() const;
    // JsonWriter::compact(state()), written straight as text: the host publishes it after every change,
    // and building a full project's thousand rows as a tree first cost more than writing them. Throws
    // JsonWriter::Error where compact would (a text that is not UTF-8).
    // memberStarts, when given, receives where each top-level member's key begins in the text.
    std::string stateText(std::vector<size_t>* memberStarts = nullptr) const;
    // Fields, read by the owner and by tests.
    const std::filesystem::path& directory() const { return directory_; }
    MappingStore* active() const { return active_; }
    const std::optional<Capture>& live() const { return live_; }
    const std::optional<RemoteWorkspaceSnapshot>& library() const { return library_; }
    const std::optional<std::string>& projectReference() const { return projectReference_; }
    const std::vector<EstimatedAutoAssignMatch>& estimates() const { return estimates_; }
    uint64_t revision() const { return revision_; }
    uint64_t assignmentRevision() const { return assignmentRevision_; }
    // The project's repair state, or nothing before its first reconciliation.
    RepairState* repairState(const std::string& project) const;
    // The sentence refusing the current project's profile while it belongs to another project.
    const std::optional<std::string>& refusal() const { return refusal_; }
    // The profile file of a project reference.
    std::filesystem::path location(const std::string& project) const;
    // Why the remap would overwrite a mapping that stays (a destination taken twice, or a mapped row that
    // neither moves away nor is deleted), or nothing when it is sound. Of several, the one met first in the
    // remap's order.
    static std::optional<std::string> remapConflict(const std::set<int64_t>& mapped,
                                                    const std::map<int64_t, int64_t>& remap,
                                                    const std::set<int64_t>& deleting);

private:
    struct EditTriple {
        MappingStore& store;
        std::string project;
        const Capture& capture;
    };
    // What a refused profile file looked like, so that it is read again only once it changed.
    struct RefusedFile {
        std::filesystem::path path;
        std::optional<std::filesystem::file_time_type> modified;
        uintmax_t size = 0;
    };

    // The project's store, opened once. A missing profile is written once with its final content: the
    // adopted legacy profile, else seed, else an empty profile, each belonging to the project.
    MappingStore& open(const std::string& project, const std::optional<MappingProfileSnapshot>& seed = std::nullopt);
    // The profile of the newest readable file of an unsaved or file-named project of the same display name.
    std::optional<MappingProfileSnapshot> legacyProfile(const std::string& project) const;
    // The store of the profile file, created holding `created` when it is missing (see MappingStore).
    std::unique_ptr<MappingStore> makeStore(const std::filesystem::path& file,
                                            std::optional<MappingProfileSnapshot> created = std::nullopt);
    bool refusedFileUnchanged(const std::string& project) const;
    // The refused profile of the current project may be replaced as a whole (import, clear). Adopting it for
    // that first keeps a copy of its file when it holds anything to review (MappingStore::setFileAside:
    // the copy is made by the replacing save) and gives that copy's path; it throws the file error, changing
    // nothing, when the file cannot be read. keptReport reports where, once the replacing save has made it.
    bool replacingRefused() const;
    std::optional<std::filesystem::path> adoptRefused();
    void keptReport(const std::optional<std::filesystem::path>& kept);
    void reconcileLive(MappingStore& store, const std::string& project, const Capture& capture);
    // A followed edit whose save has not ended (see takeSaveEnds).
    struct AwaitedFollow {
        // The store's number of the change the follow made.
        uint64_t change = 0;
        // The capture followed: one that differs when the save ends is followed then.
        Capture capture;
        // A repair: what its history entry takes besides the engine's baselines before it, and the profiles
        // before it (put back when the save fails) and after it.
        // (Each kind of follow leaves out the others' members: the empty defaults say so, and keep g++ from
        // warning about a designated initialiser that omits them.)
        std::optional<StructuralMappingRepairEngine::AppliedRepair::Kind> kind{};
        StructuralMappingTransactionJournal::TrackList ownershipAfter{};
        std::shared_ptr<const MappingProfileSnapshot> before{};
        std::shared_ptr<const MappingProfileSnapshot> after{};
        // An undo's or redo's step of the history, made once saved.
        std::optional<StructuralMappingTransactionJournal::Direction> direction{};
        // The engine's state before the capture, taken back when the save fails.
        StructuralMappingRepairEngine::State engine;
        // The diagnostic sent once saved.
        std::string title;
        std::string detail;
    };
    // A report of what a change wrote besides the profile: sent once the change is saved, dropped when its
    // save fails (the recovery message then tells).
    struct AwaitedReport {
        uint64_t change = 0;
        std::string title;
        std::string detail;
    };
    // A recovery whose save has not ended, and the hold that showed the message it cleared: the hold goes
    // once the recovery is on the disk, and shows the message that stands when its save fails.
    struct AwaitedRecovery {
        uint64_t change = 0;
        std::string hold;
    };
    // What the workspace has seen of a store's saves.
    struct SaveWatch {
        // The store's failed saves when last looked at, and whether its recovery message stood then.
        uint64_t seenFailures = 0;
        bool failed = false;
        std::optional<AwaitedFollow> follow;
        std::vector<AwaitedReport> reports;
        std::optional<AwaitedRecovery> recovery;
    };
    // Starts watching the project's newly opened store.
    void watch(const std::string& project, const MappingStore& store);
    // Keeps the follow until its save ends (at once when it has: saving blocked, or nothing to write).
    void await(const std::string& project, AwaitedFollow follow);
    // Sends the report once the store's last change is saved (at once when it is), or drops it.
    void awaitReport(const std::string& project, std::string title, std::string detail);
    void settleReports(const std::string& project);
    // Settles the project's awaited recovery when its save has ended; true when that changed the hold.
    bool settleRecovery(const std::string& project);
    // Settles the project's awaited follow when its save has ended; true when it did, and then
    // `captureChanged`, when given, tells whether the current capture differs from the one followed.
    bool settleFollow(const std::string& project, bool* captureChanged = nullptr);
    // Forgets the project's awaited follow, neither recorded nor undone: its history is replaced, or the
    // profile with it. With `restoreEngine` the engine takes its state before the follow back.
    void dropFollow(const std::string& project, bool restoreEngine);
    RepairState& repairs(const std::string& project);
    void freshRepairState(const std::string& project);
    // The edit guard. An operation that replaces the whole profile passes a store whose saving is paused.
    EditTriple editable(bool replacingProfile = false);
    void acceptBaselineIfMatching();
    // Binds a profile of no project that now agrees with the capture, and saves; an edit calls it inside its
    // own SaveBatch, so that the edit and the binding are one save.
    void adoptReviewedProfileIfMatching(MappingStore& store, const std::string& project, const Capture& capture);
    void throwRecovery(const MappingStore& store) const;
    void report(const std::string& title, const std::string& detail) const;
    std::vector<nlohmann::json> estimateState() const;
    // Appends estimateState() as a JSON list to `out`; throws JsonWriter::Error.
    void writeEstimates(std::string& out) const;
    // Appends stateText's rows of the active profile, comma-separated.
    void writeStateRows(std::string& out) const;
    bool estimatePending(int64_t track, const std::string& bankUUID) const;
    // The first library bank whose identifier or group identifier is the given one (trimmed).
    std::optional<RemoteWorkspaceBank> libraryBank(const std::string& bankUUID) const;

    static const Capture& names(const MappingStore& store);
    static bool namesAgree(const Capture& stored, const Capture& capture);
    static std::set<int64_t> mappedRows(const MappingStore& store);

    const std::filesystem::path directory_;
    const MappingStore::FileAccess files_;
    std::map<std::string, std::unique_ptr<MappingStore>> stores_;
    // By project, as stores_.
    std::map<std::string, SaveWatch> watches_;
    MappingStore* active_ = nullptr;
    std::optional<Capture> live_;
    // The stamp live_ was given with (0: none).
    uint64_t liveStamp_ = 0;
    std::optional<RemoteWorkspaceSnapshot> library_;
    // The library's banks in order, and every identifier a link may name in it (bank and group
    // identifiers, trimmed) with the first of them that has it, gathered when the library changes: a scan
    // of the library for each row made a full project's state, and the acceptance of its estimates,
    // quadratic.
    std::vector<RemoteWorkspaceBank> libraryBanks_;
    std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> libraryIdentifiers_;
    // The length of the last state text, as room for the next.
    mutable size_t stateTextSize_ = 0;
    std::map<std::string, std::unique_ptr<RepairState>> repairs_;
    std::vector<EstimatedAutoAssignMatch> estimates_;
    uint64_t assignmentRevision_ = 0;
    std::optional<std::string> projectReference_;
    uint64_t revision_ = 0;
    std::optional<std::string> refusal_;
    std::optional<RefusedFile> refusedFile_;
};
