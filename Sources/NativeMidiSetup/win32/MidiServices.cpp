// Windows half: the version query (RtlGetVersion from the loaded ntdll.dll), COM, the clock, and Windows
// MIDI Services through the Windows Runtime (Midi2Interfaces.hpp), with combase.dll bound at run time.
//
// Every operation activates the classes it uses and releases all it obtained before it returns, so nothing
// of the platform outlives the COM scope of the export that made the call: a factory kept past
// CoUninitialize would belong to a torn-down apartment, and COM may unload the server behind it.
#include "../MidiServices.hpp"

#include "Midi2Interfaces.hpp"
#include "WindowsRuntime.hpp"

#include <objbase.h>

#include <cstring>
#include <vector>

namespace {

using namespace WindowsRuntime;

// Runtime class names, spelled in full with their namespaces: activation looks a class up by this
// exact text, so a typing slip compiles and shows up only as a failed activation at run time.
constexpr std::u16string_view apiClass = u"Windows.Devices.Midi2.MidiApi";
constexpr std::u16string_view loopbackManagerClass =
    u"Windows.Devices.Midi2.Transports.BasicLoopback.MidiBasicLoopbackManager";
constexpr std::u16string_view endpointInformationClass =
    u"Windows.Devices.Midi2.Enumeration.MidiEndpointDeviceInformation";
constexpr std::u16string_view legacyPortClass =
    u"Windows.Devices.Midi2.Enumeration.Legacy.MidiLegacyPortDeviceInformation";
constexpr std::u16string_view definitionClass =
    u"Windows.Devices.Midi2.Transports.BasicLoopback.MidiBasicLoopbackEndpointDefinition";
constexpr std::u16string_view creationConfigClass =
    u"Windows.Devices.Midi2.Transports.BasicLoopback.MidiBasicLoopbackCreationConfig";
constexpr std::u16string_view removalConfigClass =
    u"Windows.Devices.Midi2.Transports.BasicLoopback.MidiBasicLoopbackRemovalConfig";

// Copies the GUID as it lies in memory, not in the order it is printed. Data1 to Data3 are
// little-endian on Windows, so 8087b303-0519-c0de-... becomes the bytes 03 b3 87 80 19 05 de c0,
// followed by Data4 unchanged. Code that compares or prints a MidiGuid has to reckon with that
// order.
MidiGuid toMidiGuid(const GUID& id) {
    MidiGuid guid;
    static_assert(sizeof guid.bytes == sizeof id);
    std::memcpy(guid.bytes.data(), &id, sizeof id);
    return guid;
}

// The exact inverse of toMidiGuid, so an association identifier from loopbackEntries reaches
// removeLoopback's call bit for bit as the platform reported it.
GUID toGuid(const MidiGuid& guid) {
    GUID id;
    std::memcpy(&id, guid.bytes.data(), sizeof id);
    return id;
}

// Every item of a vector a call handed out; a null vector is an empty one.
template <typename Item, typename Use> void forEach(const Ref<Midi2::VectorOf<Item>>& vector, Use use) {
    if (!vector) return;
    UINT32 size = 0;
    check(vector->get_Size(&size));
    for (UINT32 index = 0; index < size; ++index) {
        // A fresh Ref for each turn: the item's reference ends with the turn, so the callback has
        // to copy out what it wants to keep.
        Ref<Item> item;
        check(vector->GetAt(index, item.put()));
        item.required();
        use(item);
    }
}

// Asks for the manager's factory anew on each call. Callers use the returned Ref as a temporary,
// which lives to the end of the full expression and so outlasts the call made through it.
Ref<Midi2::IMidiBasicLoopbackManagerStatics> loopbackManager() {
    return classFactory<Midi2::IMidiBasicLoopbackManagerStatics>(loopbackManagerClass,
                                                                 Midi2::IID_IMidiBasicLoopbackManagerStatics);
}

// The statics interface of MidiLegacyPortDeviceInformation has no published identifier, and the one the
// platform's compiler made for it need not look like the published ones. The factory says which
// interfaces it has (GetIids): besides IActivationFactory and the system's own, that is the statics. When
// more than one is left, only one made the way the published statics identifiers are made can be told
// apart; none, or several still, is E_NOINTERFACE.
Ref<Midi2::IMidiLegacyPortDeviceInformationStatics> legacyPortStatics() {
    Ref<IActivationFactory> factory = activationFactory(legacyPortClass);
    ULONG count = 0;
    IID* ids = nullptr;
    // GetIids allocates the array and hands it to the caller, who must free it with CoTaskMemFree.
    // The identifiers are therefore copied into the vector, and the array is freed before the
    // choice below can raise.
    check(factory.required()->GetIids(&count, &ids));
    std::vector<IID> candidates;
    for (ULONG i = 0; i < count; ++i)
        if (!isSystemInterface(ids[i])) candidates.push_back(ids[i]);
    CoTaskMemFree(ids);
    // A lone candidate is taken whatever its identifier looks like; the pattern serves only to
    // break a tie. With two left, of which one has 0xee as Data4[2] and the other does not, the
    // first remains; if both or neither have it, the count is 2 or 0 and the check below raises.
    if (candidates.size() > 1)
        std::erase_if(candidates, [](const IID& id) { return !Midi2::isMidiStaticsInterface(id); });
    if (candidates.size() != 1) raise(E_NOINTERFACE);
    return factory.query<Midi2::IMidiLegacyPortDeviceInformationStatics>(candidates.front());
}

std::vector<MidiServices::LegacyPort>
legacyPorts(const Ref<Midi2::VectorOf<Midi2::IMidiLegacyPortDeviceInformation>>& found) {
    std::vector<MidiServices::LegacyPort> ports;
    forEach(found, [&](const Ref<Midi2::IMidiLegacyPortDeviceInformation>& port) {
        String name;
        String parent;
        check(port->get_Name(name.put()));
        check(port->get_AssociatedEndpointDeviceId(parent.put()));
        ports.push_back({name.text(), parent.text()});
    });
    return ports;
}

// True needs both a running service and the full mode; a service in one of the legacy modes gives
// false. The mode is asked for only once the service is reported available.
bool apiAvailable() {
    auto api = classFactory<Midi2::IMidiApiStatics>(apiClass, Midi2::IID_IMidiApiStatics);
    Midi2::Boolean available = 0;
    check(api.required()->EnsureServiceAvailable(&available));
    if (!available) return false;
    // Starts at a value that is not the full mode, which is 0, so a mode that was never written
    // cannot pass for it.
    int32_t mode = -1;
    check(api->GetCurrentlySelectedApiMode(&mode));
    return mode == Midi2::fullWindowsMidiServicesMode;
}

bool loopbackAvailable() {
    Midi2::Boolean available = 0;
    check(loopbackManager().required()->get_IsTransportAvailable(&available));
    return available != 0;
}

MidiGuid loopbackTransportId() {
    GUID id{};
    check(loopbackManager().required()->get_TransportId(&id));
    return toMidiGuid(id);
}

std::vector<MidiServices::Entry> loopbackEntries() {
    Ref<Midi2::VectorOf<Midi2::IMidiBasicLoopbackEntry>> found;
    check(loopbackManager().required()->GetActiveLoopbackEntries(found.put()));
    std::vector<MidiServices::Entry> entries;
    forEach(found, [&](const Ref<Midi2::IMidiBasicLoopbackEntry>& entry) {
        // The association identifier is the handle a removal needs; neither the name nor the
        // device identifier will do for removeLoopback.
        GUID association{};
        String deviceId;
        String name;
        check(entry->get_AssociationId(&association));
        check(entry->get_EndpointDeviceId(deviceId.put()));
        check(entry->get_Name(name.put()));
        entries.push_back({deviceId.text(), name.text(), toMidiGuid(association)});
    });
    return entries;
}

// Two layers of result: a failed HRESULT goes through check, while a call that ran but was refused
// comes back as false from the response's Success.
bool removeLoopback(const MidiGuid& associationId) {
    auto factory = classFactory<Midi2::IMidiBasicLoopbackRemovalConfigFactory>(
        removalConfigClass, Midi2::IID_IMidiBasicLoopbackRemovalConfigFactory);
    Ref<Midi2::IMidiBasicLoopbackRemovalConfig> config;
    check(factory.required()->CreateInstance(toGuid(associationId), config.put()));
    Ref<Midi2::IMidiBasicLoopbackRemovalResponse> response;
    check(loopbackManager().required()->RemoveTransientLoopback(config.required(), response.put()));
    Midi2::Boolean success = 0;
    check(response.required()->get_Success(&success));
    return success != 0;
}

bool loopbackExists(std::u16string_view uniqueId) {
    String id(uniqueId);
    Midi2::Boolean exists = 0;
    check(loopbackManager().required()->DoesLoopbackExist(id.get(), &exists));
    return exists != 0;
}

// Returns no association identifier, because the configuration makes its own; a caller that wants
// to remove the endpoint later finds it through loopbackEntries. All three properties are set
// before the definition is handed to the configuration.
MidiServices::Creation createLoopback(const MidiServices::Definition& definition) {
    auto made = activateInstance(definitionClass)
                    .query<Midi2::IMidiBasicLoopbackEndpointDefinition>(
                        Midi2::IID_IMidiBasicLoopbackEndpointDefinition);
    // The temporary String owns the HSTRING until the end of the statement, so it stays valid
    // throughout the call.
    check(made->put_Name(String(definition.name).get()));
    check(made->put_UniqueId(String(definition.uniqueId).get()));
    check(made->put_Description(String(definition.description).get()));

    auto factory = classFactory<Midi2::IMidiBasicLoopbackCreationConfigFactory>(
        creationConfigClass, Midi2::IID_IMidiBasicLoopbackCreationConfigFactory);
    Ref<Midi2::IMidiBasicLoopbackCreationConfig> config;
    check(factory.required()->CreateInstance(made.get(), config.put()));

    Ref<Midi2::IMidiBasicLoopbackCreationResponse> response;
    check(loopbackManager().required()->CreateTransientLoopback(config.required(), response.put()));
    Midi2::Boolean success = 0;
    check(response.required()->get_Success(&success));
    // The error text stays empty on success; the message is fetched only when the response reports
    // a refusal.
    MidiServices::Creation result{success != 0, {}};
    if (!result.success) {
        String error;
        check(response->get_ErrorMessage(error.put()));
        result.errorText = error.text();
    }
    return result;
}

std::optional<MidiServices::Endpoint> findEndpoint(std::u16string_view endpointDeviceId) {
    auto statics = classFactory<Midi2::IMidiEndpointDeviceInformationStatics>(
        endpointInformationClass, Midi2::IID_IMidiEndpointDeviceInformationStatics);
    Ref<Midi2::IMidiEndpointDeviceInformation> endpoint;
    check(statics.required()->CreateFromEndpointDeviceId(String(endpointDeviceId).get(), endpoint.put()));
    // A null result with a successful HRESULT means that no endpoint has this identifier, which is
    // an answer and not a failure.
    if (!endpoint) return std::nullopt;
    Ref<Midi2::IMidiEndpointTransportSuppliedInfo> transport;
    check(endpoint->GetTransportSuppliedInfo(transport.put()));
    GUID transportId{};
    String uniqueId;
    check(transport.required()->get_TransportId(&transportId));
    // The transport reports the unique identifier as the serial number, so this is the value to
    // compare with a Definition's uniqueId.
    check(transport->get_SerialNumber(uniqueId.put()));
    return MidiServices::Endpoint{toMidiGuid(transportId), uniqueId.text()};
}

// Uses the overload without a flow argument, so this code does not narrow the result to inputs or
// outputs. legacyPortsOf does the same.
std::vector<MidiServices::LegacyPort> legacyPortsNamed(std::u16string_view name) {
    Ref<Midi2::VectorOf<Midi2::IMidiLegacyPortDeviceInformation>> found;
    check(legacyPortStatics()->FindAllForName(String(name).get(), found.put()));
    return legacyPorts(found);
}

std::vector<MidiServices::LegacyPort> legacyPortsOf(std::u16string_view endpointDeviceId) {
    Ref<Midi2::VectorOf<Midi2::IMidiLegacyPortDeviceInformation>> found;
    check(legacyPortStatics()->FindAllForAssociatedEndpoint(String(endpointDeviceId).get(), found.put()));
    return legacyPorts(found);
}

// RtlGetVersion reports the real build, whereas GetVersionEx answers according to the
// application's manifest. GetModuleHandleW adds no reference to ntdll.dll, so there is nothing to
// free.
std::optional<uint32_t> osBuild() {
    using GetVersion = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return std::nullopt;
    auto getVersion = procedure<GetVersion>(ntdll, "RtlGetVersion");
    if (getVersion == nullptr) return std::nullopt;
    RTL_OSVERSIONINFOW info{};
    // The size has to be filled in before the call, since it tells the function which form of the
    // structure it is given.
    info.dwOSVersionInfoSize = sizeof info;
    if (getVersion(&info) < 0) return std::nullopt; // an NTSTATUS failure
    return static_cast<uint32_t>(info.dwBuildNumber);
}

} // namespace

