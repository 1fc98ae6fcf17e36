// Plays the input as the script's side of one capture and drives the transport probe engine itself, as
// the probe program does. The input is records separated by "\n": a control byte, then the bytes of one
// message. The control byte's low four bits advance `now` by sixteenths of a second; a high four bits of
// E jump 3 s ahead first. "$scope" in a message stands for the scope of the last "bind" the engine
// returned, which the input cannot know.
// Invariants: every payload is counted once, as received only when it is one strictly valid JSON object
// with a text "event" and "version" 1; the engine sends only "bind" (no more than once a second for one
// scope) and "refresh" (only for a pulse of that epoch and scope, no more than once a second), each with
// exactly its three keys and encoding as one frame that decodes back to it; a current track list has rows
// 1 to n with names that are not blank, only after a scope was announced; a fresh selection names a row of
// the current list. The scopes come from a counter (RemoteConversationFuzzing).
#include "CubaseRemoteProtocol.hpp"
#include "CubaseTransportProbe.hpp"
#include "RemoteConversationFuzzing.hpp"
#include "Unicode/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;
namespace Protocol = CubaseRemoteProtocol;

using RemoteConversationFuzzing::HostMessages;
using RemoteConversationFuzzing::require;

class Capture {
public:
    void control(uint8_t byte) {
        if (byte >> 4 == 0xE) now_ += 3.0;
        now_ += (byte & 0x0F) / 16.0;
    }

    void receive(std::string data) {
        data = host_.script(std::move(data));
        int64_t received = probe_.receivedFrames();
        int64_t malformed = probe_.malformedFrames();
        std::vector<uint8_t> bytes(data.begin(), data.end());
        std::vector<json> sent = probe_.receive(bytes, now_);

        std::optional<json> message = HostMessages::protocolMessage(data);
        if (probe_.receivedFrames() == received + 1) {
            require(probe_.malformedFrames() == malformed && message);
        } else {
            require(probe_.receivedFrames() == received && probe_.malformedFrames() == malformed + 1);
            require(sent.empty());
        }
        host_.received(sent, message, now_);
    }

    void tick() {
        host_.ticked(probe_.tick(now_), now_);
        check();
    }

private:
    void check() const {
        std::optional<CubaseSessionGate::Rows> rows = probe_.snapshot(now_);
        if (rows) {
            require(host_.scope().has_value() && !rows->empty() && rows->size() <= Protocol::maximumTracks);
            require(rows->begin()->first == 1 && rows->rbegin()->first == int64_t(rows->size()));
            for (const auto& [index, name] : *rows)
                require(!UnicodeText::trimWhiteSpace(name).empty());
        }
        if (std::optional<CubaseTransportProbe::Selection> selection = probe_.selection(now_)) {
            require(rows.has_value());
            auto row = rows->find(selection->index);
            require(row != rows->end() && UnicodeText::canonicallyEqual(row->second, selection->name));
        }
    }

    double now_ = 0;
    CubaseTransportProbe probe_{0};
    HostMessages host_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Capture capture;
    RemoteConversationFuzzing::forEachRecord(data, size, [&](uint8_t control, std::string_view bytes) {
        capture.control(control);
        capture.receive(std::string(bytes));
        capture.tick();
    });
    return 0;
}
