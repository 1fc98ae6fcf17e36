// Plays the input as the script's side of one conversation and drives the session gate and the feedback
// cache the way their owner does. The input is records separated by "\n": a control byte, then the bytes
// of one message. The control byte's low four bits advance `now` by sixteenths of a second; its high four
// bits may first show another project or window (A to D), jump 3 s ahead (E) or drop the track list (F).
// A message's "scope" of "$scope" stands for the scope the gate has bound, which the input cannot know.
// Invariants: messages read as the protocol says, the gate never holds a malformed track list or a scope
// without epoch and project, settled lists are current and allowed, pulses renew exactly what they quote,
// and every message the host would send encodes as one frame and decodes back to itself. The scopes come
// from a counter that replaces the system generator: random scopes change branch counts from run to run,
// which libFuzzer would take for new coverage.
#include "CubaseFeedbackCache.hpp"
#include "CubaseRemoteProtocol.hpp"
#include "CubaseSessionGate.hpp"
#include "OrvikWire.hpp"
#include "SystemRandom.hpp"
#include "Unicode/UnicodeText.hpp"
#include "Uuid.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

namespace {

using nlohmann::json;
namespace Protocol = CubaseRemoteProtocol;

void require(bool condition) {
    if (!condition) std::abort();
}

void checkSent(const json& message) {
    try {
        require(json::parse(OrvikWire::decode(Protocol::frame(message))) == message);
    } catch (const OrvikWire::WireError& error) {
        require(error == OrvikWire::WireError::oversizedFrame); // a long track name may not fit
    }
}

void checkGate(const CubaseSessionGate& gate, double now) {
    if (gate.scope()) {
        require(gate.epoch() && gate.project());
        std::optional<Uuid> scope = Uuid::parse(*gate.scope());
        require(scope && scope->upperText() == *gate.scope());
    }
    const CubaseSessionGate::Rows& rows = gate.snapshot();
    if (!rows.empty()) {
        require(rows.size() <= Protocol::maximumTracks);
        require(rows.begin()->first == 1 && rows.rbegin()->first == int64_t(rows.size()));
        for (const auto& [index, name] : rows)
            require(!UnicodeText::trimWhiteSpace(name).empty());
    }
    std::optional<CubaseSessionGate::Rows> current = gate.currentSnapshot(now);
    if (current) {
        require(gate.scope() && *current == rows);
        for (const auto& [index, name] : *current)
            require(gate.allows(index, name, gate.epoch(), gate.scope(), now));
        require(!gate.allows(int64_t(current->size()) + 1, "x", gate.epoch(), gate.scope(), now));
    }
}

class Owner {
public:
    Owner() { gate_.view("A", 1, 0, "window-A"); }

    void control(uint8_t byte) {
        now_ += (byte & 0x0F) / 16.0;
        switch (byte >> 4) {
        case 0xA:
            view("A", 1, "window-A");
            break;
        case 0xB:
            view("B", 2, "window-B");
            break;
        case 0xC:
            view(std::nullopt, 0, std::nullopt);
            break;
        case 0xD:
            view("A", 1, std::nullopt);
            break;
        case 0xE:
            now_ += 3.0;
            break;
        case 0xF:
            gate_.invalidateCapture();
            break;
        default:
            break;
        }
    }

    void receive(std::string_view data) {
        std::optional<json> parsed = Protocol::parse(data);
        if (!parsed) return;
        json& message = *parsed;
        require(message.is_object() && Protocol::text(message, "event"));
        require(Protocol::integer(message, "version") == Protocol::version);
        if (Protocol::text(message, "scope") == "$scope" && gate_.scope()) message["scope"] = *gate_.scope();

        std::optional<std::string> epoch = Protocol::text(message, "epoch");
        std::optional<std::string> scope = Protocol::text(message, "scope");
        if (std::optional<std::string> activated = Protocol::activationEpoch(message, gate_.epoch())) {
            require(!activated->empty());
            gate_.activate(*activated, now_, Protocol::isEvent(message, "activate"));
            require(!gate_.scope() && gate_.snapshot().empty());
            restart();
            return;
        }
        if (Protocol::isDeactivation(message, gate_.epoch())) {
            gate_.deactivate();
            require(!gate_.epoch() && !gate_.scope());
            cache_ = CubaseFeedbackCache();
            acknowledged_ = false;
            return;
        }
        if (!gate_.project() || !gate_.matches(epoch, scope)) return;
        acknowledged_ = true;
        if (Protocol::isEvent(message, "pulse")) {
            std::optional<std::vector<json>> renewed = cache_.renewedFrames(message);
            if (!renewed) {
                gate_.invalidateCapture();
                if (now_ - lastRefresh_ >= Protocol::refreshInterval) {
                    lastRefresh_ = now_;
                    checkSent(Protocol::refreshMessage(*epoch, *scope));
                }
                return;
            }
            checkRenewed(message, *renewed);
            for (const json& held : *renewed)
                apply(held);
            return;
        }
        cache_.observe(message);
        apply(message);
    }

