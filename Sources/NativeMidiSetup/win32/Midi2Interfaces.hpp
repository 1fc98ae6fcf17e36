// The Windows MIDI Services interfaces the port setup calls, declared for the WinRT ABI from the platform's
// published interface definitions (MIDL 3.0) and the header of their interface identifiers.
//
// Slots: IInspectable's six come first (QueryInterface .. GetTrustLevel), then the interface's members in
// declaration order; a property is get_X, then put_X when it is writable; overloads keep their order. A
// member this library never calls still holds its slot, as a placeholder named notCalled_<member> that must
// never be called; members after the last one called are left out. Each comment names the definition the
// declaration follows and gives the slot numbers, so they can be counted against it.
//
// Types: String is an HSTRING (the caller deletes one it receives), Boolean one byte, Guid a GUID passed
// by value, an enumeration a 32-bit integer, a runtime class its default interface.
#pragma once

#include <windows.h>

#include <inspectable.h>

#include <cstdint>

namespace Midi2 {

using Boolean = uint8_t;

// Windows.Foundation.Collections: IVector<T> and IVectorView<T> both begin GetAt (6), Size (7); only these
// two are called, and the object is used through the pointer the method returned, so the parameterised
// interface identifiers are never needed.
template <typename Item> struct VectorOf : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, Item** item) = 0; // 6
    virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;           // 7
};

// MidiApi.idl, static members of MidiApi.
struct IMidiApiStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE EnsureServiceAvailable(Boolean* result) = 0;    // 6
    virtual HRESULT STDMETHODCALLTYPE GetCurrentlySelectedApiMode(int32_t* mode) = 0; // 7
};
// UUID_IMidiApiStatics 8087b303-0519-c0de-31d1-ee0010000000
constexpr GUID IID_IMidiApiStatics{
    0x8087b303, 0x0519, 0xc0de, {0x31, 0xd1, 0xee, 0x00, 0x10, 0x00, 0x00, 0x00}};

// MidiApiModeEnum.idl: MidiApiMode.FullWindowsMidiServicesMode (MIDI_USE_MIDISRV). The other two modes,
// LegacyMode and HybridLegacyMode, leave MIDI 1.0 to the legacy drivers.
constexpr int32_t fullWindowsMidiServicesMode = 0;

// MidiBasicLoopbackEntry.idl, members of MidiBasicLoopbackEntry.
struct IMidiBasicLoopbackEntry : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_AssociationId(GUID* id) = 0;       // 6
    virtual HRESULT STDMETHODCALLTYPE get_EndpointDeviceId(HSTRING* id) = 0; // 7
    virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* name) = 0;           // 8
};

// MidiBasicLoopbackEndpointDefinition.idl, members of MidiBasicLoopbackEndpointDefinition; made with its
// parameterless constructor (IActivationFactory::ActivateInstance), so the interface is asked for.
struct IMidiBasicLoopbackEndpointDefinition : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_Name() = 0;                 // 6
    virtual HRESULT STDMETHODCALLTYPE put_Name(HSTRING name) = 0;               // 7
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_UniqueId() = 0;             // 8
    virtual HRESULT STDMETHODCALLTYPE put_UniqueId(HSTRING uniqueId) = 0;       // 9
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_Description() = 0;          // 10
    virtual HRESULT STDMETHODCALLTYPE put_Description(HSTRING description) = 0; // 11
};
// UUID_IMidiBasicLoopbackEndpointDefinition 8087b303-0519-c0de-31d1-dd00F0108000
constexpr GUID IID_IMidiBasicLoopbackEndpointDefinition{
    0x8087b303, 0x0519, 0xc0de, {0x31, 0xd1, 0xdd, 0x00, 0xf0, 0x10, 0x80, 0x00}};

// MidiBasicLoopbackCreationConfig.idl: only handed on, no member called. Its AssociationId is read-only
// and no constructor takes one: the configuration makes its own.
struct IMidiBasicLoopbackCreationConfig : IInspectable {};

// MidiBasicLoopbackCreationConfig.idl, the constructor with a parameter (the parameterless one is
// IActivationFactory's).
struct IMidiBasicLoopbackCreationConfigFactory : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IMidiBasicLoopbackEndpointDefinition* definition,
                                                     IMidiBasicLoopbackCreationConfig** config) = 0; // 6
};
// UUID_IMidiBasicLoopbackCreationConfigFactory 8087b303-0519-c0de-31d1-ff00F0102000
constexpr GUID IID_IMidiBasicLoopbackCreationConfigFactory{
    0x8087b303, 0x0519, 0xc0de, {0x31, 0xd1, 0xff, 0x00, 0xf0, 0x10, 0x20, 0x00}};

