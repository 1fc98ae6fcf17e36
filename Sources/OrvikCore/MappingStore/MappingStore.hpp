// One Cubase project's mapping profile: per-row tables, tablet-side track identities and bank links,
// written through to one JSON profile file with a backup copy beside it, plus the track names of the
// last capture, held in memory only. The store never throws: a persistence problem leaves one
// user-facing sentence in recoveryMessage(), and a file that does not read as a profile is never
// overwritten until the user recovers the backup. A class with identity (neither copied nor moved), used
// from the main loop only.
//
// How saving works. Every change saves the whole profile as one job on a thread of the file layer's
// (Files::SaveJob), and the store never waits for it: save() starts the job, or leaves the change to the
// next job while one runs, and returns. The profile as it stands is shared with the job, not copied (the
// store copies its profile before its next change while the job holds it); the job writes its document,
// checks that the file still reads as a profile, writes the document to a temporary file beside it and
// syncs it, makes the file's current bytes the backup, renames the temporary file into the file's place and
// syncs the folder, in that order, so a kill at any moment leaves the file holding the last saved profile
// or the one being saved, and the backup the one before it. At most one job runs per store: the next takes
// the profile as it is then. The owner looks for a job's end with pollSave (a change counts as done once
// its job has ended) and waits for it with finishSaving, given a deadline, only where it may wait (before it
// stops; a test before it reads the disk). What else a change writes (the copy of an unreadable or another
// project's file kept beside the profile, the profile that a recovery replaces, the backup that a recovery
// restores) is written by the same job, before the profile is replaced: every change takes effect in memory
// at once, and its writes follow in the order of the changes. Exports (the profile written to a file of the
// user's choice) run on a job of their own beside the saves, one after another: a place whose writes hang
// holds back only the exports after it, never the profile.
#pragma once

