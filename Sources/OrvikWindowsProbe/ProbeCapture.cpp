/*
 * Turns received MIDI bytes and the caller's clock into actions, JSON events to emit or messages
 * to send, which the caller carries out in order. Each turn() cuts the bytes into frames, feeds
 * them to the probe, lets it tick, and then compares its snapshot with the one kept from the
 * previous turn. The counters and the settled flag gathered on the way are what result() and
 * failure() report from.
 */
#include "ProbeCapture.hpp"

#include "CubaseRemoteProtocol.hpp"
#include "Json/JsonReader.hpp"
#include "OrvikWire.hpp"

#include <algorithm>

using nlohmann::json;

ProbeCapture::ProbeCapture(double start, bool raw) : raw_(raw), probe_(start) {}

json ProbeCapture::startEvent() {
    return {{"event", "probe-start"}, {"projectIdentityVerified", false}, {"automaticOutputEnabled", false}};
}

std::vector<ProbeCapture::Action> ProbeCapture::turn(std::span<const uint8_t> bytes, double now) {
    std::vector<Action> actions;
    auto send = [&](std::vector<json> messages) {
        for (json& message : messages) {
            actions.push_back({Action::send, std::move(message)});
            // Counts messages as they are queued, before the caller has tried to send them.
            ++sentCommands_;
        }
    };
    if (!bytes.empty()) {
        receivedBytes_ += static_cast<int64_t>(bytes.size());
        ++receivedBuffers_;
        // The buffer is already counted here, so exactly the first rawBufferLimit non-empty
        // buffers are shown.
        if (raw_ && receivedBuffers_ <= rawBufferLimit)
            actions.push_back({Action::emit,
                               {{"event", "raw-midi"}, {"byteCount", bytes.size()}, {"prefix", hexPrefix(bytes)}}});
    }
    for (const std::vector<uint8_t>& frame : stream_.receive(bytes)) {
        // Emitted before the probe handles the frame, so the output shows a frame ahead of the
        // messages it causes.
        if (raw_) actions.push_back({Action::emit, rawFeedback(frame)});
        send(probe_.receive(frame, now));
    }
    // Runs on turns without bytes too, so messages that depend on time alone still go out.
    send(probe_.tick(now));

    std::optional<CubaseSessionGate::Rows> current = probe_.snapshot(now);
    if (current) {
        // Stays set when the capture is later lost, so failure() accepts a run that settled at
        // least once.
        receivedSettledCapture_ = true;
        // An empty previous_ differs from any present snapshot, so the first capture is emitted,
        // and so is one that returns with the same rows after an invalidation. Unchanged rows on
        // consecutive turns emit nothing.
        if (current != previous_) {
            json tracks = json::array();
            for (const auto& [index, name] : *current)
                tracks.push_back({{"index", index}, {"name", name}});
            actions.push_back({Action::emit,
                               {{"event", "settled-transport-capture"},
                                {"tracks", std::move(tracks)},
                                {"projectIdentityVerified", false}}});
        }
    } else if (previous_) {
        // Emitted once per loss: previous_ becomes empty below, so following turns without a
        // snapshot stay silent.
        actions.push_back({Action::emit, {{"event", "capture-invalidated"}}});
    }
    previous_ = std::move(current);
    return actions;
}

json ProbeCapture::result(double now) const {
    return {{"event", "probe-result"},
            {"receivedFrames", probe_.receivedFrames()},
            {"receivedBytes", receivedBytes_},
            {"receivedBuffers", receivedBuffers_},
            {"sentCommands", sentCommands_},
            {"malformedFrames", probe_.malformedFrames()},
            {"receivedSettledCapture", receivedSettledCapture_},
            {"freshAtEnd", probe_.snapshot(now).has_value()},
            {"projectIdentityVerified", false},
            {"driverRevision", probe_.driverRevision().value_or("unknown")}};
}

// Tests the stages in the order data passes them, so the message names the first one that yielded
// nothing: with 12 bytes and no frames, the second text is returned.
std::optional<std::string> ProbeCapture::failure() const {
    if (receivedSettledCapture_) return std::nullopt;
    if (receivedBytes_ == 0)
        return std::string("No MIDI SysEx bytes received on ") + OrvikWire::feedbackPort +
               ". Check Cubase output routing and Windows MIDI transport.";
    if (probe_.receivedFrames() == 0)
        return "Received " + std::to_string(receivedBytes_) +
               " MIDI bytes but no valid Orvik frames. Use --raw to inspect the incoming format.";
    return "Orvik messages arrived but no settled capture was received. Check script capture diagnostics and "
           "Cubase version.";
}

std::string ProbeCapture::hexPrefix(std::span<const uint8_t> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // Shows at most rawPrefixBytes bytes, high digit first with single spaces between: the bytes
    // 0xF0, 0x5A give "F0 5A", and no bytes give an empty string.
    for (size_t i = 0; i < std::min(bytes.size(), rawPrefixBytes); ++i) {
        if (i > 0) text.push_back(' ');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

json ProbeCapture::rawFeedback(const std::vector<uint8_t>& frame) {
    std::string_view text(reinterpret_cast<const char*>(frame.data()), frame.size());
    // Writing a value recurses once per level, and a frame of 1 MiB can nest hundreds of thousands of
    // levels, which would overflow the stack: such a frame is shown as its text.
    std::optional<json> parsed;
    if (JsonReader::nestsAtMost(text, CubaseRemoteProtocol::maximumNesting))
        parsed = JsonReader::tryParse(text);
    // A frame that does not parse also ends up here without a value and is shown as a JSON string
    // of its text.
    return {{"event", "raw-feedback"}, {"frame", parsed ? std::move(*parsed) : json(text)}};
}
