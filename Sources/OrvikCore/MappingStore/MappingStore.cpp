/*
 * Keeps one mapping profile, with its per-row tables of program changes, notes, channels, event
 * types, names and bank links, in memory and on disk. Constructing a store reads the profile file;
 * where that fails it either starts a new profile or blocks saving to protect what lies on disk.
 * Setters change the profile through profile_.edit() and then call save(), while row transactions
 * move the tables by MappingRowRemap, in place or beside the current profile when a check must
 * accept the result first. Track names taken from snapshots live in tables outside the profile,
 * and changes to them are announced by notification. Code that changes the link table without
 * going through linkTable() must reset or update rowsByBank_, the index from bank to rows that
 * lookups build on demand.
 */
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

// Used when there is no profile file but the backup can be read and holds rows; the constructor
// then stops before its first save.
const char* const missingBesideBackupMessage =
    "The mappings file is missing, but its backup still holds mappings. Saving is paused to protect them: "
    "recover the backup, or clear the mappings to start afresh.";

json rowList(const std::vector<int64_t>& rows) {
    // Started as an array, so that no rows give [] and not null.
    json list = json::array();
    for (int64_t row : rows)
        list.push_back(row);
    return list;
}

json nameTable(const MappingStore::Table<std::string>& names) {
    // Started as an object, so that an empty table gives {}. Rows become text keys: row 7 is found
    // under "7".
    json table = json::object();
    for (const auto& [row, name] : names)
        table[std::to_string(row)] = name;
    return table;
}

// The rows of a track list. A row read from a file may be any 64-bit number.
constexpr int64_t maximumTrackRow = 1024;

// Both ends count: 1 and 1024 pass, 0 and 1025 do not.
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
    // A link carries its row a second time in trackIndex, and in a file the two can differ, so
    // both are checked. An absent link or identity table passes, as it holds no row that could be
    // out of range.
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
    // The caller's order of tables decides which name wins. A blank name does not end the search:
    // with "  " in the first table and "Bass " in the second, the result is "Bass".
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

// An absent text equals nothing, not even an empty one. Present texts match by canonical
// equivalence, so an accented letter stored as one code point equals the same letter stored as a
// base letter and a combining mark.
bool sameText(const std::optional<std::string>& a, const std::string& b) {
    return a && UnicodeText::canonicallyEqual(*a, b);
}

} // namespace

