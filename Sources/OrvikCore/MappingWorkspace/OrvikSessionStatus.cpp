/*
 * Turns a record of facts into the one status a user should act on, and carries that status to and
 * from JSON. The resolving part is a ladder of early returns, so a rule is reached only when the
 * facts tested above it are in order, and its text relies on that. The JSON pair round-trips a
 * status: what the writer emits, the reader accepts and gives back equal.
 */
#include "OrvikSessionStatus.hpp"

#include <stdexcept>

OrvikSessionStatus OrvikSessionStatus::resolve(const Context& context) {
    const std::string& daw = context.daw;
    if (!context.ipadConnected)
        return {"ipad_disconnected", "Waiting for Quill-Weave",
                "Orvik is running, but the iPad connection is not confirmed.",
                "Open Quill-Weave on the iPad and connect both devices to the same network."};
    if (!context.hostRunning)
        return {"daw_not_running", "Waiting for " + daw, "The iPad is connected to Orvik. " + daw + " is not running.",
                "Open " + daw + " on your PC."};
    // The text may say that both ends are connected only because the two returns above have ruled
    // out the opposite; moving this rule up would make it untrue.
    if (!context.projectOpen)
        return {"project_required", "Waiting for a project",
                "The iPad and " + daw + " are connected to Orvik, but no project is detected.",
                "Open a Cubase project (saved or unsaved) and activate it."};
    if (context.projectMismatch)
        return {"mapping_review", "Review mappings on Windows", "The loaded mappings belong to a different project.",
                "Open Orvik\u2019s Mappings window and load the matching profile or start mapping this project."};
    if (!context.captureAvailable)
        return {"tracks_pending", "Waiting for Cubase tracks",
                "Orvik is waiting for feedback from the Quill-Weave Orvik MIDI Remote Script.",
                "Check that the Orvik MIDI Remote is connected in Cubase\u2019s MIDI Remote Manager."};
    // Outranks the library rules: with a repair pending and no library loaded, the result is
    // "mapping_update", not "library_pending".
    if (context.repairPending)
        return {"mapping_update", "Checking changed tracks",
                "Orvik is resolving a change to the project\u2019s track order.",
                "Select a nearby affected track in " + daw + ". If needed, review the mappings on your PC."};
    if (!context.libraryLoaded)
        return {"library_pending", "Loading bank library",
                "The iPad connection is confirmed. Orvik is waiting for its bank library.",
                "Keep your Quill-Weave workspace open, then refresh this status."};
    // An absent count compares unequal to 0, so it falls through to the row check; only a count
    // that is present and zero stops here.
    if (context.libraryBankCount == int64_t(0))
        return {"workspace_empty", "No banks in this workspace",
                "The iPad is connected, but its current workspace has no articulation banks.",
                "Open the workspace you want to use in Quill-Weave, or add banks to this workspace."};
    if (context.mappingRows == 0)
        return {"ready_to_map", "Ready to add tracks", "The project and bank library are available.",
                "In Orvik\u2019s Mappings window, turn on Add Tracks or use Add All Tracks."};
    return {"ready", "Ready", "The project, track capture and bank library are available.", std::nullopt};
}

nlohmann::json OrvikSessionStatus::toJson() const {
    nlohmann::json value = {{"code", code}, {"title", title}, {"detail", detail}};
    if (nextStep) value["nextStep"] = *nextStep;
    return value;
}

// Members beyond the four keys are ignored, and the code is taken as it stands, without a check
// against those that resolve gives.
OrvikSessionStatus OrvikSessionStatus::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) throw std::invalid_argument("A session status must be a JSON object.");
    auto text = [&value](const char* key) {
        auto found = value.find(key);
        if (found == value.end() || !found->is_string())
            throw std::invalid_argument(std::string("The session status lacks the text \"") + key + "\".");
        return found->get<std::string>();
    };
    // Braced initialisers run left to right, so with both "title" and "detail" missing the
    // exception names "title".
    OrvikSessionStatus status{text("code"), text("title"), text("detail"), std::nullopt};
    auto next = value.find("nextStep");
    // Null is sorted out before the call because text would throw on it; a number here still
    // throws.
    if (next != value.end() && !next->is_null()) status.nextStep = text("nextStep");
    return status;
}
