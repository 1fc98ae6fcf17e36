#include "MappingWorkspace.hpp"

#include "AutoAssignCoordinator.hpp"
#include "CubaseStructuralCapturePolicy.hpp"
#include "Files.hpp"
#include "Json/JsonWriter.hpp"
#include "MappingProfileFileName.hpp"
#include "MappingProfilePortability.hpp"
#include "MappingSequenceReconciler.hpp"
#include "OrvikSessionStatus.hpp"
#include "StructuralMappingTransactionVerifier.hpp"
#include "Unicode/UnicodeText.hpp"
#include "Url.hpp"
#include "WindowsProjectIdentity.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

namespace {

const char* const waitForCapture = "Wait for a current Cubase project and track capture.";
const char* const differentProject =
    "The stored profile belongs to a different project. Import it explicitly to review its assignments.";
const char* const orderDiffers = "The saved mapping order differs from Cubase. Review Reconcile before continuing.";


// The profile a store writes for a new file, belonging to the project, with the given tables.
MappingProfileSnapshot storeDocument(MappingProfileSnapshot snapshot, const std::string& project) {
    snapshot.version = 2;
    snapshot.daw = "cubase";
    snapshot.projectPath = project;
    if (!snapshot.oscTrackIdentityByIndex) snapshot.oscTrackIdentityByIndex.emplace();
    if (!snapshot.oscInsertedTrackSerial) snapshot.oscInsertedTrackSerial = 0;
    if (!snapshot.oscBankOrvikMappingsByTrackIndex) snapshot.oscBankOrvikMappingsByTrackIndex.emplace();
    return snapshot;
}

std::string replacingLogic(std::string text) {
    static const std::string logic = "Logic";
    for (size_t at = text.find(logic); at != std::string::npos; at = text.find(logic, at + 6))
        text.replace(at, logic.size(), "Cubase");
    return text;
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

std::vector<int64_t> distinctAscending(const std::vector<int64_t>& rows) {
    std::vector<int64_t> sorted(rows);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return sorted;
}

} // namespace

MappingWorkspace::MappingWorkspace(std::filesystem::path directory, MappingStore::FileAccess files)
    : directory_(std::move(directory)), files_(std::move(files)) {
    Files::createFolders(directory_);
}

MappingWorkspace::~MappingWorkspace() = default;

// Profile files.

std::filesystem::path MappingWorkspace::location(const std::string& project) const {
    std::filesystem::path folder =
        directory_ / (WindowsProjectIdentity::isTemporary(project) ? "Sessions" : "Profiles");
    size_t folderUnits = MappingProfileFileName::utf16Length(Files::utf8FromPath(folder));
    return folder /
           Files::pathFromUtf8(MappingProfileFileName::make(WindowsProjectIdentity::profileBase(project), folderUnits));
}

std::unique_ptr<MappingStore> MappingWorkspace::makeStore(const std::filesystem::path& file,
                                                         std::optional<MappingProfileSnapshot> created) {
    MappingStore::Services services;
    services.files = files_;
    auto store = std::make_unique<MappingStore>(file.parent_path(), Files::utf8FromPath(file.filename()), services,
                                                std::move(created));
    // The stores live inside the workspace, so the callbacks never outlive it.
    store->diagnostic = [this](const std::string& title, const std::string& detail) { report(title, detail); };
    store->onLinksRestored = [this](const std::vector<std::string>& banks) {
        if (onLinksRestored) onLinksRestored(banks);
    };
    store->onBankAssigned = [this](const OSCBankOrvikMapping& link) {
        if (!onBankAssignment) return;
        std::string bytes;
        try {
            bytes = JsonWriter::compact(link.toJson());
        } catch (const JsonWriter::Error&) {
            return;
        }
        onBankAssignment(bytes);
    };
    return store;
}

MappingStore& MappingWorkspace::open(const std::string& project, const std::optional<MappingProfileSnapshot>& seed) {
    if (auto found = stores_.find(project); found != stores_.end()) return *found->second;

    std::filesystem::path file = location(project);
    std::filesystem::path backup = file;
    backup += ".backup";
    std::unique_ptr<MappingStore> store;
    bool adopted = false;
    // A profile that vanished beside a backup with rows is not written anew: its store pauses saving until
    // the user recovers the backup or replaces the profile.
    if (Files::exists(file) || MappingStore::fileHoldsRows(backup)) {
        store = makeStore(file);
        if (!store->recoveryMessage() && store->projectPath() && *store->projectPath() != project)
            throw MappingWorkspaceError(differentProject);
    } else {
        std::optional<MappingProfileSnapshot> legacy = legacyProfile(project);
        // The new file's first write is its final content: a process ended between two saves would leave an
        // empty profile of no project in its place, which would stand in the way of adopting the legacy
        // profile at the next start.
        store = makeStore(file, storeDocument(legacy ? std::move(*legacy) : seed.value_or(MappingProfileSnapshot{}),
                                              project));
        adopted = legacy.has_value();
    }
    MappingStore& opened = *store;
    stores_[project] = std::move(store);
    watch(project, opened);
    if (adopted)
        awaitReport(project, "Project recall upgraded",
                    "Preserved the latest mappings for " + WindowsProjectIdentity::displayName(project) + ".");
    return opened;
}

std::optional<MappingProfileSnapshot> MappingWorkspace::legacyProfile(const std::string& project) const {
    if (!WindowsProjectIdentity::isNamed(project)) return std::nullopt;
    std::string target = WindowsProjectIdentity::normalized(WindowsProjectIdentity::displayName(project));

    struct Candidate {
        std::filesystem::path file;
        std::optional<std::filesystem::file_time_type> modified;
    };
    std::vector<Candidate> candidates;
    for (const char* folder : {"Profiles", "Sessions"}) {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(directory_ / folder, error), end; !error && entry != end;
             entry.increment(error))
            files.push_back(entry->path());
        // Listing order differs between systems; name order makes equal dates resolve alike everywhere.
        std::sort(files.begin(), files.end());
        for (const std::filesystem::path& file : files) {
            if (file.extension() != ".json") continue;
            try {
                nlohmann::json object = nlohmann::json::parse(Files::read(file));
                if (!object.is_object()) continue;
                auto path = object.find("projectPath");
                if (path == object.end() || !path->is_string()) continue;
                const std::string& reference = path->get_ref<const std::string&>();
                if (WindowsProjectIdentity::isNamed(reference)) continue;
                if (WindowsProjectIdentity::normalized(WindowsProjectIdentity::displayName(reference)) != target)
                    continue;
                auto names = object.find("trackIndexToName");
                if (names == object.end() || !names->is_object() || names->empty()) continue;
            } catch (const std::exception&) {
                continue;
            }
            std::error_code dateError;
            std::filesystem::file_time_type modified = std::filesystem::last_write_time(file, dateError);
            candidates.push_back({file, dateError ? std::nullopt : std::optional(modified)});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (!b.modified) return a.modified.has_value();
        return a.modified && *a.modified > *b.modified;
    });
    // Read as a store would open them, without one: a store's opening tidies its folder of temporary files,
    // and a candidate may be the profile of a store whose save is writing one.
    for (const Candidate& candidate : candidates) {
        try {
            MappingProfileSnapshot snapshot = MappingProfileSnapshot::decode(Files::read(candidate.file));
            if (MappingStore::rowsWithinTrackList(snapshot)) return snapshot;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

bool MappingWorkspace::refusedFileUnchanged(const std::string& project) const {
    if (!refusedFile_ || refusedFile_->path != location(project)) return false;
    std::error_code error;
    auto modified = std::filesystem::last_write_time(refusedFile_->path, error);
    if (error || modified != refusedFile_->modified) return false;
    uintmax_t size = std::filesystem::file_size(refusedFile_->path, error);
    return !error && size == refusedFile_->size;
}

// Following the project.

void MappingWorkspace::view(const std::optional<std::string>& project, const std::optional<Capture>& capture,
                            uint64_t captureStamp) {
    bool switched = project != projectReference_;
    if (switched) {
        active_ = nullptr;
        projectReference_ = project;
        live_.reset();
        estimates_.clear();
        refusal_.reset();
        refusedFile_.reset();
    }
    // A refused profile is read again only once its file changed; until then every call would find the
    // same refusal, and a retry that opens it at last counts as the switch it was meant to be.
    bool opened = false;
    if (project && !active_ && !refusedFileUnchanged(*project)) {
        try {
            active_ = &open(*project);
            opened = true;
            refusal_.reset();
            refusedFile_.reset();
        } catch (const MappingWorkspaceError& error) {
            refusal_ = error.description;
            RefusedFile file{location(*project), std::nullopt, 0};
            std::error_code failure;
            auto modified = std::filesystem::last_write_time(file.path, failure);
            if (!failure) file.modified = modified;
            file.size = std::filesystem::file_size(file.path, failure);
            refusedFile_ = file;
        }
        if (opened && !switched) {
            live_.reset();
            estimates_.clear();
        }
    }
    if (switched || opened) ++revision_;

    if (captureStamp != 0 && captureStamp == liveStamp_ && capture.has_value() == live_.has_value()) return;
    if (capture == live_) {
        liveStamp_ = captureStamp;
        return;
    }
    live_ = capture;
    liveStamp_ = captureStamp;
    // The owner publishes what following the list changed once its save has ended.
    if (capture && project && active_) reconcileLive(*active_, *project, *capture);
    if (active_) active_->applyTrackNamesSnapshot(capture.value_or(Capture{}));
    ++revision_;
}

void MappingWorkspace::receiveLibrary(const std::optional<RemoteWorkspaceSnapshot>& snapshot) {
    if (snapshot == library_) return;
    library_ = snapshot;
    libraryIdentifiers_.clear();
    libraryBanks_.clear();
    if (library_) {
        libraryBanks_ = library_->banks();
        for (size_t at = 0; at < libraryBanks_.size(); ++at) {
            const RemoteWorkspaceBank& bank = libraryBanks_[at];
            libraryIdentifiers_.emplace(MappingStore::trimmed(bank.uuid), at);
            if (bank.groupUUID) libraryIdentifiers_.emplace(MappingStore::trimmed(*bank.groupUUID), at);
        }
    }
    ++revision_;
}

MappingWorkspace::RepairState* MappingWorkspace::repairState(const std::string& project) const {
    auto found = repairs_.find(project);
    return found == repairs_.end() ? nullptr : found->second.get();
}

MappingWorkspace::RepairState& MappingWorkspace::repairs(const std::string& project) {
    std::unique_ptr<RepairState>& state = repairs_[project];
    if (!state) state = std::make_unique<RepairState>();
    return *state;
}

void MappingWorkspace::freshRepairState(const std::string& project) {
    dropFollow(project, false);
    auto fresh = std::make_unique<RepairState>();
    if (auto old = repairs_.find(project); old != repairs_.end() && old->second)
        fresh->engine.state.scratch = old->second->engine.state.scratch.takeRoom();
    repairs_[project] = std::move(fresh);
}

const MappingWorkspace::Capture& MappingWorkspace::names(const MappingStore& store) {
    // A row with a stored name is a mapped row, so the stored names are the name table as it stands.
    return store.trackIndexToName();
}

bool MappingWorkspace::namesAgree(const Capture& stored, const Capture& capture) {
    return std::all_of(stored.begin(), stored.end(), [&capture](const auto& entry) {
        auto found = capture.find(entry.first);
        return found != capture.end() && found->second == entry.second;
    });
}

std::set<int64_t> MappingWorkspace::mappedRows(const MappingStore& store) {
    std::vector<int64_t> rows = store.allMappedIndices();
    return {rows.begin(), rows.end()};
}

std::optional<std::string> MappingWorkspace::remapConflict(const std::set<int64_t>& mapped,
                                                           const std::map<int64_t, int64_t>& remap,
                                                           const std::set<int64_t>& deleting) {
    // Every row that holds anything counts, a row without a stored name included: moving onto it would
    // overwrite its values, and the store would report success for the mappings it lost.
    // A full project's edit moves about a thousand rows: the rows are compared in sorted lists rather than
    // in trees built for the purpose.
    std::vector<int64_t> sources;
    std::vector<std::pair<int64_t, size_t>> destinations; // with the entry's place in the remap
    sources.reserve(remap.size());
    destinations.reserve(remap.size());
    for (const auto& [from, to] : remap) {
        destinations.emplace_back(to, sources.size());
        sources.push_back(from);
    }
    std::sort(destinations.begin(), destinations.end());
    // The first entry whose destination an earlier one has taken.
    size_t firstRepeat = remap.size();
    for (size_t at = 1; at < destinations.size(); ++at)
        if (destinations[at].first == destinations[at - 1].first)
            firstRepeat = std::min(firstRepeat, destinations[at].second);
    size_t place = 0;
    for (const auto& [from, to] : remap) {
        if (place++ == firstRepeat) return "two mappings would move to the same row";
        if (!std::binary_search(sources.begin(), sources.end(), to) && mapped.count(to) &&
            !deleting.count(to))
            return "a mapping would move onto row " + std::to_string(to) + ", which keeps its own mapping";
    }
    return std::nullopt;
}

void MappingWorkspace::reconcileLive(MappingStore& store, const std::string& project, const Capture& capture) {
    if (settleFollow(project)) ++revision_;
    if (store.projectPath() != project || store.recoveryMessage()) return;
    // One followed edit at a time waits for its save: a capture that comes meanwhile is followed once that
    // save has ended (takeSaveEnds), from the profile and the engine that its end leaves. Followed at once,
    // it would build on rows that may yet be put back, and a failed save could not undo the one without the
    // other.
    if (auto watched = watches_.find(project); watched != watches_.end() && watched->second.follow) return;
    RepairState& state = repairs(project);

    if (!state.engine.state.isReady()) {
        if (namesAgree(names(store), capture)) {
            state.engine.acceptBaseline(capture, mappedRows(store), "first verified capture");
            state.hold.reset();
        } else {
            state.hold = orderDiffers;
        }
        return;
    }

    using Journal = StructuralMappingTransactionJournal;
    for (Journal::Direction direction : {Journal::Direction::undo, Journal::Direction::redo}) {
        const Journal::Entry* entry = state.journal.candidate(direction, capture, store.snapshot());
        if (!entry) continue;
        bool undo = direction == Journal::Direction::undo;
        // Taken, not copied: a new engine takes its place below.
        StructuralMappingRepairEngine::State previous = std::move(state.engine.state);
        store.applySnapshot(undo ? *entry->mappingBefore : *entry->mappingAfter);
        // The history's step and the report wait for the save; a failed one leaves the restored profile in
        // memory only, the engine and the history as they were.
        state.engine = StructuralMappingRepairEngine();
        state.engine.state.scratch = previous.scratch.takeRoom();
        state.engine.acceptBaseline(capture, mappedRows(store), "exact structural undo/redo");
        state.hold.reset();
        await(project, AwaitedFollow{.change = store.lastChange(),
                                     .capture = capture,
                                     .direction = direction,
                                     .engine = std::move(previous),
                                     .title = "Mappings restored",
                                     .detail = std::string("Cubase's complete track list matched the recorded ") +
                                               (undo ? "undo" : "redo") + " state."});
        return;
    }

    // Ambiguous duplicate names decide nothing: the edit is held for review.
    const std::vector<std::string> duplicates =
        CubaseStructuralCapturePolicy::ambiguousDuplicateNames(state.engine.state.visibleBaseline, capture);
    if (!duplicates.empty()) {
        state.hold = "Duplicate track names make this change ambiguous: " + joined(duplicates, ", ");
        return;
    }
    const std::set<int64_t> mapped = mappedRows(store);
    StructuralMappingRepairEngine::State before = state.engine.state;
    const StructuralMappingRepairEngine::Decision outcome = state.engine.evaluate(
        StructuralMappingRepairEngine::Evidence{capture, mapped, names(store), std::nullopt, "settled Cubase capture"});
    switch (outcome.which()) {
    case StructuralMappingRepairEngine::Decision::Case::noChange:
        if (namesAgree(names(store), capture))
            state.hold.reset();
        else
            state.hold = "Some stored track names differ from Cubase. Review those mappings.";
        return;
    case StructuralMappingRepairEngine::Decision::Case::hold:
        state.hold = replacingLogic(outcome.text());
        return;
    case StructuralMappingRepairEngine::Decision::Case::apply:
        break;
    }

    const StructuralMappingRepairEngine::AppliedRepair& repair = *outcome.repair();
    const std::set<int64_t> deleting(repair.deletedIndices.begin(), repair.deletedIndices.end());
    if (std::optional<std::string> conflict = remapConflict(mapped, repair.mappingRemap, deleting)) {
        state.engine = StructuralMappingRepairEngine(before);
        state.hold = "The Cubase edit was not followed because " + *conflict + ". Review Reconcile before continuing.";
        return;
    }
    // Checked before it is saved: a rejected repair is never written, so the backup keeps the last profile
    // that was accepted and "recover" can still undo the moves that were.
    std::shared_ptr<const MappingProfileSnapshot> unmoved;
    bool verified = store.applyIndexTransaction(
        repair.mappingRemap, deleting,
        [&](const MappingProfileSnapshot& from, const MappingProfileSnapshot& to) {
            return StructuralMappingTransactionVerifier::producesExpectedState(from, to, repair.mappingRemap, deleting);
        },
        &unmoved);
    if (verified) {
        // Shown at once; recorded and reported once its save has ended, or undone when that save failed.
        state.hold.reset();
        estimates_.clear();
        await(project, AwaitedFollow{.change = store.lastChange(),
                                     .capture = capture,
                                     .kind = repair.kind,
                                     .ownershipAfter = repair.newOwnershipBaseline,
                                     .before = std::move(unmoved),
                                     .after = store.sharedSnapshot(),
                                     .engine = std::move(before),
                                     .title = "Mappings followed Cubase edit",
                                     .detail = repair.summary});
        return;
    }
    state.engine = StructuralMappingRepairEngine(before);
    state.hold = "Mapping repair failed validation and was rolled back.";
}

void MappingWorkspace::watch(const std::string& project, const MappingStore& store) {
    watches_[project] =
        SaveWatch{store.failedSaves(), store.recoveryMessage().has_value(), std::nullopt, {}, std::nullopt};
}

void MappingWorkspace::await(const std::string& project, AwaitedFollow follow) {
    watches_[project].follow = std::move(follow);
    settleFollow(project);
}

void MappingWorkspace::awaitReport(const std::string& project, std::string title, std::string detail) {
    watches_[project].reports.push_back({stores_.at(project)->lastChange(), std::move(title), std::move(detail)});
    settleReports(project);
}

void MappingWorkspace::settleReports(const std::string& project) {
    std::vector<AwaitedReport>& reports = watches_[project].reports;
    const MappingStore& store = *stores_.at(project);
    std::erase_if(reports, [&](const AwaitedReport& awaited) {
        MappingStore::SaveOutcome outcome = store.saveOutcome(awaited.change);
        if (outcome == MappingStore::SaveOutcome::saved) report(awaited.title, awaited.detail);
        return outcome != MappingStore::SaveOutcome::pending;
    });
}

bool MappingWorkspace::settleRecovery(const std::string& project) {
    std::optional<AwaitedRecovery>& recovery = watches_[project].recovery;
    if (!recovery) return false;
    const MappingStore& store = *stores_.at(project);
    MappingStore::SaveOutcome outcome = store.saveOutcome(recovery->change);
    if (outcome == MappingStore::SaveOutcome::pending) return false;
    RepairState* state = repairState(project);
    const bool held = state && state->hold == recovery->hold;
    recovery.reset();
    if (!held) return false;
    if (outcome == MappingStore::SaveOutcome::saved)
        state->hold.reset();
    else
        state->hold = store.recoveryMessage().value_or(MappingStore::unsavedMessage);
    return true;
}

bool MappingWorkspace::settleFollow(const std::string& project, bool* captureChanged) {
    auto watched = watches_.find(project);
    if (watched == watches_.end() || !watched->second.follow) return false;
    MappingStore& store = *stores_.at(project);
    MappingStore::SaveOutcome outcome = store.saveOutcome(watched->second.follow->change);
    if (outcome == MappingStore::SaveOutcome::pending) return false;
    AwaitedFollow follow = std::move(*watched->second.follow);
    watched->second.follow.reset();
    if (captureChanged) *captureChanged = !live_ || *live_ != follow.capture;
    RepairState& state = repairs(project);
    if (outcome == MappingStore::SaveOutcome::saved) {
        // The entry takes the engine's baselines from before the capture, which a saved follow no longer needs.
        if (follow.kind)
            state.journal.record({*follow.kind, std::move(follow.engine.visibleBaseline), std::move(follow.capture),
                                  std::move(follow.engine.ownershipBaseline), std::move(follow.ownershipAfter),
                                  std::move(follow.before), std::move(follow.after)});
        if (follow.direction) state.journal.commit(*follow.direction);
        report(follow.title, follow.detail);
        return true;
    }
    // The profile before a repair is saved over whatever its failed save left; whatever was changed on top
    // of the repair meanwhile goes with it, as its saves count as failed too (the recovery message stands).
    // A repair's moved rows are the engine's inference from one capture and were never on the disk: put
    // back, the rows agree with the file again, and the engine, back at its state before the capture, infers
    // anew once saving works. An undo or redo keeps its restored profile in memory instead: the history
    // recorded that profile as saved for exactly the track list Cubase now shows, while the one before it
    // belongs to the list Cubase has just left, so it is the right one to show and to write once saving
    // works (the recovery message stands until then).
    if (follow.before) {
        const std::vector<std::string> banks = MappingStore::changedBanks(
            store.oscBankOrvikMappingsByTrackIndex(), *follow.before->oscBankOrvikMappingsByTrackIndex);
        store.applySnapshot(*follow.before);
        if (onLinksRestored && !banks.empty()) onLinksRestored(banks);
    }
    state.engine = StructuralMappingRepairEngine(std::move(follow.engine));
    state.hold = store.recoveryMessage().value_or(MappingStore::unsavedMessage);
    return true;
}

void MappingWorkspace::dropFollow(const std::string& project, bool restoreEngine) {
    auto watched = watches_.find(project);
    if (watched == watches_.end() || !watched->second.follow) return;
    if (restoreEngine)
        repairs(project).engine = StructuralMappingRepairEngine(std::move(watched->second.follow->engine));
    watched->second.follow.reset();
}

void MappingWorkspace::takeSaveEnds() {
    for (auto& [project, store] : stores_) {
        SaveWatch& watched = watches_[project];
        if (store->failedSaves() != watched.seenFailures) {
            watched.seenFailures = store->failedSaves();
            ++revision_;
            // The front end is shown the recovery message of the current project only: the failure of one
            // the user has left would be seen only on return to it. Reported once, as the message it sets
            // stands until a recovery.
            if (store.get() != active_ && store->recoveryMessage() && !watched.failed)
                report("Mappings could not be saved",
                       "Project " + WindowsProjectIdentity::displayName(project) + ": " + *store->recoveryMessage());
        }
        watched.failed = store->recoveryMessage().has_value();
        settleReports(project);
        if (settleRecovery(project)) ++revision_;
        bool captureChanged = false;
        if (!settleFollow(project, &captureChanged)) continue;
        ++revision_;
        if (captureChanged && store.get() == active_ && project == projectReference_ && live_)
            reconcileLive(*store, project, *live_);
    }
}

bool MappingWorkspace::pollSaves() {
    for (auto& [project, store] : stores_)
        store->pollSave();
    takeSaveEnds();
    return !writing();
}

bool MappingWorkspace::saving() const {
    return std::any_of(stores_.begin(), stores_.end(), [](const auto& entry) { return entry.second->saving(); });
}

bool MappingWorkspace::writing() const {
    return std::any_of(stores_.begin(), stores_.end(),
                       [](const auto& entry) { return entry.second->saving() || entry.second->exporting(); });
}

bool MappingWorkspace::finishSaves(double deadline, const std::function<double()>& clock) {
    // The ends are taken by pollSaves alone, so that a save's end does the same whoever waited for it.
    while (!pollSaves()) {
        const double left = deadline == std::numeric_limits<double>::infinity() ? 1.0 : deadline - clock();
        if (!(left > 0)) return false;
        // A store's save first: a hung export must not hold back the saves of another store.
        auto running =
            std::find_if(stores_.begin(), stores_.end(), [](const auto& entry) { return entry.second->saving(); });
        if (running == stores_.end())
            running = std::find_if(stores_.begin(), stores_.end(),
                                   [](const auto& entry) { return entry.second->exporting(); });
        if (running != stores_.end()) running->second->waitForJob(std::min(left, 1.0));
    }
    return true;
}

void MappingWorkspace::abandonSaves(const std::string& reason) {
    for (auto& [project, store] : stores_) store->abandonSaves(reason);
}

// The edit guard and what follows every edit.

MappingWorkspace::EditTriple MappingWorkspace::editable(bool replacingProfile) {
    // With project and capture both there, what stands in the way is the refused profile: say so.
    if (!active_ && refusal_ && projectReference_ && live_ && !live_->empty()) throw MappingWorkspaceError(*refusal_);
    if (!active_ || !projectReference_ || !live_ || live_->empty()) throw MappingWorkspaceError(waitForCapture);
    // Replacing the whole profile is the user's way out of paused saving (an unreadable or missing file);
    // the store keeps the unreadable file under its preserved name.
    bool paused = active_->blockedLoadURL().has_value();
    if (active_->recoveryMessage() && !(replacingProfile && paused)) throw MappingWorkspaceError(*active_->recoveryMessage());
    return {*active_, *projectReference_, *live_};
}

bool MappingWorkspace::replacingRefused() const {
    return !active_ && refusal_ && projectReference_ && live_ && !live_->empty();
}

std::optional<std::filesystem::path> MappingWorkspace::adoptRefused() {
    // The profile stays on disk as it is until the operation that replaces it saves. The refusal told the
    // user to import that profile to review it, so one with anything to review is kept under a name of its
    // own, and the user is told where (keptReport): the replacing save's backup of it would be gone after one
    // more edit. The replacing save makes the copy first, and fails, the file left as it is, when it cannot.
    // A file that cannot be read throws its error before anything changed. A file that vanished since the
    // refusal leaves nothing to keep (the store makes it anew), and one that turned unreadable is kept by
    // the replacement, under its preserved name.
    std::filesystem::path file = location(*projectReference_);
    bool existed = Files::exists(file);
    std::unique_ptr<MappingStore> store = makeStore(file);
    std::optional<std::filesystem::path> kept;
    try {
        if (existed) kept = store->setFileAside();
    } catch (...) {
        // A file that vanished just now started the save that makes it anew: the loop does not wait for it.
        store->abandonSaves("The profile was not opened.");
        throw;
    }
    active_ = store.get();
    stores_[*projectReference_] = std::move(store);
    watch(*projectReference_, *active_);
    refusal_.reset();
    refusedFile_.reset();
    return kept;
}

void MappingWorkspace::keptReport(const std::optional<std::filesystem::path>& kept) {
    if (!kept) return;
    awaitReport(*projectReference_, "Another project's mappings kept",
                "The replaced profile belonged to another project. Its mappings are kept in " +
                    Files::utf8FromPath(*kept) + "; import that file to review its assignments.");
}

void MappingWorkspace::throwRecovery(const MappingStore& store) const {
    if (store.recoveryMessage()) throw MappingWorkspaceError(*store.recoveryMessage());
}

void MappingWorkspace::report(const std::string& title, const std::string& detail) const {
    if (diagnostic) diagnostic(title, detail);
}

void MappingWorkspace::acceptBaselineIfMatching() {
    if (!projectReference_ || !active_ || !live_) return;
    if (active_->projectPath() != *projectReference_) return;
    if (!namesAgree(names(*active_), *live_)) return;
    RepairState& state = repairs(*projectReference_);
    state.engine.acceptBaseline(*live_, mappedRows(*active_), "verified Windows capture");
    state.hold.reset();
}

void MappingWorkspace::adoptReviewedProfileIfMatching(MappingStore& store, const std::string& project,
                                                      const Capture& capture) {
    if (store.projectPath() || store.recoveryMessage()) return;
    if (!namesAgree(names(store), capture)) return;
    for (const auto& [row, link] : store.oscBankOrvikMappingsByTrackIndex()) {
        auto found = capture.find(row);
        if (found == capture.end() || found->second != link.trackName || link.trackIndex != row) return;
    }
    store.setProjectPath(project);
    store.save();
}

// Row editing.

void MappingWorkspace::addTracks(const std::optional<std::vector<int64_t>>& rows) {
    EditTriple edit = editable();
    if (!rows) {
        edit.store.captureLogicTrackSnapshotMappings(edit.project, edit.capture);
    } else {
        if (rows->empty() || std::any_of(rows->begin(), rows->end(), [&](int64_t row) { return !edit.capture.count(row); }))
            throw MappingWorkspaceError("The selected tracks are no longer in the current capture.");
        MappingStore::SaveBatch batch(edit.store); // one save, as for an assignment
        for (int64_t row : distinctAscending(*rows))
            edit.store.captureManualLearnMapping(edit.project, edit.capture.at(row), row);
    }
    ++revision_;
    acceptBaselineIfMatching();
    throwRecovery(edit.store);
}

void MappingWorkspace::removeRows(const std::vector<int64_t>& rows) {
    EditTriple edit = editable();
    {
        // One save for the edit and the binding it may bring: saved apart, the edited profile would become
        // the backup, and "recover" could no longer bring back what the edit changed.
        MappingStore::SaveBatch batch(edit.store);
        edit.store.applyIndexTransaction({}, std::set<int64_t>(rows.begin(), rows.end()));
        adoptReviewedProfileIfMatching(edit.store, edit.project, edit.capture);
    }
    acceptBaselineIfMatching();
    ++revision_;
    throwRecovery(edit.store);
}

void MappingWorkspace::shiftRows(const std::vector<int64_t>& rows, int64_t delta, bool following) {
    EditTriple edit = editable();
    std::vector<int64_t> selected = distinctAscending(rows);
    std::set<int64_t> mapped = mappedRows(edit.store);
    if ((delta != -1 && delta != 1) || selected.empty() ||
        std::any_of(selected.begin(), selected.end(), [&](int64_t row) { return !mapped.count(row); }))
        throw MappingWorkspaceError("Choose mapped rows and move one step at a time.");
    int64_t first = selected.front();
    int64_t last = selected.back();

    const char* const outOfRange = "Mappings must stay between rows 1 and 1024.";
    auto step = [&](int64_t row) {
        // A row beyond a track list never moves, and one step from it could leave 64 bits.
        if (row < 1 || row > highestRow) throw MappingWorkspaceError(outOfRange);
        return row + delta;
    };
    std::map<int64_t, int64_t> moves;
    if (following) {
        for (int64_t row : mapped)
            if (row >= first) moves[row] = step(row);
    } else {
        std::vector<int64_t> block(mapped.lower_bound(first), mapped.upper_bound(last));
        if (block != selected)
            throw MappingWorkspaceError("Select a continuous block of mapping rows to move together.");
        int64_t neighbour = step(delta > 0 ? last : first);
        if (mapped.count(neighbour)) moves[neighbour] = delta > 0 ? first : last;
        for (int64_t row : selected) moves[row] = step(row);
    }
    for (const auto& [from, to] : moves)
        if (to < 1 || to > highestRow) throw MappingWorkspaceError(outOfRange);
    for (const auto& [from, to] : moves)
        if (mapped.count(to) && !moves.count(to))
            throw MappingWorkspaceError("The preceding row is occupied. Use a normal arrow move to swap rows.");

    {
        MappingStore::SaveBatch batch(edit.store); // one save with the binding, as for removing rows
        edit.store.applyIndexRemap(moves);
        freshRepairState(edit.project);
        estimates_.clear();
        adoptReviewedProfileIfMatching(edit.store, edit.project, edit.capture);
    }
    acceptBaselineIfMatching();
    ++revision_;
    throwRecovery(edit.store);
}

std::optional<std::filesystem::path> MappingWorkspace::clear() {
    std::optional<std::filesystem::path> kept;
    if (replacingRefused()) kept = adoptRefused();
    EditTriple edit = editable(true);
    // One save: emptying and binding in two saves would leave the empty profile of no project as the
    // backup, so that "recover" after a clear could no longer bring the mappings back.
    MappingProfileSnapshot empty = storeDocument(MappingProfileSnapshot{}, edit.project);
    edit.store.replaceProfile(empty);
    keptReport(kept);
    freshRepairState(edit.project);
    estimates_.clear();
    acceptBaselineIfMatching();
    ++revision_;
    throwRecovery(edit.store);
    return kept;
}

// Whole profiles.

void MappingWorkspace::associateSession(const std::string& from, const std::string& to) {
    bool toIsFile = false;
    if (std::optional<Url> url = Url::parse(to)) toIsFile = url->isFileUrl();
    if (from != projectReference_ || !WindowsProjectIdentity::isDocument(from) ||
        !(toIsFile || WindowsProjectIdentity::isNamed(to)) || !WindowsProjectIdentity::isDocument(to) || !active_)
        throw MappingWorkspaceError("The project changed before its mappings could be linked.");
    if (from == to) return;
    if (!Files::exists(location(to))) {
        // The new profile is written once, already holding the current rows (unless a legacy profile of the
        // new name is adopted instead).
        MappingProfileSnapshot copy = active_->makeSnapshot();
        copy.projectPath = to;
        MappingStore& created = open(to, copy);
        if (created.allMappedIndices().empty()) created.applySnapshot(copy);
        throwRecovery(created);
    }
    view(to, std::nullopt);
    if (refusal_) throw MappingWorkspaceError(*refusal_);
}

void MappingWorkspace::save() {
    if (!active_) throw MappingWorkspaceError("Open a Cubase mapping workspace first.");
    active_->save();
    throwRecovery(*active_);
}

MappingWorkspace::WriteEnd MappingWorkspace::saveEnd(const MappingStore& store, uint64_t change) {
    if (store.saveOutcome(change) == MappingStore::SaveOutcome::pending) return {};
    return {true, store.saveFailure(change)};
}

uint64_t MappingWorkspace::exportProfile(const std::filesystem::path& file) {
    if (!active_) throw MappingWorkspaceError("There is no mapping workspace to save.");
    return active_->exportProfile(file, JsonWriter::pretty(active_->makeSnapshot().toJson()));
}

std::optional<std::filesystem::path> MappingWorkspace::importProfile(const std::filesystem::path& file) {
    bool replacing = replacingRefused();
    if (!replacing) editable(true);
    else if (!projectReference_ || !live_ || live_->empty()) throw MappingWorkspaceError(waitForCapture);

    // A bounded read: the size is asked of what it opens (a link's target too) before a byte is read, so
    // that a large file holds neither the host's loop nor its memory. Anything but a file (a pipe, a folder,
    // nothing at all) it refuses with its own sentence, without waiting.
    std::string bytes;
    try {
        bytes = Files::read(file, importSizeLimit);
    } catch (const Files::TooLarge&) {
        throw MappingWorkspaceError("This mapping file is too large.");
    }
    MappingProfileSnapshot snapshot = MappingProfileSnapshot::decode(bytes);
    // A row outside the track list's range could never meet a Cubase track, and the row arithmetic of
    // later moves is bounded by it.
    if (!MappingStore::rowsWithinTrackList(snapshot))
        throw MappingWorkspaceError("This mapping file holds rows outside 1 to 1024.");
    MappingProfilePortability::Imported converted =
        MappingProfilePortability::importing(snapshot, "cubase", projectReference_, live_);

    std::optional<std::filesystem::path> kept;
    if (replacing) kept = adoptRefused();
    EditTriple edit = editable(true);
    edit.store.replaceProfile(converted.profile);
    keptReport(kept);
    freshRepairState(edit.project);
    estimates_.clear();
    acceptBaselineIfMatching();
    ++revision_;
    throwRecovery(edit.store);
    return kept;
}

std::optional<std::filesystem::path> MappingWorkspace::recoverBackup() {
    if (!active_) throw MappingWorkspaceError("There is no mapping workspace to recover.");
    // The recovery replaces the profile and clears the failures that a follow's end is judged by: a follow
    // whose save has not ended is not recorded, and the engine goes back to its state before it.
    if (projectReference_) {
        if (settleFollow(*projectReference_)) ++revision_;
        dropFollow(*projectReference_, true);
    }
    const std::optional<std::string> message = active_->recoveryMessage();
    std::optional<std::filesystem::path> kept = active_->recoverBackup();
    ++revision_;
    throwRecovery(*active_);
    // A hold that showed the message the recovery cleared goes with it once the recovery is on the disk.
    if (RepairState* state = projectReference_ ? repairState(*projectReference_) : nullptr;
        state && message && state->hold == message) {
        watches_[*projectReference_].recovery = AwaitedRecovery{active_->lastChange(), *message};
        if (settleRecovery(*projectReference_)) ++revision_;
    }
    if (kept && projectReference_)
        awaitReport(*projectReference_, "Replaced mappings kept",
                    "The recovered backup replaced mappings that differ from it. They are kept in " +
                        Files::utf8FromPath(*kept) + "; import that file to get those mappings back.");
    return kept;
}

// Reconcile.

nlohmann::json MappingWorkspace::reconciliationPreview() {
    EditTriple edit = editable();
    MappingSequenceReconciler::Plan plan = MappingSequenceReconciler::makePlan(names(edit.store), edit.capture, mappedRows(edit.store), 3, 0.85);
    nlohmann::json moves = nlohmann::json::array();
    for (const MappingSequenceReconciler::MoveGroup& group : plan.moveGroups)
        moves.push_back({{"from", group.sourceIndices}, {"to", group.destinationIndices}, {"names", group.names}});
    return {{"moves", moves},
            {"moveCount", plan.proposedMoveCount()},
            {"ambiguous", plan.ambiguousMappedTrackCount},
            {"missing", plan.missingMappedTrackCount},
            {"canApply", plan.hasSafeRepairs()}};
}

void MappingWorkspace::applyReconciliation() {
    EditTriple edit = editable();
    MappingSequenceReconciler::Plan plan = MappingSequenceReconciler::makePlan(names(edit.store), edit.capture, mappedRows(edit.store), 3, 0.85);
    if (!plan.hasSafeRepairs()) throw MappingWorkspaceError("There are no unambiguous track moves to apply.");
    if (std::optional<std::string> conflict = remapConflict(mappedRows(edit.store), plan.proposedRemap, {}))
        throw MappingWorkspaceError("Reconcile was not applied because " + *conflict + ".");
    {
        // Checked before it is saved, so that a rejected plan is never written (nor kept as the backup); saved
        // once with the binding, as for removing rows.
        MappingStore::SaveBatch batch(edit.store);
        bool verified = edit.store.applyIndexTransaction(
            plan.proposedRemap, {}, [&](const MappingProfileSnapshot& before, const MappingProfileSnapshot& after) {
                return StructuralMappingTransactionVerifier::producesExpectedState(before, after, plan.proposedRemap, {});
            });
        if (!verified) throw MappingWorkspaceError("Reconcile failed validation; the original mappings were restored.");
        freshRepairState(edit.project);
        estimates_.clear();
        adoptReviewedProfileIfMatching(edit.store, edit.project, edit.capture);
    }
    reconcileLive(edit.store, edit.project, edit.capture);
    ++revision_;
    throwRecovery(edit.store);
}

// Auto Assign.

std::string MappingWorkspace::autoAssign(std::vector<size_t>* memberStarts) {
    EditTriple edit = editable();
    RepairState* state = repairState(edit.project);
    if (!library_ || edit.store.projectPath() != edit.project || !namesAgree(names(edit.store), edit.capture) ||
        (state && state->hold))
        throw MappingWorkspaceError("Connect the iPad and resolve the current track mappings before Auto Assign.");
    AutoAssignCoordinator coordinator(edit.store, library_);
    coordinator.diagnostic = [this](const std::string& title, const std::string& detail) { report(title, detail); };
    std::optional<AutoAssignSummary> summary = coordinator.attemptAutoAssignMappings();
    if (!summary) throw MappingWorkspaceError("Add Cubase tracks and load an iPad workspace first.");
    estimates_ = std::move(coordinator).pendingEstimatedAutoAssignMatches();
    ++revision_;
    // Links that could not be saved are reported like every other failed edit, not as a success.
    throwRecovery(edit.store);
    std::string out;
    if (memberStarts) memberStarts->clear();
    try {
        JsonWriter::Object result(out, memberStarts);
        writeEstimates(result.key("estimates"));
        result.integer("linked", int64_t(summary->linked));
        result.text("project", edit.project);
        result.text("revision", std::to_string(revision_));
        result.text("summary", summary->setupDescription());
    } catch (const JsonWriter::Error&) {
        if (memberStarts) memberStarts->clear();
        return {};
    }
    return out;
}

bool MappingWorkspace::estimatePending(int64_t track, const std::string& bankUUID) const {
    std::string wanted = MappingStore::trimmed(bankUUID);
    return std::any_of(estimates_.begin(), estimates_.end(), [&](const EstimatedAutoAssignMatch& estimate) {
        return estimate.trackIndex() == track &&
               std::any_of(estimate.candidates().begin(), estimate.candidates().end(), [&](const auto& candidate) {
                   return MappingStore::trimmed(candidate.target().bankUUID) == wanted;
               });
    });
}

void MappingWorkspace::acceptEstimate(int64_t track, const std::string& bankUUID) {
    if (!estimatePending(track, bankUUID))
        throw MappingWorkspaceError("That suggested assignment is no longer current. Run Auto Assign again.");
    assign(bankUUID, {track});
    std::erase_if(estimates_, [track](const EstimatedAutoAssignMatch& estimate) { return estimate.trackIndex() == track; });
}

void MappingWorkspace::acceptEstimates(const std::vector<EstimateChoice>& choices) {
    EditTriple edit = editable();
    std::set<int64_t> seen;
    bool valid = !choices.empty() && edit.store.projectPath() == edit.project;
    for (const EstimateChoice& choice : choices) {
        if (!valid) break;
        auto live = edit.capture.find(choice.track);
        valid = seen.insert(choice.track).second && live != edit.capture.end() &&
                edit.store.name(choice.track) == live->second && libraryBank(choice.bank) &&
                estimatePending(choice.track, choice.bank);
    }
    if (!valid)
        throw MappingWorkspaceError("A suggested assignment changed. Review the current suggestions before applying them.");
    {
        // One save for the whole batch, as for an assignment of several rows: accepting a full template's
        // estimates saved once for each of them, a stall of seconds. An acceptance that throws still leaves
        // the ones before it linked, and saved when the batch ends.
        MappingStore::SaveBatch batch(edit.store);
        for (const EstimateChoice& choice : choices)
            acceptEstimate(choice.track, choice.bank);
    }
    throwRecovery(edit.store);
}

// Bank links.

std::optional<RemoteWorkspaceBank> MappingWorkspace::libraryBank(const std::string& bankUUID) const {
    if (!library_) return std::nullopt;
    // Identifiers are compared trimmed on both sides, as the store keeps them trimmed.
    std::string wanted = MappingStore::trimmed(bankUUID);
    if (wanted.empty()) return std::nullopt;
    auto found = libraryIdentifiers_.find(wanted);
    if (found == libraryIdentifiers_.end()) return std::nullopt;
    return libraryBanks_[found->second];
}

void MappingWorkspace::assign(const std::string& bankUUID, const std::vector<int64_t>& rows) {
    EditTriple edit = editable();
    std::optional<RemoteWorkspaceBank> bank = libraryBank(bankUUID);
    if (rows.empty() || !bank ||
        std::any_of(rows.begin(), rows.end(), [&](int64_t row) { return !edit.capture.count(row); }))
        throw MappingWorkspaceError("Choose a current iPad bank and one or more current Cubase tracks.");
    if (edit.store.projectPath() != edit.project)
        throw MappingWorkspaceError("Review or capture this project's mappings first.");
    std::vector<int64_t> selected = distinctAscending(rows);
    for (int64_t row : selected) {
        std::optional<std::string> stored = edit.store.name(row);
        if (stored && *stored != edit.capture.at(row))
            throw MappingWorkspaceError("Resolve the changed track order before assigning banks.");
    }
    {
        // One save for the whole assignment: a save per row and per link stalled the host for seconds when a
        // full project's tracks were assigned at once, and the backup now holds the profile from before it.
        MappingStore::SaveBatch batch(edit.store);
        for (int64_t row : selected)
            if (!edit.store.name(row)) edit.store.captureManualLearnMapping(edit.project, edit.capture.at(row), row);
        std::string wanted = MappingStore::trimmed(bankUUID);
        bool group = bank->groupUUID && MappingStore::trimmed(*bank->groupUUID) == wanted;
        for (int64_t row : selected)
            edit.store.setOSCBankOrvikMapping({.trackIndex = row,
                                               .trackName = edit.capture.at(row),
                                               .trackIdentity = edit.store.oscTrackIdentity(row),
                                               .bankUUID = bankUUID,
                                               .bankName = group ? bank->groupName : std::optional(bank->name),
                                               .groupUUID = bank->groupUUID,
                                               .groupName = bank->groupName,
                                               .sectionName = bank->sectionName,
                                               .workspaceUUID = library_->workspaceUUID,
                                               .workspaceName = library_->workspaceName});
    }
    ++revision_;
    throwRecovery(edit.store);
}

void MappingWorkspace::unlinkBanks(const std::vector<int64_t>& rows) {
    EditTriple edit = editable();
    {
        MappingStore::SaveBatch batch(edit.store); // one save, as for an assignment
        for (int64_t row : distinctAscending(rows))
            edit.store.clearOSCBankOrvikMapping(row);
    }
    ++revision_;
    throwRecovery(edit.store);
}

std::optional<OSCBankOrvikMapping> MappingWorkspace::currentMapping(int64_t row) const {
    if (!active_ || active_->recoveryMessage()) return std::nullopt;
    if (active_->projectPath() != projectReference_) return std::nullopt;
    if (projectReference_) {
        if (RepairState* state = repairState(*projectReference_); state && state->hold) return std::nullopt;
    }
    if (!live_) return std::nullopt;
    auto live = live_->find(row);
    if (live == live_->end() || active_->name(row) != live->second) return std::nullopt;
    std::optional<OSCBankOrvikMapping> link = active_->oscBankOrvikMapping(row);
    if (!link || link->trackName != live->second) return std::nullopt;
    return link;
}

std::optional<MappingWorkspace::NavigationTarget> MappingWorkspace::navigationTarget(const std::string& bankUUID) const {
    if (!active_) return std::nullopt;
    std::optional<MappingStore::LookupEntry> first = active_->firstOSCBankOrvikMapping(bankUUID);
    if (!first || !currentMapping(first->trackIndex)) return std::nullopt;
    return NavigationTarget{first->trackIndex, first->trackName};
}

std::optional<OSCMessage> MappingWorkspace::bankOrvik(int64_t row) const {
    std::optional<OSCBankOrvikMapping> link = currentMapping(row);
    if (!link) return std::nullopt;
    bool group = link->isGroupLink();
    return OSCMessage("/quillweave/bank/orvik",
                      {group ? link->groupUUID.value_or("") : std::string(), group ? std::string() : link->bankUUID,
                       group ? link->groupName.value_or(link->bankName) : link->bankName,
                       projectReference_ ? WindowsProjectIdentity::displayName(*projectReference_) : std::string(),
                       int32_t(row), link->trackName});
}

OSCMessage MappingWorkspace::mappingResult(const std::string& bankUUID) const {
    std::optional<NavigationTarget> target = navigationTarget(bankUUID);
    std::optional<OSCBankOrvikMapping> link = target ? currentMapping(target->index) : std::nullopt;
    auto text = [](const std::optional<std::string>& value) { return value.value_or(""); };
    return OSCMessage("/quillweave/orvik/mapping/result",
                      {bankUUID, int32_t(target ? 1 : 0), int32_t(target ? target->index : 0),
                       target ? target->name : std::string(), link ? link->bankName : std::string(),
                       link ? text(link->groupUUID) : "", link ? text(link->groupName) : "",
                       link ? text(link->sectionName) : "", link ? text(link->workspaceUUID) : "",
                       link ? text(link->workspaceName) : ""});
}

// What the tablet and the front end are shown.

std::optional<OSCMessage> MappingWorkspace::projectAssignments(const std::string& requestID,
                                                               const std::optional<std::string>& selectionName,
                                                               bool ipadConnected, bool hostRunning) {
    bool ready = projectReference_ && active_ && active_->projectPath() == *projectReference_ &&
                 !active_->recoveryMessage();
    RepairState* state = projectReference_ ? repairState(*projectReference_) : nullptr;
    std::vector<std::string> bankIDs = active_ ? active_->projectFilterBankIDs() : std::vector<std::string>{};
    int64_t rows = active_ ? int64_t(active_->allMappedIndices().size()) : 0;

    OrvikSessionStatus::Context context;
    context.daw = "Cubase";
    context.hostRunning = hostRunning;
    context.projectOpen = projectReference_.has_value();
    context.projectMismatch = projectReference_ && !ready;
    context.captureAvailable = live_.has_value();
    context.captureDetail = "MIDI Remote";
    context.ipadConnected = ipadConnected;
    context.libraryLoaded = library_.has_value();
    context.repairPending = state && state->hold;
    context.mappingRows = rows;
    if (library_) context.libraryBankCount = int64_t(libraryBanks_.size());
    OrvikSessionStatus status = OrvikSessionStatus::resolve(context);

    ++assignmentRevision_;
    nlohmann::json object = {{"requestID", requestID},
                             {"ready", ready},
                             {"bankIDs", ready ? bankIDs : std::vector<std::string>{}},
                             {"revision", assignmentRevision_},
                             {"daw", "Cubase"},
                             {"platform", "windows"},
                             {"trackCount", rows},
                             {"mappingCount", bankIDs.size()},
                             {"sessionStatus", status.toJson()}};
    if (projectReference_) object["projectName"] = WindowsProjectIdentity::displayName(*projectReference_) + ".cpr";
    if (selectionName) object["selectionName"] = *selectionName;
    std::string text;
    try {
        text = JsonWriter::compact(object);
    } catch (const JsonWriter::Error&) {
        return std::nullopt;
    }
    if (text.size() >= 60'000) return std::nullopt;
    return OSCMessage("/quillweave/project/assignments", {text});
}
