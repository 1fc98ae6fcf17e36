#include "CubaseBridge.hpp"

#include "EventLog.hpp"
#include "Files.hpp"
#include "Json/JsonWriter.hpp"
#include "MappingWorkspaceError.hpp"
#include "WindowsProjectIdentity.hpp"

#include <algorithm>
#include <exception>

namespace {

std::optional<std::string> referenceOf(const std::optional<WindowsProjectContext>& context) {
    return context ? std::optional<std::string>(context->reference()) : std::nullopt;
}

std::optional<std::string> windowOf(const std::optional<WindowsProjectContext>& context) {
    return context ? std::optional<std::string>(context->windowKey()) : std::nullopt;
}

} // namespace

void CubaseBridge::publish(double now) {
    // The session's list is compared only when it may have changed since it was last read.
    bool taken = false;
    if (const Capture* rows = session_.currentRows(now); rows == nullptr) {
        taken = capture_.has_value();
        capture_.reset();
    } else if (!capture_ || session_.rowsStamp() != sessionStamp_) {
        if (!capture_ || *capture_ != *rows) {
            capture_ = *rows;
            taken = true;
        }
        sessionStamp_ = session_.rowsStamp();
    }
    if (taken) ++captureStamp_;
    const std::optional<Capture>& capture = capture_;
    const std::optional<WindowsProjectContext> context = tracker_.context();
    mappings_.view(referenceOf(context), capture, captureStamp_);
    // The front end is shown the rows only once they are on the disk: while a save of the current project's
    // profile runs, the mapping state waits for a later turn (a failed save puts the rows back first). The
    // rest follows Cubase and is published as it happens, and so is the current project whatever the saves
    // of a project left behind do. The tablet's requests are answered from memory, as its mapping queries are:
    // a rollback raises the revision, and the assignments are sent again.
    mappings_.pollSaves();
    const bool saved = !mappings_.activeSaving();
    if (saved) runImportFollowup(capture, context, now);

    std::optional<CubaseProjectSession::Selection> selection = session_.selection(now);
    // A learn-mode add the workspace refuses (another project's profile, a store in recovery) must not
    // hold up the rest of the pass: the tablet would get no bank, mode, tempo or assignments and the front
    // end no new selection for as long as the refusal lasts. The selection is still recorded below, so
    // the refused row is not tried again on every turn; the refusal goes to the caller once the pass is
    // done.
    std::exception_ptr refusedAdd;
    if (addTracksOnSelection && selection && selection != lastSelection_) {
        try {
            mappings_.addTracks(std::vector<int64_t>{selection->index});
        } catch (const MappingWorkspaceError&) {
            refusedAdd = std::current_exception();
        }
    }

    if (referenceOf(context) != referenceOf(lastContext_) || windowOf(context) != windowOf(lastContext_)) {
        lastOrvik_.reset();
        publishedCapture_.reset();
        lastSelection_.reset();
    }
    if (context != lastContext_) {
        publishContext(context);
        lastContext_ = context;
    }
    if (saved && lastRevision_ != mappings_.revision()) {
        // Written as text: an event that cannot be written is dropped whole, as log() drops it.
        std::string state;
        std::vector<size_t> members;
        bool written = true;
        try {
            state = mappings_.stateText(&members);
        } catch (const JsonWriter::Error&) {
            written = false;
        }
        if (written) logText("mapping-state", std::move(state), &members);
        lastRevision_ = mappings_.revision();
    }

    std::optional<uint64_t> shown = capture ? std::optional<uint64_t>(captureStamp_) : std::nullopt;
    bool captureChanged = shown != publishedCapture_;
    if (captureChanged) {
        publishCapture(capture, context);
        publishedCapture_ = shown;
    }
    if (captureChanged || selection != lastSelection_) {
        if (selection) {
            log("cubase-selection", {{"valid", true}, {"index", selection->index}, {"name", selection->name}});
        } else {
            log("cubase-selection", {{"valid", false}});
        }
    }
    lastSelection_ = selection;

    std::optional<OSCMessage> bank = selection ? mappings_.bankOrvik(selection->index) : std::nullopt;
    if (followSelection && bank && bank != lastOrvik_) {
        outgoing_.push_back(*bank);
        lastOrvik_ = bank;
        log("bank-orvik", {{"track", selection->index}, {"name", selection->name}});
    }
    // Returning to a mapped track after an unmapped one sends its bank again.
    if (selection && !bank) lastOrvik_.reset();

    bool mode = directNavigation && capture.has_value();
    if (lastMode_ != mode) {
        outgoing_.push_back(OSCMessage("/quillweave/navigation/direct/mode", {int32_t(mode ? 1 : 0)}));
        lastMode_ = mode;
    }

    if (std::optional<double> tempo = session_.tempo(now);
        tempo && (tempo != lastTempo_ || now - lastTempoAt_ >= tempoRepeatInterval)) {
        outgoing_.push_back(OSCMessage("/quillweave/logic/tempo", {static_cast<float>(*tempo)}));
        lastTempo_ = tempo;
        lastTempoAt_ = now;
    }

    std::string signature = std::to_string(mappings_.revision()) + ":" + (selection ? selection->name : "") + ":" +
                            (capture ? "true" : "false") + ":" + (hostRunning_ ? "true" : "false");
    // A request is answered at once, from memory; a change (a Cubase edit, the rollback of its failed save)
    // is sent once its save has ended, in the turn that publishes the mapping state, not in the one that
    // followed the edit.
    const bool asked = assignmentSignature_.empty();
    if (peerConnected_ && lastAssignmentRequest_ && signature != assignmentSignature_ && (saved || asked)) {
        std::optional<std::string> selectionName = selection ? std::optional<std::string>(selection->name) : std::nullopt;
        if (std::optional<OSCMessage> message =
                mappings_.projectAssignments(*lastAssignmentRequest_, selectionName, peerConnected_, hostRunning_))
            outgoing_.push_back(std::move(*message));
        assignmentSignature_ = std::move(signature);
    }
    if (refusedAdd) std::rethrow_exception(refusedAdd);
}

