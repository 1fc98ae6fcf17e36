#include "MappingStore.hpp"

#include "Files.hpp"
#include "MacCubaseProjectIdentity.hpp"
#include "PlatformLog.hpp"
#include "ReferenceDate.hpp"
#include "Unicode/UnicodeText.hpp"
#include "Uuid.hpp"
#include "Json/JsonWriter.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <set>
#include <utility>

using nlohmann::json;

namespace {

const char* const unreadableAtSaveMessage =
    "The mappings file changed to unreadable data. Saving is paused; the original is preserved.";
const char* const missingBesideBackupMessage =
    "The mappings file is missing, but its backup still holds mappings. Saving is paused to protect them: "
    "recover the backup, or clear the mappings to start afresh.";

json rowList(const std::vector<int64_t>& rows) {
    json list = json::array();
    for (int64_t row : rows)
        list.push_back(row);
    return list;
}

json nameTable(const MappingStore::Table<std::string>& names) {
    json table = json::object();
    for (const auto& [row, name] : names)
        table[std::to_string(row)] = name;
    return table;
}

// The rows of a track list. A row read from a file may be any 64-bit number.
constexpr int64_t maximumTrackRow = 1024;

bool isTrackListRow(int64_t row) {
    return row >= 1 && row <= maximumTrackRow;
}

// Whether every row of a profile (a file's record or a snapshot: the same members) and every link's own row
// lies in a track list.
template <typename Profile> bool rowsWithin(const Profile& profile) {
    auto tableWithin = [](const auto& table) {
        return std::all_of(table.begin(), table.end(), [](const auto& entry) { return isTrackListRow(entry.first); });
    };
    const auto& links = profile.oscBankOrvikMappingsByTrackIndex;
    bool linksWithin = !links || std::all_of(links->begin(), links->end(), [](const auto& entry) {
                           return isTrackListRow(entry.first) && isTrackListRow(entry.second.trackIndex);
                       });
    return linksWithin && tableWithin(profile.trackIndexToPC) && tableWithin(profile.trackIndexToName) &&
           tableWithin(profile.trackIndexToChannel) && tableWithin(profile.trackIndexToEventType) &&
           tableWithin(profile.trackIndexToNote) &&
           (!profile.oscTrackIdentityByIndex || tableWithin(*profile.oscTrackIdentityByIndex));
}

// The first name at the row, among the tables in order, that is not blank; trimmed.
std::optional<std::string> firstPresent(std::initializer_list<const MappingStore::Table<std::string>*> tables,
                                        int64_t row) {
    for (const MappingStore::Table<std::string>* table : tables) {
        auto found = table->find(row);
        if (found == table->end()) continue;
        if (std::optional<std::string> name = MappingStore::nilIfEmpty(found->second)) return name;
    }
    return std::nullopt;
}

// Whether the profile holds any row or identity (a link's row is a row of the link table).
bool profileHoldsRows(const MappingProfileSnapshot& profile) {
    return !profile.trackIndexToPC.empty() || !profile.trackIndexToName.empty() ||
           !profile.trackIndexToChannel.empty() || !profile.trackIndexToEventType.empty() ||
           !profile.trackIndexToNote.empty() ||
           (profile.oscTrackIdentityByIndex && !profile.oscTrackIdentityByIndex->empty()) ||
           (profile.oscBankOrvikMappingsByTrackIndex && !profile.oscBankOrvikMappingsByTrackIndex->empty());
}

std::string trackPlaceholder(int64_t row) {
    return "Track " + std::to_string(row);
}

bool sameText(const std::optional<std::string>& a, const std::string& b) {
    return a && UnicodeText::canonicallyEqual(*a, b);
}

// A description embedded before a sentence of the store's own loses its final full stop.
std::string withoutFullStop(std::string text) {
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

} // namespace

nlohmann::json MappingStore::StoreFile::toJson() const {
    return MappingProfileSnapshot{
        .version = version,
        .trackIndexToPC = trackIndexToPC,
        .trackIndexToName = trackIndexToName,
        .trackIndexToChannel = trackIndexToChannel,
        .trackIndexToEventType = trackIndexToEventType,
        .trackIndexToNote = trackIndexToNote,
        .daw = daw,
        .projectPath = projectPath,
        .oscTrackIdentityByIndex = oscTrackIdentityByIndex,
        .oscInsertedTrackSerial = oscInsertedTrackSerial,
        .oscBankOrvikMappingsByTrackIndex = oscBankOrvikMappingsByTrackIndex,
    }
        .toJson();
}

MappingStore::StoreFile MappingStore::StoreFile::fromSnapshot(MappingProfileSnapshot read) {
    return StoreFile{
        .daw = std::move(read.daw),
        .projectPath = std::move(read.projectPath),
        .version = read.version,
        .trackIndexToPC = std::move(read.trackIndexToPC),
        .trackIndexToName = std::move(read.trackIndexToName),
        .trackIndexToChannel = std::move(read.trackIndexToChannel),
        .trackIndexToEventType = std::move(read.trackIndexToEventType),
        .trackIndexToNote = std::move(read.trackIndexToNote),
        .oscTrackIdentityByIndex = std::move(read.oscTrackIdentityByIndex),
        .oscInsertedTrackSerial = read.oscInsertedTrackSerial,
        .oscBankOrvikMappingsByTrackIndex = std::move(read.oscBankOrvikMappingsByTrackIndex),
    };
}

MappingStore::StoreFile MappingStore::StoreFile::fromJson(const nlohmann::json& value) {
    return fromSnapshot(MappingProfileSnapshot::fromJson(value));
}

MappingStore::StoreFile MappingStore::StoreFile::decode(std::string_view bytes) {
    return fromSnapshot(MappingProfileSnapshot::decode(bytes));
}

MappingStore::MappingStore(const std::filesystem::path& directory, std::string_view fileName)
    : MappingStore(directory, fileName, Services{}) {}

MappingStore::MappingStore(const std::filesystem::path& directory, std::string_view fileName,
                           Services services)
    : services_(std::move(services)) {
    if (!services_.clock) services_.clock = ReferenceDate::now;
    if (!services_.log) services_.log = PlatformLog::write;
    if (services_.notifications == nullptr) services_.notifications = &NotificationCenter::shared();
    // With a write seam, every file goes through it; the backup becomes a link to the file only by default.
    if (!services_.write && !services_.writeBackup && !services_.linkBackup) services_.linkBackup = Files::linkAtomically;
    if (!services_.writeBackup) services_.writeBackup = services_.write ? services_.write : Files::writeAtomicallyUnsynced;
    // A folder that cannot be made shows up as the failure of the first save below.
    try {
        if (!Files::exists(directory)) Files::createFolders(directory);
    } catch (const std::exception&) {
    }
    fileURL_ = directory / Files::pathFromUtf8(fileName);
    removeStaleTemporaries(directory, fileName);
    std::filesystem::path legacy = directory / Files::pathFromUtf8(legacyFileName);
    std::filesystem::path chosen = fileURL_;
    if (fileName == defaultFileName && !Files::exists(fileURL_) && Files::exists(legacy)) chosen = legacy;

    std::optional<StoreFile> file;
    std::string bytes;
    try {
        bytes = Files::read(chosen);
        file = read(bytes);
    } catch (const std::exception&) {
    }
    if (file) {
        take(std::move(*file));
        knownReadable_ = std::make_shared<const std::string>(std::move(bytes));
        backupPredatesFile_ = !holdsRows() && backupHoldsRows();
        if (chosen != fileURL_) save(); // the legacy file's profile goes under the profile name

        return;
    }
    // The initial values stand for a profile that could not be read: version 2, everything empty.
    if (Files::exists(chosen)) {
        block(chosen,
              "The mappings file could not be read. Automatic saving is paused to protect it. Recover "
              "the backup, or restore a valid file at " +
                  Files::utf8FromPath(chosen) + " and restart Orvik.");
        return;
    }
    // A file that vanished (deleted by hand, moved by a sync tool) beside a backup with rows: a new empty
    // profile would replace that backup within two saves, so nothing is written until the user has chosen
    // to recover the backup or to replace the profile as a whole.
    if (backupHoldsRows()) {
        block(fileURL_, missingBesideBackupMessage);
        return;
    }
    save();
}

MappingStore::~MappingStore() {
    // A store opened on the same file next must find the last change in place.
    finishSaving(std::numeric_limits<double>::infinity());
}

void MappingStore::removeStaleTemporaries(const std::filesystem::path& directory, std::string_view fileName) const {
    // Only files that this store writes: the profile, its backup and preserved unreadable copies. Another
    // write in progress is not disturbed: the store is the profile's only writer.
    std::string profile(fileName);
    auto ours = [&profile](const std::string& target) {
        if (target == profile || target == profile + ".backup") return true;
        std::string preserved = profile + ".unreadable-";
        return target.rfind(preserved, 0) == 0 && Uuid::parse(target.substr(preserved.size())).has_value();
    };
    try {
        for (const std::filesystem::path& name : Files::folderEntries(directory)) {
            std::optional<std::filesystem::path> target = Files::atomicWriteTarget(name);
            if (target && ours(Files::utf8FromPath(*target))) Files::remove(directory / name);
        }
    } catch (const std::exception&) {
        // Leftovers only take room; the profile itself is never among them.
    }
}

MappingProfileSnapshot MappingStore::initialProfile() {
    MappingProfileSnapshot profile;
    profile.version = 2;
    profile.daw = "cubase";
    profile.oscTrackIdentityByIndex.emplace();
    profile.oscInsertedTrackSerial = 0;
    profile.oscBankOrvikMappingsByTrackIndex.emplace();
    return profile;
}

std::filesystem::path MappingStore::backupURL() const {
    std::filesystem::path backup = fileURL_;
    backup += ".backup";
    return backup;
}

MappingStore::SaveBatch::SaveBatch(MappingStore& store) : store_(store) {
    ++store_.saveBatches_;
}

MappingStore::SaveBatch::~SaveBatch() {
    if (--store_.saveBatches_ > 0 || !store_.saveDue_) return;
    store_.saveDue_ = false;
    store_.save();
}

// What a save job saves, and what it found, shared between the store and the job.
struct MappingStore::SaveWork {
    // Given at the start.
    std::shared_ptr<const MappingProfileSnapshot> profile;
    std::filesystem::path file;
    std::filesystem::path backup;
    std::shared_ptr<const std::string> knownReadable;
    std::shared_ptr<const std::string> setAside;
    bool backupPredatesFile = false;
    std::function<void(const std::filesystem::path&, std::string_view)> write;
    std::function<void(const std::filesystem::path&, std::string_view)> writeBackup;
    std::function<void(const std::filesystem::path&, const std::filesystem::path&)> linkBackup;
    // Found by the job.
    std::shared_ptr<const std::string> document;
    bool unreadable = false;
    std::optional<BackupCheck> backupCheck;

