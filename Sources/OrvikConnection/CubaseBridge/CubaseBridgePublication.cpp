#include "CubaseBridge.hpp"

#include "EventLog.hpp"
#include "Json/JsonWriter.hpp"
#include "MappingWorkspaceError.hpp"
#include "WindowsProjectIdentity.hpp"

#include <exception>

namespace {

std::optional<std::string> referenceOf(const std::optional<WindowsProjectContext>& context) {
    return context ? std::optional<std::string>(context->reference()) : std::nullopt;
}

std::optional<std::string> windowOf(const std::optional<WindowsProjectContext>& context) {
    return context ? std::optional<std::string>(context->windowKey()) : std::nullopt;
}

} // namespace

void CubaseBridge::publish(double now, bool stepwise, bool read) {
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
    if (taken) {
        ++captureStamp_;
        captureViewed_ = false;
    }
    bool following = !captureViewed_;
    if (stepwise) {
        // A full project's list costs a millisecond or so to read (after the window poll, in a turn of its
        // own when that poll took the turn), gathering what the decision how to follow it is made from under
        // one, looking for ambiguous duplicate names under one, the search for the edit one or two in all,
        // taken in up to five parts, moving the profile about one in five parts, the check of the
        // moves under one, the moved profile's document about one, writing it beside the file under one
        // and then the backup and its replacement of the file, begun behind its flush, under one (while the
        // disk takes them, the turns only look whether they have ended), the save that takes the moved
        // profile under one, and the publication about one.
        // A turn whose step took longer than stepBudget leaves the next step to a later turn, once as much
        // time again has passed: the tablet's events that queued meanwhile are played first (one a turn),
        // so that none waits for more than one step.
        if ((following || publicationDue_) && now < nextStep_) return;
        if (following && read && stepEnded(now)) return;
        if (following && capture_ && preparedCapture_ != captureStamp_) {
            mappings_.prepare(referenceOf(tracker_.context()), capture_, captureStamp_);
            preparedCapture_ = captureStamp_;
            awaitingDisk_ = false;
            if (stepEnded(now)) return;
        }
        bool staged = false;
        while (following && capture_ && stagedCapture_ != captureStamp_) {
            // A look whether the document reached the disk is no step of its own: the save may follow it.
            bool looked = std::exchange(awaitingDisk_, false);
            if (!mappings_.stage()) stagedCapture_ = captureStamp_;
            staged = staged || !looked;
            if (stepEnded(now)) return;
            // The moved profile's document is on its way to the disk, or into the file's place: later turns
            // look whether it arrived.
            if (mappings_.stageWaits()) {
                awaitingDisk_ = true;
                return;
            }
        }
        // Following the list may save (two milliseconds or more): that starts a turn of its own unless
        // this one has barely begun.
        if (staged && clock_() - now > saveStartBudget) return;
    }
    const std::optional<Capture>& capture = capture_;
    const std::optional<WindowsProjectContext> context = tracker_.context();
    mappings_.view(referenceOf(context), capture, captureStamp_);
    captureViewed_ = true;
    if (stepwise && following && capture && stepEnded(now)) {
        publicationDue_ = true;
        return;
    }
    // A full project's mapping state is written a few hundred rows at a time (stateRowsPerPart), each part
    // in a turn of its own, before the turn that publishes it.
    if (stepwise && lastRevision_ != mappings_.revision()) {
        try {
            while (!mappings_.stateTextPart(stateParts_)) {
                if (stepEnded(now)) {
                    publicationDue_ = true;
                    return;
                }
            }
        } catch (const JsonWriter::Error&) {
            // Met again below, where the state is written whole and the failure drops its line.
        }
    }
    publicationDue_ = false;
    runImportFollowup(capture, context, now);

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
    if (lastRevision_ != mappings_.revision()) {
        // Written as text: an event that cannot be written is dropped whole, as log() drops it. The text
        // written in parts is taken while it is the state's (a change since, such as a track added by learn
        // mode, is written again here).
        std::string state;
        std::vector<size_t> members;
        bool written = true;
        if (!mappings_.takeStateText(stateParts_, state, &members)) {
            try {
                mappings_.stateText(state, &members);
            } catch (const JsonWriter::Error&) {
                written = false;
            }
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
    // A step of its own when the list was followed stepwise: not in the turn that followed it, nor in the
    // one that published it when the publication took its time already.
    if (mappings_.holdsReleasedHistory() && (!stepwise || (now >= nextStep_ && !stepEnded(now)))) {
        mappings_.releaseHistory();
        if (stepwise) stepEnded(now);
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
    if (peerConnected_ && lastAssignmentRequest_ && signature != assignmentSignature_) {
        std::optional<std::string> selectionName = selection ? std::optional<std::string>(selection->name) : std::nullopt;
        if (std::optional<OSCMessage> message =
                mappings_.projectAssignments(*lastAssignmentRequest_, selectionName, peerConnected_, hostRunning_))
            outgoing_.push_back(std::move(*message));
        assignmentSignature_ = std::move(signature);
    }
    if (refusedAdd) std::rethrow_exception(refusedAdd);
}

std::optional<double> CubaseBridge::nextStepDue(double now) const {
    if (handle_ == nullptr || lastRefusal_) return std::nullopt;
    std::optional<double> due;
    if (!heldFrames_.empty()) due = heldUntil_;
    if (mappings_.stageWaits()) {
        double look = std::max(nextStep_, now + diskLookInterval);
        due = std::min(due.value_or(look), look);
    } else if (!captureViewed_ || publicationDue_ || mappings_.holdsReleasedHistory()) {
        due = std::min(due.value_or(nextStep_), nextStep_);
    }
    return due;
}

bool CubaseBridge::stepEnded(double now) {
    double end = clock_();
    if (!(end - now > stepBudget)) return false;
    nextStep_ = end + (end - now);
    return true;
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
