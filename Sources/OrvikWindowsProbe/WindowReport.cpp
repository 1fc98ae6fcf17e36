/*
 * Copies native texts into strings and builds the window event from a single inventory text, so
 * the snapshot and its assessment describe the same look at the windows.
 */
#include "WindowReport.hpp"

#include "Json/JsonReader.hpp"
#include "ProbeError.hpp"
#include "WindowsProjectEvidence.hpp"

#include "ow.h"

#include <memory>

std::string nativeJSON(char* text) {
    if (text == nullptr) throw ProbeError::native();
    // Takes ownership before the copy, so the text is freed even if the allocation throws.
    std::unique_ptr<char, void (*)(char*)> owned(text, ow_free);
    return std::string(owned.get());
}

WindowReport WindowReport::take(bool uia) {
    std::string inventory = nativeJSON(ow_windows_json(uia ? 1 : 0));
    WindowsWindowSnapshot snapshot = WindowsWindowSnapshot::decode(inventory);
    // The snapshot goes out as the native layer wrote it, keys the decoder ignores included.
    nlohmann::json event = {{"event", "window-evidence"},
                            {"snapshot", JsonReader::parse(inventory)},
                            {"assessment", WindowsProjectAssessment(snapshot).toJson()}};
    return {std::move(inventory), std::move(event)};
}
