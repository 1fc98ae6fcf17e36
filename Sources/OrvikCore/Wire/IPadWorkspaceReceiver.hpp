// Gathers the tablet's workspace from OSC messages: whole in one "/quillweave/workspace/snapshot"
// message, or cut into numbered base64 chunks ("/quillweave/workspace/snapshot/chunk") that may arrive
// out of order, repeated or never. The caller offers every tablet message that no other handler took,
// with the seconds of a monotonic clock as now; invalid messages are ignored without a word, and a
// transfer that breaks the rules is dropped.
#pragma once

#include "OSCMessage.hpp"
#include "RemoteWorkspaceSnapshot.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class IPadWorkspaceReceiver {
public:
    // Transfers are kept while now minus their first chunk's now is below this many seconds, so that a
    // tablet that stops halfway does not hold memory for the whole run.
    static constexpr double transferLifetime = 15.0;
    // These bound what a misbehaving peer can make the host hold: at most 4 transfers of at most 4 MiB
    // of decoded chunks each.
    static constexpr size_t maximumTransfers = 4;
    static constexpr size_t maximumIdentifierBytes = 256;
    static constexpr int64_t maximumChunkCount = 1024;
    static constexpr size_t maximumChunkTextBytes = 65536;
    static constexpr int64_t maximumTransferBytes = 4194304;

    IPadWorkspaceReceiver() = default;

    // Takes one message. Returns the snapshot when this message completed a workspace, and nothing when
    // the message was of another address, was invalid or left a transfer incomplete. Transfers older
    // than transferLifetime are dropped first, on every call. Throws RemoteWorkspaceSnapshot::
    // DecodingError when a whole workspace arrived but is not a valid snapshot; its transfer is gone by
    // then.
    std::optional<RemoteWorkspaceSnapshot> receive(const OSCMessage& message, double now);

private:
    struct Transfer {
        int64_t count = 0;
        double started = 0;
        std::map<int64_t, std::vector<uint8_t>> chunks;
        int64_t bytes = 0;
    };

    // Keyed by the identifier's NFC form, so that canonically equivalent identifiers name one transfer.
    std::map<std::string, Transfer> transfers_;
};
