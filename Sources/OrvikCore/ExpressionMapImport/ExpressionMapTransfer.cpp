/*
 * Runs the import as a small state machine around one current job. send() fills the packet queue
 * for the job, tick() drains that queue and starts the acknowledgement clock, and a job ends
 * through finish(), reached from a timeout in tick() or an answer in receive(). Both of those may
 * also call send() again while attempts remain. Callers set the attempt count before send(),
 * because the progress report carries it.
 */
#include "ExpressionMapTransfer.hpp"

#include "ArticulationSetImportPlanner.hpp"
#include "ArticulationSetPreview.hpp"
#include "Files.hpp"
#include "MappingWorkspaceError.hpp"
#include "Uuid.hpp"

#include <algorithm>

namespace {

constexpr std::string_view beginAddress = "/quillweave/articulationset/import/begin";
constexpr std::string_view chunkAddress = "/quillweave/articulationset/import/chunk";
constexpr std::string_view endAddress = "/quillweave/articulationset/import/end";
constexpr std::string_view acknowledgementAddress = "/quillweave/articulationset/import/ack";

// Length of the UTF-8 sequence that starts with this byte; a stray byte counts as one.
size_t sequenceLength(unsigned char lead) {
    // The tests run from the highest lead byte down, since each lower bound also covers the longer
    // sequences: 0xE2 stops at three, 0xC3 at two.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Takes a copy because it lowers the letters in place; "OK" and "True" therefore count as success.
bool isSuccessStatus(std::string status) {
    for (char& c : status)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return status == "1" || status == "true" || status == "ok" || status == "success";
}

// Matches the start of the sentence exactly, case included, so details may follow it. Other
// refusals are final for the job.
bool isRetryable(std::string_view message) {
    return message.starts_with("Missing chunk") || message.starts_with("Byte count mismatch") ||
           message.starts_with("Could not rebuild");
}

int32_t int32(size_t value) { return static_cast<int32_t>(value); }

} // namespace

std::vector<std::string> ExpressionMapTransfer::chunks(std::string_view text) {
    std::vector<std::string> result;
    std::string building;
    for (size_t at = 0; at < text.size();) {
        // A sequence cut off by the end of the text is shortened to the bytes that are left.
        size_t length = std::min(sequenceLength(static_cast<unsigned char>(text[at])), text.size() - at);
        // The full chunk is put away before the character is added: with 5,999 bytes held, a
        // two-byte character starts the next chunk. Empty text gives no chunks.
        if (building.size() + length > largestChunk) result.push_back(std::exchange(building, {}));
        building.append(text.substr(at, length));
        at += length;
    }
    if (!building.empty()) result.push_back(std::move(building));
    return result;
}

nlohmann::json ExpressionMapTransfer::preview(const std::vector<std::string>& paths) {
    constexpr size_t bankLimit = ArticulationSetImportPlanner::fileCountLimit;
    constexpr size_t batchLimit = PropertyListXmlConversion::batchLimit;
    // The count is taken before repeats are dropped, so 257 copies of one path are refused.
    if (busy() || paths.empty() || paths.size() > bankLimit)
        throw MappingWorkspaceError("Finish the current import, then choose up to 256 expression maps or one folder.");
    std::vector<std::string> unique;
    for (const auto& path : paths)
        if (std::find(unique.begin(), unique.end(), path) == unique.end()) unique.push_back(path);

    auto tooMuch = [] { return MappingWorkspaceError("Import up to 256 maps and 32 MB at a time."); };
    std::vector<ArticulationSetImportPayload> joined;
    size_t bytes = 0;
    for (const auto& path : unique) {
        // Each path may hold 32 MB of its own: stop as soon as the batch is over its limits rather
        // than read up to 256 times that much.
        auto planned = ArticulationSetImportPlanner::payloads(Files::pathFromUtf8(path), batchLimit - bytes);
        for (auto& payload : planned) {
            bytes += payload.plistXML.size();
            joined.push_back(std::move(payload));
        }
        // Passing this check also keeps batchLimit - bytes from wrapping below zero for the next
        // path.
        if (joined.size() > bankLimit || bytes > batchLimit) throw tooMuch();
    }
    if (joined.empty()) throw tooMuch();

    // Nothing is stored before this point, so an error while planning leaves an earlier preview
    // and its token usable.
    prepared_ = std::move(joined);
    token_ = Uuid::random().upperText();
    bool hasGroups = std::any_of(prepared_.begin(), prepared_.end(),
                                 [](const auto& payload) { return payload.inferredGroupUUID.has_value(); });
    nlohmann::json banks = nlohmann::json::array();
    for (const auto& payload : prepared_) banks.push_back(ArticulationSetPreview::bank(payload));
    return {{"token", *token_},
            {"count", prepared_.size()},
            {"hasGroups", hasGroups},
            {"plan", ArticulationSetImportPlanner::planLines(prepared_)},
            {"banks", std::move(banks)}};
}

void ExpressionMapTransfer::start(const std::string& token, const std::string& destination,
                                  const std::optional<std::string>& workspaceSection, bool preserveGroups) {
    auto chosen = ArticulationSetImportDestinations::fromRawValue(destination);
    if (!token_ || *token_ != token || !chosen || prepared_.empty())
        throw MappingWorkspaceError("The import preview expired. Choose the expression maps again.");
    // Works on a copy, so the preview stays as it was if queueing fails.
    std::vector<ArticulationSetImportPayload> payloads = prepared_;
    for (size_t index = 0; index < payloads.size(); ++index) {
        ArticulationSetImportPayload& payload = payloads[index];
        if (workspaceSection) {
            payload.inferredSectionName = *workspaceSection;
            payload.orderIndexWithinSection = static_cast<int64_t>(index);
        }
        if (!preserveGroups) {
            payload.inferredGroupName.reset();
            payload.inferredGroupUUID.reset();
        }
    }
    // Must come before the token is dropped: if no job identifier can be made, the same token can
    // be used again.
    queue(payloads, *chosen);
    token_.reset();
    prepared_.clear();
}

void ExpressionMapTransfer::queue(const std::vector<ArticulationSetImportPayload>& payloads,
                                  ArticulationSetImportDestination destination) {
    // The jobs are built aside first, so a failure halfway leaves the waiting jobs and the
    // counters untouched.
    std::deque<Job> jobs;
    for (const auto& payload : payloads) jobs.push_back(Job{Uuid::random().upperText(), payload, 0});
    destination_ = destination;
    pending_ = std::move(jobs);
    imported_ = 0;
    failed_.clear();
}

void ExpressionMapTransfer::cancel() {
    std::vector<std::string> dropped;
    // File names are collected before the queues are emptied, waiting jobs first and the running
    // one last.
    for (const Job& job : pending_) dropped.push_back(job.payload.fileName);
    if (current_) dropped.push_back(current_->payload.fileName);
    pending_.clear();
    packets_.clear();
    current_.reset();
    prepared_.clear();
    token_.reset();
    // Dropping a mere preview is silent. When jobs were lost, the report goes out after the state
    // is cleared, so a callback that asks busy() gets false.
    if (dropped.empty() || !onResult) return;
    std::vector<std::string> failed = failed_;
    failed.insert(failed.end(), dropped.begin(), dropped.end());
    onResult({{"complete", true},
              {"imported", imported_},
              {"failed", failed},
              {"message", "Import stopped because the iPad connection changed."}});
}

// Prepares the whole packet list for one attempt but hands out nothing; tick() does that. The job
// keeps its id across attempts.
void ExpressionMapTransfer::send(Job& job) {
    const ArticulationSetImportPayload& payload = job.payload;
    std::vector<std::string> parts = chunks(payload.plistXML);
    std::string destination(ArticulationSetImportDestinations::rawValue(destination_));
    std::string section = payload.inferredSectionName.value_or("");
    std::string groupUUID = payload.inferredGroupUUID ? payload.inferredGroupUUID->upperText() : "";
    std::string groupName = payload.inferredGroupName.value_or("");
    int32_t order = static_cast<int32_t>(payload.orderIndexWithinSection);

    // Packets left over from an earlier attempt must go, or they would be mixed with the new begin
    // message.
    packets_.clear();
    packets_.emplace_back(std::string(beginAddress),
                          std::vector<OSCMessage::Argument>{job.id, payload.fileName, int32(payload.plistXML.size()),
                                                            int32(parts.size()), destination, section, groupUUID,
                                                            groupName, order});
    for (size_t index = 0; index < parts.size(); ++index)
        packets_.emplace_back(std::string(chunkAddress),
                              std::vector<OSCMessage::Argument>{job.id, int32(index), int32(parts.size()),
                                                                std::move(parts[index])});
    packets_.emplace_back(std::string(endAddress),
                          std::vector<OSCMessage::Argument>{job.id, payload.fileName, destination, section, groupUUID,
                                                            groupName, order});
    // No timeout can strike while packets are still waiting; tick() sets the real deadline once
    // the last one has gone.
    deadline_ = std::numeric_limits<double>::infinity();
    if (onResult)
        onResult({{"complete", false},
                  {"file", payload.fileName},
                  {"attempt", job.attempts},
                  {"remaining", pending_.size()}});
}

// Closes the current job and reports only when no other job waits; otherwise the next report is
// the one send() makes for the following job. The job is cleared before the callback runs.
void ExpressionMapTransfer::finish(bool success) {
    if (!current_) return;
    if (success) {
        ++imported_;
    } else {
        failed_.push_back(current_->payload.fileName);
    }
    current_.reset();
    packets_.clear();
    deadline_ = std::numeric_limits<double>::infinity();
    if (pending_.empty() && onResult)
        onResult({{"complete", true},
                  {"imported", imported_},
                  {"failed", failed_},
                  {"message", "Imported " + std::to_string(imported_) + " bank(s); " +
                                  std::to_string(failed_.size()) + " failed."}});
}

// The order matters: first an overdue job is resent or given up, then a waiting job may take its
// place, then packets go out. A job given up here can thus be followed by the next one in the same
// call.
std::vector<OSCMessage> ExpressionMapTransfer::tick(double now) {
    if (current_ && now >= deadline_) {
        if (current_->attempts >= maximumAttempts) {
            finish(false);
        } else {
            ++current_->attempts;
            send(*current_);
        }
    }
    if (!current_ && !pending_.empty()) {
        current_ = std::move(pending_.front());
        pending_.pop_front();
        current_->attempts = 1;
        send(*current_);
    }
    std::vector<OSCMessage> out;
    // For example, 14,000 bytes of plain ASCII make three chunks and five packets: four leave on
    // this tick and the last on the next.
    while (!packets_.empty() && out.size() < packetsPerTick) {
        out.push_back(std::move(packets_.front()));
        packets_.pop_front();
    }
    // The clock starts only in the call that releases the last packet, so the time spent sending
    // does not count against the tablet.
    if (!out.empty() && packets_.empty()) deadline_ = now + acknowledgementWait;
    return out;
}

bool ExpressionMapTransfer::receive(const OSCMessage& message) {
    if (message.address != acknowledgementAddress) return false;
    // Positions count text arguments alone; numbers in between are passed over. The first is the
    // job id, the second the status and the fourth the message.
    std::vector<const std::string*> strings;
    for (const auto& argument : message.arguments)
        if (const auto* text = std::get_if<std::string>(&argument)) strings.push_back(text);
    // A short answer, or a late one for a job already closed, is used up without effect. Since
    // resends share the id, an answer to an earlier attempt counts for the current one.
    if (strings.size() < 4 || !current_ || *strings[0] != current_->id) return true;
    bool success = isSuccessStatus(*strings[1]);
    // The attempt limit is shared with the timeouts in tick(): one timeout and one retryable
    // refusal already bring the job to its third and last attempt.
    if (!success && isRetryable(*strings[3]) && current_->attempts < maximumAttempts) {
        ++current_->attempts;
        send(*current_);
        return true;
    }
    finish(success);
    return true;
}
