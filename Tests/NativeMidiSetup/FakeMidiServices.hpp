// A Windows MIDI Services of the test's own making, for PortSetup: endpoints of the basic-loopback
// transport or of another provider with their MIDI 1.0 ports, failures to inject, a clock that moves only
// when the setup sleeps, and a record of the calls and changes. table() must not outlive the fake.
#pragma once

#include "MidiServices.hpp"
#include "PlatformFailure.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

// Simulates the MIDI platform in memory: table() returns a MidiServices whose callbacks work on
// the public fields below, so a test sets the state, runs the code under test on the table and
// then reads the record. Most callbacks pass through enter(), which logs the operation and may
// raise before any state changes. Creation and removal edit the endpoint list that the lookups
// search, and a removed endpoint moves to a lingering list judged against the fake clock. The
// fields are read when a callback runs, so a test can change them after taking the table.
class FakeMidiServices {
public:
    struct Endpoint {
        std::u16string deviceId;
        std::u16string name; // the name the loopback manager lists
        std::u16string uniqueId;
        MidiGuid transportId;
        MidiGuid removalId;
        std::vector<std::u16string> legacyNames; // its MIDI 1.0 ports
        bool findable = true;                    // false: listed, but gone by the time it is looked up
    };

    // Values differ in the last byte alone, so transport identifiers and the removal identifiers
    // made from serial numbers share one form; they are kept in separate fields and not compared
    // with each other.
    static MidiGuid guid(uint8_t n) {
        return MidiGuid{{0x0F, 0xA4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, n}};
    }
    static MidiGuid loopbackTransport() { return guid(0xB1); }
    static MidiGuid otherTransport() { return guid(0x07); }
    // Half the maximum leaves room for the addition in removeLoopback: now + forever would wrap
    // round to a past time if this were the full maximum.
    static constexpr uint64_t forever = std::numeric_limits<uint64_t>::max() / 2;

    // Platform state.
    std::optional<uint32_t> build = 26200;
    std::optional<PlatformFailure> comFailure;
    bool api = true;
    bool loopback = true;
    std::vector<Endpoint> endpoints;

    // Injected behaviour.
    bool removalRefused = false;
    // Counted in fake milliseconds from the removal. With 0 the end time equals now, so the
    // endpoint is gone at the very next question.
    uint64_t lingerMs = 0; // how long a removed endpoint is still said to exist
    std::optional<std::u16string> creationError;
    bool creationMakesEndpointAnyway = false;
    std::string raiseAt; // the operation that raises
    // Throws E_ACCESSDENIED (0x80070005 as a signed number) by default. A replacement that returns
    // normally lets the operation carry on.
    std::function<void()> raise = [] { throw PlatformFailure(-2147024891, "Access is denied."); };

    // Record.
    int comInitialised = 0;
    int comUninitialised = 0;
    // Operation names in call order, including those that raised. Uninitialising COM, reading the
    // clock and sleeping are not entered here.
    std::vector<std::string> calls;
    std::vector<MidiServices::Definition> created;
    std::vector<MidiGuid> removed;
    std::vector<uint32_t> sleeps;
    uint64_t now = 5000;

    // A basic-loopback endpoint whose one MIDI 1.0 port carries its name.
    Endpoint& addLoopback(std::u16string name, std::u16string uniqueId) {
        // Copied before name is moved from in the next statement, since the endpoint and its port
        // both need the text.
        std::u16string port = name;
        return add({u"", std::move(name), std::move(uniqueId), loopbackTransport(), {}, {std::move(port)}});
    }

    // A MIDI 1.0 port of another provider's endpoint.
    Endpoint& addForeignPort(std::u16string portName) {
        return add({u"", u"", u"loopmidi-port", otherTransport(), {}, {std::move(portName)}});
    }

    void addAllPorts() {
        addLoopback(u"Quill-Weave Orvik Feedback", u"quillweave-orvik-feedback-v1");
        addLoopback(u"Quill-Weave Orvik Commands", u"quillweave-orvik-commands-v1");
        addLoopback(u"Quill-Weave MIDI", u"quillweave-orvik-performance-v1");
    }

