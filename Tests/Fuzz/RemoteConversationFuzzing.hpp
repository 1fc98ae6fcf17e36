// What the fuzz targets of the MIDI Remote conversation share: the input read as records, the checks of
// the host's "bind" and "refresh" messages, and scopes from a counter in place of the system generator (random scopes change
// branch counts from run to run, which libFuzzer would take for new coverage). Included by exactly one
// source file of each fuzz program, which therefore holds the one definition of SystemRandom::fill.
#pragma once

#include "CubaseRemoteProtocol.hpp"
#include "Json/JsonReader.hpp"
#include "OrvikWire.hpp"
#include "SystemRandom.hpp"
#include "Uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace RemoteConversationFuzzing {

inline void require(bool condition) {
    if (!condition) std::abort();
}

// The message encodes as one SysEx frame that decodes back to it.
inline void requireEncodes(const nlohmann::json& message) {
    require(nlohmann::json::parse(OrvikWire::decode(CubaseRemoteProtocol::frame(message))) == message);
}

// "bind" or "refresh": exactly "event", "epoch" and "scope", all texts, one frame on the wire.
inline void requireHostMessage(const nlohmann::json& message, const char* event) {
    require(message.is_object() && message.size() == 3);
    require(message.value("event", nlohmann::json()) == event);
    require(CubaseRemoteProtocol::text(message, "epoch") && CubaseRemoteProtocol::text(message, "scope"));
    requireEncodes(message);
}

// What the host said so far, checked message by message: the epoch and scope of the last "bind", when it
// went out, and when the last "refresh" did.
class HostMessages {
public:
    static constexpr double never = -std::numeric_limits<double>::infinity();

    // The script's message with "$scope" and "$epoch" standing for those of the last "bind", which the
    // input cannot know.
    std::string script(std::string data) const {
        replace(data, "$scope", scope_);
        replace(data, "$epoch", epoch_);
        return data;
    }

    // The payload when it is a protocol message: one strictly valid JSON object with a text "event" and
    // "version" 1.
    static std::optional<nlohmann::json> protocolMessage(std::string_view data) {
        std::optional<nlohmann::json> strict = JsonReader::tryParse(data);
        if (strict && strict->is_object() && CubaseRemoteProtocol::text(*strict, "event") &&
            CubaseRemoteProtocol::integer(*strict, "version") == CubaseRemoteProtocol::version)
            return strict;
        return std::nullopt;
    }

    // What a tick returned: nothing, or one "bind" whose scope is an upper-case UUID, the same scope no
    // sooner than bindRepeatInterval after it last went out. True when a "bind" went out.
    bool ticked(const std::vector<nlohmann::json>& sent, double now) {
        require(sent.size() <= 1);
        if (sent.empty()) return false;
        requireHostMessage(sent[0], "bind");
        std::string scope = *CubaseRemoteProtocol::text(sent[0], "scope");
        std::optional<Uuid> parsed = Uuid::parse(scope);
        require(parsed && parsed->upperText() == scope);
        if (scope == scope_) require(now - lastBind_ >= CubaseRemoteProtocol::bindRepeatInterval);
        scope_ = scope;
        epoch_ = CubaseRemoteProtocol::text(sent[0], "epoch");
        lastBind_ = now;
        return true;
    }

    // What receiving `message` (absent when the payload was no protocol message) returned: nothing, or
    // one "refresh" answering a pulse of the last bound scope with its epoch and scope, no sooner than
    // refreshInterval after the previous one.
    void received(const std::vector<nlohmann::json>& sent, const std::optional<nlohmann::json>& message,
                  double now) {
        require(sent.size() <= (message ? 1u : 0u));
        if (sent.empty()) return;
        requireHostMessage(sent[0], "refresh");
        require(CubaseRemoteProtocol::isEvent(*message, "pulse"));
        require(CubaseRemoteProtocol::text(sent[0], "epoch") == CubaseRemoteProtocol::text(*message, "epoch"));
        require(CubaseRemoteProtocol::text(sent[0], "scope") == CubaseRemoteProtocol::text(*message, "scope"));
        require(CubaseRemoteProtocol::sameText(CubaseRemoteProtocol::text(sent[0], "scope"), scope_));
        require(now - lastRefresh_ >= CubaseRemoteProtocol::refreshInterval);
        lastRefresh_ = now;
    }

    // The refresh spacing starts over (the project session forgets it when its window closes).
    void forgetRefresh() { lastRefresh_ = never; }

    const std::optional<std::string>& scope() const { return scope_; }
    const std::optional<std::string>& epoch() const { return epoch_; }

private:
    static void replace(std::string& data, std::string_view placeholder, const std::optional<std::string>& value) {
        if (!value) return;
        for (size_t at = data.find(placeholder); at != std::string::npos;
             at = data.find(placeholder, at + value->size()))
            data.replace(at, placeholder.size(), *value);
    }

    std::optional<std::string> scope_;
    std::optional<std::string> epoch_;
    double lastBind_ = never;
    double lastRefresh_ = never;
};

inline uint64_t randomCounter = 0;

// Splits the input into records at "\n" and hands each non-empty one to `play` as its first byte (the
// control byte) and the rest. The scope counter restarts for every input.
template <typename Play> void forEachRecord(const uint8_t* data, size_t size, Play play) {
    randomCounter = 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        size_t end = input.find('\n');
        std::string_view record = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (!record.empty()) play(static_cast<uint8_t>(record[0]), record.substr(1));
    }
}

} // namespace RemoteConversationFuzzing

// Linked in place of the native layer's definition, which the static library then leaves out.
bool SystemRandom::fill(uint8_t* bytes, size_t length) {
    using RemoteConversationFuzzing::randomCounter;
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>((randomCounter >> (8 * (i % 8))) + i);
    ++randomCounter;
    return true;
}