#include "Files.hpp"
#include "MappingProfileSnapshot.hpp"
#include "MappingRowRemap.hpp"
#include "NotificationCenter.hpp"
#include "OSCBankOrvikMapping.hpp"
#include "ProfileSaves.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class MappingStore {
public:
    template <typename Value> using Table = MappingProfileSnapshot::Table<Value>;

    // The content of a profile file (and of its backup).
    struct StoreFile {
        std::optional<std::string> daw;
        std::optional<std::string> projectPath;
        int64_t version = 2;
        Table<int64_t> trackIndexToPC;
        Table<std::string> trackIndexToName;
        Table<int64_t> trackIndexToChannel;
        Table<MappingEventType> trackIndexToEventType;
        Table<int64_t> trackIndexToNote;
        std::optional<Table<std::string>> oscTrackIdentityByIndex;
        std::optional<int64_t> oscInsertedTrackSerial;
        std::optional<Table<OSCBankOrvikMapping>> oscBankOrvikMappingsByTrackIndex;

        // The same members, required and optional alike, as a profile snapshot's document.
        nlohmann::json toJson() const;
        // Throws MappingDecodingError (see MappingProfileSnapshot::fromJson).
        static StoreFile fromJson(const nlohmann::json& value);
        // Parses the bytes as JSON, then fromJson. Throws MappingDecodingError.
        static StoreFile decode(std::string_view bytes);
        // The same members, taken from a snapshot read with the file's format.
        static StoreFile fromSnapshot(MappingProfileSnapshot read);
    };

    // The four counts of a whole-list capture.
    struct CaptureCounts {
        int64_t added = 0;
        int64_t skippedExisting = 0;
        int64_t skippedUnnamed = 0;
        int64_t totalTracks = 0;

        friend bool operator==(const CaptureCounts&, const CaptureCounts&) = default;
    };

    // A link found by row or by bank, with the row's display name.
    struct LookupEntry {
        int64_t trackIndex = 0;
        std::string trackName;
        OSCBankOrvikMapping mapping;
    };

    // What setOSCBankOrvikMapping links a row to; the optional texts as the caller has them (blank counts
    // as absent).
    struct BankAssignment {
        int64_t trackIndex = 0;
        std::optional<std::string> trackName = {};
        std::optional<std::string> trackIdentity = {};
        std::string bankUUID = {};
        std::optional<std::string> bankName = {};
        std::optional<std::string> groupUUID = {};
        std::optional<std::string> groupName = {};
        std::optional<std::string> sectionName = {};
        std::optional<std::string> workspaceUUID = {};
        std::optional<std::string> workspaceName = {};
    };

    // Rows whose names differ between two name tables.
    struct NameDifference {
        std::vector<int64_t> changed;
        std::vector<int64_t> removed;
    };

    // The file operations of saving and recovery, each the native file layer's by default, as one value so
    // that a caller can copy the defaults and wrap the one it wants to watch or fail. Each throws on failure
    // with the sentence that the recovery message shows. A save calls them on its job's thread, in
    // this order: the profile's new bytes to a temporary file, the backup of its old bytes, the temporary
    // file in the profile's place; a whole file written outside a save (a preserved copy, a recovered
    // profile) takes the first and the last.
    struct FileAccess {
        // Writes the bytes of `file` to a new temporary file beside it, synced to the disk, and gives its
        // path; nothing is left behind on failure.
        std::function<std::filesystem::path(const std::filesystem::path& file, std::string_view bytes)>
            writeTemporary = Files::writeTemporary;
        // Renames the temporary file into `file`'s place and makes that durable; on failure `file` is intact
        // and the temporary file is gone, but for Files::NotDurable: `file` holds the new bytes, and the save
        // stands (reported, not failed).
        std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& file)>
            putInPlace = Files::putInPlace;
        // Replaces the backup with the bytes without waiting for the disk: the profile beside it is synced,
        // and one synced write is most of a save's time.
        std::function<void(const std::filesystem::path& backup, std::string_view bytes)> writeBackup =
            Files::writeAtomicallyUnsynced;
        // Makes the backup a second name of the profile file whose bytes the save just found readable, so
        // that they are not written again (on Linux replacing a file with new unsynced bytes starts their
        // write-out at once, about half the time of the profile's synced write). A failure (a file system
        // without links) falls back to writeBackup, and so does an empty function.
        std::function<void(const std::filesystem::path& file, const std::filesystem::path& backup)>
            linkBackup = Files::linkAtomically;
    };

    // What the store needs of its surroundings; every member has a process-wide default.
    struct Services {
        // Wall-clock date in seconds since 2001-01-01 00:00:00 UTC; default ReferenceDate::now.
        std::function<double()> clock;
        // Takes the one line of a failed save; default PlatformLog::write (dropped unless the program
        // installed a writer).
        std::function<void(std::string_view)> log;
        // Where notifications are posted; default NotificationCenter::shared().
        NotificationCenter* notifications = nullptr;
        // Every file the store writes goes through here.
        FileAccess files = {};
    };

    static constexpr const char* defaultFileName = "Quill-Weave Orvik Mappings.json";
    static constexpr const char* legacyFileName = "QuillWeaveOrvik_Mappings.json";

    static constexpr const char* mappingWorkspaceChangedNotification = "quillWeaveMappingWorkspaceChanged";
    static constexpr const char* trackNamesAppliedNotification = "quillWeaveTrackNamesApplied";
    static constexpr const char* reconcileSnapshotRequestedNotification =
        "quillWeaveReconcileSnapshotRequested";
    static constexpr const char* reconcileSnapshotReadyNotification = "quillWeaveReconcileSnapshotReady";

    // Opens the profile file `fileName` in `directory` (creating the folder when missing), or the legacy
    // file when the name is the default, only the legacy file exists, and it is read; creates the file
    // and its backup when none exists, holding `created` (as applySnapshot takes it) when given, else an
    // empty profile: the new file's first save is its final content. The file name is taken as a name
    // inside the folder. Never fails: every problem ends in a usable store, possibly with saving blocked
    // and a recovery message. Removes the temporary files that a write of this profile's files left behind
    // when its process was killed.
    explicit MappingStore(const std::filesystem::path& directory,
                          std::string_view fileName = defaultFileName);
    MappingStore(const std::filesystem::path& directory, std::string_view fileName, Services services,
                 std::optional<MappingProfileSnapshot> created = std::nullopt);
    MappingStore(const MappingStore&) = delete;
    MappingStore& operator=(const MappingStore&) = delete;
    ~MappingStore();

    // Called with (title, detail) for the store's diagnostic reports; nothing is reported while unset.
    std::function<void(const std::string& title, const std::string& detail)> diagnostic;
    // Called with each bank link the store links a row to.
    std::function<void(const OSCBankOrvikMapping&)> onBankAssigned;
    // Called with the bank identifiers (as stored) whose links a failed replacement's undo changed.
    std::function<void(const std::vector<std::string>& banks)> onLinksRestored;
    // The project reference the profile belongs to; the owner sets it without saving.
    const std::optional<std::string>& projectPath() const { return profile_->projectPath; }
    void setProjectPath(std::optional<std::string> project) {
        profile_.edit().projectPath = std::move(project);
    }

    // Persistence.

    // Writes the whole profile in the background: the file's readable previous contents go to the backup.
    // Starts the save's job, or leaves the change to the next job while one runs, and returns; the job's end
    // is taken by pollSave or finishSaving. Does nothing while saving is blocked; a file that no longer reads
    // as a profile blocks saving instead of being replaced; a failed read or write leaves "Mappings could not
    // be saved: ..." in the recovery message and one line in the log, and the next save tries again.
    void save();
    // Takes the end of a job that has ended (reporting a failure as save() does) and starts the next one
    // when a change waits for it, and likewise for the exports; true when no job runs and none waits, so that
    // every change is on the disk and every export written. The end of a failed save is taken alone, without
    // starting the next, so that the owner can answer the failure (put a profile back) before the changes
    // made meanwhile are saved; the next poll starts it.
    bool pollSave();
    // Whether a save of the profile runs or a change waits for one; exports do not count (exporting()).
    bool saving() const { return saves_.running() || saves_.waits(); }
    // Whether an export is being written or waits to be.
    bool exporting() const { return saves_.exporting(); }
    // Every change given to save() gets the next number (a SaveBatch's changes one number, at its end), so
    // that an owner can hold back what must wait until its change is on the disk: a followed edit is
    // reported, and kept, only then.
    uint64_t lastChange() const { return saves_.lastChange(); }
    // What became of a change: pending until the job that took it has ended (its end taken by pollSave or a
    // wait); failed when that job failed, found the file unreadable, or saving was blocked, when it came
    // after a failure that no recovery has cleared yet (its job may have written it, but the recovery
    // message stands, and with it every edit made since), and when abandonSaves gave it up; saved otherwise.
    using SaveOutcome = ProfileSaves::Outcome;
    SaveOutcome saveOutcome(uint64_t change) const;
    // The sentence of a failed change's failure: the recovery message that stands, or that stood when a
    // recovery cleared it; the save's own failure when a recovery asked while it ran stood; the reason given
    // to abandonSaves. Nothing for a change that is pending or saved.
    std::optional<std::string> saveFailure(uint64_t change) const;
    // The number of the save job that runs (they are counted from 1), so that an owner can tell one long save
    // from a run of short ones; nothing while none runs.
    std::optional<uint64_t> runningJob() const { return saves_.runningJob(); }
    // The file of the export `change` while its write has not ended (it runs or waits).
    std::optional<std::filesystem::path> unwrittenExport(uint64_t change) const {
        return saves_.unwrittenExport(change);
    }
    // How many saves have failed or found the file unreadable since the store was opened: each one, not only
    // the first, which alone sets the recovery message's kind.
    uint64_t failedSaves() const { return saves_.failedSaves(); }
    // Writes the bytes (the profile in the form the caller exports it) whole to the file, atomically, on an
    // export job, after the exports asked before it (two exports to one file end with the later) and beside
    // the saves, which never wait for it. A change of its own, whose outcome (saveOutcome, saveFailure) is
    // its write's alone; written while saving is blocked too, and never a cause of the recovery message.
    uint64_t exportProfile(const std::filesystem::path& file, std::string bytes);
    // Waits until every change is on the disk and every export written (the jobs that run, and then those
    // that wait) or `clock` reaches `deadline`; true when all is. A deadline that has passed makes it a poll
    // (pollSave); an infinite one needs no clock.
    bool finishSaving(double deadline, const std::function<double()>& clock = nullptr);
    // Waits at most `seconds` for the save job that runs (or, with none running or waiting, the export job)
    // to end, without taking its end (pollSave does); true when none runs, and at once when a save waits for
    // the next poll to start it: a hung export never delays a save.
    bool waitForJob(double seconds) const;
    // Leaves the jobs that run to end on their own threads, unwatched, and gives up the change and the
    // exports waiting for the next, so that the store ends at once: for an owner that stops and can wait no
    // longer. The file holds the last profile saved or the one being saved, as after a kill. The give-up is
    // final: every change not yet ended counts as failed with `reason`, and the store starts no job again (a
    // later change fails alike), so that nothing is written after its owner has said it stopped.
    void abandonSaves(const std::string& reason);
    // Gathers the saves of several changes into one: while one is alive, save() only notes that a save is
    // due, and the last one to end makes that save (reported as any save is). An operation that changes
    // many rows holds one, so that its changes cost one durable write instead of one each.
    class SaveBatch {
    public:
        explicit SaveBatch(MappingStore& store);
        ~SaveBatch();
        SaveBatch(const SaveBatch&) = delete;
        SaveBatch& operator=(const SaveBatch&) = delete;

    private:
        MappingStore& store_;
    };
    // True when the backup exists and reads as a profile file.
    bool canRecoverBackup() const;
    // Replaces the profile with the backup's, ends a block and clears the recovery message, and saves. The
    // save copies an unreadable file (and the file saving was blocked for) to a preserved name first, then
    // puts the backup's profile in the file's place, the backup staying as it was; the profile file is
    // replaced atomically, so it holds either its old bytes or the backup's. A readable profile whose rows,
    // identities or links differ from the backup's is kept first, as setFileAside keeps another project's
    // (its name, replacedByRecoveryInfix and 12 digits; the same bytes kept once), so that a recovery never
    // throws away newer mappings than the backup's: gives that copy's path. So is the profile in memory when
    // a save found the file unreadable (the rows the user was shown), but not when the opening did. A backup
    // that cannot be read changes nothing but the recovery message; a save of it that fails (a copy that
    // cannot be written included) leaves "Recovery failed: ..." as the message, the original file in place,
    // and the profile and block as they were before the recovery (what was changed on top meanwhile goes with
    // them). A save that runs when the recovery is asked and fails does not undo it: its changes count as
    // failed, and the recovery's own save follows.
    std::optional<std::filesystem::path> recoverBackup();

    // Replaces the profile as a whole, as applySnapshot does, at the user's word (clearing, importing).
    // While saving is blocked it ends the block first: the save copies an unreadable file under its
    // preserved name and then replaces it; a backup kept for a missing file stays as it is, so "recover"
    // still brings it back. A copy that fails fails the save, the file left as it is, and the next save
    // copies it again.
    void replaceProfile(const MappingProfileSnapshot& snapshot);
    // Copies the profile file, as it is, beside it under its name, ".other-project-" and 12 upper-case
    // hexadecimal digits, for an owner about to replace another project's profile that the user has not
    // reviewed: the backup that the replacing save makes of it lasts only until the next save. Only a
    // profile that holds any row, identity or link is kept (an empty one has nothing to review). A copy of
    // the same bytes already kept beside it is named instead of making another, so that replacing the same
    // profile again (after a restart, or after a replacing save that failed) keeps it once. Gives the copy's
    // path; none when nothing needed keeping, or while saving is blocked (replaceProfile sets that file
    // aside itself, under its preserved name). The copy is made by the next save, before the profile is
    // replaced: a copy that fails fails that save, the file left as it is. Throws Files::Error when the file
    // cannot be read (or there is no file).
    std::optional<std::filesystem::path> setFileAside();
    // Whether the file reads as a profile file that holds any row, identity or link.
    static bool fileHoldsRows(const std::filesystem::path& file);
    // What a copy that setFileAside keeps adds to the profile file's name, before its digits; and what the
    // copy of a profile that a recovery replaced adds.
    static constexpr const char* otherProjectInfix = ".other-project-";
    static constexpr const char* replacedByRecoveryInfix = ".before-recovery-";
    // The failure of a change that no recovery message names (see saveFailure).
    static constexpr const char* unsavedMessage = "Mappings could not be saved.";

    const std::filesystem::path& fileURL() const { return fileURL_; }
    // fileURL() with ".backup" appended.
    std::filesystem::path backupURL() const;
    // Present means the user must act; only a successful recoverBackup() clears it.
    const std::optional<std::string>& recoveryMessage() const { return recoveryMessage_; }
    // Present exactly while saving is blocked: the file that must not be overwritten.
    const std::optional<std::filesystem::path>& blockedLoadURL() const { return blockedLoadURL_; }
    // Fixed at opening: read from the file, or 2.
    int64_t version() const { return profile_->version; }

    // Rows and names. Lookups give the table's value at the row, without fallback between tables.

    std::optional<int64_t> pc(int64_t row) const;
    std::optional<std::string> name(int64_t row) const;
    std::optional<std::string> logicName(int64_t row) const;
    std::optional<int64_t> note(int64_t row) const;
    std::optional<MappingEventType> eventType(int64_t row) const;
    std::optional<int64_t> channel(int64_t row) const;

    // Each setter saves. setName stores the text as given; setChannel clamps into 1 to 16; setPC and
    // setNote clamp into 0 to 127 and give a row without them the event type (programChange or note)
    // and channel 1.
    void setName(std::string name, int64_t row);
    void setPC(int64_t number, int64_t row);
    void setNote(int64_t number, int64_t row);
    void setChannel(int64_t channel, int64_t row);
    void setEventType(MappingEventType type, int64_t row);

    // Switches the profile to the project: empties the identity table, zeroes the serial and strips the
    // links' identities, keeping rows, names and links, and posts the workspace-changed notification.
    // False, with nothing changed, when the profile already belongs to it. Does not save.
    bool beginCubaseMappingCapture(const std::string& project);
    // Moves the profile from an unsaved project to its first saved file and saves, when the profile
    // belongs to `from` and the pair is such a first save; false otherwise, with nothing changed.
    bool promoteCubaseProject(const std::optional<std::string>& from, const std::optional<std::string>& to);
    // Adds or refreshes one row of a track the caller verified in the project's capture, and saves.
    // True when the row was not known before.
    bool captureManualLearnMapping(const std::string& verifiedProject, const std::optional<std::string>& name,
                                   int64_t row,
                                   MappingEventType defaultEventType = MappingEventType::programChange,
                                   int64_t defaultChannel = 1);
    // Adds rows for a whole verified track list (row to name); saves when any row was added.
    CaptureCounts captureLogicTrackSnapshotMappings(
        const std::string& verifiedProject, const Table<std::string>& verifiedSnapshot,
        bool skipExistingRows = true, MappingEventType defaultEventType = MappingEventType::programChange,
        int64_t defaultChannel = 1);
    // Replaces the names in memory with a capture's (trimmed, blank names dropped). Does not save.
    void applyTrackNamesSnapshot(const Table<std::string>& names);
    // Rows of `now` that are new or renamed, and rows of `old` that `now` lacks; both ascending.
    static NameDifference diffTrackNames(const Table<std::string>& old, const Table<std::string>& now);
    // Rows of any of the five row tables or of the bank-link table, ascending, each once.
    std::vector<int64_t> allMappedIndices() const;
    // Empties the profile and its project reference, keeping the names in memory; saves.
    void removeAll();
    // Removes the row from the five row tables and the bank-link table; saves.
    void remove(int64_t trackIndex);
    MappingProfileSnapshot makeSnapshot() const;
    // What makeSnapshot() gives, without the copy; changes with the store.
    const MappingProfileSnapshot& snapshot() const { return *profile_; }
    // What makeSnapshot() gives, shared instead of copied: it never changes, as the store copies its profile
    // before the next change while the snapshot is held.
    std::shared_ptr<const MappingProfileSnapshot> sharedSnapshot() const { return profile_.share(); }
    // Takes the snapshot's project, tables, identities, serial and links (absent ones as empty or 0),
    // keeping the store's version; saves.
    void applySnapshot(const MappingProfileSnapshot& snapshot);
    // Empties the names in memory and reports the reason through the diagnostic. Does not save.
    void clearLogicTrackNamesSnapshot(const std::string& reason);

    // Row transactions.

    using RowRemap = MappingRowRemap::Remap;

    // Moves every per-track table (the five row tables, the identities and the bank links) by the remap
    // without the deleted rows (MappingRowRemap::moved), stamps each link with its row and the row's name,
    // and saves once. Nothing happens, and nothing is saved, for an empty remap without deleted rows.
    void applyIndexTransaction(const RowRemap& remap, const std::set<int64_t>& deleting);
    // Takes the profile before and after a transaction; true accepts the moved profile.
    using TransactionCheck =
        std::function<bool(const MappingProfileSnapshot& before, const MappingProfileSnapshot& after)>;
    // The same transaction, checked before anything is written: the moved profile is saved (once) only when
    // the check accepts it; otherwise the profile stays as it was and nothing is saved, so the backup never
    // holds a rejected move. True when accepted; then `unmoved`, when given, receives the profile as it was
    // before the transaction (shared, as sharedSnapshot gives it).
    bool applyIndexTransaction(const RowRemap& remap, const std::set<int64_t>& deleting,
                               const TransactionCheck& accept,
                               std::shared_ptr<const MappingProfileSnapshot>* unmoved = nullptr);
    void applyIndexRemap(const RowRemap& remap);
    // Moves every mapped row at or after the pivot by the distance, in one transaction. Only rows of a track
    // list (1 to 1,024) move, and only to such rows; the others keep their places, and so does every row that
    // would land on a row that keeps its place, so that no mapping is overwritten by another.
    void shiftMappings(int64_t distance, int64_t pivotIndex);

    // Bank links and track identities.

    std::optional<std::string> oscTrackIdentity(int64_t row) const;
    std::optional<OSCBankOrvikMapping> oscBankOrvikMapping(int64_t row) const;
    // The lowest row linked to the bank, whose identifier is compared trimmed and lower-cased.
    std::optional<LookupEntry> firstOSCBankOrvikMapping(std::string_view bankUUID) const;
    std::optional<LookupEntry> oscBankOrvikMapping(std::string_view bankUUID) const;
    // Every link with its row's display name, by row.
    std::vector<LookupEntry> allOSCBankOrvikMappingsForLookup() const;
    // Links the row (replacing its link) with every text trimmed, gives a row without a stored name the
    // track name, and a row without an identity the given one; saves, then calls onBankAssigned. Nothing
    // happens for a blank bank identifier.
    void setOSCBankOrvikMapping(const BankAssignment& assignment);
    // Removes the row's link, keeping its name and identity on the row; saves and reports "iPad bank
    // mapping unlinked". Nothing happens for a row without a link.
    void clearOSCBankOrvikMapping(int64_t row);
    // Empties the identity table and zeroes the serial; the links keep their identities. Saves.
    void clearOSCTrackIdentityRegistry();
    // The links' bank identifiers as stored, each once, in code point order.
    std::vector<std::string> projectFilterBankIDs() const;

    // Profile tables as they stand.
    const Table<int64_t>& trackIndexToPC() const { return profile_->trackIndexToPC; }
    const Table<std::string>& trackIndexToName() const { return profile_->trackIndexToName; }
    const Table<int64_t>& trackIndexToChannel() const { return profile_->trackIndexToChannel; }
    const Table<MappingEventType>& trackIndexToEventType() const { return profile_->trackIndexToEventType; }
    const Table<int64_t>& trackIndexToNote() const { return profile_->trackIndexToNote; }
    const Table<std::string>& oscTrackIdentityByIndex() const { return *profile_->oscTrackIdentityByIndex; }
    int64_t oscInsertedTrackSerial() const { return *profile_->oscInsertedTrackSerial; }
    const Table<OSCBankOrvikMapping>& oscBankOrvikMappingsByTrackIndex() const {
        return *profile_->oscBankOrvikMappingsByTrackIndex;
    }

    // Names in memory.
    const Table<std::string>& currentTrackNames() const { return currentTrackNames_; }
    const Table<std::string>& liveLogicTrackNames() const { return liveLogicTrackNames_; }
    const Table<std::string>& logicTrackNames() const { return logicTrackNames_; }
    const std::optional<double>& lastLogicSnapshotRefreshDate() const {
        return lastLogicSnapshotRefreshDate_;
    }

    // Whether every row of the profile, and every link's own row, lies in a track list (1 to 1,024). A profile
    // file whose rows do not reads as unreadable: rows beyond a track list never meet a Cubase track, and the
    // row arithmetic of moves is bounded by them.
    static bool rowsWithinTrackList(const MappingProfileSnapshot& snapshot);

    // The bank identifiers of the rows whose links differ between the two tables, each once, in code point
    // order.
    static std::vector<std::string> changedBanks(const Table<OSCBankOrvikMapping>& from,
                                                 const Table<OSCBankOrvikMapping>& to);

    // The text without Unicode white space and line breaks (White_Space) at either end; bytes that are
    // not UTF-8 end the trimming and are kept.
    static std::string trimmed(std::string_view text);
    // trimmed(text), or nothing when that is empty: the store's rule for optional names and identities.
    static std::optional<std::string> nilIfEmpty(std::string_view text);