// MidiBasicLoopbackRemovalConfig.idl: only handed on, no member called.
struct IMidiBasicLoopbackRemovalConfig : IInspectable {};

// MidiBasicLoopbackRemovalConfig.idl, its one constructor.
struct IMidiBasicLoopbackRemovalConfigFactory : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(GUID associationId,
                                                     IMidiBasicLoopbackRemovalConfig** config) = 0; // 6
};
// UUID_IMidiBasicLoopbackRemovalConfigFactory 8087b303-0519-c0de-31d1-ff00F0103000
constexpr GUID IID_IMidiBasicLoopbackRemovalConfigFactory{
    0x8087b303, 0x0519, 0xc0de, {0x31, 0xd1, 0xff, 0x00, 0xf0, 0x10, 0x30, 0x00}};

// MidiBasicLoopbackCreationResponse.idl, members of MidiBasicLoopbackCreationResponse.
struct IMidiBasicLoopbackCreationResponse : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Success(Boolean* success) = 0;   // 6
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_ErrorCode() = 0;       // 7
    virtual HRESULT STDMETHODCALLTYPE get_ErrorMessage(HSTRING* text) = 0; // 8
};

// MidiBasicLoopbackRemovalResponse.idl, members of MidiBasicLoopbackRemovalResponse.
struct IMidiBasicLoopbackRemovalResponse : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Success(Boolean* success) = 0; // 6
};

// MidiBasicLoopbackManager.idl, static members of MidiBasicLoopbackManager.
struct IMidiBasicLoopbackManagerStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_IsTransportAvailable(Boolean* available) = 0; // 6
    virtual HRESULT STDMETHODCALLTYPE get_TransportId(GUID* id) = 0;                    // 7
    virtual HRESULT STDMETHODCALLTYPE CreateTransientLoopback(
        IMidiBasicLoopbackCreationConfig* config, IMidiBasicLoopbackCreationResponse** response) = 0; // 8
    virtual HRESULT STDMETHODCALLTYPE RemoveTransientLoopback(
        IMidiBasicLoopbackRemovalConfig* config, IMidiBasicLoopbackRemovalResponse** response) = 0; // 9
    virtual HRESULT STDMETHODCALLTYPE notCalled_GetAssociationId() = 0;                             // 10
    virtual HRESULT STDMETHODCALLTYPE DoesLoopbackExist(HSTRING uniqueId, Boolean* exists) = 0;     // 11
    virtual HRESULT STDMETHODCALLTYPE notCalled_MuteLoopback() = 0;                                 // 12
    virtual HRESULT STDMETHODCALLTYPE notCalled_UnmuteLoopback() = 0;                               // 13
    virtual HRESULT STDMETHODCALLTYPE
    GetActiveLoopbackEntries(VectorOf<IMidiBasicLoopbackEntry>** entries) = 0; // 14
};
// UUID_IMidiBasicLoopbackManagerStatics 8087b303-0519-c0de-31d1-ee00F0101000
constexpr GUID IID_IMidiBasicLoopbackManagerStatics{
    0x8087b303, 0x0519, 0xc0de, {0x31, 0xd1, 0xee, 0x00, 0xf0, 0x10, 0x10, 0x00}};

// MidiEndpointTransportSuppliedInfo.idl, members of MidiEndpointTransportSuppliedInfo. The transport
// reports an endpoint's unique identifier as its serial number.
struct IMidiEndpointTransportSuppliedInfo : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_IsReadOnly() = 0;          // 6
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_Name() = 0;                // 7
    virtual HRESULT STDMETHODCALLTYPE notCalled_put_Name() = 0;                // 8
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_Description() = 0;         // 9
    virtual HRESULT STDMETHODCALLTYPE notCalled_put_Description() = 0;         // 10
    virtual HRESULT STDMETHODCALLTYPE get_SerialNumber(HSTRING* serial) = 0;   // 11
    virtual HRESULT STDMETHODCALLTYPE notCalled_put_SerialNumber() = 0;        // 12
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_VendorId() = 0;            // 13
    virtual HRESULT STDMETHODCALLTYPE notCalled_put_VendorId() = 0;            // 14
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_ProductId() = 0;           // 15
    virtual HRESULT STDMETHODCALLTYPE notCalled_put_ProductId() = 0;           // 16
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_ManufacturerName() = 0;    // 17
    virtual HRESULT STDMETHODCALLTYPE notCalled_put_ManufacturerName() = 0;    // 18
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_SupportsMultiClient() = 0; // 19
    virtual HRESULT STDMETHODCALLTYPE notCalled_put_SupportsMultiClient() = 0; // 20
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_NativeDataFormat() = 0;    // 21
    virtual HRESULT STDMETHODCALLTYPE notCalled_put_NativeDataFormat() = 0;    // 22
    virtual HRESULT STDMETHODCALLTYPE get_TransportId(GUID* id) = 0;           // 23
};

