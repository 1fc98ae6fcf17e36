// The Windows advertisement against fake system calls: the fakes answer, call back on another thread,
// stay silent or fail, and track every service instance so a leak or a double free shows. Wine has no
// DnsService functions, so only their absence is checked against the real system.
#include "win32/Discovery.hpp"

#include "ow.h"

#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr DWORD cancelled = ERROR_CANCELLED; // 1223, what a cancelled registration reports

// The four numbers go into the address in written order, which is network byte order. A text that
// does not parse leaves the missing parts at zero.
IN_ADDR ipv4(const char* dotted) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    IN_ADDR address{};
    address.S_un.S_un_b = {static_cast<UCHAR>(a), static_cast<UCHAR>(b), static_cast<UCHAR>(c),
                           static_cast<UCHAR>(d)};
    return address;
}

// The inverse of ipv4, so a failed check prints a readable address instead of an integer.
std::string dotted(IN_ADDR address) {
    const auto& bytes = address.S_un.S_un_b;
    return std::to_string(bytes.s_b1) + "." + std::to_string(bytes.s_b2) + "." + std::to_string(bytes.s_b3) +
           "." + std::to_string(bytes.s_b4);
}

// Keeps the low byte of each character, which is enough for the ASCII names compared here. A null
// pointer gives an empty string.
std::string narrow(const wchar_t* wide) {
    std::string out;
    for (; wide != nullptr && *wide != 0; ++wide)
        out.push_back(static_cast<char>(*wide));
    return out;
}

// An adapter list laid out as GetAdaptersAddresses links it. An address with a colon is an IPv6 one.
struct FakeAdapter {
    DWORD index;
    IF_OPER_STATUS status;
    IFTYPE type;
    std::vector<const char*> addresses;
};

// Builds linked Windows adapter records from the short descriptions and owns every node. The list
// must outlive whatever reads it, since head() hands out a pointer into its storage.
class AdapterList {
public:
    explicit AdapterList(const std::vector<FakeAdapter>& fakes) {
        IP_ADAPTER_ADDRESSES* previous = nullptr;
        for (const FakeAdapter& fakeAdapter : fakes) {
            // A deque does not move existing elements when it grows at the end, so the pointers
            // stored between nodes stay valid; a vector could reallocate and leave them dangling.
            // New records are zeroed, which also ends each chain with a null Next.
            IP_ADAPTER_ADDRESSES& adapter = adapters_.emplace_back();
            adapter.IfIndex = fakeAdapter.index;
            adapter.OperStatus = fakeAdapter.status;
            adapter.IfType = fakeAdapter.type;
            // Reset for each adapter, so its first address hangs on the adapter itself and the
            // later ones on the address before them.
            IP_ADAPTER_UNICAST_ADDRESS* last = nullptr;
            for (const char* text : fakeAdapter.addresses) {
                IP_ADAPTER_UNICAST_ADDRESS& unicast = unicast_.emplace_back();
                if (std::string(text).find(':') != std::string::npos) {
                    sockaddr_in6& v6 = v6_.emplace_back();
                    // The family alone marks the entry as IPv6. The address bytes stay zero,
                    // because the tests expect such entries to be passed over.
                    v6.sin6_family = AF_INET6;
                    unicast.Address.lpSockaddr = reinterpret_cast<SOCKADDR*>(&v6);
                    unicast.Address.iSockaddrLength = sizeof v6;
                } else {
                    sockaddr_in& v4 = v4_.emplace_back();
                    v4.sin_family = AF_INET;
                    v4.sin_addr = ipv4(text);
                    unicast.Address.lpSockaddr = reinterpret_cast<SOCKADDR*>(&v4);
                    unicast.Address.iSockaddrLength = sizeof v4;
                }
                (last ? last->Next : adapter.FirstUnicastAddress) = &unicast;
                last = &unicast;
            }
            (previous ? previous->Next : head_) = &adapter;
            previous = &adapter;
        }
    }
    // A copy's head and links would still point into the nodes of the list it was copied from.
    AdapterList(const AdapterList&) = delete;
    const IP_ADAPTER_ADDRESSES* head() const { return head_; }

private:
    // Stays null when there are no adapters, which is how an empty Windows list looks.
    IP_ADAPTER_ADDRESSES* head_ = nullptr;
    std::deque<IP_ADAPTER_ADDRESSES> adapters_;
    std::deque<IP_ADAPTER_UNICAST_ADDRESS> unicast_;
    std::deque<sockaddr_in> v4_;
    std::deque<sockaddr_in6> v6_;
};

constexpr IFTYPE ethernet = IF_TYPE_ETHERNET_CSMACD;
constexpr IFTYPE loopback = IF_TYPE_SOFTWARE_LOOPBACK;

