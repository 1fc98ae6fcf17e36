// Windows half: the version query (RtlGetVersion from the loaded ntdll.dll), COM, the clock, and Windows
// MIDI Services through the Windows Runtime, with combase.dll bound at run time.
//
// Calling a Windows MIDI Services class needs its WinRT interface layouts (interface identifiers and
// method order), which come from the platform's metadata and are not available to this build. So each
// operation goes as far as activating the class it belongs to: a class that cannot be activated makes the
// availability questions answer "not available" and every other operation raise the activation's HRESULT;
// a class that can be activated raises E_NOTIMPL rather than call through a guessed layout.
#include "../MidiServices.hpp"

#include "../PlatformFailure.hpp"
#include "../Utf16Text.hpp"

#include <windows.h>

#include <objbase.h>
#include <roapi.h>
#include <winstring.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

constexpr const wchar_t* apiClass = L"Windows.Devices.Midi2.MidiApi";
constexpr const wchar_t* loopbackManagerClass =
    L"Windows.Devices.Midi2.Transports.BasicLoopback.MidiBasicLoopbackManager";
constexpr const wchar_t* endpointInformationClass =
    L"Windows.Devices.Midi2.Enumeration.MidiEndpointDeviceInformation";
constexpr const wchar_t* legacyPortClass =
    L"Windows.Devices.Midi2.Enumeration.Legacy.MidiLegacyPortDeviceInformation";
constexpr const wchar_t* definitionClass =
    L"Windows.Devices.Midi2.Transports.BasicLoopback.MidiBasicLoopbackEndpointDefinition";
constexpr const wchar_t* creationConfigClass =
    L"Windows.Devices.Midi2.Transports.BasicLoopback.MidiBasicLoopbackCreationConfig";
constexpr const wchar_t* removalConfigClass =
    L"Windows.Devices.Midi2.Transports.BasicLoopback.MidiBasicLoopbackRemovalConfig";

// Casting through void(*)() keeps the compiler from comparing the two function types.
template <typename Function> void bind(HMODULE module, const char* name, Function& slot) {
    auto raw = reinterpret_cast<void (*)()>(GetProcAddress(module, name));
    slot = reinterpret_cast<Function>(raw);
}

// The Windows Runtime entries, bound once per process (a function-local static: thread-safe) and kept,
// with combase.dll, for the life of the process.
struct Combase {
    decltype(&RoGetActivationFactory) getFactory = nullptr;
    decltype(&RoActivateInstance) activateInstance = nullptr;
    decltype(&WindowsCreateString) createString = nullptr;
    decltype(&WindowsDeleteString) deleteString = nullptr;
    HRESULT bindFailure = S_OK;
};

const Combase& combase() {
    static const Combase bound = [] {
        Combase calls;
        HMODULE module = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) {
            calls.bindFailure = HRESULT_FROM_WIN32(GetLastError());
            return calls;
        }
        bind(module, "RoGetActivationFactory", calls.getFactory);
        bind(module, "RoActivateInstance", calls.activateInstance);
        bind(module, "WindowsCreateString", calls.createString);
        bind(module, "WindowsDeleteString", calls.deleteString);
        if (!calls.getFactory || !calls.activateInstance || !calls.createString || !calls.deleteString)
            calls.bindFailure = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        return calls;
    }();
    return bound;
}

// The system's message for code without its line end; a code without a message gets one that names it,
// so a failure never reads as an empty text.
std::string message(HRESULT code) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string wide;
    if (length > 0 && text != nullptr) wide.assign(reinterpret_cast<const char16_t*>(text), length);
    LocalFree(text);
    while (!wide.empty() && std::iswspace(static_cast<wint_t>(wide.back())))
        wide.pop_back();
    if (!wide.empty()) return Utf16Text::toUtf8(wide);
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "Unknown error 0x%08lX", static_cast<unsigned long>(code));
    return fallback;
}

[[noreturn]] void raise(HRESULT code) {
    throw PlatformFailure(static_cast<int32_t>(code), message(code));
}