private:
    static MappingProfileSnapshot initialProfile();
    // diffTrackNames against `now` as clean(name) gives it, a row whose clean gives nothing left out.
    template <typename Clean>
    static NameDifference nameDifference(const Table<std::string>& old, const Table<std::string>& now,
                                         Clean clean);
    void take(StoreFile&& file);
    void block(const std::filesystem::path& location, std::string message);
    // Decodes a profile file whose rows lie in a track list. Throws MappingDecodingError.
    static StoreFile read(std::string_view bytes);
    static bool readsAsProfile(std::string_view bytes);
    // Whether the bytes read as a profile file that holds any row, identity or link.
    static bool bytesHoldRows(std::string_view bytes);
    // Whether `name` is that of a copy kept beside the profile file `profile` with the infix (keepCopy).
    static bool isKeptCopy(std::string_view profile, std::string_view infix, std::string_view name);
    // Keeps the bytes beside the profile under its name, the infix and 12 upper-case hexadecimal digits,
    // written by the next save before the profile is replaced; a copy of the same bytes already there is
    // named instead. Gives the copy's path.
    std::filesystem::path keepCopy(const char* infix, std::string bytes, bool ofReplacement);
    // The copy of the profile that the recovery of `recovered` replaces, when it reads as a profile whose
    // rows, identities or links differ from the recovered ones.
    std::optional<std::filesystem::path> keepReplacedProfile(const StoreFile& recovered);
    using Copy = ProfileSaves::Copy;
    // The copy of an unreadable file under its preserved name beside it, made by the next save.
    void setAside(const std::filesystem::path& location, bool onlyUnreadable);
    // The row transaction's moves of the seven tables of `source` into `target` and the links' re-stamping
    // (with the moved names), in memory. An rvalue source gives up its rows instead of copying them; source
    // and target may be one profile. The bank links come last: they need the moved names.
    template <typename Source>
    void moveTables(Source&& source, MappingProfileSnapshot& target, const RowRemap& remap,
                    const std::set<int64_t>& deleting) const;
    // A moved link's row, and its name from the moved names (or the names beside the profile).
    void stampLink(const MappingProfileSnapshot& target, int64_t row, OSCBankOrvikMapping& link) const;
    // A new profile holding the tables of `unmoved` moved, with its version, "daw", project and serial; the
    // same profile with no table yet.
    static std::shared_ptr<MappingProfileSnapshot> movedProfileBase(const MappingProfileSnapshot& unmoved);
    // The profile that applySnapshot makes of `snapshot`.
    MappingProfileSnapshot appliedProfile(const MappingProfileSnapshot& snapshot) const;
    std::shared_ptr<MappingProfileSnapshot> movedProfile(const MappingProfileSnapshot& unmoved,
                                                         const RowRemap& remap,
                                                         const std::set<int64_t>& deleting) const;
    // The job of one save, of the profile as it is now; its end, taken on the main loop.
    struct SaveWork;
    void startJob(std::shared_ptr<ProfileSaves::Job> job);
    // Takes the end of the export job that has ended and starts the next export's.
    void pollExport();
    // Ends the job that has ended; false when it failed.
    bool endJob();
    // Each sets the recovery message: every change from the first whose save has not ended counts as failed
    // until a recovery or a replacement clears it (clearFailure), ending a block too.
    void failSave(const std::string& description);
    void failRecovery(const std::string& description);
    void clearFailure();
    // A profile put in place whose folder could not be made to keep the new name (on Linux, opened to sync
    // it): the file holds the new profile, so the save stands; the log has a line each time, the diagnostic
    // the first time of a run of them.
    void notDurable(const std::string& description);
    void record(const std::string& title, const std::string& detail) const;
    void removeStaleTemporaries(const std::filesystem::path& directory, std::string_view fileName) const;
    // Whether a profile (a snapshot or a file's record: the same members) holds any row, identity or link.
    template <typename Profile> static bool holdsRows(const Profile& profile) {
        return !profile.trackIndexToPC.empty() || !profile.trackIndexToName.empty() ||
               !profile.trackIndexToChannel.empty() || !profile.trackIndexToEventType.empty() ||
               !profile.trackIndexToNote.empty() ||
               (profile.oscTrackIdentityByIndex && !profile.oscTrackIdentityByIndex->empty()) ||
               (profile.oscBankOrvikMappingsByTrackIndex && !profile.oscBankOrvikMappingsByTrackIndex->empty());
    }
    void post(const char* name, const void* object, const std::function<nlohmann::json()>& userInfo) const;
    Table<std::string>& identityTable() { return *profile_.edit().oscTrackIdentityByIndex; }
    // Every change of the links goes through here, and forgets rowsByBank_.
    Table<OSCBankOrvikMapping>& linkTable() {
        rowsByBank_.reset();
        return *profile_.edit().oscBankOrvikMappingsByTrackIndex;
    }
    // A bank identifier as firstOSCBankOrvikMapping compares them: trimmed and lower-cased, then in canonical
    // composition when it is UTF-8 (two such texts are canonically equal exactly when these agree), else its
    // bytes (equal only to the same bytes), each kind marked so that none equals the other.
    static std::string bankKey(std::string_view bankUUID);
    int64_t& serial() { return *profile_.edit().oscInsertedTrackSerial; }
    bool isKnown(int64_t row) const;
    bool hasPresentName(int64_t row) const;
    bool hasPresentIdentity(int64_t row) const;
    // The first present of the captured, live and stored names of the row, the fallback, or "Track <row>".
    std::string lookupTrackName(int64_t row, const std::optional<std::string>& fallback) const;

    Services services_;
    // Open SaveBatch scopes, and whether a save was asked for inside them.
    int saveBatches_ = 0;
    bool saveDue_ = false;
    // The saves' bookkeeping, and what the job that runs found.
    ProfileSaves saves_;
    std::shared_ptr<SaveWork> work_;
    // Whether the last save's new name could not be made durable (reported once per run of such saves).
    bool notDurable_ = false;
    // Bytes known to read as a profile file (the last ones read or written): a save that finds them at
    // fileURL_ again skips decoding them, which would cost more than the rest of the save together.
    std::shared_ptr<const std::string> knownReadable_;
    // Set while an empty profile file lies beside a backup with rows (a file that an older version created
    // anew after it vanished): saves keep that backup until the file holds rows of its own, so "recover"
    // still brings it back. A file missing at opening blocks saving instead (see the constructor).
    bool backupPredatesFile_ = false;
    // Whether the backup reads as a profile, for the backup file of that date and size: the front end asks
    // on every publication, each save replaces the backup, and decoding it costs as much as the save. A
    // backup the store wrote is known readable; one changed under the store is decoded again.
    struct BackupCheck {
        std::filesystem::file_time_type modified;
        uintmax_t size = 0;
        bool recoverable = false;
    };
    static std::optional<BackupCheck> stampOf(const std::filesystem::path& backup);
    mutable std::optional<BackupCheck> backupCheck_;
    std::optional<std::string> recoveryMessage_;
    std::optional<std::filesystem::path> blockedLoadURL_;
    // Whether the block is a save's that found the file unreadable, not the opening's: the profile in memory
    // then holds the user's latest rows, which a recovery keeps (keepReplacedProfile).
    bool blockedBySave_ = false;
    std::filesystem::path fileURL_;
    // The profile, shared with the snapshots handed out (sharedSnapshot): it is changed in place while no
    // one else holds it, and copied first otherwise, so that a kept snapshot costs nothing until the next
    // change and never changes itself. Read through ->, changed through edit().
    class SharedProfile {
    public:
        explicit SharedProfile(MappingProfileSnapshot profile)
            : profile_(std::make_shared<MappingProfileSnapshot>(std::move(profile))) {}
        explicit SharedProfile(std::shared_ptr<MappingProfileSnapshot> profile)
            : profile_(std::move(profile)) {}
        const MappingProfileSnapshot& operator*() const { return *profile_; }
        const MappingProfileSnapshot* operator->() const { return profile_.get(); }
        MappingProfileSnapshot& edit() {
            if (profile_.use_count() > 1) profile_ = std::make_shared<MappingProfileSnapshot>(*profile_);
            return *profile_;
        }
        std::shared_ptr<const MappingProfileSnapshot> share() const { return profile_; }

    private:
        std::shared_ptr<MappingProfileSnapshot> profile_;
    };
    // The saved profile in the form of a snapshot that the store would make: "daw" is always "cubase"
    // and the identity table, serial and bank-link table are always present.
    SharedProfile profile_{initialProfile()};
    // Keeps what a replacement of the whole profile may have to put back (the first one's, until saved).
    void noteReplacement();
    // The rows linked to each bank identifier by bankKey, built by the first lookup after the links changed: the
    // tablet is told after every new link which row plays its bank, and a scan of all links for each of an
    // Auto Assign pass's thousand links made the pass quadratic.
    mutable std::optional<std::unordered_map<std::string, std::set<int64_t>>> rowsByBank_;
    std::optional<double> lastLogicSnapshotRefreshDate_;
    Table<std::string> currentTrackNames_;
    Table<std::string> liveLogicTrackNames_;
    Table<std::string> logicTrackNames_;
};
