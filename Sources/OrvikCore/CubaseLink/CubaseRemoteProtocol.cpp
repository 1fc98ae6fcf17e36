/*
 * Reads the script's JSON messages into checked optional values and builds the host's own
 * messages. The typed readers share one key lookup, and the event functions combine their results
 * instead of testing JSON types again. Nothing is kept between calls: the held epoch, the pending
 * request, the selection and the gate all come from the caller. Selections are stored directly in
 * the caller's variables, while snapshot rows go on to the gate, which judges them.
 */
#include "CubaseRemoteProtocol.hpp"

#include "CubaseSessionGate.hpp"
#include "OrvikWire.hpp"
#include "Unicode/UnicodeText.hpp"
#include "Json/JsonReader.hpp"
#include "Json/JsonWriter.hpp"

#include <cmath>
#include <utility>

namespace CubaseRemoteProtocol {

namespace {

using nlohmann::json;

// Points into the message, so the result must not outlive it or a change to it.
const json* member(const json& message, std::string_view key) {
    if (!message.is_object()) return nullptr;
    auto found = message.find(key);
    return found == message.end() ? nullptr : &*found;
}

} // namespace

bool operator==(const Track& a, const Track& b) {
    return a.index == b.index && UnicodeText::canonicallyEqual(a.name, b.name);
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
    return value ? JsonReader::integer(*value) : std::nullopt;
}

bool sameInteger(const json& a, const json& b) {
    if (!a.is_number_integer() || !b.is_number_integer()) return false;
    // The library compares a signed with an unsigned value after a cast, which makes -1 equal 2^64-1.
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<uint64_t>() == b.get<uint64_t>();
    if (!a.is_number_unsigned() && !b.is_number_unsigned()) return a.get<int64_t>() == b.get<int64_t>();
    // One value is signed and one unsigned, the usual case for "version": the parser stores 1 as
    // unsigned, while the constant is signed. Testing the sign before the cast keeps -1 from
    // equalling 2^64-1.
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
    // With either text absent, the result is true only when both are.
    if (!a || !b) return !a && !b;
    return UnicodeText::canonicallyEqual(*a, *b);
}

// With "A" held, "hello" A gives nothing, "hello" B gives B, "activate" A gives A again, and
// "pulse" B gives nothing.
std::optional<std::string> activationEpoch(const json& message, const std::optional<std::string>& heldEpoch) {
    bool activate = isEvent(message, "activate");
    if (!activate && !isEvent(message, "hello") && !(isEvent(message, "pulse") && !heldEpoch))
        return std::nullopt;
    std::optional<std::string> epoch = text(message, "epoch");
    if (!epoch || epoch->empty()) return std::nullopt;
    // A repeated "hello" must not restart the running epoch; an explicit "activate" may.
    if (!activate && sameText(epoch, heldEpoch)) return std::nullopt;
    return epoch;
}

bool isDeactivation(const json& message, const std::optional<std::string>& heldEpoch) {
    return isEvent(message, "deactivate") && sameText(text(message, "epoch"), heldEpoch);
}

std::optional<Track> selectedTrack(const json& selection) {
    std::optional<int64_t> index = integer(selection, "index");
    std::optional<std::string> name = text(selection, "name");
    // Comparing the optional with true refuses a missing "valid" as well as a false one.
    if (boolean(selection, "valid") != true || !index || *index < 1 || !name || name->empty())
        return std::nullopt;
    return Track{*index, std::move(*name)};
}

bool observeTracks(const json& message, double now, CubaseSessionGate& gate, std::optional<Track>& selection,
                   double& selectedAt) {
    if (isEvent(message, "selection")) {
        // The time is set even when no track is selected, so that an empty selection is dated too.
        selectedAt = now;
        selection = selectedTrack(message);
        return true;
    }
    // The overloads hand over to each other on opposite event tests, so a call crosses at most
    // once.
    if (isEvent(message, "snapshot"))
        return observeTracks(message, trackList(message), now, gate, selection, selectedAt);
    return false;
}

bool observeTracks(const json& message, TrackList tracks, double now, CubaseSessionGate& gate,
                   std::optional<Track>& selection, double& selectedAt) {
    if (!isEvent(message, "snapshot")) return observeTracks(message, now, gate, selection, selectedAt);
    // The gate's answer is not passed on: true means that the event was a snapshot, not that its
    // list was accepted.
    gate.capture(std::move(tracks.rows), tracks.complete, text(message, "epoch"), text(message, "scope"),
                 now);
    return true;
}

std::optional<double> tempo(const json& tempo) {
    const json* bpm = member(tempo, "bpm");
    if (!bpm || !bpm->is_number()) return std::nullopt;
    double value = bpm->get<double>();
    // The finite test is needed for NaN, which would pass both range comparisons.
    if (!std::isfinite(value) || value < minimumTempo || value > maximumTempo) return std::nullopt;
    return value;
}

std::optional<std::string> rejection(const json& navigation,
                                     const std::optional<std::string>& pendingRequest) {
    // The presence test comes first because sameText holds two absent texts equal: an answer
    // without "request" would otherwise match when nothing is pending.
    if (!pendingRequest || !sameText(text(navigation, "request"), pendingRequest)) return std::nullopt;
    if (boolean(navigation, "accepted") != false) return std::nullopt;
    return text(navigation, "reason").value_or(rejectedSelection);
}

// The library turns a braced list of pairs that each begin with a string into a JSON object.
json bindMessage(const std::string& epoch, const std::string& scope) {
    return {{"event", "bind"}, {"epoch", epoch}, {"scope", scope}};
}

json refreshMessage(const std::string& epoch, const std::string& scope) {
    return {{"event", "refresh"}, {"epoch", epoch}, {"scope", scope}};
}

// The request text identifies this selection when rejection later compares a "navigation" with the
// pending one.
json selectMessage(const std::string& epoch, const std::string& scope, int64_t index, const std::string& name,
                   const std::string& request) {
    return {{"event", "select"}, {"epoch", epoch}, {"scope", scope},
            {"index", index},    {"name", name},   {"request", request}};
}

std::vector<uint8_t> frame(const json& message) {
    return OrvikWire::encode(JsonWriter::compact(message));
}

} // namespace CubaseRemoteProtocol
