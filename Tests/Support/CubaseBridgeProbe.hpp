// The one friend of the Cubase bridge, shared by the bridge's test files (one program holds them all, so
// the friend has one definition): its private state, read and set by the tests, and the import follow-up.
#pragma once

#include "CubaseBridge.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct CubaseBridgeProbe {
    static ExpressionMapTransfer& imports(CubaseBridge& bridge) { return bridge.imports_; }
    static const std::optional<std::string>& assignmentRequest(const CubaseBridge& bridge) {
        return bridge.lastAssignmentRequest_;
    }
    static const std::vector<OSCMessage>& outgoing(const CubaseBridge& bridge) { return bridge.outgoing_; }
    static void poll(CubaseBridge& bridge, double now, bool force) { bridge.pollWindows(now, force); }
    static void setOrvik(CubaseBridge& bridge, OSCMessage message) { bridge.lastOrvik_ = std::move(message); }
    static bool hasOrvik(const CubaseBridge& bridge) { return bridge.lastOrvik_.has_value(); }
    static uint64_t generation(const CubaseBridge& bridge) { return bridge.workspaceGeneration_; }
    static void send(CubaseBridge& bridge, const nlohmann::json& message) { bridge.send(message); }
    static void setSession(CubaseBridge& bridge, CubaseProjectSession session) { bridge.session_ = std::move(session); }
    // The tick's session timer and navigation replies, without the MIDI link around them.
    static void settleNavigation(CubaseBridge& bridge, double now) {
        bridge.session_.tick(now);
        bridge.takeNavigationResults();
    }
    static ImportMappingFollowup& importFollowup(CubaseBridge& bridge) { return bridge.importFollowup_; }
    // What a tick does for the commands, without the link: the results of those whose save has ended.
    static void settleCommands(CubaseBridge& bridge, double now) { bridge.settleCommands(now); }
    static void publish(CubaseBridge& bridge, double now) { bridge.publish(now); }
    static size_t pendingResults(const CubaseBridge& bridge) { return bridge.pendingResults_.size(); }
    // As if the selection had just changed: the next publication takes it as new.
    static void forgetSelection(CubaseBridge& bridge) { bridge.lastSelection_.reset(); }
};
