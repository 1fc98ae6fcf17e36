/*
 * Brings the loopback ports to their wanted state and lists the endpoints that exist, working only
 * through the table of platform calls. A step that cannot go on throws, and the two public methods
 * turn what they catch into the returned text. Setting up runs in a fixed order: system version,
 * COM, service and component, name conflicts, and only then changes, port by port. A port is
 * recognised by its unique identifier rather than its name, which is how one under an outdated
 * name is found and replaced.
 */
#include "PortSetup.hpp"

#include "LoopbackPort.hpp"
#include "PlatformFailure.hpp"
#include "Utf16Text.hpp"

#include <stdexcept>

namespace {

// A check of on_ensure that failed; what() is its whole sentence.
class StepFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Uninitialises COM exactly once on every way out of the scope, a thrown failure included.
class ComScope {
public:
    // When initialiseCom throws, the object was never constructed and its destructor does not run,
    // so a failed set-up is not paired with an uninitialiseCom.
    explicit ComScope(const MidiServices& services) : services_(services) { services_.initialiseCom(); }
    ~ComScope() { services_.uninitialiseCom(); }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    const MidiServices& services_;
};

// The first entry whose endpoint can be found and carries the port's unique identifier; later entries do
// not count, so a duplicate behind it is left alone.
std::optional<MidiServices::Entry> ownEndpoint(const MidiServices& services, std::u16string_view uniqueId) {
    for (MidiServices::Entry& entry : services.loopbackEntries()) {
        std::optional<MidiServices::Endpoint> endpoint = services.findEndpoint(entry.endpointDeviceId);
        if (endpoint && endpoint->uniqueId == uniqueId) return std::move(entry);
    }
    return std::nullopt;
}

// The endpoint and its MIDI 1.0 ports must all carry the name: a single differing port name is
// enough to have the endpoint replaced. An endpoint that has no such ports is judged by its own
// name alone.
bool keepsName(const MidiServices& services, const MidiServices::Entry& entry, std::u16string_view name) {
    if (entry.name != name) return false;
    for (const MidiServices::LegacyPort& port : services.legacyPortsOf(entry.endpointDeviceId))
        if (port.name != name) return false;
    return true;
}

void checkNoConflict(const MidiServices& services) {
    const MidiGuid loopbackTransport = services.loopbackTransportId();
    for (const LoopbackPort& port : LoopbackPort::all()) {
        for (const MidiServices::LegacyPort& legacy : services.legacyPortsNamed(port.name)) {
            std::optional<MidiServices::Endpoint> endpoint =
                services.findEndpoint(legacy.parentEndpointDeviceId);
            // A port of this name is accepted only as our own from an earlier run, with both
            // transport and unique identifier matching. A parent endpoint that cannot be found
            // counts as a conflict too, since ownership cannot be shown.
            if (!endpoint || endpoint->transportId != loopbackTransport ||
                endpoint->uniqueId != port.uniqueId)
                throw StepFailure("Another MIDI provider is using the Quill-Weave port names. Quit loopMIDI "
                                  "before using native MIDI.");
        }
    }
}

void migrate(const MidiServices& services, const MidiServices::Entry& entry, std::u16string_view uniqueId) {
    if (!services.removeLoopback(entry.removalId)) throw StepFailure("Could not migrate Orvik MIDI port");
    const uint64_t removedAt = services.tickCount();
    // The new endpoint reuses this identifier, so creation has to wait until the old one is gone.
    // Existence is tested before the time limit, so a removal that completes during the last pause
    // still succeeds: still there at 2990 ms, it sleeps 50 ms more and fails only if it is found
    // again at about 3040 ms.
    while (services.loopbackExists(uniqueId)) {
        if (services.tickCount() - removedAt >= LoopbackPort::migrationWaitMs)
            throw StepFailure("Orvik MIDI name migration timed out; close Cubase and retry");
        services.sleep(LoopbackPort::migrationPollMs);
    }
}

void create(const MidiServices& services, const LoopbackPort& port) {
    MidiServices::Creation result = services.createLoopback(MidiServices::Definition{
        std::u16string(port.name), std::u16string(port.uniqueId), std::u16string(LoopbackPort::description)});
    // The service may report a failure for an endpoint it made anyway; what counts is that it exists.
    if (!result.success && !services.loopbackExists(port.uniqueId))
        throw StepFailure("Could not create native MIDI port: " + Utf16Text::toUtf8(result.errorText));
}

std::string unknownFailure() {
    return "Native MIDI port setup failed for an unknown reason";
}

} // namespace

void PortSetup::ensurePorts() const {
    std::optional<uint32_t> build = services_.osBuild();
    if (!build || *build < LoopbackPort::lowestBuild)
        throw StepFailure("Native MIDI requires Windows 11 25H2 or newer");

    ComScope com(services_);
    if (!services_.apiAvailable())
        throw StepFailure("Windows MIDI Services is unavailable or in legacy mode");
    if (!services_.loopbackAvailable())
        throw StepFailure("Microsoft MIDI 1.0 loopback component is not installed");

    // Every name is checked before anything changes, so a conflict leaves all three ports untouched.
    checkNoConflict(services_);

    // A port with the right name is skipped, so a repeated run changes nothing once all are in
    // place. A misnamed one is removed and then falls through to the same creation as a missing
    // one.
    for (const LoopbackPort& port : LoopbackPort::all()) {
        std::optional<MidiServices::Entry> entry = ownEndpoint(services_, port.uniqueId);
        if (entry) {
            if (keepsName(services_, *entry, port.name)) continue;
            migrate(services_, *entry, port.uniqueId);
        }
        create(services_, port);
    }
}

std::optional<std::string> PortSetup::ensure() const {
    try {
        ensurePorts();
        return std::nullopt;
    } catch (const PlatformFailure& failure) {
        // This handler must precede the std::exception one, which would also match and drop the
        // code. The code prints as a signed decimal, so 0x80070005 appears as (-2147024891).
        return failure.message() + " (" + std::to_string(failure.code()) + ")";
    } catch (const std::exception& failure) {
        return std::string(failure.what());
    } catch (...) {
        return unknownFailure();
    }
}

std::optional<std::string>
PortSetup::list(const std::function<void(std::string_view line)>& writeLine) const {
    try {
        ComScope com(services_);
        // Lines already handed over stay written when a later endpoint or writeLine itself fails.
        for (const MidiServices::Entry& entry : services_.loopbackEntries()) {
            // An endpoint may vanish between the listing and the lookup.
            std::optional<MidiServices::Endpoint> endpoint = services_.findEndpoint(entry.endpointDeviceId);
            if (!endpoint) continue;
            writeLine(Utf16Text::toUtf8(entry.name) + " | " + Utf16Text::toUtf8(entry.endpointDeviceId) +
                      " | " + Utf16Text::toUtf8(endpoint->uniqueId) + "\n");
        }
        return std::nullopt;
    } catch (const PlatformFailure& failure) {
        return failure.message();
    } catch (const std::exception& failure) {
        return std::string(failure.what());
    } catch (...) {
        return unknownFailure();
    }
}
