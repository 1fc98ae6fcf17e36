#include "CubaseBridge.hpp"

#include "ConnectionError.hpp"
#include "CubaseRemoteProtocol.hpp"
#include "EventLog.hpp"
#include "Files.hpp"
#include "SystemInfo.hpp"
#include "ow.h"

#include <chrono>

namespace {

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

std::filesystem::path CubaseBridge::mappingFolder() {
    std::filesystem::path base;
    if (std::optional<std::string> local = SystemInfo::environment("LOCALAPPDATA")) {
        base = Files::pathFromUtf8(*local);
    } else {
        std::optional<std::string> home = SystemInfo::environment("USERPROFILE");
        if (!home) home = SystemInfo::environment("HOME");
        base = Files::pathFromUtf8(home.value_or("")) / "AppData" / "Local";
    }
    return base / "Quill-Weave Orvik" / "Mappings";
}

CubaseBridge::CubaseBridge(Clock clock, MappingStore::FileAccess files)
    : clock_(clock ? std::move(clock) : Clock(monotonicSeconds)), mappings_(mappingFolder(), std::move(files)) {
    mappings_.diagnostic = [](const std::string& title, const std::string& detail) {
        log("mapping-detail", {{"title", title}, {"detail", detail}});
    };
    // The bridge owns the workspace and the transfer, so it outlives every call of their callbacks.
    mappings_.onBankAssignment = [this](const std::string& bytes) { bankAssigned(bytes); };
    mappings_.onLinksRestored = [this](const std::vector<std::string>& banks) { linksRestored(banks); };
    imports_.onResult = [this](const nlohmann::json& result) { transferResult(result); };
}

CubaseBridge::~CubaseBridge() {
    close();
    // After finish() nothing is left to wait for: what the stop gave up stays given up, and no store writes
    // again. A host that ends on a failure never called it: its saves get as long as a stop.
    if (!mappings_.finishSaves(clock_() + stopAllowance, clock_)) mappings_.abandonSaves(stoppedUnsaved);
}

void CubaseBridge::bankAssigned(const std::string& bytes) {
    nlohmann::json link = nlohmann::json::parse(bytes, nullptr, false);
    if (!link.is_object()) return;
    auto bank = link.find("bankUUID");
    if (bank == link.end() || !bank->is_string()) return;
    tell(bank->get<std::string>());
}

void CubaseBridge::tell(const std::string& bank) {
    outgoing_.push_back(mappings_.mappingResult(bank));
    toldBanks_.insert(bank);
}

void CubaseBridge::linksRestored(const std::vector<std::string>& banks) {
    // The tablet keeps the last result it was sent for a bank: one the rollback made untrue is sent again.
    for (const std::string& bank : banks)
        if (toldBanks_.count(bank)) tell(bank);
}

void CubaseBridge::transferResult(const nlohmann::json& result) {
    log("expression-import", result);
    auto complete = result.find("complete");
    if (complete == result.end() || !complete->is_boolean() || !complete->get<bool>()) return;
    int64_t imported = 0;
    auto count = result.find("imported");
    if (count != result.end() && count->is_number_integer()) imported = count->get<int64_t>();
    importFollowup_.completed(imported, workspaceGeneration_, eventTime_);
    if (peerConnected_) outgoing_.push_back(OSCMessage("/quillweave/workspace/snapshot/request"));
}

std::vector<OSCMessage> CubaseBridge::takeOSC() {
    std::vector<OSCMessage> taken;
    taken.swap(outgoing_);
    return taken;
}

void CubaseBridge::peerChanged(bool connected) {
    peerConnected_ = connected;
    importFollowup_.cancel();
    imports_.cancel();
    session_.clearPeerNavigation();
    navigationBanks_.clear();
    outgoing_.clear();
    lastOrvik_.reset();
    lastMode_.reset();
    lastTempo_.reset();
    lastAssignmentRequest_.reset();
    assignmentSignature_.clear();
    toldBanks_.clear();
}

void CubaseBridge::receiveLibrary(const RemoteWorkspaceSnapshot& snapshot) {
    mappings_.receiveLibrary(snapshot);
    workspaceGeneration_ += 1;
}

void CubaseBridge::close() {
    if (handle_ != nullptr && ow_midi_close(handle_) != 1) log("cubase-cleanup-error", {{"error", ow_last_error()}});
    handle_ = nullptr;
}

void CubaseBridge::send(const nlohmann::json& message) {
    // A value JSON cannot carry (a non-finite number, text that is not UTF-8) throws here, before the
    // native layer sees anything.
    std::vector<uint8_t> frame = CubaseRemoteProtocol::frame(message);
    if (ow_midi_send_sysex(handle_, frame.data(), static_cast<uint32_t>(frame.size())) != 1) throw ConnectionError();
}
