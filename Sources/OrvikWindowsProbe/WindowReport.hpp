// One look at Cubase's windows: the native inventory as it came, and the "window-evidence" event that
// carries it whole beside the assessment drawn from it. Only reads; nothing in Cubase changes.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

// The bytes of a text returned by the native layer, which is released whatever happens next. A null
// text throws ProbeError with the native failure text.
std::string nativeJSON(char* text);

struct WindowReport {
    std::string inventory; // the text of ow_windows_json, byte for byte
    nlohmann::json event;

    // Takes the inventory, sampling UI Automation when asked. Throws ProbeError when the native layer
    // fails, JsonReader::Error or WindowsEvidenceError when the inventory does not decode as a snapshot.
    static WindowReport take(bool uia);
};