std::optional<double> CubaseBridge::nextSaveLook(double now) const {
    if (!mappings_.writing()) return std::nullopt;
    return now + diskLookInterval;
}

void CubaseBridge::finish(double now, double deadline) {
    eventTime_ = now;
    // Each step below is reported and passed over on a failure: the saves already made are waited for all
    // the same, and a refusal of the mappings is reported as a turn reports it.
    auto step = [this](const std::function<void()>& work) {
        try {
            bool refused = false;
            refusedByWorkspace(work, refused);
        } catch (const std::exception& error) {
            log("cubase-error", {{"error", error.what()}});
        }
    };
    // What the script sent before the stop may settle a list: it is read and followed as a turn would.
    step([&] {
        bool refused = false;
        if (handle_ != nullptr) readFeedback(now, refused);
        if (handle_ != nullptr) publish(now);
    });
    // The results that waited for a save are answered once it has ended, and what the saves leave is
    // published (a failed follow's rollback saves again).
    bool saved = false;
    do {
        saved = mappings_.finishSaves(deadline, clock_);
        step([&] { settleCommands(now); });
        if (handle_ != nullptr) step([&] { publish(now); });
    } while (saved && mappings_.writing());
    if (saved) return;
    // An export left unwritten leaves the profile as saved: its command's failure tells of it.
    if (mappings_.saving())
        log("mapping-save-unfinished",
            {{"error",
              "The mappings' last save did not finish before the host stopped; the profile file holds the "
              "mappings saved before it or the ones being saved."}});
    dropCommands(stoppedUnsaved);
    // Final: what the stop gave up counts as failed, so that nothing of it is reported as saved or written
    // afterwards, and the destructor has nothing to wait for.
    mappings_.abandonSaves(stoppedUnsaved);
}