nlohmann::json MappingStore::StoreFile::toJson() const {
    // The tables are copied into a snapshot so that the file and an exported snapshot are written
    // by the same code and keep the same members.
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

// Takes the snapshot by value so that its tables can be moved on instead of copied. Optional
// members stay absent here; take() is where they get their empty values.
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

// Ends in one of four ways: a readable file is taken over; an unreadable one blocks saving; a
// missing one beside a backup with rows blocks saving too; and with none of these, `created` or
// the initial values become the profile and are saved.
MappingStore::MappingStore(const std::filesystem::path& directory, std::string_view fileName,
                           Services services, std::optional<MappingProfileSnapshot> created)
    : services_(std::move(services)) {
    // Missing services are filled in before anything else runs, as the rest of the class calls the
    // clock and the notification centre without testing them.
    if (!services_.clock) services_.clock = ReferenceDate::now;
    if (!services_.log) services_.log = PlatformLog::write;
    if (services_.notifications == nullptr) services_.notifications = &NotificationCenter::shared();
    // A folder that cannot be made shows up as the failure of the first save below.
    try {
        if (!Files::exists(directory)) Files::createFolders(directory);
    } catch (const std::exception&) {
    }
    fileURL_ = directory / Files::pathFromUtf8(fileName);
    removeStaleTemporaries(directory, fileName);
    std::filesystem::path legacy = directory / Files::pathFromUtf8(legacyFileName);
    std::filesystem::path chosen = fileURL_;
    // The legacy file is considered only for the default profile name and only while no file of
    // that name exists, so an existing profile is never replaced by the legacy one.
    if (fileName == defaultFileName && !Files::exists(fileURL_) && Files::exists(legacy)) chosen = legacy;

    std::optional<StoreFile> file;
    std::string bytes;
    // A file that is missing, cannot be read or cannot be decoded ends the same way here, with
    // `file` empty. Files::exists() below tells a missing file from a damaged one.
    try {
        bytes = Files::read(chosen);
        file = read(bytes);
    } catch (const std::exception&) {
    }
    if (file) {
        take(std::move(*file));
        knownReadable_ = std::make_shared<const std::string>(std::move(bytes));
        // True when the profile just read holds no rows while the backup beside it does. It is
        // worked out after take(), because holdsRows() looks at the profile now in the store.
        backupPredatesFile_ = !holdsRows(*profile_) && fileHoldsRows(backupURL());
        if (chosen != fileURL_) save(); // the legacy file's profile goes under the profile name

        return;
    }
    // The initial values stand for a profile that could not be read: version 2, everything empty.
    if (Files::exists(chosen)) {
        // Names the file that was tried, which may be the legacy one. Returning from here skips
        // the save() at the end, which would put an empty profile in place of a file that may
        // still be recoverable.
        block(chosen,
              "The mappings file could not be read. Automatic saving is paused to protect it. Recover "
              "the backup, or restore a valid file at " +
                  Files::utf8FromPath(chosen) + " and restart Orvik.");
        return;
    }
    // A file that vanished (deleted by hand, moved by a sync tool) beside a backup with rows: a new empty
    // profile would replace that backup within two saves, so nothing is written until the user has chosen
    // to recover the backup or to replace the profile as a whole.
    if (fileHoldsRows(backupURL())) {
        block(fileURL_, missingBesideBackupMessage);
        return;
    }
    // `created` is a starting value, not an override: it is used only when neither a profile file
    // nor a backup with rows was found.
    if (created) take(StoreFile::fromSnapshot(std::move(*created)));
    save();
}

MappingStore::~MappingStore() {
    // A store opened on the same file next must find the last change in place.
    finishSaving(std::numeric_limits<double>::infinity());
}

void MappingStore::removeStaleTemporaries(const std::filesystem::path& directory, std::string_view fileName) const {
    // Only files that this store writes: the profile, its backup, preserved unreadable copies and kept
    // copies of another project's profile or of a profile that a recovery replaced. Another write in progress is not disturbed: the store is the
    // profile's only writer.
    std::string profile(fileName);
    // Decides by the name of the file that the temporary was meant to become. An unreadable copy
    // must end in a text that parses as a UUID, so another file that merely shares the prefix is
    // left alone.
    auto ours = [&profile](const std::string& target) {
        if (target == profile || target == profile + ".backup") return true;
        std::string preserved = profile + ".unreadable-";
        if (target.rfind(preserved, 0) == 0) return Uuid::parse(target.substr(preserved.size())).has_value();
        return isKeptCopy(profile, otherProjectInfix, target) ||
               isKeptCopy(profile, replacedByRecoveryInfix, target);
    };
    // The try surrounds the whole loop, so the first entry that cannot be listed or removed ends
    // the clean-up; construction goes on all the same.
    try {
        for (const std::filesystem::path& name : Files::folderEntries(directory)) {
            std::optional<std::filesystem::path> target = Files::atomicWriteTarget(name);
            if (target && ours(Files::utf8FromPath(*target))) Files::remove(directory / name);
        }
    } catch (const std::exception&) {
        // Leftovers only take room; the profile itself is never among them.
    }
}

// The identity and link tables are made present though empty. The rest of the store relies on
// this: moveTables() and setOSCBankOrvikMapping() dereference these optionals without testing
// them.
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
    // Appended to the whole name and not put in place of its extension: "a.json" gives
    // "a.json.backup", the name that removeStaleTemporaries() also expects.
    backup += ".backup";
    return backup;
}

// Batches may nest; the count tells how many are open.
MappingStore::SaveBatch::SaveBatch(MappingStore& store) : store_(store) {
    ++store_.saveBatches_;
}

MappingStore::SaveBatch::~SaveBatch() {
    // Only the end of the outermost batch saves, and only if a save fell due meanwhile. The count
    // is already 0 and the flag cleared when save() is called, so the call does not find the batch
    // still open or leave an old request behind.
    if (--store_.saveBatches_ > 0 || !store_.saveDue_) return;
    store_.saveDue_ = false;
    store_.save();
}

// The one place where bytes become a file record with checked rows. A single row outside the track
// list, say 1025, makes the whole file unreadable instead of being dropped, and it fails with the
// same error type as bad JSON.
MappingStore::StoreFile MappingStore::read(std::string_view bytes) {
    StoreFile file = StoreFile::decode(bytes);
    if (!rowsWithin(file)) throw MappingDecodingError("it holds rows outside 1 to 1024");
    return file;
}

