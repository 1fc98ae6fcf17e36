// Decodes the input as the text of a window inventory. Only WindowsEvidenceError may escape; a decoded
// snapshot must survive encoding and decoding unchanged, and its assessment and window keys must be
// buildable.
#include "WindowsProjectEvidence.hpp"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WindowsWindowSnapshot snapshot;
    try {
        snapshot = WindowsWindowSnapshot::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const WindowsEvidenceError&) {
        return 0;
    }
    WindowsWindowSnapshot again = WindowsWindowSnapshot::fromJson(snapshot.toJson());
    if (!(again == snapshot)) std::abort();
    WindowsProjectAssessment assessment(snapshot);
    if (assessment.permitsAutomaticOutput()) std::abort();
    for (const WindowsWindowEvidence& window : snapshot.windows)
        if (window.observedWindowKey() && window.processStarted.empty()) std::abort();
    return 0;
}
