#include "MappingStore.hpp"

#include "Files.hpp"
#include "MacCubaseProjectIdentity.hpp"
#include "PlatformLog.hpp"
#include "ReferenceDate.hpp"
#include "Unicode/UnicodeText.hpp"
#include "Uuid.hpp"
#include "Json/JsonWriter.hpp"

#include <algorithm>
#include <exception>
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
    if (!services_.write && !services_.writeBackup) {
        if (!services_.linkBackup) services_.linkBackup = Files::linkAtomically;
        if (!services_.writeAhead && !services_.flush && !services_.replace) {
            services_.writeAhead = Files::writeAhead;
            services_.flush = Files::flushAhead;
            services_.replace = Files::replace;
            services_.replaceAhead = Files::replaceAhead;
        }
        if (!services_.keepBackup) services_.keepBackup = Files::linkBeside;
        if (!services_.removeKept) services_.removeKept = Files::removeInBackground;
    }
    if (!services_.removeKept) {
        services_.removeKept = [](const std::filesystem::path& kept) {
            std::error_code ignored; // one left behind goes when the store next opens the profile
            std::filesystem::remove(kept, ignored);
        };
    }
    if (!services_.writeBackup) services_.writeBackup = services_.write ? services_.write : Files::writeAtomicallyUnsynced;
    if (!services_.write) services_.write = Files::writeAtomically;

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
        knownReadable_ = std::move(bytes);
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
    // A store opened on the same file next must find it in place, and find the profile that was saved last
    // rather than a document put in place for a transaction that was given up.
    try {
        saveOverGivenUp();
    } catch (const std::exception&) {
    }
    releaseReplacedBackup();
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

void MappingStore::save() {
    save(std::nullopt);
}

void MappingStore::save(std::optional<std::string> document, Files::PreparedWrite written) {
    if (saveBatches_ > 0) {
        saveDue_ = true;
        return;
    }
    if (blockedLoadURL_) return;
    endReplaceAhead(true);
    // Put in the file's place ahead of this save, with the backup: nothing is left to do.
    if (fileHolds_ && fileHolds_ == profile_.share()) {
        fileHolds_.reset();
        fileHeldFrom_.reset();
        return;
    }
    // One put there for a transaction given up: the backup made for it holds the profile that the store last
    // saved, as this save's would, and is the only copy of it until this save has written the file. So the
    // file is written first and the backup left alone until then; a failed write keeps the file marked as
    // given up, so that the next save does not take the given-up document for its backup either.
    const bool givenUp = fileHolds_ != nullptr;
    const bool givenUpUnchanged = givenUp && fileHeldFrom_ == profile_.share();
    // Written ahead for this file (the profile may have moved to another file since), and then put in place.
    const bool ahead = written && written.path() == fileURL_;
    try {
        // The store's record is its profile's document ("daw" "cubase", the tablet members present). Encoding
        // fails only for a text that is not UTF-8 or a non-finite link time put in by a caller, reported like
        // any failed save.
        std::string bytes;
        if (document) {
            bytes = std::move(*document);
        } else {
            bytes = std::move(documentRoom_);
            profile_->compactDocument(bytes);
        }
        if (Files::exists(fileURL_)) {
            Files::read(fileURL_, readRoom_);
            const std::string& old = readRoom_;
            // Bytes already set aside by replaceProfile are replaced, and are no backup.
            bool setAside = old == setAside_;
            if (!setAside && old != knownReadable_ && !readsAsProfile(old)) { // also when nothing is known yet
                block(fileURL_, unreadableAtSaveMessage);
                return;
            }
            if (!setAside && !backupPredatesFile_ && !givenUp) writeBackup(old, true, ahead);
        }
        if (ahead)
            services_.replace(written);
        else
            services_.write(fileURL_, bytes);
        if (givenUp) forgetGivenUp(givenUpUnchanged);
        setAside_.reset();
        if (knownReadable_) documentRoom_ = std::move(*knownReadable_);
        knownReadable_ = std::move(bytes);
        if (backupPredatesFile_ && holdsRows()) backupPredatesFile_ = false;
        if (!Files::exists(backupURL())) writeBackup(*knownReadable_, true);
    } catch (const std::exception& error) {
        failSave(error.what());
    }
}

std::optional<MappingStore::BackupCheck> MappingStore::backupStamp() const {
    std::error_code error;
    std::filesystem::path backup = backupURL();
    std::filesystem::file_time_type modified = std::filesystem::last_write_time(backup, error);
    if (error) return std::nullopt;
    uintmax_t size = std::filesystem::file_size(backup, error);
    if (error) return std::nullopt;
    return BackupCheck{modified, size, false};
}