// MidiEndpointDeviceInformation.idl, instance members of MidiEndpointDeviceInformation (its statics are a
// separate interface, below).
struct IMidiEndpointDeviceInformation : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_EndpointDeviceId() = 0;                          // 6
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_Name() = 0;                                      // 7
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_ContainerId() = 0;                               // 8
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_DeviceInstanceId() = 0;                          // 9
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_EndpointPurpose() = 0;                           // 10
    virtual HRESULT STDMETHODCALLTYPE notCalled_GetDeclaredEndpointInfo() = 0;                       // 11
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_DeclaredEndpointInfoLastUpdateTime() = 0;        // 12
    virtual HRESULT STDMETHODCALLTYPE notCalled_GetDeclaredDeviceIdentity() = 0;                     // 13
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_DeclaredDeviceIdentityLastUpdateTime() = 0;      // 14
    virtual HRESULT STDMETHODCALLTYPE notCalled_GetDeclaredStreamConfiguration() = 0;                // 15
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_DeclaredStreamConfigurationLastUpdateTime() = 0; // 16
    virtual HRESULT STDMETHODCALLTYPE notCalled_GetDeclaredFunctionBlocks() = 0;                     // 17
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_DeclaredFunctionBlocksLastUpdateTime() = 0;      // 18
    virtual HRESULT STDMETHODCALLTYPE notCalled_GetGroupTerminalBlocks() = 0;                        // 19
    virtual HRESULT STDMETHODCALLTYPE notCalled_GetUserSuppliedInfo() = 0;                           // 20
    virtual HRESULT STDMETHODCALLTYPE
    GetTransportSuppliedInfo(IMidiEndpointTransportSuppliedInfo** info) = 0; // 21
};

// MidiEndpointDeviceInformation.idl, static members of MidiEndpointDeviceInformation. An identifier that
// names no endpoint gives a null result.
struct IMidiEndpointDeviceInformationStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE
    CreateFromEndpointDeviceId(HSTRING endpointDeviceId,
                               IMidiEndpointDeviceInformation** endpoint) = 0; // 6
};
// UUID_IMidiEndpointDeviceInformationStatics 8087b303-0519-c0de-31d1-ee004000a000
constexpr GUID IID_IMidiEndpointDeviceInformationStatics{
    0x8087b303, 0x0519, 0xc0de, {0x31, 0xd1, 0xee, 0x00, 0x40, 0x00, 0xa0, 0x00}};

// MidiLegacyPortDeviceInformation.idl, instance members of MidiLegacyPortDeviceInformation.
struct IMidiLegacyPortDeviceInformation : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_PortDeviceId() = 0;                // 6
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_PortDeviceInstanceId() = 0;        // 7
    virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* name) = 0;                     // 8
    virtual HRESULT STDMETHODCALLTYPE notCalled_get_ContainerId() = 0;                 // 9
    virtual HRESULT STDMETHODCALLTYPE get_AssociatedEndpointDeviceId(HSTRING* id) = 0; // 10
};

// MidiLegacyPortDeviceInformation.idl, static members of MidiLegacyPortDeviceInformation (the two lines
// commented out there are no members). The class declares no static_name, so the published header has no
// identifier for this interface: it is found at run time (see legacyPortStatics in MidiServices.cpp).
struct IMidiLegacyPortDeviceInformationStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE notCalled_CreateFromPortDeviceId() = 0; // 6
    virtual HRESULT STDMETHODCALLTYPE notCalled_FindAll() = 0;                // 7
    virtual HRESULT STDMETHODCALLTYPE notCalled_FindAll_flow() = 0;           // 8
    virtual HRESULT STDMETHODCALLTYPE FindAllForAssociatedEndpoint(
        HSTRING endpointDeviceId, VectorOf<IMidiLegacyPortDeviceInformation>** ports) = 0; // 9
    virtual HRESULT STDMETHODCALLTYPE notCalled_FindAllForAssociatedEndpoint_flow() = 0;   // 10
    virtual HRESULT STDMETHODCALLTYPE
    FindAllForName(HSTRING portName, VectorOf<IMidiLegacyPortDeviceInformation>** ports) = 0; // 11
};

// The published identifiers follow one pattern: 8087b303-0519-c0de-31d1 and a last field whose first
// byte tells the kind; 0xee marks a class's statics interface.
constexpr bool isMidiStaticsInterface(const GUID& id) {
    return id.Data1 == 0x8087b303 && id.Data2 == 0x0519 && id.Data3 == 0xc0de && id.Data4[0] == 0x31 &&
           id.Data4[1] == 0xd1 && id.Data4[2] == 0xee;
}

} // namespace Midi2
