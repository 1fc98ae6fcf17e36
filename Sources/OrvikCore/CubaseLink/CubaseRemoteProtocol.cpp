#include "CubaseRemoteProtocol.hpp"

#include "CubaseSessionGate.hpp"
#include "OrvikWire.hpp"
#include "Unicode/UnicodeText.hpp"
#include "Json/JsonReader.hpp"
#include "Json/JsonWriter.hpp"

#include <cmath>
#include <limits>

namespace CubaseRemoteProtocol {

namespace {

using nlohmann::json;

const json* member(const json& message, std::string_view key) {
    if (!message.is_object()) return nullptr;
    auto found = message.find(key);
    return found == message.end() ? nullptr : &*found;
}

} // namespace

bool operator==(const Track& a, const Track& b) {
    return a.index == b.index && UnicodeText::canonicallyEqual(a.name, b.name);
}

bool nestsAtMost(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::optional<json> parse(std::span<const uint8_t> data) {
    return parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::optional<json> parse(std::string_view data) {
    if (!nestsAtMost(data, maximumNesting)) return std::nullopt;
    // Strictly: the library's own reader stops at a NUL byte and would take what comes before it.
    std::optional<json> read = JsonReader::tryParse(data);
    if (!read) return std::nullopt;
    if (!read->is_object() || !text(*read, "event")) return std::nullopt;
    const json* stated = member(*read, "version");
    if (!stated || !sameInteger(*stated, json(version))) return std::nullopt;
    return read;
}

std::optional<std::string> text(const json& message, std::string_view key) {
    const json* value = member(message, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> boolean(const json& message, std::string_view key) {
    const json* value = member(message, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<int64_t> integer(const json& message, std::string_view key) {
    const json* value = member(message, key);
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        uint64_t number = value->get<uint64_t>();
        if (number > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value->is_number_integer()) return value->get<int64_t>();
    return std::nullopt;
}

bool sameInteger(const json& a, const json& b) {
    if (!a.is_number_integer() || !b.is_number_integer()) return false;
    // The library compares a signed with an unsigned value after a cast, which makes -1 equal 2^64-1.
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<uint64_t>() == b.get<uint64_t>();
    if (!a.is_number_unsigned() && !b.is_number_unsigned()) return a.get<int64_t>() == b.get<int64_t>();
    const json& signedValue = a.is_number_unsigned() ? b : a;
    const json& unsignedValue = a.is_number_unsigned() ? a : b;
    int64_t number = signedValue.get<int64_t>();
    return number >= 0 && uint64_t(number) == unsignedValue.get<uint64_t>();
}

bool isEvent(const json& message, std::string_view event) {
    std::optional<std::string> stated = text(message, "event");
    return stated && UnicodeText::canonicallyEqual(*stated, event);
}

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return UnicodeText::canonicallyEqual(*a, *b);
}

std::optional<std::string> activationEpoch(const json& message, const std::optional<std::string>& heldEpoch) {
    bool activate = isEvent(message, "activate");
    if (!activate && !isEvent(message, "hello") && !(isEvent(message, "pulse") && !heldEpoch))
        return std::nullopt;
    std::optional<std::string> epoch = text(message, "epoch");
    if (!epoch || epoch->empty()) return std::nullopt;
    if (!activate && sameText(epoch, heldEpoch)) return std::nullopt;
    return epoch;
}

bool isDeactivation(const json& message, const std::optional<std::string>& heldEpoch) {
    return isEvent(message, "deactivate") && sameText(text(message, "epoch"), heldEpoch);
}

TrackList trackList(const json& snapshot) {
    static const json none = json::array();
    const json* tracks = member(snapshot, "tracks");
    if (!tracks || !tracks->is_array()) tracks = &none;
    for (const json& track : *tracks)
        if (!track.is_object()) tracks = &none;

    TrackList list;
    list.complete = boolean(snapshot, "complete") == true && tracks->size() <= maximumTracks;
    for (const json& track : *tracks) {
        std::optional<int64_t> index = integer(track, "index");
        std::optional<std::string> name = text(track, "name");
        if (!index || *index < 1 || !name || name->empty() || list.rows.contains(*index)) {
            list.complete = false;
            break;
        }
        // The script lists its tracks in order, so the end is where each one goes.
        list.rows.emplace_hint(list.rows.end(), *index, std::move(*name));
    }
    return list;
}

std::optional<Track> selectedTrack(const json& selection) {
    std::optional<int64_t> index = integer(selection, "index");
    std::optional<std::string> name = text(selection, "name");
    if (boolean(selection, "valid") != true || !index || *index < 1 || !name || name->empty())
        return std::nullopt;
    return Track{*index, std::move(*name)};
}

bool observeTracks(const json& message, double now, CubaseSessionGate& gate, std::optional<Track>& selection,
                   double& selectedAt) {
    if (isEvent(message, "selection")) {
        selectedAt = now;
        selection = selectedTrack(message);
        return true;
    }
    if (isEvent(message, "snapshot")) {
        TrackList list = trackList(message);
        gate.capture(std::move(list.rows), list.complete, text(message, "epoch"), text(message, "scope"),
                     now);
        return true;
    }
    return false;
}

std::optional<double> tempo(const json& tempo) {
    const json* bpm = member(tempo, "bpm");
    if (!bpm || !bpm->is_number()) return std::nullopt;
    double value = bpm->get<double>();
    if (!std::isfinite(value) || value < minimumTempo || value > maximumTempo) return std::nullopt;
    return value;
}

std::optional<std::string> rejection(const json& navigation,
                                     const std::optional<std::string>& pendingRequest) {
    if (!pendingRequest || !sameText(text(navigation, "request"), pendingRequest)) return std::nullopt;
    if (boolean(navigation, "accepted") != false) return std::nullopt;
    return text(navigation, "reason").value_or(rejectedSelection);
}

json bindMessage(const std::string& epoch, const std::string& scope) {
    return {{"event", "bind"}, {"epoch", epoch}, {"scope", scope}};
}

json refreshMessage(const std::string& epoch, const std::string& scope) {
    return {{"event", "refresh"}, {"epoch", epoch}, {"scope", scope}};
}

json selectMessage(const std::string& epoch, const std::string& scope, int64_t index, const std::string& name,
                   const std::string& request) {
    return {{"event", "select"}, {"epoch", epoch}, {"scope", scope},
            {"index", index},    {"name", name},   {"request", request}};
}

std::vector<uint8_t> frame(const json& message) {
    return OrvikWire::encode(JsonWriter::compact(message));
}

} // namespace CubaseRemoteProtocol
