// Imports expression maps and articulation-set property lists into the tablet, in two steps: preview()
// plans the chosen files and folders and keeps the banks under a fresh token; start() with that token
// queues one job per bank. Jobs travel over OSC one at a time: a begin message, the property-list text
// in numbered chunks of at most 6,000 bytes, an end message, then a wait for the tablet's
// acknowledgement. A job not acknowledged within 8 s of its last packet, or refused with a retryable
// message, is sent again, up to three attempts; then the next job starts. The owner calls tick(now) once
// per main-loop turn while the tablet is connected and sends what it returns, offers every tablet
// message to receive() first, calls cancel() whenever the tablet link is gained or lost, and hears every
// outcome through onResult. Holds no socket and no timer; main loop only.
#pragma once

#include "ArticulationSetImportDestination.hpp"
#include "ArticulationSetImportPayload.hpp"
#include "OSCMessage.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ExpressionMapTransfer {
public:
    struct Job {
        // A fresh UUID in upper-case text; names the job on the wire and survives resends.
        std::string id;
        ArticulationSetImportPayload payload;
        int64_t attempts = 0;
    };

    static constexpr size_t largestChunk = 6000;
    static constexpr size_t packetsPerTick = 4;
    static constexpr double acknowledgementWait = 8.0;
    static constexpr int64_t maximumAttempts = 3;

    // Receives the progress, batch-end and stop reports, synchronously, after the change they describe.
    std::function<void(const nlohmann::json&)> onResult;

    // Plans every path (a file or a folder; repeats after the first dropped) and keeps the banks under a
    // fresh token, replacing an earlier preview. Returns {"token", "count", "hasGroups", "plan", "banks"}
    // for the front end. Throws MappingWorkspaceError (busy, no or over 256 paths; no banks, over 256
    // banks or over 32 MB of property-list text), or passes on the planner's error for a path
    // (ArticulationSetImportFiles::PlanningError, CubaseExpressionMapBridge::ImportError,
    // PropertyListReader::Error, Files::Error); every one carries its sentence in what(). Only an
    // unreadable bank in the result fails after the new preview is kept.
    nlohmann::json preview(const std::vector<std::string>& paths);

    // Queues the banks of the preview whose token this is, for the destination (a raw value of
    // ArticulationSetImportDestination, case-sensitive). A section, when given, replaces every inferred
    // one and numbers the banks in preview order; without preserveGroups the banks carry no group. Uses
    // up the token and sends nothing. Throws MappingWorkspaceError "The import preview expired. Choose the
    // expression maps again." and changes nothing for a wrong or used token, an unknown destination or an
    // empty preview.
    void start(const std::string& token, const std::string& destination,
               const std::optional<std::string>& workspaceSection, bool preserveGroups);

    // Queues one job per payload in order, for the given destination, and starts counting a new batch.
    // Sends nothing: the first job begins on the next tick. Throws std::runtime_error only when the
    // system cannot make a job identifier.
    void queue(const std::vector<ArticulationSetImportPayload>& payloads, ArticulationSetImportDestination destination);

    // Drops every job (reporting the stop when any existed) and the preview with its token.
    void cancel();

    // The messages to send now: at most four, in order.
    std::vector<OSCMessage> tick(double now);

    // True when the message is an acknowledgement (it is then used up, whatever it holds).
    bool receive(const OSCMessage& message);

    bool busy() const { return current_.has_value() || !pending_.empty(); }

    // The text split into UTF-8 chunks of at most 6,000 bytes, never inside a character.
    static std::vector<std::string> chunks(std::string_view text);

private:
    void send(Job& job);
    void finish(bool success);

    std::vector<ArticulationSetImportPayload> prepared_;
    // Exists only while no job runs or waits: preview refuses while busy, start and cancel drop it.
    std::optional<std::string> token_;
    std::deque<Job> pending_;
    std::optional<Job> current_;
    std::deque<OSCMessage> packets_;
    double deadline_ = std::numeric_limits<double>::infinity();
    ArticulationSetImportDestination destination_ = ArticulationSetImportDestination::both;
    int64_t imported_ = 0;
    std::vector<std::string> failed_;
};
