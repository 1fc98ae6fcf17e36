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
#include "Json/JsonReader.hpp"
#include "RemoteConversationFuzzing.hpp"
#include "Unicode/UnicodeText.hpp"
#include "Uuid.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;
namespace Protocol = CubaseRemoteProtocol;

using RemoteConversationFuzzing::require;
using RemoteConversationFuzzing::requireHostMessage;

constexpr double never = -std::numeric_limits<double>::infinity();

class Capture {
public:
    void control(uint8_t byte) {
        if (byte >> 4 == 0xE) now_ += 3.0;
        now_ += (byte & 0x0F) / 16.0;
    }

    void receive(std::string data) {
        if (scope_)
            for (size_t at = data.find("$scope"); at != std::string::npos; at = data.find("$scope", at))
                data.replace(at, 6, *scope_);
        int64_t received = probe_.receivedFrames();
        int64_t malformed = probe_.malformedFrames();
        std::vector<uint8_t> bytes(data.begin(), data.end());
        std::vector<json> sent = probe_.receive(bytes, now_);

        std::optional<json> strict = JsonReader::tryParse(data);
        bool valid = strict && strict->is_object() && Protocol::text(*strict, "event") &&
                     Protocol::integer(*strict, "version") == Protocol::version;
        if (probe_.receivedFrames() == received + 1) {
            require(probe_.malformedFrames() == malformed && valid);
        } else {
            require(probe_.receivedFrames() == received && probe_.malformedFrames() == malformed + 1);
            require(sent.empty());
        }
        require(sent.size() <= 1);
        if (sent.empty()) return;
        requireHostMessage(sent[0], "refresh");
        require(Protocol::isEvent(*strict, "pulse"));
        require(Protocol::text(sent[0], "epoch") == Protocol::text(*strict, "epoch"));
        require(Protocol::text(sent[0], "scope") == Protocol::text(*strict, "scope"));
        require(Protocol::sameText(Protocol::text(sent[0], "scope"), scope_));
        require(now_ - lastRefresh_ >= Protocol::refreshInterval);
        lastRefresh_ = now_;
    }

    void tick() {
        std::vector<json> sent = probe_.tick(now_);
        require(sent.size() <= 1);
        if (!sent.empty()) {
            requireHostMessage(sent[0], "bind");
            std::string scope = *Protocol::text(sent[0], "scope");
            std::optional<Uuid> parsed = Uuid::parse(scope);
            require(parsed && parsed->upperText() == scope);
            if (scope == scope_) require(now_ - lastBind_ >= Protocol::bindRepeatInterval);
            scope_ = scope;
            lastBind_ = now_;
        }
        check();
    }

private:
    void check() const {
        std::optional<CubaseSessionGate::Rows> rows = probe_.snapshot(now_);
        if (rows) {
            require(scope_.has_value() && !rows->empty() && rows->size() <= Protocol::maximumTracks);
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
    std::optional<std::string> scope_; // of the last "bind"
    double lastBind_ = never;
    double lastRefresh_ = never;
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
