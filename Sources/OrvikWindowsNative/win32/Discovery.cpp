// DNS-SD advertisement through the Windows DNS service API: one registration per handle, completed on a
// system thread, polled through an atomic status.
#include "Discovery.hpp"

#include "../DiscoveryPlatform.hpp"
#include "../Support.hpp"

#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr ULONG initialAdapterBuffer = 16384;
constexpr DWORD computerNameCapacity = 256; // the longest computer name Windows reports, and its NUL

bool installed = false;
ow::DiscoverySystem installedCalls;

// Casting through void(*)() keeps the compiler from comparing the two function types.
template <typename Function> void bind(HMODULE module, const char* name, Function& slot) {
    auto raw = reinterpret_cast<void (*)()>(GetProcAddress(module, name));
    slot = reinterpret_cast<Function>(raw);
}

} // namespace

namespace ow {

bool DiscoverySystem::complete() const {
    return constructInstance && registerService && cancelRegistration && deregisterService && freeInstance;
}

const DiscoverySystem& machineDiscovery() {
    static const DiscoverySystem machine = [] {
        DiscoverySystem calls;
        calls.computerName = &GetComputerNameW;
        calls.adapterAddresses = &GetAdaptersAddresses;
        calls.bestInterface = &GetBestInterface;
        // Only from the system folder: dnsapi.dll is not one of the DLLs Windows always takes from there.
        HMODULE dns = LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (dns != nullptr) {
            bind(dns, "DnsServiceConstructInstance", calls.constructInstance);
            bind(dns, "DnsServiceRegister", calls.registerService);
            bind(dns, "DnsServiceRegisterCancel", calls.cancelRegistration);
            bind(dns, "DnsServiceDeRegister", calls.deregisterService);
            bind(dns, "DnsServiceFreeInstance", calls.freeInstance);
        }
        return calls;
    }();
    return machine;
}

void useDiscovery(const DiscoverySystem* calls) {
    installed = calls != nullptr;
    if (calls != nullptr) installedCalls = *calls;
}

bool chooseDiscoveryAddress(const IP_ADAPTER_ADDRESSES* adapters, bool hasPreferred, DWORD preferred,
                            DiscoveryAddress& chosen) {
    bool found = false;
    for (const IP_ADAPTER_ADDRESSES* adapter = adapters; adapter != nullptr; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        bool isPreferred = hasPreferred && adapter->IfIndex == preferred;
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            const SOCKADDR* address = unicast->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET ||
                unicast->Address.iSockaddrLength < static_cast<INT>(sizeof(sockaddr_in)))
                continue;
            if (found && !isPreferred) continue;
            chosen.address = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
            chosen.interfaceIndex = adapter->IfIndex;
            found = true;
        }
    }
    return found;
}

} // namespace ow

namespace {

using ow::DiscoverySystem;

// The record behind a handle. The system's callback reaches it through the request's context, so it
// must outlive every callback the system may still make.
struct Advertisement {
    DiscoverySystem system; // the calls it was started with
    DNS_SERVICE_REGISTER_REQUEST request{};
    DNS_SERVICE_CANCEL cancellation{};
    PDNS_SERVICE_INSTANCE instance = nullptr;
    // Written by the callback before it stores status, so a status of 0 seen by the caller implies it.
    std::atomic<PDNS_SERVICE_INSTANCE> registeredInstance{nullptr};
    std::atomic<bool> deregistering{false};
    HANDLE complete = nullptr; // manual reset, signalled by every callback
    std::atomic<uint32_t> status{DNS_REQUEST_PENDING};
};

void release(Advertisement* advertisement) {
    PDNS_SERVICE_INSTANCE registered = advertisement->registeredInstance.load();
    if (registered != nullptr && registered != advertisement->instance)
        advertisement->system.freeInstance(registered);
    if (advertisement->instance != nullptr) advertisement->system.freeInstance(advertisement->instance);
    if (advertisement->complete != nullptr) CloseHandle(advertisement->complete);
    delete advertisement;
}

// Runs on a system thread for the registration's outcome, a cancellation and a deregistration alike.
VOID WINAPI registrationCompleted(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE instance) {
    auto* advertisement = static_cast<Advertisement*>(context);
    if (instance != nullptr) {
        if (status == 0 && !advertisement->deregistering.load()) {
            advertisement->registeredInstance.store(instance);
        } else if (instance != advertisement->instance &&
                   instance != advertisement->registeredInstance.load()) {
            advertisement->system.freeInstance(instance);
        }
    }
    advertisement->status.store(status);
    // The caller may free the record as soon as the event is set: touch nothing after it.
    SetEvent(advertisement->complete);
}

bool confirmed(Advertisement* advertisement, DWORD waitMs) {
    return WaitForSingleObject(advertisement->complete, waitMs) == WAIT_OBJECT_0;
}

bool readAddress(const DiscoverySystem& system, ow::DiscoveryAddress& chosen) {
    constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // 64-bit units keep the records the system writes aligned.
    std::vector<ULONGLONG> buffer(initialAdapterBuffer / sizeof(ULONGLONG));
    ULONG size = initialAdapterBuffer;
    auto adapters = [&buffer] { return reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); };
    ULONG result = system.adapterAddresses(AF_INET, flags, nullptr, adapters(), &size);
    if (result == ERROR_BUFFER_OVERFLOW) {
        buffer.assign((size_t{size} + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG), 0);
        result = system.adapterAddresses(AF_INET, flags, nullptr, adapters(), &size);
    }
    if (result != NO_ERROR) return false;

