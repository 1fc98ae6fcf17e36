// The control side of FakeMidiServer.dll, a Windows MIDI Services of the tests' own making that the Wine
// prefix activates in process like the real classes. The test that loads the port setup library loads this
// DLL from the same path as the registration names, so both reach one server state.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct FakeMidiEndpoint {
    const wchar_t* deviceId;    // its endpoint device identifier
    const wchar_t* name;        // the name its loopback entry lists
    const wchar_t* uniqueId;    // the serial number its transport reports
    int32_t loopback;           // 1: a basic-loopback endpoint; 0: another provider's
    const wchar_t* legacyNames; // its MIDI 1.0 ports' names, separated by '|'; null: none
    int32_t findable;           // 0: listed, but gone by the time it is looked up
};

struct FakeMidiScenario {
    int32_t serviceAvailable;     // MidiApi.EnsureServiceAvailable
    int32_t apiMode;              // MidiApi.GetCurrentlySelectedApiMode
    int32_t transportAvailable;   // MidiBasicLoopbackManager.IsTransportAvailable
    int32_t removalRefused;       // RemoveTransientLoopback answers Success false
    uint32_t lingerMs;            // a removed endpoint still exists this long; 0xFFFFFFFF: for good
    const wchar_t* creationError; // null: creation succeeds; else its ErrorMessage
    int32_t creationMakesEndpointAnyway;
    const char* failingMember; // "Class.Member" (as the call record names it) that fails; null: none
    int32_t failure;           // its HRESULT
    const FakeMidiEndpoint* endpoints;
    int32_t endpointCount;
    // The identifier of MidiLegacyPortDeviceInformation's statics interface, as text without braces; the
    // platform publishes none, so a rebuilt platform may pick any. Null: one that follows the pattern of
    // the published statics identifiers.
    const wchar_t* legacyStaticsId;
    // Another interface that factory lists through GetIids, ahead of its statics; asked for, it gives the
    // factory's IActivationFactory face. Null: none.
    const wchar_t* legacyFactoryExtraId;
};

typedef void(__cdecl* FakeMidiServerReset)(const struct FakeMidiScenario* scenario);
// One line per call the server took, "Class.Member(arguments)"; a line starting "FAULT:" is a call the
// real platform would not have understood. Valid until the next call into the server.
typedef const char*(__cdecl* FakeMidiServerCalls)(void);
// One line per endpoint: name | unique identifier | description | association identifier.
typedef const char*(__cdecl* FakeMidiServerEndpoints)(void);
// Objects handed out and not yet released.
typedef int32_t(__cdecl* FakeMidiServerLiveObjects)(void);

#ifdef __cplusplus
}
#endif