// What the fakes answer and what they saw. Callbacks reach it from other threads, hence the lock.
struct FakeSystem {
    // Held around live and badFrees, which change whenever an instance is made or freed on either
    // side.
    std::mutex lock;
    // Instances made and not yet freed. Whatever remains after a test's threads have been joined
    // was leaked or kept on purpose.
    std::set<DNS_SERVICE_INSTANCE*> live;
    // Counts frees of a pointer that is not in live: a second free, or an instance these fakes
    // never made.
    int badFrees = 0;

    BOOL nameResult = TRUE;
    const AdapterList* adapters = nullptr;
    // Given back once the size demands are met, so an error here is seen by a caller that passed a
    // large enough buffer.
    ULONG adapterResult = NO_ERROR;
    ULONG demandedSize = 0;   // asks for this many bytes while given fewer
    bool demandGrows = false; // asks for more than it was given every time
    // The buffer size of each call, in order, which shows how often the caller retried and how far
    // it grew.
    std::vector<ULONG> adapterSizes;
    ULONG adapterFamily = 0, adapterFlags = 0;
    DWORD bestResult = NO_ERROR;
    DWORD best = 0;
    std::optional<IN_ADDR> bestAskedFor;

    bool constructFails = false;
    std::wstring instanceName, hostName;
    std::optional<IN_ADDR> constructedAddress;
    bool constructedIPv6 = false;
    // Priority and weight start at 99 because the expected value is 0; starting at 0 could not
    // show that they were passed.
    WORD port = 0, priority = 99, weight = 99;
    std::vector<std::pair<std::wstring, std::wstring>> properties;
    DNS_SERVICE_INSTANCE* built = nullptr;

    // Pending is the answer that means the request was accepted and the outcome will come by
    // callback.
    DWORD registerAnswer = DNS_REQUEST_PENDING;
    // Points at the caller's own record, through which callbacks are made later. The copy below
    // keeps the fields as they were during the call.
    DNS_SERVICE_REGISTER_REQUEST* request = nullptr;
    DNS_SERVICE_REGISTER_REQUEST requestSeen{};
    DNS_SERVICE_CANCEL* cancellation = nullptr;

    int cancels = 0;
    DNS_SERVICE_CANCEL* cancelledWith = nullptr;
    std::optional<DWORD> cancelCallback = cancelled; // nullopt: never calls back

    int deregistrations = 0;
    DNS_SERVICE_INSTANCE* deregisteredInstance = nullptr;
    // Starts as a non-null marker, never dereferenced, so a test can tell that null was really
    // passed.
    DNS_SERVICE_CANCEL* deregisterCancel = reinterpret_cast<DNS_SERVICE_CANCEL*>(1);
    DWORD deregisterAnswer = DNS_REQUEST_PENDING;
    std::optional<DWORD> deregisterCallback = 0; // nullopt: never calls back
    // What the deregistration's callback hands back: a fresh copy, or the instance it is given.
    bool deregisterHandsBackCopy = true;

    // Callback threads. They have to be joined before live is judged, because an instance may be
    // freed on one of them.
    std::vector<std::thread> threads;

    DNS_SERVICE_INSTANCE* newInstance() {
        std::lock_guard guard(lock);
        return *live.insert(new DNS_SERVICE_INSTANCE{}).first;
    }

    // Calls the registration's callback from another thread, as the system does.
    void callBack(DWORD status, DNS_SERVICE_INSTANCE* instance) {
        // The pointer is read here, on the calling thread, so the callback belongs to the current
        // registration even if a later start replaces the member.
        DNS_SERVICE_REGISTER_REQUEST* target = request;
        threads.emplace_back([target, status, instance] {
            // The delay normally lets the call that caused the callback return first, so the code
            // is already waiting or polling when the outcome arrives.
            std::this_thread::sleep_for(20ms);
            // The callback and its context are read from the caller's request after the delay, so
            // that memory must still be allocated. Freeing the record too early would make this
            // line read freed memory.
            target->pRegisterCompletionCallback(status, target->pQueryContext, instance);
        });
    }
};

// The system signatures have no room for a context, so the fakes reach the current test's state
// through this pointer. It must be set before a fake is called and stay valid until the callback
// threads have been joined.
FakeSystem* fake = nullptr;

// The nine letters of the name and its NUL need 10 characters. As with the real function, the size
// comes back without the NUL, here 9.
BOOL WINAPI fakeComputerName(LPWSTR buffer, LPDWORD size) {
    if (!fake->nameResult || *size < 10) return FALSE;
    wcscpy(buffer, L"STUDIO-PC");
    *size = 9;
    return TRUE;
}