    // The backup made of the file's bytes, which are `bytes`: a second name of the file where that can be
    // had (nothing written again), else a copy.
    void backUp(std::string_view bytes) const {
        if (linkBackup) {
            try {
                linkBackup(file, backup);
                return;
            } catch (const std::exception&) {
                // Written out instead, below.
            }
        }
        writeBackup(backup, bytes);
    }

    void run() {
        // The store's record is its profile's document ("daw" "cubase", the tablet members present). Writing
        // it fails only for a text that is not UTF-8 or a non-finite link time put in by a caller, reported
        // like any failed save.
        auto written = std::make_shared<std::string>(profile->compactDocument());
        std::optional<std::string> old;
        if (Files::exists(file)) {
            old = Files::read(file);
            // Bytes already set aside by replaceProfile are replaced, and are no backup.
            bool replaceable = setAside && *old == *setAside;
            if (!replaceable && !(knownReadable && *old == *knownReadable) && !readsAsProfile(*old)) {
                unreadable = true;
                return;
            }
            if (replaceable || backupPredatesFile) old.reset();
        }
        if (write) {
            if (old) backUp(*old);
            write(file, *written);
        } else {
            std::filesystem::path temporary = Files::writeTemporary(file, *written);
            try {
                if (old) backUp(*old);
                Files::putInPlace(temporary, file);
            } catch (const std::exception&) {
                Files::discardTemporary(temporary);
                throw;
            }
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
    if (blockedLoadURL_) return;
    changeWaits_ = true;
    if (backgroundSaves_ > 0)
        pollSave();
    else
        finishSaving(std::numeric_limits<double>::infinity());
}

bool MappingStore::pollSave() {
    if (job_) {
        if (!job_.ended()) return false;
        endJob();
    }
    if (changeWaits_ && !blockedLoadURL_) startJob();
    changeWaits_ = false;
    return !job_;
}

bool MappingStore::finishSaving(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pollSave()) {
        double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (seconds != std::numeric_limits<double>::infinity() && left <= 0) return false;
        job_.wait(seconds == std::numeric_limits<double>::infinity() ? 3600.0 : left);
    }
    return true;
}

void MappingStore::startJob() {
    auto work = std::make_shared<SaveWork>();
    work->profile = profile_.share();
    work->file = fileURL_;
    work->backup = backupURL();
    work->knownReadable = knownReadable_;
    work->setAside = setAside_;
    work->backupPredatesFile = backupPredatesFile_;
    work->write = services_.write;
    work->writeBackup = services_.writeBackup;
    work->linkBackup = services_.linkBackup;
    // Forgotten first: the job replaces the backup, and a failed one leaves whatever is there.
    backupCheck_.reset();
    work_ = work;
    job_ = Files::SaveJob::start([work] { work->run(); });
}

void MappingStore::endJob() {
    std::optional<Files::Error> failure = job_.take();
    std::shared_ptr<SaveWork> work = std::exchange(work_, nullptr);
    if (failure) {
        failSave(failure->what());
        return;
    }
    if (work->unreadable) {
        block(fileURL_, unreadableAtSaveMessage);
        return;
    }
    setAside_.reset();
    knownReadable_ = std::move(work->document);
    backupCheck_ = work->backupCheck;
    if (backupPredatesFile_ && profileHoldsRows(*work->profile)) backupPredatesFile_ = false;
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

void MappingStore::recoverBackup() {
    finishSaving(std::numeric_limits<double>::infinity());
    std::string bytes;
    StoreFile file;
    try {
        bytes = Files::read(backupURL());
    } catch (const std::exception& error) {
        failRecovery(error.what());
        return;
    }
    try {
        file = read(bytes);
    } catch (const std::exception& error) {
        failRecovery("The backup " + Files::utf8FromPath(backupURL()) +
                     " is not a valid mappings file: " + error.what());
        return;
    }
    try {
        // The unreadable file is copied, not moved: until the backup's bytes replace it at once, the
        // profile's place is never empty, so a crash in between loses nothing and a failed write leaves
        // the original where it was.
        if (blockedLoadURL_ && Files::exists(*blockedLoadURL_)) setAside(*blockedLoadURL_);
        // A profile can turn unreadable after the store opened it with no save since to notice: recovery
        // must not be the write that replaces it unseen.
        std::error_code unknown;
        if (blockedLoadURL_ != fileURL_ && std::filesystem::is_regular_file(fileURL_, unknown)) {
            std::string current = Files::read(fileURL_);
            if (!(knownReadable_ && current == *knownReadable_) && !readsAsProfile(current))
                setAside(fileURL_, current);
        }
        (services_.write ? services_.write : Files::writeAtomically)(fileURL_, bytes);
    } catch (const std::exception& error) {
        failRecovery(error.what());
        return;
    }
    knownReadable_ = std::make_shared<const std::string>(std::move(bytes));
    backupPredatesFile_ = false;
    int64_t keptVersion = profile_->version;
    take(std::move(file));
    profile_.edit().version = keptVersion;
    blockedLoadURL_.reset();
    recoveryMessage_.reset();
    save();
}

MappingStore::StoreFile MappingStore::read(std::string_view bytes) {
    StoreFile file = StoreFile::decode(bytes);
    if (!rowsWithin(file)) throw MappingDecodingError("it holds rows outside 1 to 1024");
    return file;
}

bool MappingStore::rowsWithinTrackList(const MappingProfileSnapshot& snapshot) {
    return rowsWithin(snapshot);
}

void MappingStore::replaceProfile(const MappingProfileSnapshot& snapshot) {
    finishSaving(std::numeric_limits<double>::infinity());
    if (blockedLoadURL_) {
        try {
            // Copied, not moved, as recovery does: until the new profile replaces it at once, the profile's
            // place is never empty. A missing file leaves nothing to keep, and its backup stays as it is.
            if (Files::exists(*blockedLoadURL_)) {
                std::string bytes = Files::read(*blockedLoadURL_);
                if (!readsAsProfile(bytes)) {
                    setAside(*blockedLoadURL_, bytes);
                    if (*blockedLoadURL_ == fileURL_) setAside_ = std::make_shared<const std::string>(std::move(bytes));
                }
            }
        } catch (const std::exception& error) {
            failSave(error.what());
            return;
        }
        blockedLoadURL_.reset();
        recoveryMessage_.reset();
    }
    applySnapshot(snapshot);
}

bool MappingStore::readsAsProfile(std::string_view bytes) {
    try {
        read(bytes);
        return true;
    } catch (const MappingDecodingError&) {
        return false;
    }
}

void MappingStore::setAside(const std::filesystem::path& location, std::optional<std::string> bytes) {
    std::filesystem::path preserved = location;
    preserved += ".unreadable-" + Uuid::random().upperText();
    (services_.write ? services_.write : Files::writeAtomically)(preserved, bytes ? *bytes : Files::read(location));
}

void MappingStore::take(StoreFile&& file) {
    MappingProfileSnapshot& profile = profile_.edit();
    profile.projectPath = std::move(file.projectPath);
    profile.version = file.version;
    profile.trackIndexToPC = std::move(file.trackIndexToPC);
    profile.trackIndexToName = std::move(file.trackIndexToName);
    profile.trackIndexToChannel = std::move(file.trackIndexToChannel);
    profile.trackIndexToEventType = std::move(file.trackIndexToEventType);
    profile.trackIndexToNote = std::move(file.trackIndexToNote);
    profile.oscTrackIdentityByIndex = std::move(file.oscTrackIdentityByIndex).value_or(Table<std::string>{});
    profile.oscInsertedTrackSerial = file.oscInsertedTrackSerial.value_or(0);
    linkTable() = std::move(file.oscBankOrvikMappingsByTrackIndex).value_or(Table<OSCBankOrvikMapping>{});
}

void MappingStore::block(const std::filesystem::path& location, std::string message) {
    blockedLoadURL_ = location;
    recoveryMessage_ = std::move(message);
}

void MappingStore::failSave(const std::string& description) {
    recoveryMessage_ = "Mappings could not be saved: " + description;
    services_.log("[MappingStore] Failed to save: " + description);
}

void MappingStore::failRecovery(const std::string& description) {
    recoveryMessage_ =
        "Recovery failed: " + withoutFullStop(description) + ". The original file is preserved.";
}

void MappingStore::record(const std::string& title, const std::string& detail) const {
    if (diagnostic) diagnostic(title, detail);
}

void MappingStore::post(const char* name, const void* object,
                        const std::function<nlohmann::json()>& userInfo) const {
    // Often nobody observes: the user information, a full project's name table among it, is then never built.
    if (services_.notifications->observed()) services_.notifications->post({name, object, userInfo()});
}

bool MappingStore::holdsRows() const {
    return !allMappedIndices().empty() || !oscTrackIdentityByIndex().empty();
}

bool MappingStore::backupHoldsRows() const {
    return fileHoldsRows(backupURL());
}

bool MappingStore::fileHoldsRows(const std::filesystem::path& file) {
    try {
        StoreFile backup = read(Files::read(file));
        return !backup.trackIndexToPC.empty() || !backup.trackIndexToName.empty() ||
               !backup.trackIndexToChannel.empty() || !backup.trackIndexToEventType.empty() ||
               !backup.trackIndexToNote.empty() ||
               (backup.oscTrackIdentityByIndex && !backup.oscTrackIdentityByIndex->empty()) ||
               (backup.oscBankOrvikMappingsByTrackIndex && !backup.oscBankOrvikMappingsByTrackIndex->empty());
    } catch (const std::exception&) {
        return false;
    }
}

bool MappingStore::hasPresentIdentity(int64_t row) const {
    auto found = oscTrackIdentityByIndex().find(row);
    return found != oscTrackIdentityByIndex().end() && nilIfEmpty(found->second).has_value();
}

bool MappingStore::hasPresentName(int64_t row) const {
    auto found = profile_->trackIndexToName.find(row);
    return found != profile_->trackIndexToName.end() && nilIfEmpty(found->second).has_value();
}

bool MappingStore::isKnown(int64_t row) const {
    return profile_->trackIndexToPC.contains(row) || profile_->trackIndexToNote.contains(row) ||
           profile_->trackIndexToEventType.contains(row) || profile_->trackIndexToChannel.contains(row) ||
           hasPresentName(row) || oscBankOrvikMappingsByTrackIndex().contains(row);
}

namespace {

template <typename Rows> std::optional<typename Rows::mapped_type> lookup(const Rows& table, int64_t row) {
    auto found = table.find(row);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

} // namespace

std::optional<int64_t> MappingStore::pc(int64_t row) const {
    return lookup(profile_->trackIndexToPC, row);
}
std::optional<std::string> MappingStore::name(int64_t row) const {
    return lookup(profile_->trackIndexToName, row);
}
std::optional<std::string> MappingStore::logicName(int64_t row) const {
    return lookup(logicTrackNames_, row);
}
std::optional<int64_t> MappingStore::note(int64_t row) const {
    return lookup(profile_->trackIndexToNote, row);
}
std::optional<MappingEventType> MappingStore::eventType(int64_t row) const {
    return lookup(profile_->trackIndexToEventType, row);
}
std::optional<int64_t> MappingStore::channel(int64_t row) const {
    return lookup(profile_->trackIndexToChannel, row);
}

void MappingStore::setName(std::string name, int64_t row) {
    profile_.edit().trackIndexToName[row] = std::move(name);
    save();
}

void MappingStore::setPC(int64_t number, int64_t row) {
    MappingProfileSnapshot& profile = profile_.edit();
    profile.trackIndexToPC[row] = std::clamp<int64_t>(number, 0, 127);
    profile.trackIndexToEventType.try_emplace(row, MappingEventType::programChange);
    profile.trackIndexToChannel.try_emplace(row, 1);
    save();
}

void MappingStore::setNote(int64_t number, int64_t row) {
    MappingProfileSnapshot& profile = profile_.edit();
    profile.trackIndexToNote[row] = std::clamp<int64_t>(number, 0, 127);
    profile.trackIndexToEventType.try_emplace(row, MappingEventType::note);
    profile.trackIndexToChannel.try_emplace(row, 1);
    save();
}

void MappingStore::setChannel(int64_t channel, int64_t row) {
    profile_.edit().trackIndexToChannel[row] = std::clamp<int64_t>(channel, 1, 16);
    save();
}

void MappingStore::setEventType(MappingEventType type, int64_t row) {
    profile_.edit().trackIndexToEventType.insert_or_assign(row, type);
    save();
}

bool MappingStore::beginCubaseMappingCapture(const std::string& project) {
    if (sameText(profile_->projectPath, project)) return false;
    profile_.edit().projectPath = project;
    identityTable().clear();
    serial() = 0;
    for (auto& [row, link] : linkTable())
        link.trackIdentity.reset();
    post(mappingWorkspaceChangedNotification, this, [] { return nullptr; });
    return true;
}

bool MappingStore::promoteCubaseProject(const std::optional<std::string>& from,
                                        const std::optional<std::string>& to) {
    if (!from || !sameText(profile_->projectPath, *from)) return false;
    if (!CubaseProjectIdentity::isFirstSave(from, to, true)) return false;
    profile_.edit().projectPath = to;
    save();
    return true;
}

bool MappingStore::captureManualLearnMapping(const std::string& verifiedProject,
                                             const std::optional<std::string>& name, int64_t row,
                                             MappingEventType defaultEventType, int64_t defaultChannel) {
    beginCubaseMappingCapture(verifiedProject);
    std::string learned = name ? trimmed(*name) : std::string();
    bool wasKnown = isKnown(row);
    if (!learned.empty()) {
        double now = services_.clock();
        profile_.edit().trackIndexToName[row] = learned;
        liveLogicTrackNames_[row] = learned;
        currentTrackNames_[row] = learned;
        logicTrackNames_[row] = learned;
        lastLogicSnapshotRefreshDate_ = now;
        auto link = linkTable().find(row);
        if (link != linkTable().end()) {
            link->second.trackName = learned;
            link->second.updatedAt = now;
        }
    } else if (!hasPresentName(row)) {
        profile_.edit().trackIndexToName[row] = trackPlaceholder(row);
    }
    profile_.edit().trackIndexToEventType.try_emplace(row, defaultEventType);
    profile_.edit().trackIndexToChannel.try_emplace(row, defaultChannel);
    save();
    if (!learned.empty())
        post(trackNamesAppliedNotification, nullptr, [&] {
            return json{{"changedIndices", rowList({row})},
                        {"removedIndices", json::array()},
                        {"namesByIndex", nameTable(logicTrackNames_)}};
        });
    return !wasKnown;
}

MappingStore::CaptureCounts MappingStore::captureLogicTrackSnapshotMappings(
    const std::string& verifiedProject, const Table<std::string>& verifiedSnapshot, bool skipExistingRows,
    MappingEventType defaultEventType, int64_t defaultChannel) {
    bool switched = beginCubaseMappingCapture(verifiedProject);
    applyTrackNamesSnapshot(verifiedSnapshot);
    CaptureCounts counts;
    if (verifiedSnapshot.empty()) return counts;
    double now = services_.clock();
    for (const auto& [row, rawName] : verifiedSnapshot) {
        std::string learned = trimmed(rawName);
        if (learned.empty()) {
            ++counts.skippedUnnamed;
            continue;
        }
        if (skipExistingRows && !switched && isKnown(row)) {
            ++counts.skippedExisting;
            continue;
        }
        profile_.edit().trackIndexToName[row] = learned;
        liveLogicTrackNames_[row] = learned;
        auto link = linkTable().find(row);
        if (link != linkTable().end()) {
            link->second.trackName = learned;
            link->second.updatedAt = now;
        }
        profile_.edit().trackIndexToEventType.try_emplace(row, defaultEventType);
        profile_.edit().trackIndexToChannel.try_emplace(row, defaultChannel);
        ++counts.added;
    }
    counts.totalTracks = static_cast<int64_t>(verifiedSnapshot.size());
    if (counts.added > 0) save();
    return counts;
}

void MappingStore::applyTrackNamesSnapshot(const Table<std::string>& names) {
    if (names.empty()) {
        std::vector<int64_t> removed;
        for (const auto& [row, name] : currentTrackNames_)
            removed.push_back(row);
        logicTrackNames_.clear();
        currentTrackNames_.clear();
        liveLogicTrackNames_.clear();
        lastLogicSnapshotRefreshDate_.reset();
        post(trackNamesAppliedNotification, nullptr, [&] {
            return json{{"changedIndices", json::array()},
                        {"removedIndices", rowList(removed)},
                        {"namesByIndex", json::object()}};
        });
        return;
    }
    // Compared before anything is built: most lists read again are the same.
    NameDifference difference = nameDifference(currentTrackNames_, names, nilIfEmpty);
    lastLogicSnapshotRefreshDate_ = services_.clock();
    if (difference.changed.empty() && difference.removed.empty()) return;
    Table<std::string> present;
    present.reserve(names.size());
    for (const auto& [row, name] : names) {
        if (std::optional<std::string> text = nilIfEmpty(name))
            present.emplace_hint(present.end(), row, std::move(*text));
    }
    currentTrackNames_ = std::move(present);
    logicTrackNames_ = currentTrackNames_;
    post(trackNamesAppliedNotification, nullptr, [&] {
        return json{{"changedIndices", rowList(difference.changed)},
                    {"removedIndices", rowList(difference.removed)},
                    {"namesByIndex", nameTable(logicTrackNames_)}};
    });
}

MappingStore::NameDifference MappingStore::diffTrackNames(const Table<std::string>& old,
                                                          const Table<std::string>& now) {
    return nameDifference(old, now, [](const std::string& name) { return std::optional<std::string>(name); });
}

template <typename Clean>
MappingStore::NameDifference MappingStore::nameDifference(const Table<std::string>& old,
                                                          const Table<std::string>& now, Clean clean) {
    // Both tables are in row order: walked in step.
    NameDifference difference;
    auto before = old.begin();
    for (const auto& [row, raw] : now) {
        std::optional<std::string> name = clean(raw);
        if (!name) continue;
        for (; before != old.end() && before->first < row; ++before)
            difference.removed.push_back(before->first);
        if (before != old.end() && before->first == row) {
            if (!UnicodeText::canonicallyEqual(before->second, *name)) difference.changed.push_back(row);
            ++before;
        } else {
            difference.changed.push_back(row);
        }
    }
    for (; before != old.end(); ++before)
        difference.removed.push_back(before->first);
    return difference;
}

std::vector<int64_t> MappingStore::allMappedIndices() const {
    // The six tables are each in row order: merged in step, without gathering and sorting every key of
    // six full tables, which cost a large share of each publication on a full project.
    std::vector<int64_t> rows;
    rows.reserve(std::max({profile_->trackIndexToName.size(), profile_->trackIndexToChannel.size(),
                           oscBankOrvikMappingsByTrackIndex().size()}));
    auto walk = [](const auto& table) { return std::pair(table.begin(), table.end()); };
    auto pc = walk(profile_->trackIndexToPC);
    auto name = walk(profile_->trackIndexToName);
    auto channel = walk(profile_->trackIndexToChannel);
    auto type = walk(profile_->trackIndexToEventType);
    auto note = walk(profile_->trackIndexToNote);
    auto link = walk(oscBankOrvikMappingsByTrackIndex());
    for (;;) {
        std::optional<int64_t> next;
        auto least = [&next](const auto& cursor) {
            if (cursor.first != cursor.second && (!next || cursor.first->first < *next))
                next = cursor.first->first;
        };
        least(pc);
        least(name);
        least(channel);
        least(type);
        least(note);
        least(link);
        if (!next) return rows;
        rows.push_back(*next);
        auto pass = [&next](auto& cursor) {
            if (cursor.first != cursor.second && cursor.first->first == *next) ++cursor.first;
        };
        pass(pc);
        pass(name);
        pass(channel);
        pass(type);
        pass(note);
        pass(link);
    }
}

void MappingStore::removeAll() {
    MappingProfileSnapshot& profile = profile_.edit();
    profile.projectPath.reset();
    profile.trackIndexToPC.clear();
    profile.trackIndexToName.clear();
    profile.trackIndexToChannel.clear();
    profile.trackIndexToEventType.clear();
    profile.trackIndexToNote.clear();
    linkTable().clear();
    identityTable().clear();
    serial() = 0;
    post(mappingWorkspaceChangedNotification, this, [] { return nullptr; });
    save();
}

void MappingStore::remove(int64_t trackIndex) {
    MappingProfileSnapshot& profile = profile_.edit();
    profile.trackIndexToPC.erase(trackIndex);
    profile.trackIndexToName.erase(trackIndex);
    profile.trackIndexToChannel.erase(trackIndex);
    profile.trackIndexToEventType.erase(trackIndex);
    profile.trackIndexToNote.erase(trackIndex);
    linkTable().erase(trackIndex);
    save();
}

MappingProfileSnapshot MappingStore::makeSnapshot() const {
    return *profile_;
}

void MappingStore::applySnapshot(const MappingProfileSnapshot& snapshot) {
    profile_ = SharedProfile(appliedProfile(snapshot));
    rowsByBank_.reset();
    save();
}

MappingProfileSnapshot MappingStore::appliedProfile(const MappingProfileSnapshot& snapshot) const {
    // Built beside the profile, which may be shared: copied first, its tables would be copied twice.
    MappingProfileSnapshot applied;
    applied.version = profile_->version;
    applied.daw = profile_->daw;
    applied.projectPath = snapshot.projectPath;
    applied.trackIndexToPC = snapshot.trackIndexToPC;
    applied.trackIndexToName = snapshot.trackIndexToName;
    applied.trackIndexToChannel = snapshot.trackIndexToChannel;
    applied.trackIndexToEventType = snapshot.trackIndexToEventType;
    applied.trackIndexToNote = snapshot.trackIndexToNote;
    applied.oscTrackIdentityByIndex = snapshot.oscTrackIdentityByIndex.value_or(Table<std::string>{});
    applied.oscInsertedTrackSerial = snapshot.oscInsertedTrackSerial.value_or(0);
    applied.oscBankOrvikMappingsByTrackIndex =
        snapshot.oscBankOrvikMappingsByTrackIndex.value_or(Table<OSCBankOrvikMapping>{});
    return applied;
}

void MappingStore::clearLogicTrackNamesSnapshot(const std::string& reason) {
    std::vector<int64_t> removed;
    for (const auto& [row, name] : currentTrackNames_)
        removed.push_back(row);
    logicTrackNames_.clear();
    currentTrackNames_.clear();
    liveLogicTrackNames_.clear();
    lastLogicSnapshotRefreshDate_.reset();
    record("Logic track-name snapshot cleared", reason);
    post(trackNamesAppliedNotification, nullptr, [&] {
        return json{{"changedIndices", json::array()},
                    {"removedIndices", rowList(removed)},
                    {"namesByIndex", json::object()}};
    });
}

// Row transactions.

void MappingStore::applyIndexTransaction(const RowRemap& remap, const std::set<int64_t>& deleting) {
    if (remap.empty() && deleting.empty()) return;
    MappingProfileSnapshot& profile = profile_.edit();
    moveTables(std::move(profile), profile, remap, deleting);
    rowsByBank_.reset();
    save();
}

bool MappingStore::applyIndexTransaction(const RowRemap& remap, const std::set<int64_t>& deleting,
                                         const TransactionCheck& accept,
                                         std::shared_ptr<const MappingProfileSnapshot>* unmoved) {
    if (remap.empty() && deleting.empty()) {
        if (!accept(*profile_, *profile_)) return false;
        if (unmoved) *unmoved = profile_.share();
        return true;
    }
    // The moved profile is built beside the profile, which stays as it is until the check accepts the move:
    // a refused or failed transaction leaves nothing to restore, and the profile is copied once.
    std::shared_ptr<MappingProfileSnapshot> moved = movedProfile(*profile_, remap, deleting);
    if (!accept(*profile_, *moved)) return false;
    std::shared_ptr<const MappingProfileSnapshot> before = profile_.share();
    profile_ = SharedProfile(std::move(moved));
    rowsByBank_.reset();
    save();
    if (unmoved) *unmoved = std::move(before);
    return true;
}

std::shared_ptr<MappingProfileSnapshot> MappingStore::movedProfile(const MappingProfileSnapshot& unmoved,
                                                                   const RowRemap& remap,
                                                                   const std::set<int64_t>& deleting) const {
    std::shared_ptr<MappingProfileSnapshot> moved = movedProfileBase(unmoved);
    moveTables(unmoved, *moved, remap, deleting);
    return moved;
}

std::shared_ptr<MappingProfileSnapshot>
MappingStore::movedProfileBase(const MappingProfileSnapshot& unmoved) {
    auto moved = std::make_shared<MappingProfileSnapshot>();
    moved->version = unmoved.version;
    moved->daw = unmoved.daw;
    moved->projectPath = unmoved.projectPath;
    moved->oscInsertedTrackSerial = unmoved.oscInsertedTrackSerial;
    return moved;
}

template <typename Source>
void MappingStore::moveTables(Source&& source, MappingProfileSnapshot& target, const RowRemap& remap,
                              const std::set<int64_t>& deleting) const {
    // Each member of the source is given up (or read) once, so forwarding the source to each is sound.
    auto move = [&](auto&& table) {
        return MappingRowRemap::moved(std::forward<decltype(table)>(table), remap, deleting);
    };
    target.trackIndexToPC = move(std::forward<Source>(source).trackIndexToPC);
    target.trackIndexToName = move(std::forward<Source>(source).trackIndexToName);
    target.trackIndexToChannel = move(std::forward<Source>(source).trackIndexToChannel);
    target.trackIndexToEventType = move(std::forward<Source>(source).trackIndexToEventType);
    target.trackIndexToNote = move(std::forward<Source>(source).trackIndexToNote);
    target.oscTrackIdentityByIndex = move(*std::forward<Source>(source).oscTrackIdentityByIndex);
    target.oscBankOrvikMappingsByTrackIndex = MappingRowRemap::moved(
        *std::forward<Source>(source).oscBankOrvikMappingsByTrackIndex, remap, deleting);
    for (auto& [row, link] : *target.oscBankOrvikMappingsByTrackIndex)
        stampLink(target, row, link);
}

void MappingStore::stampLink(const MappingProfileSnapshot& target, int64_t row,
                             OSCBankOrvikMapping& link) const {
    link.trackIndex = row;
    if (auto name = firstPresent({&target.trackIndexToName, &logicTrackNames_, &liveLogicTrackNames_}, row))
        link.trackName = std::move(*name);
}

void MappingStore::applyIndexRemap(const RowRemap& remap) {
    applyIndexTransaction(remap, {});
}

void MappingStore::shiftMappings(int64_t distance, int64_t pivotIndex) {
    if (distance == 0 || pivotIndex < 1) return;
    std::vector<int64_t> rows = allMappedIndices();
    // Walked towards the direction of travel, so that where a row would land is settled before the row.
    if (distance > 0) std::reverse(rows.begin(), rows.end());
    std::set<int64_t> staying;
    RowRemap remap;
    for (int64_t row : rows) {
        // Only rows of a track list move, and only to such rows; checking the distance first keeps the sum
        // within 64 bits whatever the caller passes. A row that cannot move keeps its place, and so does a row
        // that would land on it: moving onto it would overwrite a mapping that stays.
        bool moves = row >= pivotIndex && isTrackListRow(row) && distance >= -maximumTrackRow &&
                     distance <= maximumTrackRow && isTrackListRow(row + distance) && !staying.contains(row + distance);
        if (moves)
            remap.emplace(row, row + distance);
        else
            staying.insert(row);
    }
    applyIndexRemap(remap);
}

// Bank links.

std::optional<std::string> MappingStore::oscTrackIdentity(int64_t row) const {
    return lookup(oscTrackIdentityByIndex(), row);
}

std::optional<OSCBankOrvikMapping> MappingStore::oscBankOrvikMapping(int64_t row) const {
    return lookup(oscBankOrvikMappingsByTrackIndex(), row);
}

std::optional<MappingStore::LookupEntry> MappingStore::firstOSCBankOrvikMapping(std::string_view bankUUID) const {
    if (trimmed(bankUUID).empty()) return std::nullopt;
    if (!rowsByBank_) {
        rowsByBank_.emplace();
        for (const auto& [row, link] : oscBankOrvikMappingsByTrackIndex())
            (*rowsByBank_)[bankKey(link.bankUUID)].insert(row);
    }
    auto found = rowsByBank_->find(bankKey(bankUUID));
    if (found == rowsByBank_->end() || found->second.empty()) return std::nullopt;
    int64_t row = *found->second.begin();
    const OSCBankOrvikMapping& link = oscBankOrvikMappingsByTrackIndex().at(row);
    return LookupEntry{row, lookupTrackName(row, link.trackName), link};
}

std::string MappingStore::bankKey(std::string_view bankUUID) {
    std::string lowered = UnicodeText::toLowercase(trimmed(bankUUID));
    if (!UnicodeText::isValidUtf8(lowered)) return "b" + lowered;
    return "u" + UnicodeText::nfc(lowered);
}

std::optional<MappingStore::LookupEntry> MappingStore::oscBankOrvikMapping(std::string_view bankUUID) const {
    return firstOSCBankOrvikMapping(bankUUID);
}

std::vector<MappingStore::LookupEntry> MappingStore::allOSCBankOrvikMappingsForLookup() const {
    std::vector<LookupEntry> entries;
    for (const auto& [row, link] : oscBankOrvikMappingsByTrackIndex())
        entries.push_back({row, lookupTrackName(row, link.trackName), link});
    return entries;
}

void MappingStore::setOSCBankOrvikMapping(const BankAssignment& assignment) {
    std::optional<std::string> bankUUID = nilIfEmpty(assignment.bankUUID);
    if (!bankUUID) return;
    int64_t row = assignment.trackIndex;
    auto present = [](const std::optional<std::string>& text) {
        return text ? nilIfEmpty(*text) : std::nullopt;
    };
    std::string trackName = present(assignment.trackName).value_or(trackPlaceholder(row));
    if (!hasPresentName(row)) profile_.edit().trackIndexToName[row] = trackName;
    std::optional<std::string> identity = present(assignment.trackIdentity);
    if (identity && !hasPresentIdentity(row)) identityTable()[row] = *identity;

    OSCBankOrvikMapping link;
    link.trackIndex = row;
    link.trackName = trackName;
    link.trackIdentity = identity;
    link.bankUUID = *bankUUID;
    link.bankName = present(assignment.bankName).value_or(*bankUUID);
    link.groupUUID = present(assignment.groupUUID);
    link.groupName = present(assignment.groupName);
    link.sectionName = present(assignment.sectionName);
    link.workspaceUUID = present(assignment.workspaceUUID);
    link.workspaceName = present(assignment.workspaceName);
    link.updatedAt = services_.clock();
    // Past linkTable(): the row index follows the one link that changes instead of being built again for
    // the next lookup.
    Table<OSCBankOrvikMapping>& links = *profile_.edit().oscBankOrvikMappingsByTrackIndex;
    if (rowsByBank_) {
        if (auto old = links.find(row); old != links.end()) {
            auto rows = rowsByBank_->find(bankKey(old->second.bankUUID));
            if (rows != rowsByBank_->end() && rows->second.erase(row) && rows->second.empty())
                rowsByBank_->erase(rows);
        }
        (*rowsByBank_)[bankKey(link.bankUUID)].insert(row);
    }
    const OSCBankOrvikMapping& made = links.insert_or_assign(row, std::move(link)).first->second;
    save();
    if (onBankAssigned) onBankAssigned(made);
}

void MappingStore::clearOSCBankOrvikMapping(int64_t row) {
    if (!oscBankOrvikMappingsByTrackIndex().contains(row)) return;
    auto found = linkTable().find(row);
    OSCBankOrvikMapping link = std::move(found->second);
    linkTable().erase(found);
    if (!hasPresentName(row))
        profile_.edit().trackIndexToName[row] = nilIfEmpty(link.trackName).value_or(trackPlaceholder(row));
    if (!hasPresentIdentity(row) && link.trackIdentity)
        if (std::optional<std::string> identity = nilIfEmpty(*link.trackIdentity)) identityTable()[row] = *identity;
    save();
    record("iPad bank mapping unlinked", "Track " + std::to_string(row) + " was unlinked from " + link.bankName +
                                             " UUID " + link.bankUUID + ". Logic track row kept.");
}

void MappingStore::clearOSCTrackIdentityRegistry() {
    identityTable().clear();
    serial() = 0;
    save();
}

std::vector<std::string> MappingStore::projectFilterBankIDs() const {
    std::vector<std::string> identifiers;
    for (const auto& [row, link] : oscBankOrvikMappingsByTrackIndex())
        identifiers.push_back(link.bankUUID);
    // UTF-8 byte order is code point order.
    std::sort(identifiers.begin(), identifiers.end());
    std::vector<std::string> distinct;
    std::set<std::string> seen;
    for (std::string& identifier : identifiers)
        if (seen.insert(UnicodeText::nfc(identifier)).second) distinct.push_back(std::move(identifier));
    return distinct;
}

std::string MappingStore::lookupTrackName(int64_t row, const std::optional<std::string>& fallback) const {
    if (auto name =
            firstPresent({&logicTrackNames_, &liveLogicTrackNames_, &profile_->trackIndexToName}, row))
        return *name;
    if (fallback)
        if (std::optional<std::string> name = nilIfEmpty(*fallback)) return *name;
    return trackPlaceholder(row);
}

std::string MappingStore::trimmed(std::string_view text) {
    return std::string(UnicodeText::trimWhiteSpace(text));
}

std::optional<std::string> MappingStore::nilIfEmpty(std::string_view text) {
    std::string result = trimmed(text);
    if (result.empty()) return std::nullopt;
    return result;
}