bool MappingStore::rowsWithinTrackList(const MappingProfileSnapshot& snapshot) {
    return rowsWithin(snapshot);
}

bool MappingStore::readsAsProfile(std::string_view bytes) {
    try {
        read(bytes);
        return true;
    } catch (const MappingDecodingError&) {
        return false;
    }
}

// Moves the record into the profile without saving. The file's DAW text is not taken, so the
// store's own stays. Absent optional members become empty tables or 0, which keeps them present
// for the code that dereferences them.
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
    // Written through linkTable() and not the field, so that an index of the former links does not
    // outlive them.
    linkTable() = std::move(file.oscBankOrvikMappingsByTrackIndex).value_or(Table<OSCBankOrvikMapping>{});
}

// Writes no file itself: it notes the failure and stores the place and the message for the user.
// The constructor returns straight after each call.
void MappingStore::block(const std::filesystem::path& location, std::string message) {
    saves_.noteFailure();
    blockedLoadURL_ = location;
    blockedBySave_ = false;
    recoveryMessage_ = std::move(message);
}

void MappingStore::record(const std::string& title, const std::string& detail) const {
    if (diagnostic) diagnostic(title, detail);
}

void MappingStore::post(const char* name, const void* object,
                        const std::function<nlohmann::json()>& userInfo) const {
    // Often nobody observes: the user information, a full project's name table among it, is then never built.
    if (services_.notifications->observed()) services_.notifications->post({name, object, userInfo()});
}

std::vector<std::string> MappingStore::changedBanks(const Table<OSCBankOrvikMapping>& from,
                                                    const Table<OSCBankOrvikMapping>& to) {
    std::set<std::string> banks;
    // Compared in both directions, because one pass sees only one side of a change. When a row
    // goes from bank A to bank B, the first pass finds A and the second finds B. A link present on
    // one side only is found by the pass that walks that side.
    auto compare = [&banks](const Table<OSCBankOrvikMapping>& one, const Table<OSCBankOrvikMapping>& other) {
        for (const auto& [row, link] : one) {
            auto found = other.find(row);
            // Full equality, so a link whose time alone changed counts as changed as well. The set
            // gives each bank once, in ascending order.
            if (found == other.end() || !(found->second == link)) banks.insert(link.bankUUID);
        }
    };
    compare(from, to);
    compare(to, from);
    return {banks.begin(), banks.end()};
}

// A file that is missing or cannot be read counts as holding no rows, so a damaged backup does not
// hold up a new profile.
bool MappingStore::fileHoldsRows(const std::filesystem::path& file) {
    try {
        return bytesHoldRows(Files::read(file));
    } catch (const std::exception&) {
        return false;
    }
}

// Goes through read(), so bytes with rows outside the track list count as holding none. Unlike
// readsAsProfile() it turns other standard exceptions into false too.
bool MappingStore::bytesHoldRows(std::string_view bytes) {
    try {
        return holdsRows(read(bytes));
    } catch (const std::exception&) {
        return false;
    }
}

// A blank identity counts as absent, so that a real one may still fill its place.
bool MappingStore::hasPresentIdentity(int64_t row) const {
    auto found = oscTrackIdentityByIndex().find(row);
    return found != oscTrackIdentityByIndex().end() && nilIfEmpty(found->second).has_value();
}

bool MappingStore::hasPresentName(int64_t row) const {
    auto found = profile_->trackIndexToName.find(row);
    return found != profile_->trackIndexToName.end() && nilIfEmpty(found->second).has_value();
}

// Whether the profile has anything for the row. A blank name does not make a row known, and
// neither does an entry in the identity table alone.
bool MappingStore::isKnown(int64_t row) const {
    return profile_->trackIndexToPC.contains(row) || profile_->trackIndexToNote.contains(row) ||
           profile_->trackIndexToEventType.contains(row) || profile_->trackIndexToChannel.contains(row) ||
           hasPresentName(row) || oscBankOrvikMappingsByTrackIndex().contains(row);
}