// Follows the Windows protocol: a short buffer is answered with an overflow error and the size to
// use. Each call is recorded before it can fail, so refused attempts are counted too.
ULONG WINAPI fakeAdapterAddresses(ULONG family, ULONG flags, PVOID, PIP_ADAPTER_ADDRESSES buffer,
                                  PULONG size) {
    fake->adapterSizes.push_back(*size);
    fake->adapterFamily = family;
    fake->adapterFlags = flags;
    // With demandedSize at 40000, a first call with 16384 bytes is told 40000 and a second one
    // with that size passes. With demandGrows the answer is always 4096 more than was offered, so
    // retrying never succeeds.
    if (fake->demandGrows || *size < fake->demandedSize) {
        *size = fake->demandGrows ? *size + 4096 : fake->demandedSize;
        return ERROR_BUFFER_OVERFLOW;
    }
    if (fake->adapterResult != NO_ERROR) return fake->adapterResult;
    if (fake->adapters == nullptr || fake->adapters->head() == nullptr) return ERROR_NO_DATA;
    // The first record goes into the buffer; the rest stay linked where the test keeps them.
    *buffer = *fake->adapters->head();
    return NO_ERROR;
}

// Records the destination before answering, so a test can check which address the route was asked
// for. The index is written even when the result is an error.
DWORD WINAPI fakeBestInterface(IPAddr destination, PDWORD index) {
    IN_ADDR asked{};
    asked.S_un.S_addr = destination;
    fake->bestAskedFor = asked;
    *index = fake->best;
    return fake->bestResult;
}

// Copies what it is given, since the caller's strings need not outlive the call. The arguments are
// recorded before the simulated failure, and nothing is added to live when that failure is chosen.
PDNS_SERVICE_INSTANCE WINAPI fakeConstructInstance(PCWSTR name, PCWSTR host, PIP4_ADDRESS ip4,
                                                   PIP6_ADDRESS ip6, WORD port, WORD priority, WORD weight,
                                                   DWORD count, PCWSTR* keys, PCWSTR* values) {
    fake->instanceName = name;
    fake->hostName = host;
    // A missing address leaves the optional empty, which a test can tell apart from 0.0.0.0.
    if (ip4 != nullptr) {
        IN_ADDR address{};
        address.S_un.S_addr = *ip4;
        fake->constructedAddress = address;
    }
    fake->constructedIPv6 = ip6 != nullptr;
    fake->port = port;
    fake->priority = priority;
    fake->weight = weight;
    for (DWORD i = 0; i < count; ++i)
        fake->properties.emplace_back(keys[i], values[i]);
    if (fake->constructFails) return nullptr;
    // Belongs to the caller from here on and counts as live until it comes back through
    // fakeFreeInstance.
    fake->built = fake->newInstance();
    return fake->built;
}

// Deletes only what is still live. A second free of the same pointer is counted instead of carried
// out, so the mistake shows as a number in the test, not as a damaged heap.
VOID WINAPI fakeFreeInstance(PDNS_SERVICE_INSTANCE instance) {
    std::lock_guard guard(fake->lock);
    if (fake->live.erase(instance) == 1) {
        delete instance;
    } else {
        ++fake->badFrees;
    }
}

// Answers without ever calling back. The test decides when and how the registration completes by
// using callBack itself.
DWORD WINAPI fakeRegister(PDNS_SERVICE_REGISTER_REQUEST request, PDNS_SERVICE_CANCEL cancel) {
    fake->request = request;
    fake->requestSeen = *request;
    fake->cancellation = cancel;
    return fake->registerAnswer;
}

// Success here means that the request to cancel was taken. The outcome arrives separately, through
// the registration's own callback, with whatever status the test chose.
DWORD WINAPI fakeCancel(PDNS_SERVICE_CANCEL cancel) {
    ++fake->cancels;
    fake->cancelledWith = cancel;
    if (fake->cancelCallback) fake->callBack(*fake->cancelCallback, nullptr);
    return ERROR_SUCCESS;
}

// The completion goes through the request recorded at registration, so the same callback and
// context serve both operations.
DWORD WINAPI fakeDeregister(PDNS_SERVICE_REGISTER_REQUEST request, PDNS_SERVICE_CANCEL cancel) {
    ++fake->deregistrations;
    fake->deregisteredInstance = request->pServiceInstance;
    fake->deregisterCancel = cancel;
    // A refusal given directly is final and no callback follows; the caller must not wait for one.
    if (fake->deregisterAnswer == DNS_REQUEST_PENDING && fake->deregisterCallback)
        fake->callBack(*fake->deregisterCallback,
                       fake->deregisterHandsBackCopy ? fake->newInstance() : request->pServiceInstance);
    return fake->deregisterAnswer;
}