void MappingStore::writeBackup(std::string_view readable, bool atFile, bool keepReplaced) {
    // Forgotten first: if the write fails half-way, the next question decodes whatever is there.
    backupCheck_.reset();
    if (keepReplaced && services_.keepBackup) {
        releaseReplacedBackup();
        try {
            replacedBackup_ = services_.keepBackup(backupURL());
        } catch (const std::exception&) {
            // None yet, or no second name to be had: the replacement removes it, as any save's does.
        }
    }
    bool linked = false;
    if (atFile && services_.linkBackup) {
        try {
            services_.linkBackup(fileURL_, backupURL());
            linked = true;
        } catch (const std::exception&) {
            // Written out instead, below.
        }
    }
    if (!linked) services_.writeBackup(backupURL(), readable);
    backupCheck_ = backupStamp();
    if (backupCheck_) backupCheck_->recoverable = true;
}

void MappingStore::releaseReplacedBackup() {
    if (!replacedBackup_) return;
    services_.removeKept(*replacedBackup_);
    replacedBackup_.reset();
}

bool MappingStore::canRecoverBackup() const {
    std::optional<BackupCheck> stamp = backupStamp();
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
    endReplaceAhead(true);
    fileHolds_.reset();
    fileHeldFrom_.reset();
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
            if (current != knownReadable_ && !readsAsProfile(current)) setAside(fileURL_, current);
        }
        services_.write(fileURL_, bytes);
    } catch (const std::exception& error) {
        failRecovery(error.what());
        return;
    }
    knownReadable_ = std::move(bytes);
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
    if (blockedLoadURL_) {
        try {
            // Copied, not moved, as recovery does: until the new profile replaces it at once, the profile's
            // place is never empty. A missing file leaves nothing to keep, and its backup stays as it is.
            if (Files::exists(*blockedLoadURL_)) {
                std::string bytes = Files::read(*blockedLoadURL_);
                if (!readsAsProfile(bytes)) {
                    setAside(*blockedLoadURL_, bytes);
                    if (*blockedLoadURL_ == fileURL_) setAside_ = std::move(bytes);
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

void MappingStore::setFileAside() {
    if (blockedLoadURL_) return;
    setAside(fileURL_);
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
    services_.write(preserved, bytes ? *bytes : Files::read(location));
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
    applySnapshot(snapshot, nullptr);
}

void MappingStore::applySnapshot(const MappingProfileSnapshot& snapshot, StagedTransaction* staged) {
    // The staged restore holds the profile it was made from, which is therefore still the same unchanged
    // object when it is the store's profile (a change of a shared profile copies it first).
    if (staged && staged->restored.get() == &snapshot && staged->unmoved == profile_.share() &&
        staged->moved) {
        profile_ = SharedProfile(std::move(staged->moved));
        rowsByBank_.reset();
        save(std::exchange(staged->document, std::nullopt), std::move(staged->written));
        return;
    }
    profile_ = SharedProfile(appliedProfile(snapshot));
    rowsByBank_.reset();
    save();
}

MappingStore::StagedTransaction
MappingStore::stageRestore(std::shared_ptr<const MappingProfileSnapshot> snapshot) const {
    StagedTransaction staged;
    staged.unmoved = profile_.share();
    staged.moved = std::make_shared<MappingProfileSnapshot>(appliedProfile(*snapshot));
    staged.checked = true;
    staged.accepted = true;
    staged.restored = std::move(snapshot);
    return staged;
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

std::optional<MappingStore::StagedTransaction> MappingStore::stageMoves(const RowRemap& remap,
                                                                        const std::set<int64_t>& deleting) {
    std::optional<StagedTransaction> staged = beginMoves(remap, deleting);
    if (!staged) return std::nullopt;
    while (staged->moving)
        finishMoves(*staged);
    if (!staged->moved) return std::nullopt;
    return staged;
}

std::optional<MappingStore::StagedTransaction> MappingStore::beginMoves(const RowRemap& remap,
                                                                        const std::set<int64_t>& deleting) {
    if (remap.empty() && deleting.empty()) return std::nullopt;
    StagedTransaction staged;
    staged.unmoved = profile_.share();
    staged.remap = remap;
    staged.deleting = deleting;
    try {
        staged.moving = movedProfileBase(*staged.unmoved);
        moveRowTables(*staged.unmoved, *staged.moving, remap, deleting);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return staged;
}

void MappingStore::finishMoves(StagedTransaction& staged) {
    if (!staged.moving || staged.moved) {
        staged.moving.reset();
        return;
    }
    try {
        MappingProfileSnapshot& moving = *staged.moving;
        bool first = !staged.linksBegun;
        if (first) {
            staged.linkPlaces = MappingRowRemap::placements(*staged.unmoved->oscBankOrvikMappingsByTrackIndex,
                                                            staged.remap, staged.deleting);
            moving.oscBankOrvikMappingsByTrackIndex.emplace();
            staged.linksBegun = true;
        }
        Table<OSCBankOrvikMapping>& links = *moving.oscBankOrvikMappingsByTrackIndex;
        const size_t all = staged.linkPlaces.size();
        size_t end = std::min(all, staged.linksMoved + linksPerCall);
        if (first) end = std::min(end, all / 2);
        for (; staged.linksMoved < end; ++staged.linksMoved) {
            const auto& [row, entry] = staged.linkPlaces[staged.linksMoved];
            stampLink(moving, row, links.emplace_hint(links.end(), row, entry->second)->second);
        }
        if (first || staged.linksMoved < all) return;
    } catch (const std::exception&) {
        staged.moving.reset();
        return;
    }
    std::shared_ptr<MappingProfileSnapshot> moving = std::exchange(staged.moving, nullptr);
    staged.linkPlaces = {};
    // A link's name comes from the names the store holds beside the profile only for a row without a stored
    // name; those may change before the transaction is applied.
    for (const auto& [row, link] : *moving->oscBankOrvikMappingsByTrackIndex)
        if (!firstPresent({&moving->trackIndexToName}, row)) return;
    staged.moved = std::move(moving);
}

void MappingStore::checkStaged(StagedTransaction& staged, const TransactionCheck& accept) {
    if (staged.checked || !staged.moved) return;
    try {
        staged.accepted = accept(*staged.unmoved, *staged.moved);
    } catch (const std::exception&) {
        // Left to the transaction, which meets the failure again and reports it.
        staged.moved.reset();
        return;
    }
    staged.checked = true;
    if (!staged.accepted) staged.moved.reset();
}

bool MappingStore::stageDocument(StagedTransaction& staged) {
    if (!staged.checked || !staged.moved || staged.document) return true;
    std::string& bytes = staged.documentParts.text;
    if (bytes.empty()) bytes = std::move(documentRoom_);
    try {
        if (!staged.moved->compactDocumentPart(staged.documentParts)) return false;
        staged.document = std::move(bytes);
    } catch (const JsonWriter::Error&) {
        // Written again by the save, which reports the failure.
    }
    return true;
}

bool MappingStore::stageWrite(StagedTransaction& staged) {
    if (staged.replacedAhead) return endReplaceAhead(false);
    if (!staged.document || !services_.writeAhead || !services_.flush || !services_.replace) return true;
    try {
        if (!staged.written) {
            staged.written = services_.writeAhead(fileURL_, *staged.document);
            services_.flush(staged.written);
            return false;
        }
        // The replacement is queued right behind the flush, so that it begins as soon as the bytes are on the
        // disk rather than once a later call has looked.
        if (!staged.replaceTried) {
            staged.replaceTried = true;
            if (beginReplaceAhead(staged)) return false;
        }
        return services_.flush(staged.written);
    } catch (const std::exception&) {
        // Written again by the save, which reports the failure.
        staged.written = {};
        return true;
    }
}

bool MappingStore::beginReplaceAhead(StagedTransaction& staged) {
    // Only where the save would back the file up and replace it, and nothing else: the store's own profile
    // moved, saving neither batched nor blocked, the file's bytes the ones the store last wrote, a backup
    // beside it. Anything else is left to the save.
    if (!services_.replaceAhead || !staged.document || !staged.written || staged.written.path() != fileURL_ ||
        !staged.moved || staged.unmoved != profile_.share() || saveBatches_ > 0 || blockedLoadURL_ ||
        setAside_ || backupPredatesFile_ || !knownReadable_ || replacingAhead_ || replacingProfile_ ||
        fileHolds_)
        return false;
    try {
        if (!Files::exists(backupURL())) return false;
        Files::read(fileURL_, readRoom_);
        if (readRoom_ != *knownReadable_) return false;
        writeBackup(readRoom_, true, true);
        replacingProfile_ = staged.moved;
        fileHeldFrom_ = staged.unmoved;
        replacingDocument_ = std::move(*staged.document);
        staged.document.reset();
        replacingAhead_ = std::move(staged.written);
        staged.replacedAhead = true;
        endReplaceAhead(false);
    } catch (const std::exception&) {
        // The save writes the document again, and reports a failure.
        return false;
    }
    return true;
}

void MappingStore::forgetGivenUp(bool unchanged) {
    fileHolds_.reset();
    fileHeldFrom_.reset();
    // The file holds the very profile that the given-up document was moved from again: the backup that the
    // replacement made way for is the backup again, as if nothing had been put in place. A failure leaves
    // that profile as the backup, which is no loss.
    if (unchanged && replacedBackup_ && services_.linkBackup) {
        try {
            services_.linkBackup(*replacedBackup_, backupURL());
            backupCheck_.reset();
        } catch (const std::exception&) {
        }
    }
    releaseReplacedBackup();
}

void MappingStore::saveOverGivenUp() {
    endReplaceAhead(true);
    if (fileAheadOfProfile()) save();
}

bool MappingStore::endReplaceAhead(bool wait) {
    if (!replacingAhead_ && !replacingProfile_) return true;
    try {
        if (wait)
            services_.replace(replacingAhead_);
        else if (!services_.replaceAhead(replacingAhead_))
            return false;
    } catch (const std::exception&) {
        // The file keeps its bytes, and the backup made for them holds them too: the save that takes the
        // profile writes its document as any save does, and reports a failure.
        replacingAhead_ = {};
        replacingProfile_.reset();
        fileHeldFrom_.reset();
        replacingDocument_.clear();
        return true;
    }
    replacingAhead_ = {};
    if (knownReadable_) documentRoom_ = std::move(*knownReadable_);
    knownReadable_ = std::move(replacingDocument_);
    replacingDocument_ = {};
    fileHolds_ = std::exchange(replacingProfile_, nullptr);
    return true;
}

bool MappingStore::applyIndexTransaction(const RowRemap& remap, const std::set<int64_t>& deleting,
                                         const TransactionCheck& accept,
                                         std::shared_ptr<const MappingProfileSnapshot>* unmoved,
                                         StagedTransaction* staged) {
    // The staged outcome holds the profile it moved, which is therefore still the same unchanged object
    // when it is the store's profile (a change of a shared profile copies it first).
    bool taken = staged && staged->unmoved == profile_.share() &&
                 (staged->checked ? !staged->accepted || staged->moved : staged->moved != nullptr) &&
                 (&staged->remap == &remap || staged->remap == remap) &&
                 (&staged->deleting == &deleting || staged->deleting == deleting);
    if (taken && staged->checked && !staged->accepted) return false;
    if (!taken && remap.empty() && deleting.empty()) {
        if (!accept(*profile_, *profile_)) return false;
        if (unmoved) *unmoved = profile_.share();
        return true;
    }
    std::shared_ptr<MappingProfileSnapshot> moved;
    std::optional<std::string> document;
    Files::PreparedWrite written;
    if (taken) {
        // Moves staged without their check are checked here, as unstaged ones are.
        if (!staged->checked && !accept(*profile_, *staged->moved)) return false;
        moved = std::move(staged->moved);
        document = std::exchange(staged->document, std::nullopt);
        written = std::move(staged->written);
    } else {
        // The moved profile is built beside the profile, which stays as it is until the check accepts the
        // move: a refused or failed transaction leaves nothing to restore, and the profile is copied once.
        moved = movedProfile(*profile_, remap, deleting);
        if (!accept(*profile_, *moved)) return false;
    }
    std::shared_ptr<const MappingProfileSnapshot> before = profile_.share();
    profile_ = SharedProfile(std::move(moved));
    rowsByBank_.reset();
    save(std::move(document), std::move(written));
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
    // Each member of the source is given up (or read) once, so forwarding the source to both is sound.
    moveRowTables(std::forward<Source>(source), target, remap, deleting);
    moveLinks(std::forward<Source>(source), target, remap, deleting);
}

template <typename Source>
void MappingStore::moveRowTables(Source&& source, MappingProfileSnapshot& target, const RowRemap& remap,
                                 const std::set<int64_t>& deleting) const {
    auto move = [&](auto&& table) {
        return MappingRowRemap::moved(std::forward<decltype(table)>(table), remap, deleting);
    };
    target.trackIndexToPC = move(std::forward<Source>(source).trackIndexToPC);
    target.trackIndexToName = move(std::forward<Source>(source).trackIndexToName);
    target.trackIndexToChannel = move(std::forward<Source>(source).trackIndexToChannel);
    target.trackIndexToEventType = move(std::forward<Source>(source).trackIndexToEventType);
    target.trackIndexToNote = move(std::forward<Source>(source).trackIndexToNote);
    target.oscTrackIdentityByIndex = move(*std::forward<Source>(source).oscTrackIdentityByIndex);
}

template <typename Source>
void MappingStore::moveLinks(Source&& source, MappingProfileSnapshot& target, const RowRemap& remap,
                             const std::set<int64_t>& deleting) const {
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
