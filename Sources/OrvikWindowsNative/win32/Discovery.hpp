// Seams of the Windows DNS-SD advertisement: the table of system calls it makes (tests install fakes
// that answer, call back on another thread, stay silent or fail) and the choice of the advertised IPv4
// address, a pure function over the system's adapter list.
#pragma once

// In this order: winsock2.h before windows.h, both before the IP Helper and DNS headers.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>
#include <windns.h>

// The system's "request pending" answer, which mingw's headers do not name.
#ifndef DNS_REQUEST_PENDING
#define DNS_REQUEST_PENDING 9506L
#endif

namespace ow {

// The calls behind ow_discovery_start, ow_discovery_status and ow_discovery_stop. The DnsService
// entries are bound from dnsapi.dll at run time, because Wine's exports none of them and a static
// import would abort the process at the first call; a missing one stays null.
struct DiscoverySystem {
    decltype(&DnsServiceConstructInstance) constructInstance = nullptr;
    decltype(&DnsServiceRegister) registerService = nullptr;
    decltype(&DnsServiceRegisterCancel) cancelRegistration = nullptr;
    decltype(&DnsServiceDeRegister) deregisterService = nullptr;
    decltype(&DnsServiceFreeInstance) freeInstance = nullptr;
    decltype(&GetComputerNameW) computerName = nullptr;
    decltype(&GetAdaptersAddresses) adapterAddresses = nullptr;
    decltype(&GetBestInterface) bestInterface = nullptr;
    // How long stop waits for the system to confirm a cancellation or a deregistration.
    DWORD confirmationWaitMs = 3000;

    // All five DnsService entries are present.
    bool complete() const;
};

// This machine's calls, bound once per process; dnsapi.dll stays loaded for the process's life because
// the system may call back into it after any stop.
const DiscoverySystem& machineDiscovery();

// Makes later starts use calls (copied); null restores the machine's. An advertisement keeps the table
// it was started with. For tests; not for use while another thread starts an advertisement.
void useDiscovery(const DiscoverySystem* calls);

struct DiscoveryAddress {
    IN_ADDR address{};        // network byte order, as DnsServiceConstructInstance takes it
    DWORD interfaceIndex = 0; // the adapter's IPv4 interface index
};

// Walks adapters in the system's order, skipping adapters that are not up and software loopback ones,
// and picks the last IPv4 unicast address of the preferred interface when that interface is up, else
// the first IPv4 address of the first remaining adapter. False when no address qualifies.
bool chooseDiscoveryAddress(const IP_ADAPTER_ADDRESSES* adapters, bool hasPreferred, DWORD preferred,
                            DiscoveryAddress& chosen);

} // namespace ow