// The table is built once, on first use, and the language makes that initialisation thread-safe.
// It holds only functions, no COM object, so it can outlive each COM scope.
const MidiServices& machineServices() {
    static const MidiServices machine = [] {
        MidiServices calls;
        calls.osBuild = osBuild;
        // S_FALSE, for a thread already in the multithreaded apartment, is a success code and also
        // needs its own CoUninitialize. A thread in a single-threaded apartment gets
        // RPC_E_CHANGED_MODE, a failure that must not be paired with one.
        calls.initialiseCom = [] { check(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); };
        calls.uninitialiseCom = [] { CoUninitialize(); };
        calls.apiAvailable = apiAvailable;
        calls.loopbackAvailable = loopbackAvailable;
        calls.loopbackTransportId = loopbackTransportId;
        calls.loopbackEntries = loopbackEntries;
        calls.removeLoopback = removeLoopback;
        calls.loopbackExists = loopbackExists;
        calls.createLoopback = createLoopback;
        calls.findEndpoint = findEndpoint;
        calls.legacyPortsNamed = legacyPortsNamed;
        calls.legacyPortsOf = legacyPortsOf;
        // The 64-bit counter does not wrap after about 49.7 days as GetTickCount does, so
        // differences between two readings stay valid.
        calls.tickCount = [] { return static_cast<uint64_t>(GetTickCount64()); };
        calls.sleep = [](uint32_t ms) { Sleep(ms); };
        return calls;
    }();
    return machine;
}
