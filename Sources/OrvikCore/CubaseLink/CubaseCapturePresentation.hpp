// What to show of the Cubase track capture: the project's path when known, whether a capture is available,
// and one line of detail. A plain value for whoever presents the capture; nothing in the host makes one.
#pragma once

#include <optional>
#include <string>

struct CubaseCapturePresentation {
    static constexpr const char* waitingDetail = "Waiting for Cubase MIDI Remote";

    std::optional<std::string> projectPath;
    bool isAvailable = false;
    std::string detail = waitingDetail;

    CubaseCapturePresentation() = default;
    explicit CubaseCapturePresentation(std::optional<std::string> projectPath, bool isAvailable = false,
                                       std::string detail = waitingDetail);

    // Texts compare as Unicode text (canonically equivalent texts are equal).
    friend bool operator==(const CubaseCapturePresentation& a, const CubaseCapturePresentation& b);
};