// Fills the whole table, so a test can then blank one entry to imitate a system without that
// function.
ow::DiscoverySystem fakeCalls(DWORD waitMs) {
    ow::DiscoverySystem calls;
    calls.constructInstance = &fakeConstructInstance;
    calls.registerService = &fakeRegister;
    calls.cancelRegistration = &fakeCancel;
    calls.deregisterService = &fakeDeregister;
    calls.freeInstance = &fakeFreeInstance;
    calls.computerName = &fakeComputerName;
    calls.adapterAddresses = &fakeAdapterAddresses;
    calls.bestInterface = &fakeBestInterface;
    // The limit in milliseconds on how long a stop waits for the system's callback; tests of a
    // silent system make it short.
    calls.confirmationWaitMs = waitMs;
    return calls;
}

// One up Ethernet adapter, index 4, address 192.168.1.20; the fakes answer as a healthy system does.
class DiscoveryWin32 : public testing::Test {
protected:
    void SetUp() override {
        fake = &system_;
        system_.adapters = &network_;
        system_.best = 4;
        install(2000);
    }
    // The threads are joined first, because their callbacks may still free instances through the
    // fakes. After that the table and the pointer can go, and instances that a test left live on
    // purpose are deleted.
    void TearDown() override {
        for (std::thread& thread : system_.threads)
            thread.join();
        ow::useDiscovery(nullptr);
        fake = nullptr;
        for (DNS_SERVICE_INSTANCE* instance : system_.live)
            delete instance;
    }
    void install(DWORD waitMs) {
        ow::DiscoverySystem calls = fakeCalls(waitMs);
        ow::useDiscovery(&calls);
    }
    // Polls until the status leaves pending; the callbacks come from other threads.
    int32_t settledStatus(void* handle) {
        // A lost callback ends the wait after five seconds with status 0, so the caller's check
        // fails instead of the test hanging.
        auto deadline = std::chrono::steady_clock::now() + 5s;
        int32_t status = ow_discovery_status(handle);
        while (status == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            status = ow_discovery_status(handle);
        }
        return status;
    }
    // Starts and lets the system confirm the registration, handing back handedBack.
    void* registered(DNS_SERVICE_INSTANCE* handedBack) {
        void* handle = ow_discovery_start(12111);
        // The caller asserts on the handle. Without a registration there is no outcome to wait
        // for.
        if (handle == nullptr) return nullptr;
        system_.callBack(0, handedBack);
        // Waits for the confirmation, so a stop after this deregisters instead of cancelling.
        EXPECT_EQ(settledStatus(handle), 1) << ow_last_error();
        return handle;
    }

    FakeSystem system_;
    AdapterList network_{{{4, IfOperStatusUp, ethernet, {"192.168.1.20"}}}};
};

} // namespace