void CubaseBridge::watchSave(double now) {
    const MappingStore* store = mappings_.active();
    std::optional<uint64_t> job = store ? store->runningJob() : std::nullopt;
    if (!job || store != watchedStore_ || job != watchedJob_) {
        watchedStore_ = job ? store : nullptr;
        watchedJob_ = job;
        watchedSince_ = now;
        slowSaveTold_ = false;
        return;
    }
    if (slowSaveTold_ || now - watchedSince_ < slowSaveNotice) return;
    slowSaveTold_ = true;
    const std::optional<std::string>& project = mappings_.projectReference();
    log("mapping-detail",
        {{"title", "Mappings not saved yet"},
         {"detail", (project ? "Project " + WindowsProjectIdentity::displayName(*project) : std::string("The project")) +
                        ": its mappings are not saved yet; the disk has not finished writing them for " +
                        std::to_string(static_cast<int>(slowSaveNotice)) + " seconds."}});
}

void CubaseBridge::watchExports(double now) {
    // Every export is asked by a command whose result waits for its write, so the unwritten exports are found
    // among the waiting results, each from the first turn after it was asked.
    std::vector<WatchedExport> running;
    for (const PendingResult& pending : pendingResults_) {
        std::optional<std::filesystem::path> file =
            pending.store ? pending.store->unwrittenExport(pending.change) : std::nullopt;
        if (!file) continue;
        auto known =
            std::find_if(watchedExports_.begin(), watchedExports_.end(), [&](const WatchedExport& watched) {
                return watched.store == pending.store && watched.change == pending.change;
            });
        WatchedExport watched =
            known != watchedExports_.end() ? *known : WatchedExport{pending.store, pending.change, now};
        if (!watched.told && now - watched.since >= slowSaveNotice) {
            watched.told = true;
            log("mapping-detail",
                {{"title", "Mappings not exported yet"},
                 {"detail", "The export to " + Files::utf8FromPath(*file) +
                                " is not written yet; the disk has not finished writing it for " +
                                std::to_string(static_cast<int>(slowSaveNotice)) + " seconds."}});
        }
        running.push_back(watched);
    }
    watchedExports_ = std::move(running);
}

void CubaseBridge::runImportFollowup(const std::optional<Capture>& capture,
                                     const std::optional<WindowsProjectContext>& context, double now) {
    ImportMappingFollowup::Decision decision =
        importFollowup_.poll(referenceOf(context), windowOf(context), workspaceGeneration_, capture.has_value(), now);
    switch (decision.value) {
    case ImportMappingFollowup::Decision::Case::waiting:
        return;
    case ImportMappingFollowup::Decision::Case::cancelled:
        log("expression-mapping", {{"success", false}, {"message", decision.text}});
        return;
    case ImportMappingFollowup::Decision::Case::run:
        try {
            mappings_.addTracks(std::nullopt);
            autoAssign();
            log("expression-mapping",
                {{"success", true}, {"message", "Imported banks refreshed; Cubase tracks added and Auto Assign completed."}});
        } catch (const std::exception& error) {
            log("expression-mapping", {{"success", false}, {"message", error.what()}});
        }
        return;
    }
}

void CubaseBridge::publishContext(const std::optional<WindowsProjectContext>& context) {
    nlohmann::json details{{"available", context.has_value()}};
    if (context) {
        details["project"] = context->reference();
        details["window"] = context->windowKey();
        details["name"] = context->name();
        details["linked"] = context->filePath().has_value();
        details["automaticRecall"] = WindowsProjectIdentity::isNamed(context->reference());
        if (context->filePath()) details["path"] = *context->filePath();
        details["openProjects"] = context->openProjectCount();
    }
    log("project-context", details);
}

void CubaseBridge::publishCapture(const std::optional<Capture>& capture,
                                  const std::optional<WindowsProjectContext>& context) {
    if (!capture) {
        log("capture-invalidated");
        return;
    }
    // Written straight as text, as the mapping state is: a full project's list built as a tree only to be
    // written once cost more than writing it.
    std::string details;
    std::vector<size_t> members;
    try {
        JsonWriter::Object object(details, &members);
        object.text("project", context ? context->reference() : "");
        object.key("tracks").push_back('[');
        for (const auto& [row, name] : *capture) {
            if (details.back() != '[') details.push_back(',');
            JsonWriter::Object track(details);
            track.integer("index", row);
            track.text("name", name);
        }
        details.push_back(']');
    } catch (const JsonWriter::Error&) {
        return; // dropped whole, as log() drops an event it cannot write
    }
    logText("settled-project-capture", std::move(details), &members);
}