    void tick() {
        if (!gate_.scope()) {
            std::optional<std::string> bound = gate_.bind(now_);
            require(!bound || bound == gate_.scope());
        }
        if (!acknowledged_ && now_ - lastBind_ >= Protocol::bindRepeatInterval && gate_.epoch() &&
            gate_.scope()) {
            lastBind_ = now_;
            checkSent(Protocol::bindMessage(*gate_.epoch(), *gate_.scope()));
        }
        checkGate(gate_, now_);
    }

private:
    void view(const std::optional<std::string>& project, int64_t count,
              const std::optional<std::string>& window) {
        if (gate_.view(project, count, now_, window)) {
            require(!gate_.scope() && gate_.snapshot().empty());
            cache_ = CubaseFeedbackCache();
            acknowledged_ = false;
            lastBind_ = -std::numeric_limits<double>::infinity();
        }
    }

    void restart() {
        cache_ = CubaseFeedbackCache();
        acknowledged_ = false;
        lastBind_ = -std::numeric_limits<double>::infinity();
    }

    void checkRenewed(const json& pulse, const std::vector<json>& renewed) {
        static const char* kinds[] = {"snapshot", "selection", "tempo"};
        const json& versions = pulse.at("versions");
        require(renewed.size() == (versions.contains("tempo") ? 3u : 2u));
        for (size_t i = 0; i < renewed.size(); ++i) {
            require(Protocol::isEvent(renewed[i], kinds[i]));
            require(Protocol::sameInteger(renewed[i].at("sequence"), versions.at(kinds[i])));
            require(Protocol::sameText(Protocol::text(renewed[i], "epoch"), Protocol::text(pulse, "epoch")));
            require(Protocol::sameText(Protocol::text(renewed[i], "scope"), Protocol::text(pulse, "scope")));
        }
    }

    void apply(const json& message) {
        if (Protocol::isEvent(message, "snapshot")) {
            Protocol::TrackList list = Protocol::trackList(message);
            for (const auto& [index, name] : list.rows)
                require(index >= 1 && !name.empty());
            if (list.complete) require(list.rows.size() <= Protocol::maximumTracks);
            bool settled = gate_.capture(list.rows, list.complete, Protocol::text(message, "epoch"),
                                         Protocol::text(message, "scope"), now_);
            if (settled) {
                require(gate_.currentSnapshot(now_) == list.rows);
                const auto& [index, name] = *list.rows.rbegin();
                checkSent(Protocol::selectMessage(*gate_.epoch(), *gate_.scope(), index, name, "request"));
            }
        } else if (Protocol::isEvent(message, "selection")) {
            if (std::optional<Protocol::Track> track = Protocol::selectedTrack(message))
                require(track->index >= 1 && !track->name.empty());
        } else if (Protocol::isEvent(message, "tempo")) {
            if (std::optional<double> bpm = Protocol::tempo(message))
                require(std::isfinite(*bpm) && *bpm >= Protocol::minimumTempo &&
                        *bpm <= Protocol::maximumTempo);
        }
    }

    CubaseSessionGate gate_;
    CubaseFeedbackCache cache_;
    double now_ = 0;
    bool acknowledged_ = false;
    double lastBind_ = -std::numeric_limits<double>::infinity();
    double lastRefresh_ = -std::numeric_limits<double>::infinity();
};

uint64_t randomCounter = 0;

} // namespace

// Linked in place of the native layer's definition, which the static library then leaves out.
bool SystemRandom::fill(uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>((randomCounter >> (8 * (i % 8))) + i);
    ++randomCounter;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    randomCounter = 0;
    Owner owner;
    while (!input.empty()) {
        size_t end = input.find('\n');
        std::string_view record = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (record.empty()) continue;
        owner.control(static_cast<uint8_t>(record[0]));
        owner.receive(record.substr(1));
        owner.tick();
    }
    return 0;
}