    IN_ADDR mdnsGroup{};
    mdnsGroup.S_un.S_un_b = {224, 0, 0, 251};
    DWORD preferred = 0;
    bool hasPreferred = system.bestInterface(mdnsGroup.S_un.S_addr, &preferred) == NO_ERROR;
    return ow::chooseDiscoveryAddress(adapters(), hasPreferred, preferred, chosen);
}

} // namespace

namespace ow::discovery {

static_assert(DNS_REQUEST_PENDING == pendingStatus);

void* start(uint16_t port) {
    const DiscoverySystem system = installed ? installedCalls : ow::machineDiscovery();
    if (!system.complete()) {
        ow::fail("DNS-SD is not available on this system");
        return nullptr;
    }

    wchar_t computer[computerNameCapacity] = {};
    DWORD length = computerNameCapacity;
    if (!system.computerName(computer, &length)) {
        ow::fail("Could not read computer name");
        return nullptr;
    }
    std::wstring name(computer, wcsnlen(computer, computerNameCapacity - 1));
    std::wstring hostName = name + L".local";
    std::wstring instanceName = name + L"._quillweave-osc._udp.local";

    ow::DiscoveryAddress chosen;
    if (!readAddress(system, chosen)) {
        ow::fail("No active IPv4 network interface for discovery");
        return nullptr;
    }

    auto* advertisement = new (std::nothrow) Advertisement;
    if (advertisement == nullptr) {
        ow::fail("Could not allocate DNS-SD service");
        return nullptr;
    }
    advertisement->system = system;
    advertisement->complete = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    IP4_ADDRESS address = chosen.address.S_un.S_addr;
    PCWSTR keys[] = {L"txtvers"};
    PCWSTR values[] = {L"1"};
    advertisement->instance = system.constructInstance(instanceName.c_str(), hostName.c_str(), &address,
                                                       nullptr, port, 0, 0, 1, keys, values);
    if (advertisement->complete == nullptr || advertisement->instance == nullptr) {
        ow::fail("Could not allocate DNS-SD service");
        release(advertisement);
        return nullptr;
    }

    DNS_SERVICE_REGISTER_REQUEST& request = advertisement->request;
    request.Version = DNS_QUERY_REQUEST_VERSION1;
    request.InterfaceIndex = chosen.interfaceIndex;
    request.pServiceInstance = advertisement->instance;
    request.pRegisterCompletionCallback = &registrationCompleted;
    request.pQueryContext = advertisement;
    request.hCredentials = nullptr;
    request.unicastEnabled = FALSE;
    DWORD answer = system.registerService(&request, &advertisement->cancellation);
    if (answer != DNS_REQUEST_PENDING) {
        ow::fail("DNS-SD registration failed: " + std::to_string(answer));
        release(advertisement);
        return nullptr;
    }
    return advertisement;
}

uint32_t status(void* handle) { return static_cast<Advertisement*>(handle)->status.load(); }

int32_t stop(void* handle) {
    auto* advertisement = static_cast<Advertisement*>(handle);
    const DWORD waitMs = advertisement->system.confirmationWaitMs;

    // The callback stores the outcome before it sets the event, so an outcome already seen is no
    // registration to cancel, but its callback may still be running: wait for the event either way, and
    // reset it for the deregistration only once that callback is done.
    if (advertisement->status.load() == DNS_REQUEST_PENDING && !confirmed(advertisement, 0))
        advertisement->system.cancelRegistration(&advertisement->cancellation);
    if (!confirmed(advertisement, waitMs)) {
        ow::fail("DNS-SD cancellation timed out; context retained until exit");
        return 0;
    }

    if (advertisement->status.load() == 0) {
        advertisement->deregistering.store(true);
        PDNS_SERVICE_INSTANCE registered = advertisement->registeredInstance.load();
        if (registered != nullptr) advertisement->request.pServiceInstance = registered;
        ResetEvent(advertisement->complete);
        DWORD answer = advertisement->system.deregisterService(&advertisement->request, nullptr);
        if (answer == DNS_REQUEST_PENDING) {
            if (!confirmed(advertisement, waitMs)) {
                ow::fail("DNS-SD deregistration timed out; context retained until exit");
                return 0;
            }
            answer = advertisement->status.load();
        }
        if (answer != 0) {
            ow::fail("DNS-SD deregistration failed: " + std::to_string(answer));
            release(advertisement);
            return 0;
        }
    }
    release(advertisement);
    return 1;
}

} // namespace ow::discovery