// Runs use with an HSTRING of className; the result is the HRESULT of the whole attempt.
template <typename Use> HRESULT withClassName(const wchar_t* className, Use use) {
    const Combase& calls = combase();
    if (FAILED(calls.bindFailure)) return calls.bindFailure;
    HSTRING name = nullptr;
    HRESULT result = calls.createString(className, static_cast<UINT32>(std::wcslen(className)), &name);
    if (FAILED(result)) return result;
    result = use(calls, name);
    calls.deleteString(name);
    return result;
}

// Whether the class's statics can be reached: its activation factory, released at once.
HRESULT activateStatics(const wchar_t* className) {
    return withClassName(className, [](const Combase& calls, HSTRING name) {
        IActivationFactory* factory = nullptr;
        HRESULT result =
            calls.getFactory(name, __uuidof(IActivationFactory), reinterpret_cast<void**>(&factory));
        if (factory != nullptr) factory->Release();
        return result;
    });
}

// Whether an instance of the class can be made with its default constructor; released at once.
HRESULT activateInstance(const wchar_t* className) {
    return withClassName(className, [](const Combase& calls, HSTRING name) {
        IInspectable* instance = nullptr;
        HRESULT result = calls.activateInstance(name, &instance);
        if (instance != nullptr) instance->Release();
        return result;
    });
}

// An availability question: "no" while the class cannot be activated.
bool available(const wchar_t* className) {
    if (FAILED(activateStatics(className))) return false;
    raise(E_NOTIMPL);
}

// Any other operation: the activation's failure, else E_NOTIMPL (see the top of this file).
[[noreturn]] void raiseUncallable(HRESULT activation) {
    if (FAILED(activation)) raise(activation);
    raise(E_NOTIMPL);
}

std::optional<uint32_t> osBuild() {
    using GetVersion = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return std::nullopt;
    GetVersion getVersion = nullptr;
    bind(ntdll, "RtlGetVersion", getVersion);
    if (getVersion == nullptr) return std::nullopt;
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (getVersion(&info) < 0) return std::nullopt; // an NTSTATUS failure
    return static_cast<uint32_t>(info.dwBuildNumber);
}

} // namespace

const MidiServices& machineServices() {
    static const MidiServices machine = [] {
        MidiServices calls;
        calls.osBuild = osBuild;
        calls.initialiseCom = [] {
            HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            if (FAILED(result)) raise(result);
        };
        calls.uninitialiseCom = [] { CoUninitialize(); };
        calls.apiAvailable = [] { return available(apiClass); };
        calls.loopbackAvailable = [] { return available(loopbackManagerClass); };
        calls.loopbackTransportId = []() -> MidiGuid {
            raiseUncallable(activateStatics(loopbackManagerClass));
        };
        calls.loopbackEntries = []() -> std::vector<MidiServices::Entry> {
            raiseUncallable(activateStatics(loopbackManagerClass));
        };
        calls.removeLoopback = [](const MidiGuid&) -> bool {
            HRESULT result = activateInstance(removalConfigClass);
            if (SUCCEEDED(result)) result = activateStatics(loopbackManagerClass);
            raiseUncallable(result);
        };
        calls.loopbackExists = [](std::u16string_view) -> bool {
            raiseUncallable(activateStatics(loopbackManagerClass));
        };
        calls.createLoopback = [](const MidiServices::Definition&) -> MidiServices::Creation {
            HRESULT result = activateInstance(definitionClass);
            if (SUCCEEDED(result)) result = activateInstance(creationConfigClass);
            if (SUCCEEDED(result)) result = activateStatics(loopbackManagerClass);
            raiseUncallable(result);
        };
        calls.findEndpoint = [](std::u16string_view) -> std::optional<MidiServices::Endpoint> {
            raiseUncallable(activateStatics(endpointInformationClass));
        };
        calls.legacyPortsNamed = [](std::u16string_view) -> std::vector<MidiServices::LegacyPort> {
            raiseUncallable(activateStatics(legacyPortClass));
        };
        calls.legacyPortsOf = [](std::u16string_view) -> std::vector<MidiServices::LegacyPort> {
            raiseUncallable(activateStatics(legacyPortClass));
        };
        calls.tickCount = [] { return static_cast<uint64_t>(GetTickCount64()); };
        calls.sleep = [](uint32_t ms) { Sleep(ms); };
        return calls;
    }();
    return machine;
}
