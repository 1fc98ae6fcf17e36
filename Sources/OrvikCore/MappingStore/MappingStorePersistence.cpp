// The profile file's persistence: how a save is made as one job on a thread of the file layer's and taken when
// it has ended (its bookkeeping is ProfileSaves'), how the backup is checked and recovered, and how an
// unreadable file is set aside. In a file of its own so that the order of a save's writes, on which recovery
// after a kill rests, is read in one place.
#include "MappingStore.hpp"

#include "Files.hpp"
#include "Uuid.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

namespace {

// The longest single wait for a job: a deadline far off (or none) is waited for in such steps.
constexpr double longestWait = 1.0;

const char* const unreadableAtSaveMessage =
    "The mappings file changed to unreadable data. Saving is paused; the original is preserved.";

// A description embedded before a sentence of the store's own loses its final full stop.
std::string withoutFullStop(std::string text) {
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

} // namespace

// What a save job writes (the profile, its copies and a recovery's backup), and what it found, shared between
// the store and the job.
struct MappingStore::SaveWork {
    // Given at the start.
    std::shared_ptr<ProfileSaves::Job> job;
    std::shared_ptr<const MappingProfileSnapshot> profile;
    std::filesystem::path file;
    std::filesystem::path backup;
    std::shared_ptr<const std::string> knownReadable;
    bool backupPredatesFile = false;
    FileAccess files;
    // Found by the job.
    std::shared_ptr<const std::string> document;
    bool unreadable = false;
    // Why the new name may not last a crash, when it may not (Files::NotDurable).
    std::optional<std::string> notDurable;
    std::optional<BackupCheck> backupCheck;

    // The backup made of the file's bytes, which are `bytes`: a second name of the file where that can be
    // had (nothing written again), else a copy.
    void backUp(std::string_view bytes) const {
        if (files.linkBackup) {
            try {
                files.linkBackup(file, backup);
                return;
            } catch (const std::exception&) {
                // Written out instead, below.
            }
        }
        files.writeBackup(backup, bytes);
    }

    // A whole file replaced atomically, as the profile is (but for the backup between).
    void writeWhole(const std::filesystem::path& target, std::string_view bytes) {
        try {
            files.putInPlace(files.writeTemporary(target, bytes), target);
        } catch (const Files::NotDurable& error) {
            notDurable = error.what();
        }
    }

    // Makes the copies; gives the unreadable bytes of the profile file that a copy now keeps.
    std::optional<std::string> makeCopies() {
        std::optional<std::string> keptUnreadable;
        for (const Copy& copy : job->copies) {
            std::string bytes;
            if (copy.bytes)
                bytes = *copy.bytes;
            else if (Files::entryKind(copy.from) == Files::EntryKind::regularFile)
                bytes = Files::read(copy.from);
            else
                continue;
            if (copy.onlyUnreadable && readsAsProfile(bytes)) continue;
            writeWhole(copy.to, bytes);
            if (copy.onlyUnreadable && copy.from == file) keptUnreadable = std::move(bytes);
        }
        return keptUnreadable;
    }

