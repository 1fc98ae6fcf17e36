// The session status shown on the tablet: one code and three sentences saying how far the link between
// the tablet, Cubase and the mappings has come and what the user should do next. A plain value resolved
// from a record of facts; the first rule that holds wins, so the tablet connection outranks everything.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

struct OrvikSessionStatus {
    // The facts the status is resolved from.
    struct Context {
        // The DAW's display name inside the texts ("Cubase").
        std::string daw;
        bool cubase = true;
        bool accessibility = true;
        bool hostRunning = false;
        bool projectOpen = false;
        // The loaded profile is not usable for the open project.
        bool projectMismatch = false;
        bool captureAvailable = false;
        std::string captureDetail;
        bool ipadConnected = false;
        bool libraryLoaded = false;
        // A structural change of the track list is held for review.
        bool repairPending = false;
        int64_t mappingRows = 0;
        // Absent without a library.
        std::optional<int64_t> libraryBankCount;
    };

    std::string code;
    std::string title;
    std::string detail;
    // Absent only for "ready".
    std::optional<std::string> nextStep;

    // The first of the ten rules whose condition holds. Pure.
    static OrvikSessionStatus resolve(const Context& context);

    // {"code", "title", "detail", "nextStep"}, "nextStep" left out when absent.
    nlohmann::json toJson() const;
    // The same keys, "nextStep" optional (null counts as absent). Throws std::invalid_argument naming the
    // first key that is missing or not a string.
    static OrvikSessionStatus fromJson(const nlohmann::json& value);

    friend bool operator==(const OrvikSessionStatus&, const OrvikSessionStatus&) = default;
};