namespace {

// Returns a copy, so the result stays valid when the table is changed afterwards. Works for both
// kinds of table, as each offers find() and mapped_type.
template <typename Rows> std::optional<typename Rows::mapped_type> lookup(const Rows& table, int64_t row) {
    auto found = table.find(row);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

} // namespace

std::optional<int64_t> MappingStore::pc(int64_t row) const {
    return lookup(profile_->trackIndexToPC, row);
}
// The stored text as it is, which may be blank or untrimmed; lookupTrackName() gives a name fit
// for display.
std::optional<std::string> MappingStore::name(int64_t row) const {
    return lookup(profile_->trackIndexToName, row);
}
// Answers from the last applied track list, not from the profile, so it can differ from name() for
// the same row.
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

// Changes the profile's name only. A link on the row keeps its own copy of the name until a learn,
// a capture or a row transaction renews it.
void MappingStore::setName(std::string name, int64_t row) {
    profile_.edit().trackIndexToName[row] = std::move(name);
    save();
}

void MappingStore::setPC(int64_t number, int64_t row) {
    MappingProfileSnapshot& profile = profile_.edit();
    // Out-of-range numbers are pulled to the nearest end: 200 is stored as 127 and -3 as 0.
    profile.trackIndexToPC[row] = std::clamp<int64_t>(number, 0, 127);
    // try_emplace fills in the type and channel only where the row has none. A row already set to
    // notes stays a note row and keeps its channel; setEventType() is what switches it.
    profile.trackIndexToEventType.try_emplace(row, MappingEventType::programChange);
    profile.trackIndexToChannel.try_emplace(row, 1);
    save();
}

void MappingStore::setNote(int64_t number, int64_t row) {
    MappingProfileSnapshot& profile = profile_.edit();
    // The counterpart of setPC(): the number is clamped to 0 to 127, and a type or channel chosen
    // earlier is kept.
    profile.trackIndexToNote[row] = std::clamp<int64_t>(number, 0, 127);
    profile.trackIndexToEventType.try_emplace(row, MappingEventType::note);
    profile.trackIndexToChannel.try_emplace(row, 1);
    save();
}

void MappingStore::setChannel(int64_t channel, int64_t row) {
    // Channels are counted from 1 here, so 0 is stored as 1 and 17 as 16.
    profile_.edit().trackIndexToChannel[row] = std::clamp<int64_t>(channel, 1, 16);
    save();
}

// Program and note numbers sit in separate tables, so switching the type loses neither: switching
// back finds the earlier number again.
void MappingStore::setEventType(MappingEventType type, int64_t row) {
    profile_.edit().trackIndexToEventType.insert_or_assign(row, type);
    save();
}

// Points the profile at the project about to be captured and returns whether that was a change.
// Rows, names and links are kept, but identities belong to the tracks of the former project, so
// the registry, its serial and the identity inside each link are dropped. It does not call save();
// that is left to the caller.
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

// For a project that gets its path by being saved for the first time: it is still the same
// project, so only the path changes, and the identities that beginCubaseMappingCapture() would
// drop are kept. Returns false and changes nothing when the profile belongs to another project, or
// when `from` to `to` is not such a first save.
bool MappingStore::promoteCubaseProject(const std::optional<std::string>& from,
                                        const std::optional<std::string>& to) {
    if (!from || !sameText(profile_->projectPath, *from)) return false;
    if (!CubaseProjectIdentity::isFirstSave(from, to, true)) return false;
    profile_.edit().projectPath = to;
    save();
    return true;
}

// Records one learned track and returns whether the row was new to the profile. Without a usable
// name the row keeps the name it has or gets a placeholder; the track lists outside the profile
// are then left alone.
bool MappingStore::captureManualLearnMapping(const std::string& verifiedProject,
                                             const std::optional<std::string>& name, int64_t row,
                                             MappingEventType defaultEventType, int64_t defaultChannel) {
    beginCubaseMappingCapture(verifiedProject);
    std::string learned = name ? trimmed(*name) : std::string();
    // Must be asked before the writes below, which give the row a name and a type and would make
    // any row look known.
    bool wasKnown = isKnown(row);
    if (!learned.empty()) {
        double now = services_.clock();
        profile_.edit().trackIndexToName[row] = learned;
        liveLogicTrackNames_[row] = learned;
        // Updating the current list as well means that the next track list with this same name
        // shows no change for the row, and so does not announce it a second time.
        currentTrackNames_[row] = learned;
        logicTrackNames_[row] = learned;
        lastLogicSnapshotRefreshDate_ = now;
        auto link = linkTable().find(row);
        if (link != linkTable().end()) {
            // The link holds its own copy of the name, which would otherwise go on showing the old
            // one.
            link->second.trackName = learned;
            link->second.updatedAt = now;
        }
    } else if (!hasPresentName(row)) {
        profile_.edit().trackIndexToName[row] = trackPlaceholder(row);
    }
    // Defaults for a new row only; a type or channel already chosen is kept.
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

// Adds the rows of a whole track list to the profile and saves at most once. An empty list clears
// the track lists through applyTrackNamesSnapshot() but leaves the profile's rows alone and
// returns zero counts.
MappingStore::CaptureCounts MappingStore::captureLogicTrackSnapshotMappings(
    const std::string& verifiedProject, const Table<std::string>& verifiedSnapshot, bool skipExistingRows,
    MappingEventType defaultEventType, int64_t defaultChannel) {
    // Remembered because it changes the meaning of skipExistingRows below.
    bool switched = beginCubaseMappingCapture(verifiedProject);
    applyTrackNamesSnapshot(verifiedSnapshot);
    CaptureCounts counts;
    if (verifiedSnapshot.empty()) return counts;
    // Read once, so that all links renewed by this pass carry the same time.
    double now = services_.clock();
    for (const auto& [row, rawName] : verifiedSnapshot) {
        std::string learned = trimmed(rawName);
        if (learned.empty()) {
            ++counts.skippedUnnamed;
            continue;
        }
        // After a switch of project the rows still in the profile come from the former project, so
        // they do not count as existing and take the new names even when existing rows are to be
        // skipped.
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
    // Counts the whole list, so it is the sum of the other three counts: 5 tracks with 1 unnamed
    // and 2 already known give 2 added and a total of 5.
    counts.totalTracks = static_cast<int64_t>(verifiedSnapshot.size());
    if (counts.added > 0) save();
    return counts;
}

// Takes a full track list as the new truth: rows missing from it count as removed, and an empty
// list clears everything. The profile itself is not touched.
void MappingStore::applyTrackNamesSnapshot(const Table<std::string>& names) {
    if (names.empty()) {
        // Gathered before the tables are cleared, since the notification must still name the rows
        // that went.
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
    // Set before the early return: a list that brings nothing new still proves that the names are
    // up to date.
    lastLogicSnapshotRefreshDate_ = services_.clock();
    if (difference.changed.empty() && difference.removed.empty()) return;
    Table<std::string> present;
    present.reserve(names.size());
    for (const auto& [row, name] : names) {
        // Blank names are left out, just as nameDifference() treated them, so a track whose name
        // turned blank is both reported as removed and gone from the table. Rows come in ascending
        // order, so each goes in at the end.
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

// Compares the names as they stand: a blank name counts as a name here, while
// applyTrackNamesSnapshot() passes nilIfEmpty and so treats it as a missing row.
MappingStore::NameDifference MappingStore::diffTrackNames(const Table<std::string>& old,
                                                          const Table<std::string>& now) {
    return nameDifference(old, now, [](const std::string& name) { return std::optional<std::string>(name); });
}

// Old {1: A, 2: B, 4: D} against new {1: A, 3: C, 4: X} gives changed 3 and 4 and removed 2: row 1
// is equal, row 3 first passes over the old row 2 and is then new itself, and row 4 differs.
// `clean` is applied to the new names only; the old ones are taken as already clean.
template <typename Clean>
MappingStore::NameDifference MappingStore::nameDifference(const Table<std::string>& old,
                                                          const Table<std::string>& now, Clean clean) {
    // Both tables are in row order: walked in step.
    NameDifference difference;
    auto before = old.begin();
    for (const auto& [row, raw] : now) {
        std::optional<std::string> name = clean(raw);
        // The old cursor is not moved for a nameless row, so an old entry there is picked up as
        // removed by a later step or by the last loop.
        if (!name) continue;
        for (; before != old.end() && before->first < row; ++before)
            difference.removed.push_back(before->first);
        if (before != old.end() && before->first == row) {
            // Canonical comparison, so the same name in another Unicode form is not reported as a
            // change.
            if (!UnicodeText::canonicallyEqual(before->second, *name)) difference.changed.push_back(row);
            ++before;
        } else {
            difference.changed.push_back(row);
        }
    }
    // Old rows above the last named new row have no partner left.
    for (; before != old.end(); ++before)
        difference.removed.push_back(before->first);
    return difference;
}

// Ascending, each row once. A row with a blank name counts here, though isKnown() would not count
// it; a row that has only an identity is not listed.
std::vector<int64_t> MappingStore::allMappedIndices() const {
    // The six tables are each in row order: merged in step, without gathering and sorting every key of
    // six full tables, which cost a large share of each publication on a full project.
    std::vector<int64_t> rows;
    // A starting size, not a limit: rows spread over different tables can number more than the
    // largest table holds.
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
        // Each round takes the least row under the six cursors and then moves every cursor
        // standing on it, which is what removes duplicates. Program changes at 1 and 3 with names
        // at 1 and 2 give 1, 2, 3. No row left under a cursor ends the walk.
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

// Empties the profile and lets go of its project but keeps its version and DAW. The track lists
// outside the profile stay, so lookups by track name still work.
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

// Clears one row without closing the gap: the rows after it keep their numbers. The identity
// registry keeps its entry for the row.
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
    // The link table was replaced as a whole and not through linkTable(), so the bank index has to
    // be dropped by hand.
    rowsByBank_.reset();
    save();
}

MappingProfileSnapshot MappingStore::appliedProfile(const MappingProfileSnapshot& snapshot) const {
    // Built beside the profile, which may be shared: copied first, its tables would be copied twice.
    MappingProfileSnapshot applied;
    // Version and DAW belong to the store, so a snapshot brought in from elsewhere cannot change
    // them; the project path does come from the snapshot.
    applied.version = profile_->version;
    applied.daw = profile_->daw;
    applied.projectPath = snapshot.projectPath;
    applied.trackIndexToPC = snapshot.trackIndexToPC;
    applied.trackIndexToName = snapshot.trackIndexToName;
    applied.trackIndexToChannel = snapshot.trackIndexToChannel;
    applied.trackIndexToEventType = snapshot.trackIndexToEventType;
    applied.trackIndexToNote = snapshot.trackIndexToNote;
    // Snapshots read from documents may lack these members. Inside the store they must be present,
    // so absent becomes empty or 0.
    applied.oscTrackIdentityByIndex = snapshot.oscTrackIdentityByIndex.value_or(Table<std::string>{});
    applied.oscInsertedTrackSerial = snapshot.oscInsertedTrackSerial.value_or(0);
    applied.oscBankOrvikMappingsByTrackIndex =
        snapshot.oscBankOrvikMappingsByTrackIndex.value_or(Table<OSCBankOrvikMapping>{});
    return applied;
}

// Forgets the applied track list as an empty list would, and records the reason as well. Names in
// the profile stay.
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
    // Source and target are the same object. This works because each table is rebuilt in full
    // before it is assigned back, and the members that do not move, such as the version and the
    // project path, are never touched.
    moveTables(std::move(profile), profile, remap, deleting);
    rowsByBank_.reset();
    save();
}

// Moves the rows only if `accept` agrees, having seen the profile before and after. On false
// nothing is changed or saved and `unmoved` is not written; on true `unmoved`, if given, receives
// the profile as it was, for example to undo the move.
bool MappingStore::applyIndexTransaction(const RowRemap& remap, const std::set<int64_t>& deleting,
                                         const TransactionCheck& accept,
                                         std::shared_ptr<const MappingProfileSnapshot>* unmoved) {
    if (remap.empty() && deleting.empty()) {
        // Even an empty transaction is put to the check, with the same profile as before and
        // after. It is not saved, as there is nothing new to write.
        if (!accept(*profile_, *profile_)) return false;
        if (unmoved) *unmoved = profile_.share();
        return true;
    }
    // The moved profile is built beside the profile, which stays as it is until the check accepts the move:
    // a refused or failed transaction leaves nothing to restore, and the profile is copied once.
    std::shared_ptr<MappingProfileSnapshot> moved = movedProfile(*profile_, remap, deleting);
    if (!accept(*profile_, *moved)) return false;
    // Taken before the next line replaces the profile; sharing it spares a second copy of the
    // tables.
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

// Carries over the members that do not depend on rows. The result is incomplete until moveTables()
// has filled its tables, the identity and link tables among them, which are still absent here.
std::shared_ptr<MappingProfileSnapshot>
MappingStore::movedProfileBase(const MappingProfileSnapshot& unmoved) {
    auto moved = std::make_shared<MappingProfileSnapshot>();
    moved->version = unmoved.version;
    moved->daw = unmoved.daw;
    moved->projectPath = unmoved.projectPath;
    moved->oscInsertedTrackSerial = unmoved.oscInsertedTrackSerial;
    return moved;
}

// An rvalue source gives up its tables and a const one is copied from; forwarding picks the
// matching moved(). The source's identity and link tables must be present, since they are
// dereferenced untested.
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
    // Must come after the names have moved, because stampLink() reads them from the target. All
    // links are stamped, also those that stayed, as a name may have moved onto or away from their
    // row.
    for (auto& [row, link] : *target.oscBankOrvikMappingsByTrackIndex)
        stampLink(target, row, link);
}

// Makes a link agree with the row it now sits on. The profile's names come first because they have
// just moved with the rows, while the track lists still show the order before the transaction.
// With no name at the row, the link keeps the one it had.
void MappingStore::stampLink(const MappingProfileSnapshot& target, int64_t row,
                             OSCBankOrvikMapping& link) const {
    link.trackIndex = row;
    if (auto name = firstPresent({&target.trackIndexToName, &logicTrackNames_, &liveLogicTrackNames_}, row))
        link.trackName = std::move(*name);
}

void MappingStore::applyIndexRemap(const RowRemap& remap) {
    applyIndexTransaction(remap, {});
}

// Moves the mapped rows from the pivot upwards in number by `distance`, which may be negative.
// Distance 1 at pivot 3 with rows 2, 3 and 4 walks 4, 3, 2 and gives 4 to 5 and 3 to 4, while 2
// stays.
void MappingStore::shiftMappings(int64_t distance, int64_t pivotIndex) {
    if (distance == 0 || pivotIndex < 1) return;
    std::vector<int64_t> rows = allMappedIndices();
    // Walked towards the direction of travel, so that where a row would land is settled before the row.
    if (distance > 0) std::reverse(rows.begin(), rows.end());
    // Rows that keep their place, so that later rows can see what they would hit. With rows 1022
    // to 1024 and distance 1, row 1024 cannot leave the list and stays, hence 1023 stays, and then
    // 1022 as well.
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
    // When no row can move the remap is empty, and the transaction returns without saving.
    applyIndexRemap(remap);
}

// Bank links.

std::optional<std::string> MappingStore::oscTrackIdentity(int64_t row) const {
    return lookup(oscTrackIdentityByIndex(), row);
}

std::optional<OSCBankOrvikMapping> MappingStore::oscBankOrvikMapping(int64_t row) const {
    return lookup(oscBankOrvikMappingsByTrackIndex(), row);
}

// Finds the first linked row of a bank, ignoring case, surrounding space and Unicode form. A blank
// identifier matches nothing. The first call after the links changed may have to build the index
// again, which walks the whole link table.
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
    // at() throws for a row without a link, so the index must never name a row that the link table
    // no longer holds.
    const OSCBankOrvikMapping& link = oscBankOrvikMappingsByTrackIndex().at(row);
    return LookupEntry{row, lookupTrackName(row, link.trackName), link};
}

// The form in which two bank identifiers count as the same: " Ab1 " and "AB1" both give "uab1".
// Bytes that are not valid UTF-8 cannot be normalised and are kept as they are; the prefixes "b"
// and "u" keep the two kinds from ever meeting.
std::string MappingStore::bankKey(std::string_view bankUUID) {
    std::string lowered = UnicodeText::toLowercase(trimmed(bankUUID));
    if (!UnicodeText::isValidUtf8(lowered)) return "b" + lowered;
    return "u" + UnicodeText::nfc(lowered);
}

std::optional<MappingStore::LookupEntry> MappingStore::oscBankOrvikMapping(std::string_view bankUUID) const {
    return firstOSCBankOrvikMapping(bankUUID);
}

// Copies of all links in ascending rows, each with the name that lookupTrackName() finds at this
// moment, which may differ from the name inside the link.
std::vector<MappingStore::LookupEntry> MappingStore::allOSCBankOrvikMappingsForLookup() const {
    std::vector<LookupEntry> entries;
    for (const auto& [row, link] : oscBankOrvikMappingsByTrackIndex())
        entries.push_back({row, lookupTrackName(row, link.trackName), link});
    return entries;
}

void MappingStore::setOSCBankOrvikMapping(const BankAssignment& assignment) {
    std::optional<std::string> bankUUID = nilIfEmpty(assignment.bankUUID);
    // A link without a bank would mean nothing, so a blank identifier is ignored: no change, no
    // save and no callback.
    if (!bankUUID) return;
    int64_t row = assignment.trackIndex;
    // Missing and blank texts are treated alike, and a present one comes back trimmed.
    auto present = [](const std::optional<std::string>& text) {
        return text ? nilIfEmpty(*text) : std::nullopt;
    };
    std::string trackName = present(assignment.trackName).value_or(trackPlaceholder(row));
    // Fills in a name, and below an identity, only where the row has none: linking a bank never
    // overwrites what the profile already says of the track. The link still carries the name given
    // with the assignment.
    if (!hasPresentName(row)) profile_.edit().trackIndexToName[row] = trackName;
    std::optional<std::string> identity = present(assignment.trackIdentity);
    if (identity && !hasPresentIdentity(row)) identityTable()[row] = *identity;

    OSCBankOrvikMapping link;
    link.trackIndex = row;
    link.trackName = trackName;
    link.trackIdentity = identity;
    link.bankUUID = *bankUUID;
    // A bank without a name is shown by its identifier, so the name of a link made here is never
    // blank.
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
    // Without an index there is nothing to update; the next lookup builds one from the table. The
    // old link's bank must be read here, before insert_or_assign() below overwrites it.
    if (rowsByBank_) {
        if (auto old = links.find(row); old != links.end()) {
            auto rows = rowsByBank_->find(bankKey(old->second.bankUUID));
            // Takes the row from its former bank and drops the bank when that was its last row.
            // This comes before the insertion, so linking a row to the same bank again ends with
            // the row present.
            if (rows != rowsByBank_->end() && rows->second.erase(row) && rows->second.empty())
                rowsByBank_->erase(rows);
        }
        (*rowsByBank_)[bankKey(link.bankUUID)].insert(row);
    }
    const OSCBankOrvikMapping& made = links.insert_or_assign(row, std::move(link)).first->second;
    save();
    // Called last, with tables, index and save() done, so a callback that reads the store finds
    // the new link in place.
    if (onBankAssigned) onBankAssigned(made);
}

void MappingStore::clearOSCBankOrvikMapping(int64_t row) {
    // Asked through the read-only accessor first, so a row without a link costs neither a save nor
    // the bank index.
    if (!oscBankOrvikMappingsByTrackIndex().contains(row)) return;
    auto found = linkTable().find(row);
    // Moved out before the erase, because its name, identity and bank texts are still needed
    // below.
    OSCBankOrvikMapping link = std::move(found->second);
    linkTable().erase(found);
    // The track outlives its link: what only the link knew of it, name and identity, is handed to
    // the profile, so the row still appears in allMappedIndices() afterwards.
    if (!hasPresentName(row))
        profile_.edit().trackIndexToName[row] = nilIfEmpty(link.trackName).value_or(trackPlaceholder(row));
    if (!hasPresentIdentity(row) && link.trackIdentity)
        if (std::optional<std::string> identity = nilIfEmpty(*link.trackIdentity)) identityTable()[row] = *identity;
    save();
    record("iPad bank mapping unlinked", "Track " + std::to_string(row) + " was unlinked from " + link.bankName +
                                             " UUID " + link.bankUUID + ". Logic track row kept.");
}

// Empties the registry and restarts the serial, but leaves the identities inside the links, unlike
// beginCubaseMappingCapture(), which clears those too.
void MappingStore::clearOSCTrackIdentityRegistry() {
    identityTable().clear();
    serial() = 0;
    save();
}

// The linked banks' identifiers, each once, in code point order. They are given as stored: unlike
// bankKey(), this does not fold case or trim, so "AB1" and "ab1" are two entries.
std::vector<std::string> MappingStore::projectFilterBankIDs() const {
    std::vector<std::string> identifiers;
    for (const auto& [row, link] : oscBankOrvikMappingsByTrackIndex())
        identifiers.push_back(link.bankUUID);
    // UTF-8 byte order is code point order.
    std::sort(identifiers.begin(), identifiers.end());
    std::vector<std::string> distinct;
    std::set<std::string> seen;
    // Of several spellings that are canonically equal, the first in byte order is kept. The
    // normalised copy is made before the identifier is moved away.
    for (std::string& identifier : identifiers)
        if (seen.insert(UnicodeText::nfc(identifier)).second) distinct.push_back(std::move(identifier));
    return distinct;
}

// The name to show for a row, never blank. The applied track lists win over the profile's name,
// the reverse of stampLink(), since outside a transaction they are the fresher source. Then comes
// the fallback, usually the link's own name, and at last a placeholder such as "Track 7".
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

// Trims as well as tests: " Bass " gives "Bass" and "  " gives nothing. Callers rely on both,
// storing the result without trimming it again.
std::optional<std::string> MappingStore::nilIfEmpty(std::string_view text) {
    std::string result = trimmed(text);
    if (result.empty()) return std::nullopt;
    return result;
}