    void saveProfile() {
        const std::shared_ptr<const std::string>& recovered = job->recovered;
        // The store's record is its profile's document ("daw" "cubase", the tablet members present). Writing
        // it fails only for a text that is not UTF-8 or a non-finite link time put in by a caller, reported
        // like any failed save.
        auto written = std::make_shared<std::string>(profile->compactDocument());
        // Before anything is replaced: a copy that fails leaves every file as it was.
        std::optional<std::string> keptUnreadable = makeCopies();
        std::optional<std::string> old;
        // A recovery makes no backup of the file's bytes, and its copies keep them when they do not read as
        // a profile.
        if (!recovered && Files::exists(file)) {
            old = Files::read(file);
            // Unreadable bytes that a copy keeps are replaced, and are no backup.
            bool replaceable = keptUnreadable && *old == *keptUnreadable;
            if (!replaceable && !(knownReadable && *old == *knownReadable) && !readsAsProfile(*old)) {
                unreadable = true;
                return;
            }
            if (replaceable || backupPredatesFile) old.reset();
        }
        std::filesystem::path temporary = files.writeTemporary(file, *written);
        try {
            if (recovered) files.writeBackup(backup, *recovered);
            if (old) backUp(*old);
            files.putInPlace(temporary, file);
        } catch (const Files::NotDurable& error) {
            // The new profile holds the file's name; only the folder's sync could not be made.
            notDurable = error.what();
        } catch (const std::exception&) {
            Files::discardTemporary(temporary);
            throw;
        }
        document = std::move(written);
        if (!Files::exists(backup)) backUp(*document);
        backupCheck = stampOf(backup);
        if (backupCheck) backupCheck->recoverable = true;
    }
};

void MappingStore::save() {
    if (saveBatches_ > 0) {
        saveDue_ = true;
        return;
    }
    // Never saved while saving is blocked or given up: no job will take the change.
    if (blockedLoadURL_ || saves_.givenUp()) {
        saves_.addUnsaved();
        return;
    }
    saves_.addChange();
    pollSave();
}

uint64_t MappingStore::exportProfile(const std::filesystem::path& file, std::string bytes) {
    const uint64_t change = saves_.addExport(file, std::make_shared<const std::string>(std::move(bytes)));
    pollExport();
    return change;
}

bool MappingStore::pollSave() {
    pollExport();
    if (saves_.running()) {
        if (!saves_.ended()) return false;
        if (!endJob() && saves_.waits()) return false;
    }
    if (saves_.waits()) {
        if (std::shared_ptr<ProfileSaves::Job> job = saves_.next(!blockedLoadURL_)) startJob(std::move(job));
    }
    saves_.settleIdle();
    return !saves_.running() && !saves_.exporting();
}

void MappingStore::pollExport() {
    if (saves_.exportRuns()) {
        if (!saves_.exportEnded()) return;
        saves_.takeExportEnd();
    }
    std::optional<ProfileSaves::Export> next = saves_.nextExport();
    if (!next) return;
    // The job holds its own copy of the file operations and of the bytes: the store may be gone before it
    // ends (given up at a stop).
    saves_.startExport(*next, [files = services_.files, file = next->file, bytes = next->bytes] {
        try {
            files.putInPlace(files.writeTemporary(file, *bytes), file);
        } catch (const Files::NotDurable&) {
            // The file holds the export.
        }
    });
}

MappingStore::SaveOutcome MappingStore::saveOutcome(uint64_t change) const { return saves_.outcome(change); }

std::optional<std::string> MappingStore::saveFailure(uint64_t change) const {
    return saves_.failure(change, recoveryMessage_);
}

void MappingStore::notDurable(const std::string& description) {
    services_.log("[MappingStore] Saved, but the new file may not last a crash: " + description);
    if (!notDurable_)
        record("Mappings saved without a folder sync",
               "The profile holds the latest mappings, but its folder could not be synced, so a crash could bring "
               "back the one before: " +
                   description);
    notDurable_ = true;
}

bool MappingStore::finishSaving(double deadline, const std::function<double()>& clock) {
    while (!pollSave()) {
        const double left = deadline == std::numeric_limits<double>::infinity() ? longestWait : deadline - clock();
        if (!(left > 0)) return false;
        waitForJob(std::min(left, longestWait));
    }
    return true;
}

bool MappingStore::waitForJob(double seconds) const {
    if (saves_.running()) return saves_.wait(seconds);
    return saves_.waits() || saves_.waitExport(seconds);
}

void MappingStore::abandonSaves(const std::string& reason) {
    // What the job that runs writes holds its own copy of the profile, none of the store. Whether it ends well
    // or not is never learnt, so what it and the waiting change carried counts as failed, and nothing later
    // is written by this store.
    work_.reset();
    saves_.abandon(reason);
}

void MappingStore::startJob(std::shared_ptr<ProfileSaves::Job> job) {
    auto work = std::make_shared<SaveWork>();
    work->job = job;
    work->profile = profile_.share();
    work->file = fileURL_;
    work->backup = backupURL();
    work->knownReadable = knownReadable_;
    work->backupPredatesFile = backupPredatesFile_;
    work->files = services_.files;
    // Forgotten first: the job replaces the backup, and a failed one leaves whatever is there.
    backupCheck_.reset();
    work_ = work;
    saves_.start(std::move(job), [work] { work->saveProfile(); });
}

bool MappingStore::endJob() {
    std::optional<Files::Error> failure = saves_.takeEnd();
    std::shared_ptr<SaveWork> work = std::exchange(work_, nullptr);
    if (!failure && !work->unreadable) {
        if (work->notDurable)
            notDurable(*work->notDurable);
        else
            notDurable_ = false;
        knownReadable_ = std::move(work->document);
        backupCheck_ = work->backupCheck;
        if (backupPredatesFile_ && holdsRows(*work->profile)) backupPredatesFile_ = false;
        saves_.saved(work->profile);
        return true;
    }
    const std::string description = failure ? std::string(failure->what()) : unreadableAtSaveMessage;
    if (saves_.recoveryWaits()) {
        // A recovery asked while this job ran replaces what the job did not write, an unreadable file included
        // (the recovery's own copy keeps it): the job's changes failed, with its own failure, and the recovery
        // stands.
        services_.log("[MappingStore] Failed to save: " + description);
        saves_.failed("Mappings could not be saved: " + description);
        return false;
    }
    if (!failure) {
        block(fileURL_, unreadableAtSaveMessage);
        blockedBySave_ = true;
    } else if (work->job->recovered)
        failRecovery(description);
    else
        failSave(description);
    if (std::optional<ProfileSaves::Replaced> undone = saves_.failed(std::nullopt)) {
        // The replacement is undone; the block that a file found unreadable now sets stands.
        const std::vector<std::string> banks =
            changedBanks(oscBankOrvikMappingsByTrackIndex(), *undone->profile->oscBankOrvikMappingsByTrackIndex);
        profile_ = SharedProfile(std::make_shared<MappingProfileSnapshot>(*undone->profile));
        rowsByBank_.reset();
        if (failure) {
            blockedLoadURL_ = std::move(undone->blocked);
            blockedBySave_ = undone->blockedBySave;
        }
        if (onLinksRestored && !banks.empty()) onLinksRestored(banks);
    }
    return false;
}

std::optional<MappingStore::BackupCheck> MappingStore::stampOf(const std::filesystem::path& backup) {
    std::error_code error;
    std::filesystem::file_time_type modified = std::filesystem::last_write_time(backup, error);
    if (error) return std::nullopt;
    uintmax_t size = std::filesystem::file_size(backup, error);
    if (error) return std::nullopt;
    return BackupCheck{modified, size, false};
}

bool MappingStore::canRecoverBackup() const {
    std::optional<BackupCheck> stamp = stampOf(backupURL());
    if (!stamp) {
        backupCheck_.reset();
        return false;
    }
    if (backupCheck_ && backupCheck_->modified == stamp->modified && backupCheck_->size == stamp->size)
        return backupCheck_->recoverable;
    try {
        read(Files::read(backupURL()));
        stamp->recoverable = true;
    } catch (const std::exception&) {
        stamp->recoverable = false;
    }
    backupCheck_ = stamp;
    return stamp->recoverable;
}

std::optional<std::filesystem::path> MappingStore::recoverBackup() {
    std::string bytes;
    StoreFile file;
    try {
        bytes = Files::read(backupURL());
    } catch (const std::exception& error) {
        failRecovery(error.what());
        return std::nullopt;
    }
    try {
        file = read(bytes);
    } catch (const std::exception& error) {
        failRecovery("The backup " + Files::utf8FromPath(backupURL()) +
                     " is not a valid mappings file: " + error.what());
        return std::nullopt;
    }
    // The unreadable file is copied, not moved: until the save replaces it at once, the profile's place is
    // never empty, so a crash in between loses nothing and a failed save leaves the original where it was.
    if (blockedLoadURL_) setAside(*blockedLoadURL_, false);
    // A profile can turn unreadable after the store opened it with no save since to notice: recovery must
    // not be the write that replaces it unseen.
    if (blockedLoadURL_ != fileURL_) setAside(fileURL_, true);
    std::optional<std::filesystem::path> kept = keepReplacedProfile(file);
    noteReplacement();
    saves_.setRecovered(std::make_shared<const std::string>(std::move(bytes)));
    backupPredatesFile_ = false;
    int64_t keptVersion = profile_->version;
    take(std::move(file));
    profile_.edit().version = keptVersion;
    clearFailure();
    save();
    return kept;
}

std::optional<std::filesystem::path> MappingStore::keepReplacedProfile(const StoreFile& recovered) {
    // While saving is blocked for a file that could not be read at opening, the profile in memory stands in
    // for it (and the file is set aside when it is there). One that a save found unreadable was readable when
    // the store took it, and the profile in memory holds what the user was shown since, which no save could
    // write: it is kept as after a failed save.
    if (blockedLoadURL_ && !blockedBySave_) return std::nullopt;
    // The profile that the recovery replaces: the file's, or, while a save runs or waits or after one failed
    // (or found the file unreadable), the profile in memory, which that save is writing or could not write
    // (the newer of the two: a recovery asked right after an edit, or after a failed save of one, replaces
    // the edit).
    std::string bytes;
    if (saving() || recoveryMessage_) {
        try {
            bytes = profile_->compactDocument();
        } catch (const std::exception&) {
            return std::nullopt; // a text that is not UTF-8: no save can write it either
        }
    } else {
        if (Files::entryKind(fileURL_) != Files::EntryKind::regularFile) return std::nullopt;
        try {
            bytes = Files::read(fileURL_);
        } catch (const Files::Error&) {
            return std::nullopt; // nothing readable to keep; the recovery's own save meets the fault
        }
    }
    std::optional<StoreFile> replaced;
    try {
        replaced = read(bytes);
    } catch (const std::exception&) {
        return std::nullopt; // unreadable bytes are set aside under their preserved name
    }
    const bool same = replaced->trackIndexToPC == recovered.trackIndexToPC &&
                      replaced->trackIndexToName == recovered.trackIndexToName &&
                      replaced->trackIndexToChannel == recovered.trackIndexToChannel &&
                      replaced->trackIndexToEventType == recovered.trackIndexToEventType &&
                      replaced->trackIndexToNote == recovered.trackIndexToNote &&
                      replaced->oscTrackIdentityByIndex.value_or(Table<std::string>{}) ==
                          recovered.oscTrackIdentityByIndex.value_or(Table<std::string>{}) &&
                      replaced->oscBankOrvikMappingsByTrackIndex.value_or(Table<OSCBankOrvikMapping>{}) ==
                          recovered.oscBankOrvikMappingsByTrackIndex.value_or(Table<OSCBankOrvikMapping>{});
    // A profile with nothing in it has nothing to get back.
    if (same || !holdsRows(*replaced)) return std::nullopt;
    return keepCopy(replacedByRecoveryInfix, std::move(bytes), true);
}

void MappingStore::replaceProfile(const MappingProfileSnapshot& snapshot) {
    if (blockedLoadURL_) {
        // Copied, not moved, as recovery does. A missing file leaves nothing to keep, and its backup stays as
        // it is.
        noteReplacement();
        setAside(*blockedLoadURL_, true);
        clearFailure();
    }
    applySnapshot(snapshot);
}

std::optional<std::filesystem::path> MappingStore::setFileAside() {
    if (blockedLoadURL_) return std::nullopt;
    std::string bytes = Files::read(fileURL_);
    if (!bytesHoldRows(bytes)) return std::nullopt;
    return keepCopy(otherProjectInfix, std::move(bytes), false);
}

std::filesystem::path MappingStore::keepCopy(const char* infix, std::string bytes, bool ofReplacement) {
    const std::filesystem::path folder = fileURL_.parent_path();
    const std::string profile = Files::utf8FromPath(fileURL_.filename());
    for (const std::filesystem::path& name : Files::folderEntries(folder)) {
        if (!isKeptCopy(profile, infix, Files::utf8FromPath(name))) continue;
        try {
            if (Files::read(folder / name) == bytes) return folder / name;
        } catch (const Files::Error&) {
            // A copy that cannot be read now names nothing the user could import.
        }
    }
    // Twelve digits, not a whole UUID, keep the name within the room that the profile's name leaves for
    // the files beside it (the preserved unreadable copy's suffix is the longest).
    std::filesystem::path kept;
    do {
        kept = fileURL_;
        kept += infix + Uuid::random().upperText().substr(24);
    } while (Files::exists(kept) || saves_.copyTo(kept));
    saves_.addCopy({fileURL_, kept, std::make_shared<const std::string>(std::move(bytes)), false, ofReplacement});
    return kept;
}

bool MappingStore::isKeptCopy(std::string_view profile, std::string_view infix, std::string_view name) {
    std::string prefix = std::string(profile) + std::string(infix);
    if (name.size() != prefix.size() + 12 || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + prefix.size(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

void MappingStore::noteReplacement() {
    saves_.noteReplacement({profile_.share(), blockedLoadURL_, blockedBySave_});
}

void MappingStore::setAside(const std::filesystem::path& location, bool onlyUnreadable) {
    std::filesystem::path preserved = location;
    preserved += ".unreadable-" + Uuid::random().upperText();
    saves_.addCopy({location, preserved, nullptr, onlyUnreadable, true});
}

void MappingStore::clearFailure() {
    // The changes that failed with the message keep it as their sentence.
    saves_.closeFailure(recoveryMessage_.value_or(unsavedMessage));
    blockedLoadURL_.reset();
    blockedBySave_ = false;
    recoveryMessage_.reset();
}

void MappingStore::failSave(const std::string& description) {
    saves_.noteFailure();
    recoveryMessage_ = "Mappings could not be saved: " + description;
    services_.log("[MappingStore] Failed to save: " + description);
}

void MappingStore::failRecovery(const std::string& description) {
    saves_.noteFailure();
    recoveryMessage_ =
        "Recovery failed: " + withoutFullStop(description) + ". The original file is preserved.";
}