    MidiServices table() {
        MidiServices t;
        // The comma operator runs enter() first and then yields the field, so a raise prevents the
        // value from being returned.
        t.osBuild = [this] { return enter("osBuild"), build; };
        t.initialiseCom = [this] {
            enter("initialiseCom");
            // Thrown before the counter goes up, so a failed initialisation calls for no matching
            // uninitialise.
            if (comFailure) throw *comFailure;
            ++comInitialised;
        };
        t.uninitialiseCom = [this] { ++comUninitialised; };
        t.apiAvailable = [this] { return enter("apiAvailable"), api; };
        t.loopbackAvailable = [this] { return enter("loopbackAvailable"), loopback; };
        t.loopbackTransportId = [this] { return enter("loopbackTransportId"), loopbackTransport(); };
        t.loopbackEntries = [this] {
            enter("loopbackEntries");
            std::vector<MidiServices::Entry> entries;
            // An endpoint with findable false is still listed here, while findEndpoint and
            // loopbackExists deny it; that is how a vanished endpoint is played.
            for (const Endpoint& e : endpoints)
                if (e.transportId == loopbackTransport())
                    entries.push_back({e.deviceId, e.name, e.removalId});
            return entries;
        };
        t.removeLoopback = [this](const MidiGuid& id) {
            enter("removeLoopback");
            // Recorded before the outcome is known, so refused and unmatched removals appear too.
            removed.push_back(id);
            auto it = std::find_if(endpoints.begin(), endpoints.end(), [&](const Endpoint& e) {
                return e.transportId == loopbackTransport() && e.removalId == id;
            });
            if (removalRefused || it == endpoints.end()) return false;
            // The unique identifier must be saved before erase(), which invalidates the iterator.
            lingering_.push_back({it->uniqueId, now + lingerMs});
            endpoints.erase(it);
            return true;
        };
        t.loopbackExists = [this](std::u16string_view uniqueId) {
            enter("loopbackExists");
            for (const Endpoint& e : endpoints)
                if (e.transportId == loopbackTransport() && e.uniqueId == uniqueId && e.findable) return true;
            // The end time is exclusive: removed at 5000 with lingerMs 150, an endpoint exists at
            // 5000, 5050 and 5100 but no longer at 5150.
            for (const auto& [id, until] : lingering_)
                if (id == uniqueId && now < until) return true;
            return false;
        };
        t.createLoopback = [this](const MidiServices::Definition& definition) {
            enter("createLoopback");
            created.push_back(definition);
            // An error alone makes nothing. An error with creationMakesEndpointAnyway falls
            // through, adds the endpoint and still reports failure.
            if (creationError && !creationMakesEndpointAnyway)
                return MidiServices::Creation{false, *creationError};
            addLoopback(definition.name, definition.uniqueId);
            return creationError ? MidiServices::Creation{false, *creationError}
                                 : MidiServices::Creation{true, u""};
        };
        t.findEndpoint = [this](std::u16string_view id) -> std::optional<MidiServices::Endpoint> {
            enter("findEndpoint");
            for (const Endpoint& e : endpoints)
                if (e.deviceId == id && e.findable) return MidiServices::Endpoint{e.transportId, e.uniqueId};
            return std::nullopt;
        };
        t.legacyPortsNamed = [this](std::u16string_view name) {
            enter("legacyPortsNamed");
            std::vector<MidiServices::LegacyPort> ports;
            // Searches all transports and keeps duplicates, so two endpoints with a port of the
            // same name give two results.
            for (const Endpoint& e : endpoints)
                for (const std::u16string& port : e.legacyNames)
                    if (port == name) ports.push_back({port, e.deviceId});
            return ports;
        };
        t.legacyPortsOf = [this](std::u16string_view id) {
            enter("legacyPortsOf");
            std::vector<MidiServices::LegacyPort> ports;
            for (const Endpoint& e : endpoints)
                if (e.deviceId == id)
                    for (const std::u16string& port : e.legacyNames)
                        ports.push_back({port, e.deviceId});
            return ports;
        };
        t.tickCount = [this] { return now; };
        t.sleep = [this](uint32_t ms) {
            sleeps.push_back(ms);
            now += ms;
        };
        return t;
    }

private:
    Endpoint& add(Endpoint endpoint) {
        // The serial number is never reused, so an endpoint created again after removal gets a new
        // device identifier and a new removal identifier.
        ++serial_;
        std::u16string number;
        for (char c : std::to_string(serial_))
            number.push_back(static_cast<char16_t>(c));
        endpoint.deviceId = u"\\\\?\\swd#midisrv#fake_" + number;
        endpoint.removalId = guid(static_cast<uint8_t>(serial_));
        endpoints.push_back(std::move(endpoint));
        // The reference points into the vector, so the next addition or removal may invalidate it.
        return endpoints.back();
    }

    void enter(const std::string& operation) {
        // Logged before raising, so a test can see that the failing operation was reached.
        calls.push_back(operation);
        if (operation == raiseAt) raise();
    }

    int serial_ = 0;
    std::vector<std::pair<std::u16string, uint64_t>> lingering_;
};