// The rules shown by the rows: an address counts only if it is IPv4 on an adapter that is up and
// not loopback. The preferred interface wins wherever it stands in the list, and its last address
// is taken. Failing that, it is the first address of the first adapter that qualifies.
TEST(DiscoveryAddressChoice, PrefersTheMulticastInterfaceAndSkipsDownAndLoopbackAdapters) {
    struct Row {
        const char* name;
        std::vector<FakeAdapter> adapters;
        // Says whether preferred means anything; without it, index 0 could be mistaken for a real
        // choice.
        bool hasPreferred;
        DWORD preferred;
        const char* address; // null: nothing qualifies
        DWORD index;
    } rows[] = {
        {"two addresses on the preferred interface: the second",
         {{3, IfOperStatusUp, ethernet, {"10.0.0.2"}},
          {7, IfOperStatusUp, 71, {"192.168.1.20", "192.168.1.21"}}},
         true,
         7,
         "192.168.1.21",
         7},
        {"a later adapter does not displace the preferred one",
         {{7, IfOperStatusUp, ethernet, {"192.168.1.20", "192.168.1.21"}},
          {3, IfOperStatusUp, ethernet, {"10.0.0.2"}}},
         true,
         7,
         "192.168.1.21",
         7},
        {"preferred interface down: first address of the first up adapter",
         {{3, IfOperStatusDown, ethernet, {"10.9.9.9"}},
          {5, IfOperStatusUp, ethernet, {"10.0.0.2", "10.0.0.3"}},
          {6, IfOperStatusUp, ethernet, {"10.0.1.2"}}},
         true,
         3,
         "10.0.0.2",
         5},
        {"loopback skipped even when preferred",
         {{1, IfOperStatusUp, loopback, {"127.0.0.1"}}, {5, IfOperStatusUp, ethernet, {"10.0.0.2"}}},
         true,
         1,
         "10.0.0.2",
         5},
        {"no preferred interface known: first address of the first up adapter",
         {{5, IfOperStatusUp, ethernet, {"10.0.0.2", "10.0.0.3"}},
          {7, IfOperStatusUp, ethernet, {"10.0.1.2"}}},
         false,
         0,
         "10.0.0.2",
         5},
        {"preferred interface without IPv4: its IPv6 address is ignored",
         {{5, IfOperStatusUp, ethernet, {"10.0.0.2"}}, {7, IfOperStatusUp, ethernet, {"fe80::1"}}},
         true,
         7,
         "10.0.0.2",
         5},
        {"only down and loopback adapters",
         {{1, IfOperStatusUp, loopback, {"127.0.0.1"}}, {5, IfOperStatusDown, ethernet, {"10.0.0.2"}}},
         true,
         5,
         nullptr,
         0},
        {"no adapters", {}, false, 0, nullptr, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AdapterList list(row.adapters);
        ow::DiscoveryAddress chosen;
        bool found = ow::chooseDiscoveryAddress(list.head(), row.hasPreferred, row.preferred, chosen);
        ASSERT_EQ(found, row.address != nullptr);
        // With nothing found there is no address to compare, and the row's text is null.
        if (!found) continue;
        EXPECT_EQ(dotted(chosen.address), row.address);
        EXPECT_EQ(chosen.interfaceIndex, row.index);
    }
}

TEST(DiscoveryWin32Machine, MissingDnsServiceFunctionsFailTheStartWithoutHarm) {
    // Takes any installed table out, so that the calls below meet the machine's own functions.
    ow::useDiscovery(nullptr);
    if (ow::machineDiscovery().complete())
        GTEST_SKIP() << "this system has the DnsService functions; the check is for one without them (Wine)";
    EXPECT_EQ(ow_discovery_start(12111), nullptr);
    EXPECT_STREQ(ow_last_error(), "DNS-SD is not available on this system");
    // The port is checked before the functions are looked for, so the message is the same on a
    // system without them.
    EXPECT_EQ(ow_discovery_start(0), nullptr);
    EXPECT_STREQ(ow_last_error(), "Invalid discovery port");
}

// Follows one start from the adapter listing to the registration request and checks what each
// system function was given.
TEST_F(DiscoveryWin32, StartRegistersTheComputersInstanceOnTheChosenInterface) {
    AdapterList network({{2, IfOperStatusUp, loopback, {"127.0.0.1"}},
                         {4, IfOperStatusUp, ethernet, {"192.168.1.20"}},
                         {9, IfOperStatusUp, ethernet, {"10.0.0.5", "10.0.0.6"}}});
    system_.adapters = &network;
    system_.best = 9;
    system_.demandedSize = 40000; // the first listing is too small

    void* handle = ow_discovery_start(12111);
    ASSERT_NE(handle, nullptr) << ow_last_error();

    // The first attempt offers 16384 bytes and the retry uses exactly the size that was demanded.
    EXPECT_EQ(system_.adapterSizes, (std::vector<ULONG>{16384, 40000}));
    EXPECT_EQ(system_.adapterFamily, ULONG{AF_INET});
    const ULONG skipped = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // Masked, so other flags may be set as well; these three must be.
    EXPECT_EQ(system_.adapterFlags & skipped, skipped);
    ASSERT_TRUE(system_.bestAskedFor);
    // The IPv4 multicast group of mDNS. The route is asked for this address because the
    // advertisement has to use the interface that carries the group's traffic.
    EXPECT_EQ(dotted(*system_.bestAskedFor), "224.0.0.251");

    EXPECT_EQ(narrow(system_.instanceName.c_str()), "STUDIO-PC._quillweave-osc._udp.local");
    EXPECT_EQ(narrow(system_.hostName.c_str()), "STUDIO-PC.local");
    ASSERT_TRUE(system_.constructedAddress);
    // The second address of interface 9, which the route lookup preferred, although interface 4
    // comes earlier in the list.
    EXPECT_EQ(dotted(*system_.constructedAddress), "10.0.0.6");
    EXPECT_FALSE(system_.constructedIPv6);
    EXPECT_EQ(system_.port, 12111);
    EXPECT_EQ(system_.priority, 0);
    EXPECT_EQ(system_.weight, 0);
    ASSERT_EQ(system_.properties.size(), 1u);
    EXPECT_EQ(narrow(system_.properties[0].first.c_str()), "txtvers");
    EXPECT_EQ(narrow(system_.properties[0].second.c_str()), "1");

    const DNS_SERVICE_REGISTER_REQUEST& request = system_.requestSeen;
    EXPECT_EQ(request.Version, 1u);
    EXPECT_EQ(request.InterfaceIndex, 9u);
    EXPECT_EQ(request.pServiceInstance, system_.built);
    EXPECT_NE(request.pRegisterCompletionCallback, nullptr);
    EXPECT_NE(request.pQueryContext, nullptr);
    EXPECT_EQ(request.hCredentials, nullptr);
    EXPECT_FALSE(request.unicastEnabled);
    EXPECT_NE(system_.cancellation, nullptr);

    // No callback has been made, so the registration stays pending however often it is polled.
    EXPECT_EQ(ow_discovery_status(handle), 0);
    EXPECT_EQ(ow_discovery_status(handle), 0);
    // The cancellation is confirmed by the fake's default callback status, so a stop without any
    // outcome still succeeds.
    EXPECT_EQ(ow_discovery_stop(handle), 1) << ow_last_error();
}

// Each row breaks one step of the start, in roughly the order the steps run. Whatever was built
// before the failure must be freed, exactly once.
TEST_F(DiscoveryWin32, StartFailuresLeaveNothingBehind) {
    struct Row {
        const char* name;
        // Gets both the fake's state, to change an answer, and the table of calls, to take a
        // function away.
        std::function<void(FakeSystem&, ow::DiscoverySystem&)> arrange;
        const char* error;
    } rows[] = {
        {"port 0", [](FakeSystem&, ow::DiscoverySystem&) {}, "Invalid discovery port"},
        {"no DnsServiceConstructInstance",
         [](FakeSystem&, ow::DiscoverySystem& calls) { calls.constructInstance = nullptr; },
         "DNS-SD is not available on this system"},
        {"no DnsServiceRegister",
         [](FakeSystem&, ow::DiscoverySystem& calls) { calls.registerService = nullptr; },
         "DNS-SD is not available on this system"},
        {"no DnsServiceRegisterCancel",
         [](FakeSystem&, ow::DiscoverySystem& calls) { calls.cancelRegistration = nullptr; },
         "DNS-SD is not available on this system"},
        {"no DnsServiceDeRegister",
         [](FakeSystem&, ow::DiscoverySystem& calls) { calls.deregisterService = nullptr; },
         "DNS-SD is not available on this system"},
        {"no DnsServiceFreeInstance",
         [](FakeSystem&, ow::DiscoverySystem& calls) { calls.freeInstance = nullptr; },
         "DNS-SD is not available on this system"},
        {"computer name unreadable",
         [](FakeSystem& system, ow::DiscoverySystem&) { system.nameResult = FALSE; },
         "Could not read computer name"},
        {"adapter list unreadable",
         [](FakeSystem& system, ow::DiscoverySystem&) { system.adapterResult = ERROR_NOT_ENOUGH_MEMORY; },
         "No active IPv4 network interface for discovery"},
        {"adapter list still too large after growing once",
         [](FakeSystem& system, ow::DiscoverySystem&) { system.demandGrows = true; },
         "No active IPv4 network interface for discovery"},
        {"no adapters", [](FakeSystem& system, ow::DiscoverySystem&) { system.adapters = nullptr; },
         "No active IPv4 network interface for discovery"},
        {"service instance not made",
         [](FakeSystem& system, ow::DiscoverySystem&) { system.constructFails = true; },
         "Could not allocate DNS-SD service"},
        {"registration answers success at once",
         [](FakeSystem& system, ow::DiscoverySystem&) { system.registerAnswer = ERROR_SUCCESS; },
         "DNS-SD registration failed: 0"},
        {"registration refused",
         [](FakeSystem& system, ow::DiscoverySystem&) { system.registerAnswer = ERROR_INVALID_PARAMETER; },
         "DNS-SD registration failed: 87"},
    };
    AdapterList onlyLoopbackAndDown(
        {{1, IfOperStatusUp, loopback, {"127.0.0.1"}}, {4, IfOperStatusDown, ethernet, {"192.168.1.20"}}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new state for each row, so its counters start at zero and no earlier arrangement
        // carries over. A failed start makes no callbacks here, so no thread can outlive it.
        FakeSystem fresh;
        fresh.adapters = &network_;
        fresh.best = 4;
        fake = &fresh;
        ow::DiscoverySystem calls = fakeCalls(2000);
        row.arrange(fresh, calls);
        ow::useDiscovery(&calls);
        // The port is an argument of the call, not something arrange can reach, so this row is
        // recognised by its name.
        EXPECT_EQ(ow_discovery_start(std::string(row.name) == "port 0" ? 0 : 12111), nullptr);
        EXPECT_STREQ(ow_last_error(), row.error);
        // The refused registrations matter most here: an instance had already been constructed,
        // and no callback will come to release it.
        EXPECT_TRUE(fresh.live.empty()) << "a built instance was not freed";
        EXPECT_EQ(fresh.badFrees, 0);
    }
    {
        SCOPED_TRACE("only loopback and down adapters");
        system_.adapters = &onlyLoopbackAndDown;
        // The last row's state is gone, so the pointer returns to the fixture's before the next
        // call, and the full table is installed again.
        fake = &system_;
        install(2000);
        EXPECT_EQ(ow_discovery_start(12111), nullptr);
        EXPECT_STREQ(ow_last_error(), "No active IPv4 network interface for discovery");
    }
}

TEST_F(DiscoveryWin32, FailedCompletionFailsEveryPollAndStopSimplyFrees) {
    // The failing callback may bring an instance of its own or the one the start built. The first
    // case needs two frees, the second must not free the same pointer twice.
    for (bool strayInstance : {true, false}) {
        SCOPED_TRACE(strayInstance ? "a stray instance comes back" : "the built instance comes back");
        void* handle = ow_discovery_start(12111);
        ASSERT_NE(handle, nullptr) << ow_last_error();
        system_.callBack(ERROR_TIMEOUT, strayInstance ? system_.newInstance() : system_.built);
        EXPECT_EQ(settledStatus(handle), -1);
        EXPECT_STREQ(ow_last_error(), "DNS-SD callback failed: 1460");

        // Overwrites the last error, so the next poll has to set the completion's failure again.
        ow_discovery_status(nullptr); // another failure in between
        EXPECT_EQ(ow_discovery_status(handle), -1);
        EXPECT_STREQ(ow_last_error(), "DNS-SD callback failed: 1460");

        // A registration that never took effect has nothing to cancel or deregister, so stop
        // succeeds without a system call.
        EXPECT_EQ(ow_discovery_stop(handle), 1) << ow_last_error();
        EXPECT_EQ(system_.cancels, 0);
        EXPECT_EQ(system_.deregistrations, 0);
        for (std::thread& thread : system_.threads)
            thread.join();
        // TearDown joins whatever is in the list, and joining a thread a second time throws.
        system_.threads.clear();
        EXPECT_TRUE(system_.live.empty());
        EXPECT_EQ(system_.badFrees, 0);
    }
}

// No poll comes before the stop, so the outcome is still open. If the system answers the
// cancellation with success, the registration went through after all and must be withdrawn as
// well.
TEST_F(DiscoveryWin32, StopBeforeTheOutcomeCancelsAndWaitsForTheSystem) {
    struct Row {
        const char* name;
        DWORD callbackStatus;
        int deregistrations;
    } rows[] = {
        {"cancellation confirmed", cancelled, 0},
        {"registration completed while cancelling: deregistered", 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        system_.cancels = 0;
        system_.deregistrations = 0;
        // The status that will reach the registration's callback in answer to the cancel: 1223 for
        // a confirmed cancellation, 0 for a completed registration.
        system_.cancelCallback = row.callbackStatus;
        void* handle = ow_discovery_start(12111);
        ASSERT_NE(handle, nullptr) << ow_last_error();
        EXPECT_EQ(ow_discovery_stop(handle), 1) << ow_last_error();
        EXPECT_EQ(system_.cancels, 1);
        // The system finds the request to cancel by this pointer, so it must be the one passed at
        // registration.
        EXPECT_EQ(system_.cancelledWith, system_.cancellation);
        EXPECT_EQ(system_.deregistrations, row.deregistrations);
        for (std::thread& thread : system_.threads)
            thread.join();
        system_.threads.clear();
        EXPECT_TRUE(system_.live.empty());
        EXPECT_EQ(system_.badFrees, 0);
    }
}

// Counts ownership across both callbacks. The rows need three, two, one and two frees: the built
// instance, plus each different instance the system handed back. Comparing pointers before freeing
// is what keeps a repeated one from being freed twice.
TEST_F(DiscoveryWin32, StopOfARegisteredAdvertisementDeregistersTheInstanceTheSystemHandedBack) {
    enum HandedBack { copy, built, none };
    struct Row {
        const char* name;
        HandedBack onRegistration;
        bool deregistrationHandsBackCopy; // else the instance it deregistered
    } rows[] = {
        {"a copy handed back, another with the deregistration", copy, true},
        {"a copy handed back, the same with the deregistration", copy, false},
        {"the built instance handed back both times", built, false},
        {"nothing handed back with the registration", none, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        system_.deregistrations = 0;
        system_.deregisterHandsBackCopy = row.deregistrationHandsBackCopy;
        void* handle = ow_discovery_start(12111);
        ASSERT_NE(handle, nullptr) << ow_last_error();
        DNS_SERVICE_INSTANCE* handedBack = row.onRegistration == copy    ? system_.newInstance()
                                           : row.onRegistration == built ? system_.built
                                                                         : nullptr;
        system_.callBack(0, handedBack);
        ASSERT_EQ(settledStatus(handle), 1) << ow_last_error();

        EXPECT_EQ(ow_discovery_stop(handle), 1) << ow_last_error();
        EXPECT_EQ(system_.cancels, 0);
        EXPECT_EQ(system_.deregistrations, 1);
        // The instance from the callback takes precedence; the built one is used when the callback
        // brought none.
        EXPECT_EQ(system_.deregisteredInstance, handedBack ? handedBack : system_.built);
        // The marker set in FakeSystem is not null, so this shows that the deregistration passed
        // no cancel handle.
        EXPECT_EQ(system_.deregisterCancel, nullptr);
        for (std::thread& thread : system_.threads)
            thread.join();
        system_.threads.clear();
        EXPECT_TRUE(system_.live.empty()) << "an instance leaked";
        EXPECT_EQ(system_.badFrees, 0) << "an instance was freed twice";
    }
}

// Fault: a stop between the callback's outcome and its event cancelled a confirmed registration, took the
// cancellation's answer for the deregistration's and freed the record before the system's last callback.
// The host may stop the moment the status shows the outcome, while the system's callback is still
// finishing: the registration is not cancelled then, and the deregistration waits for its own callback.
TEST_F(DiscoveryWin32, StopTheMomentTheOutcomeShowsDeregistersWithoutCancelling) {
    // The window is a matter of timing, so one pass could miss it; many rounds make a wrong order
    // likely to show.
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        system_.deregistrations = 0;
        void* handle = ow_discovery_start(12111);
        ASSERT_NE(handle, nullptr) << ow_last_error();
        system_.callBack(0, nullptr);
        // Yields instead of sleeping, so the stop follows the change of status as closely as
        // possible. The 5 ms sleep in settledStatus would usually let the callback finish first.
        while (ow_discovery_status(handle) == 0)
            std::this_thread::yield();
        ASSERT_EQ(ow_discovery_stop(handle), 1) << ow_last_error();
        // The count is never reset, so a single cancellation in any round ends the test.
        ASSERT_EQ(system_.cancels, 0);
        ASSERT_EQ(system_.deregistrations, 1);
        for (std::thread& thread : system_.threads)
            thread.join();
        system_.threads.clear();
    }
    EXPECT_TRUE(system_.live.empty());
    EXPECT_EQ(system_.badFrees, 0);
}

// Stop reports the failure, but the handle is finished either way and its instances are released.
// The row refused at once gets no callback, so there the freeing cannot depend on one.
TEST_F(DiscoveryWin32, FailedDeregistrationFreesTheAdvertisement) {
    struct Row {
        const char* name;
        DWORD answer;
        DWORD callbackStatus;
        const char* error;
    } rows[] = {
        {"refused at once", ERROR_INVALID_PARAMETER, 0, "DNS-SD deregistration failed: 87"},
        {"completed with a failure", DNS_REQUEST_PENDING, ERROR_TIMEOUT,
         "DNS-SD deregistration failed: 1460"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        system_.deregisterAnswer = row.answer;
        // Used by the second row, where the callback brings a fresh copy along with its failure;
        // that copy has to be freed too.
        system_.deregisterCallback = row.callbackStatus;
        void* handle = registered(system_.newInstance());
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(ow_discovery_stop(handle), 0);
        EXPECT_STREQ(ow_last_error(), row.error);
        for (std::thread& thread : system_.threads)
            thread.join();
        system_.threads.clear();
        EXPECT_TRUE(system_.live.empty());
        EXPECT_EQ(system_.badFrees, 0);
    }
}

TEST_F(DiscoveryWin32, SilentSystemLeavesTheRecordAllocatedForALateCallback) {
    install(150); // the real wait is 3,000 ms
    {
        SCOPED_TRACE("cancellation never confirmed");
        // The cancel is still accepted, but no callback follows, so the stop has to run into its
        // time limit.
        system_.cancelCallback.reset();
        void* handle = ow_discovery_start(12111);
        ASSERT_NE(handle, nullptr) << ow_last_error();
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(ow_discovery_stop(handle), 0);
        // Ten milliseconds below the limit, to allow for timer rounding, yet long enough to show
        // that the stop really waited.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 140ms);
        EXPECT_STREQ(ow_last_error(), "DNS-SD cancellation timed out; context retained until exit");
        // Without an answer the system may still hold the instance and the context, so freeing
        // either could leave a late callback with dangling pointers.
        EXPECT_EQ(system_.live.count(system_.built), 1u) << "the built instance was freed";
        system_.callBack(cancelled, nullptr); // the context is still there to call back with
    }
    {
        SCOPED_TRACE("deregistration never confirmed");
        system_.deregisterCallback.reset();
        // Two instances are in play here, the one handed back and the one built at the start, and
        // both must stay allocated after the timeout.
        DNS_SERVICE_INSTANCE* handedBack = system_.newInstance();
        void* handle = registered(handedBack);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(ow_discovery_stop(handle), 0);
        EXPECT_STREQ(ow_last_error(), "DNS-SD deregistration timed out; context retained until exit");
        EXPECT_EQ(system_.live.count(handedBack), 1u);
        EXPECT_EQ(system_.live.count(system_.built), 1u);
        // The late answer arrives after the stop has returned and still goes through the request
        // in the retained record.
        system_.callBack(0, nullptr);
    }
    // Lets both late callbacks finish before the frees are counted. That live is empty is not
    // checked, since the records are kept deliberately; TearDown deletes what remains.
    for (std::thread& thread : system_.threads)
        thread.join();
    system_.threads.clear();
    EXPECT_EQ(system_.badFrees, 0);
}
