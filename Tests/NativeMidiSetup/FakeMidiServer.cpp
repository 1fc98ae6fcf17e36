// FakeMidiServer.dll: the Windows MIDI Services classes that the port setup library uses, served in process
// through DllGetActivationFactory, over a scenario the test sets (FakeMidiServer.h).
//
// The interfaces are laid out here on their own, from the published definitions, as tables of slots filled
// by number: a library that calls a wrong slot reaches a member whose name the record shows, or a trap that
// records a FAULT. Identifiers are written as the published header gives them (text), not as the library
// declares them. Objects expose IInspectable separately from their default interface, so a caller that
// skips QueryInterface lands on a trap too.
#include "FakeMidiServer.h"

#include <windows.h>

#include <activation.h>
#include <inspectable.h>
#include <objbase.h>
#include <winstring.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- identifiers, as text from the published header ---------------------------------------------------

GUID parse(const wchar_t* text) {
    // The string must be the bare form without braces, since they are added here. IIDFromString
    // accepts the braced form alone. A malformed identifier ends the process, both for the
    // constants below and for identifiers that a scenario supplies.
    GUID id{};
    std::wstring braced = std::wstring(L"{") + text + L"}";
    if (FAILED(IIDFromString(braced.c_str(), &id))) std::abort();
    return id;
}

// These constants are filled while the DLL loads. A statics or factory identifier belongs to the
// main face of a class's factory, and a default identifier to the main face of the objects that
// the calls return.
const GUID apiStatics = parse(L"8087b303-0519-c0de-31d1-ee0010000000");
const GUID managerStatics = parse(L"8087b303-0519-c0de-31d1-ee00F0101000");
const GUID creationConfigDefault = parse(L"8087b303-0519-c0de-31d1-dd00F0102000");
const GUID creationConfigFactory = parse(L"8087b303-0519-c0de-31d1-ff00F0102000");
const GUID removalConfigDefault = parse(L"8087b303-0519-c0de-31d1-dd00F0103000");
const GUID removalConfigFactory = parse(L"8087b303-0519-c0de-31d1-ff00F0103000");
const GUID creationResponseDefault = parse(L"8087b303-0519-c0de-31d1-dd00F0104000");
const GUID removalResponseDefault = parse(L"8087b303-0519-c0de-31d1-dd00F0105000");
const GUID entryDefault = parse(L"8087b303-0519-c0de-31d1-dd00F0107000");
const GUID definitionDefault = parse(L"8087b303-0519-c0de-31d1-dd00F0108000");
const GUID endpointDefault = parse(L"8087b303-0519-c0de-31d1-dd004000a000");
const GUID endpointStatics = parse(L"8087b303-0519-c0de-31d1-ee004000a000");
const GUID transportInfoDefault = parse(L"8087b303-0519-c0de-31d1-dd0040014000");
const GUID legacyDefault = parse(L"8087b303-0519-c0de-31d1-dd004001A000");
// Not published; the platform's factory names it through GetIids. A scenario may give another.
const GUID legacyStatics = parse(L"8087b303-0519-c0de-31d1-ee004001A000");
// queryInterface answers this with the identity face, and getIids lists it for every object.
const GUID agileObject = parse(L"94ea2b94-e9cc-49e0-c0ff-ee64ca8f5b90");
const GUID loopbackTransport = parse(L"942bf02d-93c0-4ea8-b03e-d51156ca75e1");
// Reported for endpoints whose loopback flag is off, so that a caller comparing it with the
// manager's TransportId sees a mismatch.
const GUID otherTransport = parse(L"26fa740d-469c-4d33-beb1-3885de7d6df1");

// ---- server state -------------------------------------------------------------------------------------

struct Endpoint {
    // Unlike the name, this is the key that endpointFromId and the legacy port search by endpoint
    // compare, by exact match.
    std::wstring deviceId;
    std::wstring name;
    std::wstring description;
    std::wstring uniqueId;
    bool loopback = true;
    // One legacy port is reported for each name here, so two names under one endpoint give two
    // ports with the same parent.
    std::vector<std::wstring> legacyNames;
    // When false, CreateFromEndpointDeviceId yields a null result for this endpoint, while the
    // loopback entries and the legacy port searches still report it.
    bool findable = true;
    // The key for removal: a removal configuration must carry this value to take the endpoint
    // away.
    GUID association{};
};

// The mutex is not recursive, and both enter and fault take it. A member therefore has to record
// its call before it locks the server for its own work, or it would deadlock.
struct Server {
    std::mutex lock;
    FakeMidiScenario scenario{};
    // Own copy of the scenario's text. Whether creation fails is decided by the scenario's pointer
    // being non-null, so an empty text still counts as a failure, with an empty message.
    std::wstring creationError;
    // Compared with the whole recorded name, for example MidiApi.EnsureServiceAvailable or
    // IVectorView<MidiLegacyPortDeviceInformation>.GetAt. Empty means that no member fails.
    std::string failingMember;
    GUID legacyStaticsId{};
    GUID legacyFactoryExtraId{};
    bool legacyFactoryHasExtra = false;
    std::vector<Endpoint> endpoints;
    std::vector<std::pair<std::wstring, ULONGLONG>> lingering; // unique identifier, gone at tick
    std::vector<std::string> calls;
    // Numbers the device identifiers of created endpoints. A reset leaves it alone, so an
    // identifier from an earlier scenario does not come back in a later one.
    int created = 0;
    // Keeps the characters alive behind the pointer that a control call returns. The two text
    // calls share it, so the next one of either kind invalidates the earlier pointer.
    std::string text; // what the last control call returned
};

Server& server() {
    static Server* s = new Server(); // outlives the objects that the library may release late
    return *s;
}

// Counted by Object's constructor and destructor. It backs both DllCanUnloadNow and the test's
// leak check; the server state itself is not included.
std::atomic<int32_t> liveObjects{0};

std::string utf8(const std::wstring& text) {
    // WideCharToMultiByte treats a zero length as an error, so empty text is answered before the
    // call.
    if (text.empty()) return {};
    // The first call only measures and the second fills the buffer. The lengths differ as soon as
    // text leaves ASCII: one UTF-16 unit for é becomes two bytes.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

std::string guidText(const GUID& id) {
    // The braced text takes 38 characters and a terminator, 39 in all, so 40 is enough.
    wchar_t buffer[40];
    StringFromGUID2(id, buffer, 40);
    return utf8(buffer);
}

std::wstring fromHString(HSTRING text) {
    // A null HSTRING is the valid form of an empty string, and the raw buffer call answers it with
    // a readable empty buffer of length 0. Copying by length also keeps embedded nulls.
    UINT32 length = 0;
    const wchar_t* raw = WindowsGetStringRawBuffer(text, &length);
    return std::wstring(raw, length);
}

HSTRING toHString(const std::wstring& text) {
    // The caller owns the result and frees it with WindowsDeleteString. Empty text comes back as a
    // null HSTRING, which means the same thing.
    HSTRING out = nullptr;
    WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &out);
    return out;
}

// Records the call; the scenario's failing member answers with its HRESULT.
HRESULT enter(const std::string& member, const std::string& arguments = "") {
    // The call is recorded before the failure is decided, so a failing member still shows in the
    // record. Callers stop on FAILED, so a scenario failure that is a success code changes
    // nothing. Must not be called with the server locked.
    Server& s = server();
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.push_back(member + "(" + arguments + ")");
    return member == s.failingMember ? static_cast<HRESULT>(s.scenario.failure) : S_OK;
}

void fault(const std::string& what) {
    // Faults go into the same list as the calls, so their position shows which call came before
    // them. Like enter, this takes the lock itself.
    Server& s = server();
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.push_back("FAULT: " + what);
}

// The caller must hold the server lock. An identifier counts as existing while a loopback endpoint
// has it, or while a removed one is still lingering.
bool stillExists(Server& s, const std::wstring& uniqueId) {
    for (const Endpoint& e : s.endpoints)
        if (e.loopback && e.uniqueId == uniqueId) return true;
    // The end tick is exclusive. An endpoint removed at tick 10000 with a linger of 500 still
    // exists at 10499 and is gone at 10500. Expired entries stay in the list, without effect,
    // until the next reset.
    for (const auto& [id, until] : s.lingering)
        if (id == uniqueId && GetTickCount64() < until) return true;
    return false;
}

// ---- objects ------------------------------------------------------------------------------------------

constexpr int slotCount = 32;
using Slots = const void* [slotCount];

struct Object;

// One interface pointer of an object: what a caller holds.
struct Face {
    // Must stay the first field: a COM caller reads the function table from the start of the
    // object it points to, and a Face pointer is what callers receive as the interface pointer.
    const void* const* slots;
    // Leads from either face back to the shared object, so both faces use one reference count.
    Object* owner;
    // Appears in the FAULT text when a trap is reached through this face.
    const char* interfaceName;
};

enum class Kind {
    Factory,
    Definition,
    CreationConfig,
    RemovalConfig,
    CreationResponse,
    RemovalResponse,
    Entry,
    Endpoint,
    TransportInfo,
    LegacyPort,
    Vector,
};

// One type stands for all served classes, and kind tells which fields matter. Faces store the
// object's own address and callers hold addresses inside it, so an Object must stay where it was
// allocated.
struct Object {
    Kind kind;
    // Starts at 1 for the creator. That first reference either passes to the caller through
    // handOutNew or stays with the list that the object is put into.
    std::atomic<ULONG> refs{1};
    Face identity{}; // IInspectable (and, for a factory, IActivationFactory)
    Face main{};     // the default, statics or constructor interface
    GUID mainId{};
    std::vector<GUID> extraIds; // a factory's further interfaces, answered by its identity face
    // A vector uses this as well, as the prefix for its recorded calls.
    std::string className; // for a factory: the class it serves
    std::wstring name, uniqueId, description, deviceId, parentId, error;
    GUID association{}, transportId{};
    bool success = false;
    Object* held = nullptr; // a creation config's definition
    // The vector owns one reference to each item and gives it back when the vector is destroyed. A
    // caller may thus keep an item longer than the list.
    std::vector<Object*> items;

    explicit Object(Kind k) : kind(k) { ++liveObjects; }
    // Destruction cascades: the last release of a creation configuration gives up its definition,
    // and that of a list gives up its items.
    ~Object() {
        if (held != nullptr) release(held);
        for (Object* item : items)
            release(item);
        --liveObjects;
    }
    static void release(Object* o) {
        if (--o->refs == 0) delete o;
    }
};

// Works for either face, because self is the Face the caller called through and not the Object.
Object* ownerOf(void* self) {
    return static_cast<Face*>(self)->owner;
}

// A pointer handed out: one more reference to its object.
template <typename Out> void handOut(Object* o, Out** out) {
    // For an object that someone else still owns, such as a list item. Using this for a new object
    // would leave its first reference without an owner.
    ++o->refs;
    *out = reinterpret_cast<Out*>(&o->main);
}

// Takes a new object's first reference over into the caller's out parameter.
template <typename Out> void handOutNew(Object* o, Out** out) {
    *out = reinterpret_cast<Out*>(&o->main);
}

// The object behind an argument that must be the server's own object of that kind, through its default
// interface; anything else is a FAULT (the real platform would misread it).
Object* argument(void* pointer, Kind kind, const char* member) {
    // Runs before the member records its call, so a bad argument leaves a FAULT in the record but
    // no entry for the member itself.
    if (pointer == nullptr) {
        fault(std::string(member) + " was given a null object");
        return nullptr;
    }
    Face* face = static_cast<Face*>(pointer);
    // The kind alone is not enough. The pointer must also be the main face, so a definition passed
    // as the IInspectable from ActivateInstance is refused although its owner is right.
    if (face->owner == nullptr || face->owner->kind != kind || face != &face->owner->main) {
        fault(std::string(member) + " was given an object that is not its parameter's default interface");
        return nullptr;
    }
    // No reference is added. A member that keeps the object after returning must add one, as
    // creationConfigCreate does.
    return face->owner;
}

// IInspectable, slots 0 to 5 of every interface.
HRESULT STDMETHODCALLTYPE queryInterface(void* self, REFIID iid, void** out) {
    Object* o = ownerOf(self);
    *out = nullptr;
    // IUnknown is answered with the identity face whichever face was asked, which keeps the COM
    // rule that an object has one identity pointer. A factory's extra identifiers lead there too,
    // so calling a statics member such as slot 9 through one of them reaches a trap.
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IInspectable) || iid == agileObject ||
        (o->kind == Kind::Factory && iid == __uuidof(IActivationFactory)) ||
        std::find(o->extraIds.begin(), o->extraIds.end(), iid) != o->extraIds.end())
        *out = &o->identity;
    else if (o->main.slots != nullptr && iid == o->mainId)
        *out = &o->main;
    if (*out == nullptr) return E_NOINTERFACE;
    // The caller gets its own reference, whichever face was chosen.
    ++o->refs;
    return S_OK;
}
ULONG STDMETHODCALLTYPE addRef(void* self) {
    return ++ownerOf(self)->refs;
}
ULONG STDMETHODCALLTYPE releaseRef(void* self) {
    Object* o = ownerOf(self);
    // The remaining count is kept in a local, because the object may be gone by the time it is
    // returned.
    ULONG left = --o->refs;
    if (left == 0) delete o;
    return left;
}
HRESULT STDMETHODCALLTYPE getIids(void* self, ULONG* count, IID** ids) {
    Object* o = ownerOf(self);
    // A caller can discover a statics interface whose identifier it does not know. For a legacy
    // port factory with an extra identifier the list has four entries: IActivationFactory, the
    // agile marker, the extra one and then the statics.
    std::vector<IID> list;
    if (o->kind == Kind::Factory) list.push_back(__uuidof(IActivationFactory));
    list.push_back(agileObject);
    list.insert(list.end(), o->extraIds.begin(), o->extraIds.end());
    if (o->main.slots != nullptr) list.push_back(o->mainId);
    *ids = static_cast<IID*>(CoTaskMemAlloc(sizeof(IID) * list.size()));
    // The array comes from the COM task allocator because the caller is the one to free it, with
    // CoTaskMemFree.
    std::copy(list.begin(), list.end(), *ids);
    *count = static_cast<ULONG>(list.size());
    return S_OK;
}
HRESULT STDMETHODCALLTYPE getRuntimeClassName(void*, HSTRING* name) {
    *name = nullptr;
    // Success with a null HSTRING, that is, an empty class name.
    return S_OK;
}
HRESULT STDMETHODCALLTYPE getTrustLevel(void*, TrustLevel* level) {
    *level = BaseTrust;
    return S_OK;
}

// The slot number is a template argument, so each slot gets a function of its own that can name
// itself. Only self is read, as the arguments the caller meant to pass are unknown.
template <int Slot> HRESULT STDMETHODCALLTYPE trap(void* self) {
    fault(std::string("slot ") + std::to_string(Slot) + " of " + static_cast<Face*>(self)->interfaceName +
          " is none of the members the library may call");
    return E_NOTIMPL;
}

// Expands to one assignment for each number in the sequence, from slot 0 up to slotCount - 1.
template <int... Slot> void fillTraps(const void** slots, std::integer_sequence<int, Slot...>) {
    ((slots[Slot] = reinterpret_cast<const void*>(&trap<Slot>)), ...);
}

struct Member {
    int slot;
    const void* function;
};

// An interface's table: IInspectable, the given members at their slots, traps everywhere else.
const void* const* table(std::initializer_list<Member> members) {
    auto* slots = new const void*[slotCount]; // kept for the life of the process
    // The order matters: traps go in first, then the six IInspectable slots, then the given
    // members, each step overwriting the one before. Member numbers should run from 6 to 31; a
    // lower one would replace an IInspectable function.
    fillTraps(slots, std::make_integer_sequence<int, slotCount>());
    slots[0] = reinterpret_cast<const void*>(&queryInterface);
    slots[1] = reinterpret_cast<const void*>(&addRef);
    slots[2] = reinterpret_cast<const void*>(&releaseRef);
    slots[3] = reinterpret_cast<const void*>(&getIids);
    slots[4] = reinterpret_cast<const void*>(&getRuntimeClassName);
    slots[5] = reinterpret_cast<const void*>(&getTrustLevel);
    for (const Member& m : members)
        slots[m.slot] = m.function;
    return slots;
}

// The cast drops the signature, so the compiler cannot check a function against its slot. The
// parameters and the calling convention have to be matched by hand.
template <typename Function> Member at(int slot, Function function) {
    return {slot, reinterpret_cast<const void*>(function)};
}

using Bool = uint8_t;

constexpr HRESULT boundsFailure = HRESULT(0x8000000B); // E_BOUNDS, which mingw does not declare

// Declared early because the members below create their result objects with it.
Object* make(Kind kind, const void* const* mainSlots, const GUID& mainId, const char* interfaceName);

// ---- Windows.Foundation.Collections: IVector<T> / IVectorView<T> GetAt (6), Size (7) ------------------

HRESULT STDMETHODCALLTYPE vectorGetAt(void* self, UINT32 index, void** item) {
    Object* v = ownerOf(self);
    *item = nullptr;
    // Recorded with the index and before the range check, so an out-of-range request shows in the
    // record too.
    if (HRESULT r = enter(v->className + ".GetAt", std::to_string(index)); FAILED(r)) return r;
    // With two items, indexes 0 and 1 succeed and index 2 gives the bounds failure with a null
    // item.
    if (index >= v->items.size()) return boundsFailure;
    // The list keeps its own reference and the caller receives another, which it must release.
    handOut(v->items[index], item);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE vectorSize(void* self, UINT32* size) {
    Object* v = ownerOf(self);
    if (HRESULT r = enter(v->className + ".Size"); FAILED(r)) return r;
    *size = static_cast<UINT32>(v->items.size());
    return S_OK;
}
// One table serves both collection types, since GetAt and Size have the same slots in each. Other
// collection members, such as appending, are traps.
const void* const* const vectorSlots = table({at(6, &vectorGetAt), at(7, &vectorSize)});

Object* vector(const char* name) {
    // Starts empty; the caller fills items before handing the list out. The name serves both the
    // FAULT texts and the recorded calls.
    Object* v = make(Kind::Vector, vectorSlots, GUID{}, name);
    v->className = name;
    return v;
}

// ---- MidiBasicLoopbackEndpointDefinition: Name 6/7, UniqueId 8/9, Description 10/11 --------------------

HRESULT putText(void* self, const char* member, std::wstring Object::*field, HSTRING value) {
    // The value is read first so that the record can show it, but it is stored only if the call is
    // not the failing member. A failed put leaves the old text in place.
    std::wstring text = fromHString(value);
    if (HRESULT r = enter(member, utf8(text)); FAILED(r)) return r;
    ownerOf(self)->*field = text;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE definitionPutName(void* self, HSTRING v) {
    return putText(self, "MidiBasicLoopbackEndpointDefinition.put_Name", &Object::name, v);
}
HRESULT STDMETHODCALLTYPE definitionPutUniqueId(void* self, HSTRING v) {
    return putText(self, "MidiBasicLoopbackEndpointDefinition.put_UniqueId", &Object::uniqueId, v);
}
HRESULT STDMETHODCALLTYPE definitionPutDescription(void* self, HSTRING v) {
    return putText(self, "MidiBasicLoopbackEndpointDefinition.put_Description", &Object::description, v);
}
// The getters at 6, 8 and 10 stay traps, so reading a property back from the definition records a
// FAULT.
const void* const* const definitionSlots =
    table({at(7, &definitionPutName), at(9, &definitionPutUniqueId), at(11, &definitionPutDescription)});

// ---- MidiBasicLoopbackCreationConfig and RemovalConfig: no member is called ---------------------------

const void* const* const creationConfigSlots = table({});
const void* const* const removalConfigSlots = table({});

// ---- responses: Success 6, ErrorCode 7, ErrorMessage 8 ------------------------------------------------

HRESULT STDMETHODCALLTYPE creationSuccess(void* self, Bool* out) {
    if (HRESULT r = enter("MidiBasicLoopbackCreationResponse.get_Success"); FAILED(r)) return r;
    *out = ownerOf(self)->success;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE creationErrorMessage(void* self, HSTRING* out) {
    if (HRESULT r = enter("MidiBasicLoopbackCreationResponse.get_ErrorMessage"); FAILED(r)) return r;
    *out = toHString(ownerOf(self)->error);
    return S_OK;
}
// Slot 7 is left as a trap, so asking for the error code records a FAULT.
const void* const* const creationResponseSlots =
    table({at(6, &creationSuccess), at(8, &creationErrorMessage)});

HRESULT STDMETHODCALLTYPE removalSuccess(void* self, Bool* out) {
    if (HRESULT r = enter("MidiBasicLoopbackRemovalResponse.get_Success"); FAILED(r)) return r;
    *out = ownerOf(self)->success;
    return S_OK;
}
// Only the success flag is served; reading an error from a removal response records a FAULT.
const void* const* const removalResponseSlots = table({at(6, &removalSuccess)});

// ---- MidiBasicLoopbackEntry: AssociationId 6, EndpointDeviceId 7, Name 8 ------------------------------

HRESULT STDMETHODCALLTYPE entryAssociation(void* self, GUID* out) {
    if (HRESULT r = enter("MidiBasicLoopbackEntry.get_AssociationId"); FAILED(r)) return r;
    *out = ownerOf(self)->association;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE entryDeviceId(void* self, HSTRING* out) {
    if (HRESULT r = enter("MidiBasicLoopbackEntry.get_EndpointDeviceId"); FAILED(r)) return r;
    *out = toHString(ownerOf(self)->deviceId);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE entryName(void* self, HSTRING* out) {
    if (HRESULT r = enter("MidiBasicLoopbackEntry.get_Name"); FAILED(r)) return r;
    *out = toHString(ownerOf(self)->name);
    return S_OK;
}
// Entries hold copies taken when the list was made, so these getters keep answering after the
// endpoint is removed.
const void* const* const entrySlots =
    table({at(6, &entryAssociation), at(7, &entryDeviceId), at(8, &entryName)});

// ---- MidiEndpointTransportSuppliedInfo: SerialNumber 11, TransportId 23 -------------------------------

HRESULT STDMETHODCALLTYPE transportSerial(void* self, HSTRING* out) {
    // The serial number is the endpoint's unique identifier, which lets a caller tell its own
    // loopback endpoint from others.
    if (HRESULT r = enter("MidiEndpointTransportSuppliedInfo.get_SerialNumber"); FAILED(r)) return r;
    *out = toHString(ownerOf(self)->uniqueId);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE transportId(void* self, GUID* out) {
    if (HRESULT r = enter("MidiEndpointTransportSuppliedInfo.get_TransportId"); FAILED(r)) return r;
    *out = ownerOf(self)->transportId;
    return S_OK;
}
const void* const* const transportInfoSlots = table({at(11, &transportSerial), at(23, &transportId)});

// ---- MidiEndpointDeviceInformation: GetTransportSuppliedInfo 21 ---------------------------------------

HRESULT STDMETHODCALLTYPE endpointTransportInfo(void* self, void** out) {
    *out = nullptr;
    if (HRESULT r = enter("MidiEndpointDeviceInformation.GetTransportSuppliedInfo"); FAILED(r)) return r;
    Object* e = ownerOf(self);
    // A fresh object on each call, filled from the endpoint object and independent of it
    // afterwards.
    Object* info = make(Kind::TransportInfo, transportInfoSlots, transportInfoDefault,
                        "IMidiEndpointTransportSuppliedInfo");
    info->uniqueId = e->uniqueId;
    info->transportId = e->transportId;
    handOutNew(info, out);
    return S_OK;
}
const void* const* const endpointSlots = table({at(21, &endpointTransportInfo)});

// ---- MidiLegacyPortDeviceInformation: Name 8, AssociatedEndpointDeviceId 10 ---------------------------

HRESULT STDMETHODCALLTYPE legacyName(void* self, HSTRING* out) {
    // The name is one of the endpoint's legacy names, not necessarily the endpoint's own name.
    if (HRESULT r = enter("MidiLegacyPortDeviceInformation.get_Name"); FAILED(r)) return r;
    *out = toHString(ownerOf(self)->name);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE legacyParent(void* self, HSTRING* out) {
    // Returns the device identifier of the endpoint that the port was found under, which separates
    // ports of equal name.
    if (HRESULT r = enter("MidiLegacyPortDeviceInformation.get_AssociatedEndpointDeviceId"); FAILED(r))
        return r;
    *out = toHString(ownerOf(self)->parentId);
    return S_OK;
}
const void* const* const legacySlots = table({at(8, &legacyName), at(10, &legacyParent)});

// ---- statics and constructors -------------------------------------------------------------------------

// MidiApi statics: EnsureServiceAvailable 6, GetCurrentlySelectedApiMode 7.
HRESULT STDMETHODCALLTYPE apiEnsure(void*, Bool* out) {
    if (HRESULT r = enter("MidiApi.EnsureServiceAvailable"); FAILED(r)) return r;
    *out = server().scenario.serviceAvailable != 0;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE apiMode(void*, int32_t* out) {
    if (HRESULT r = enter("MidiApi.GetCurrentlySelectedApiMode"); FAILED(r)) return r;
    *out = server().scenario.apiMode;
    return S_OK;
}

// MidiBasicLoopbackManager statics: IsTransportAvailable 6, TransportId 7, CreateTransientLoopback 8,
// RemoveTransientLoopback 9, GetAssociationId 10, DoesLoopbackExist 11, Mute 12, Unmute 13,
// GetActiveLoopbackEntries 14.
HRESULT STDMETHODCALLTYPE managerAvailable(void*, Bool* out) {
    if (HRESULT r = enter("MidiBasicLoopbackManager.get_IsTransportAvailable"); FAILED(r)) return r;
    *out = server().scenario.transportAvailable != 0;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE managerTransportId(void*, GUID* out) {
    if (HRESULT r = enter("MidiBasicLoopbackManager.get_TransportId"); FAILED(r)) return r;
    *out = loopbackTransport;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE managerCreate(void*, void* configFace, void** out) {
    *out = nullptr;
    // Checked before the lock is taken, because a wrong argument is reported through fault, which
    // locks too.
    Object* config = argument(configFace, Kind::CreationConfig, "CreateTransientLoopback");
    if (config == nullptr) return E_INVALIDARG;
    if (HRESULT r = enter("MidiBasicLoopbackManager.CreateTransientLoopback", guidText(config->association));
        FAILED(r))
        return r;
    Object* response = make(Kind::CreationResponse, creationResponseSlots, creationResponseDefault,
                            "IMidiBasicLoopbackCreationResponse");
    Server& s = server();
    // Taken only after enter has returned. Making the response needs no lock, so it can be done on
    // either side.
    std::lock_guard<std::mutex> guard(s.lock);
    const Object* definition = config->held;
    // Two failures can be set up: a failing member gives a failure HRESULT and no response, while
    // a creation error gives S_OK and a response that reports no success.
    bool fails = s.scenario.creationError != nullptr;
    // With creationMakesEndpointAnyway the response reports an error although the endpoint now
    // exists, which tests how a caller cleans up after such an answer.
    if (definition != nullptr && (!fails || s.scenario.creationMakesEndpointAnyway)) {
        Endpoint made;
        made.deviceId = L"\\\\?\\swd#midisrv#midiu_bloop_" + std::to_wstring(++s.created);
        // The definition is read now, not when the configuration was made, so texts put into it in
        // between take effect.
        made.name = definition->name;
        made.description = definition->description;
        made.uniqueId = definition->uniqueId;
        // A created endpoint gets exactly one legacy port, named like the endpoint.
        made.legacyNames = {definition->name};
        // Ties the endpoint to its configuration, so a removal configuration with the same
        // identifier finds it.
        made.association = config->association;
        s.endpoints.push_back(made);
    }
    response->success = !fails && definition != nullptr;
    response->error = fails ? s.creationError : std::wstring();
    handOutNew(response, out);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE managerRemove(void*, void* configFace, void** out) {
    *out = nullptr;
    Object* config = argument(configFace, Kind::RemovalConfig, "RemoveTransientLoopback");
    if (config == nullptr) return E_INVALIDARG;
    if (HRESULT r = enter("MidiBasicLoopbackManager.RemoveTransientLoopback", guidText(config->association));
        FAILED(r))
        return r;
    Object* response = make(Kind::RemovalResponse, removalResponseSlots, removalResponseDefault,
                            "IMidiBasicLoopbackRemovalResponse");
    Server& s = server();
    std::lock_guard<std::mutex> guard(s.lock);
    // Matches loopback endpoints by association and takes the first. An unknown association is no
    // failure HRESULT: the response comes back with success false, as it does for a refused
    // removal.
    auto it = std::find_if(s.endpoints.begin(), s.endpoints.end(), [&](const Endpoint& e) {
        return e.loopback && e.association == config->association;
    });
    if (!s.scenario.removalRefused && it != s.endpoints.end()) {
        // The largest value means that the identifier lingers for good. Half the 64-bit range is
        // used so that adding the current tick cannot wrap round to a small number. A linger of 0
        // ends at once, as the end tick is exclusive.
        ULONGLONG linger = s.scenario.lingerMs == 0xFFFFFFFFu ? ~0ull / 2 : s.scenario.lingerMs;
        // The identifier has to be copied before the erase, which invalidates the iterator.
        s.lingering.emplace_back(it->uniqueId, GetTickCount64() + linger);
        s.endpoints.erase(it);
        response->success = true;
    }
    handOutNew(response, out);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE managerExists(void*, HSTRING uniqueId, Bool* out) {
    // Asks by unique identifier, while removal works by association. After a successful removal
    // this can still answer true until the linger time is over, so a caller may have to poll.
    std::wstring id = fromHString(uniqueId);
    if (HRESULT r = enter("MidiBasicLoopbackManager.DoesLoopbackExist", utf8(id)); FAILED(r)) return r;
    Server& s = server();
    std::lock_guard<std::mutex> guard(s.lock);
    *out = stillExists(s, id);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE managerEntries(void*, void** out) {
    *out = nullptr;
    if (HRESULT r = enter("MidiBasicLoopbackManager.GetActiveLoopbackEntries"); FAILED(r)) return r;
    Object* list = vector("IVector<MidiBasicLoopbackEntry>");
    Server& s = server();
    std::lock_guard<std::mutex> guard(s.lock);
    // The list is a snapshot: endpoints created or removed later do not change it. Lingering
    // endpoints are not included, although DoesLoopbackExist still reports them.
    for (const Endpoint& e : s.endpoints) {
        if (!e.loopback) continue;
        Object* entry = make(Kind::Entry, entrySlots, entryDefault, "IMidiBasicLoopbackEntry");
        entry->association = e.association;
        entry->deviceId = e.deviceId;
        entry->name = e.name;
        // The entry's first reference passes to the list, so none is added here.
        list->items.push_back(entry);
    }
    handOutNew(list, out);
    return S_OK;
}

// MidiEndpointDeviceInformation statics: CreateFromEndpointDeviceId 6.
HRESULT STDMETHODCALLTYPE endpointFromId(void*, HSTRING deviceId, void** out) {
    *out = nullptr;
    std::wstring id = fromHString(deviceId);
    if (HRESULT r = enter("MidiEndpointDeviceInformation.CreateFromEndpointDeviceId", utf8(id)); FAILED(r))
        return r;
    Server& s = server();
    std::lock_guard<std::mutex> guard(s.lock);
    for (const Endpoint& e : s.endpoints) {
        // An endpoint marked as not findable is treated like an unknown identifier, so the call
        // succeeds with a null object and the caller must check for that.
        if (e.deviceId != id || !e.findable) continue;
        Object* found =
            make(Kind::Endpoint, endpointSlots, endpointDefault, "IMidiEndpointDeviceInformation");
        found->uniqueId = e.uniqueId;
        // The kind of transport is derived from the loopback flag and later surfaces through the
        // transport information object.
        found->transportId = e.loopback ? loopbackTransport : otherTransport;
        handOutNew(found, out);
        break;
    }
    return S_OK; // none found: a null result
}

// MidiLegacyPortDeviceInformation statics: CreateFromPortDeviceId 6, FindAll 7, FindAll(flow) 8,
// FindAllForAssociatedEndpoint 9, FindAllForAssociatedEndpoint(flow) 10, FindAllForName 11.
template <typename Match> HRESULT legacyFind(const char* member, HSTRING argument, Match match, void** out) {
    *out = nullptr;
    std::wstring wanted = fromHString(argument);
    if (HRESULT r = enter(member, utf8(wanted)); FAILED(r)) return r;
    Object* list = vector("IVectorView<MidiLegacyPortDeviceInformation>");
    Server& s = server();
    std::lock_guard<std::mutex> guard(s.lock);
    for (const Endpoint& e : s.endpoints) {
        // An endpoint with the names A and B gives two ports when searched by its device
        // identifier, and one when searched by the name A. The loopback and findable flags play no
        // part.
        for (const std::wstring& name : e.legacyNames) {
            if (!match(e, name, wanted)) continue;
            Object* port =
                make(Kind::LegacyPort, legacySlots, legacyDefault, "IMidiLegacyPortDeviceInformation");
            port->name = name;
            port->parentId = e.deviceId;
            list->items.push_back(port);
        }
    }
    handOutNew(list, out);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE legacyForEndpoint(void*, HSTRING deviceId, void** out) {
    // The predicate ignores the port name, so all ports of the endpoint are returned.
    return legacyFind(
        "MidiLegacyPortDeviceInformation.FindAllForAssociatedEndpoint", deviceId,
        [](const Endpoint& e, const std::wstring&, const std::wstring& id) { return e.deviceId == id; }, out);
}
HRESULT STDMETHODCALLTYPE legacyForName(void*, HSTRING name, void** out) {
    // Names are compared exactly, including case. Two endpoints with a port of the same name both
    // appear, and the parent identifier tells them apart.
    return legacyFind(
        "MidiLegacyPortDeviceInformation.FindAllForName", name,
        [](const Endpoint&, const std::wstring& port, const std::wstring& wanted) { return port == wanted; },
        out);
}

// MidiBasicLoopbackCreationConfig constructor: CreateInstance(definition) 6. The configuration makes its
// own association identifier (read-only in the definitions): a fresh random one each time.
HRESULT STDMETHODCALLTYPE creationConfigCreate(void*, void* definitionFace, void** out) {
    *out = nullptr;
    // Needs the definition's default interface, so a caller has to query for it after
    // ActivateInstance.
    Object* definition = argument(definitionFace, Kind::Definition, "MidiBasicLoopbackCreationConfig");
    if (definition == nullptr) return E_INVALIDARG;
    if (HRESULT r = enter("MidiBasicLoopbackCreationConfig.CreateInstance", utf8(definition->name));
        FAILED(r))
        return r;
    Object* config = make(Kind::CreationConfig, creationConfigSlots, creationConfigDefault,
                          "IMidiBasicLoopbackCreationConfig");
    // The library cannot choose this value; it learns it from the active loopback entries.
    CoCreateGuid(&config->association);
    // The configuration keeps the definition alive, even if the caller releases its own pointer
    // before calling the manager. The reference is given back in Object's destructor.
    ++definition->refs;
    config->held = definition;
    handOutNew(config, out);
    return S_OK;
}

// MidiBasicLoopbackRemovalConfig constructor: CreateInstance(associationId) 6.
HRESULT STDMETHODCALLTYPE removalConfigCreate(void*, GUID association, void** out) {
    *out = nullptr;
    // Any identifier is accepted here. Whether an endpoint belongs to it is decided when the
    // manager is asked to remove it.
    if (HRESULT r = enter("MidiBasicLoopbackRemovalConfig.CreateInstance", guidText(association)); FAILED(r))
        return r;
    Object* config = make(Kind::RemovalConfig, removalConfigSlots, removalConfigDefault,
                          "IMidiBasicLoopbackRemovalConfig");
    config->association = association;
    handOutNew(config, out);
    return S_OK;
}

// IActivationFactory::ActivateInstance (6): only the endpoint definition is made this way.
HRESULT STDMETHODCALLTYPE activateInstance(void* self, IInspectable** out) {
    *out = nullptr;
    Object* factory = ownerOf(self);
    if (HRESULT r = enter(factory->className + ".ActivateInstance"); FAILED(r)) return r;
    // Classes with a constructor interface refuse this call, but the attempt is recorded first.
    if (factory->className != "MidiBasicLoopbackEndpointDefinition") return E_NOTIMPL;
    // What goes out is the identity face, whose slots from 6 up are traps. The caller must query
    // for the definition's default interface before putting any text.
    Object* definition =
        make(Kind::Definition, definitionSlots, definitionDefault, "IMidiBasicLoopbackEndpointDefinition");
    *out = reinterpret_cast<IInspectable*>(&definition->identity);
    return S_OK;
}

const void* const* const identitySlots = table({});
// A factory's identity face differs from that of other objects in slot 6, which is why factories
// are not built with make.
const void* const* const activationFactorySlots = table({at(6, &activateInstance)});

// Fills both faces and leaves the reference count at 1. The interface name must outlive the
// object, as only the pointer is stored.
Object* make(Kind kind, const void* const* mainSlots, const GUID& mainId, const char* interfaceName) {
    Object* o = new Object(kind);
    o->identity = {identitySlots, o, "IInspectable"};
    o->main = {mainSlots, o, interfaceName};
    o->mainId = mainId;
    return o;
}

struct ClassServed {
    const wchar_t* name;
    const char* shortName;
    const void* const* slots; // its statics or constructor interface
    GUID id;
};

const ClassServed* served(const std::wstring& name) {
    // Built on the first request and kept, so the returned pointers stay valid. A slot missing
    // from a table is a trap: slot 10 of the manager, for instance, records a FAULT.
    static const ClassServed classes[] = {
        {L"Windows.Devices.Midi2.MidiApi", "MidiApi", table({at(6, &apiEnsure), at(7, &apiMode)}),
         apiStatics},
        {L"Windows.Devices.Midi2.Transports.BasicLoopback.MidiBasicLoopbackManager",
         "MidiBasicLoopbackManager",
         table({at(6, &managerAvailable), at(7, &managerTransportId), at(8, &managerCreate),
                at(9, &managerRemove), at(11, &managerExists), at(14, &managerEntries)}),
         managerStatics},
        {L"Windows.Devices.Midi2.Enumeration.MidiEndpointDeviceInformation", "MidiEndpointDeviceInformation",
         table({at(6, &endpointFromId)}), endpointStatics},
        {L"Windows.Devices.Midi2.Enumeration.Legacy.MidiLegacyPortDeviceInformation",
         "MidiLegacyPortDeviceInformation", table({at(9, &legacyForEndpoint), at(11, &legacyForName)}),
         legacyStatics},
        {L"Windows.Devices.Midi2.Transports.BasicLoopback.MidiBasicLoopbackEndpointDefinition",
         "MidiBasicLoopbackEndpointDefinition", nullptr, GUID{}},
        {L"Windows.Devices.Midi2.Transports.BasicLoopback.MidiBasicLoopbackCreationConfig",
         "MidiBasicLoopbackCreationConfig", table({at(6, &creationConfigCreate)}), creationConfigFactory},
        {L"Windows.Devices.Midi2.Transports.BasicLoopback.MidiBasicLoopbackRemovalConfig",
         "MidiBasicLoopbackRemovalConfig", table({at(6, &removalConfigCreate)}), removalConfigFactory},
    };
    // The full class name must match exactly, including case.
    for (const ClassServed& c : classes)
        if (name == c.name) return &c;
    return nullptr;
}

std::vector<std::wstring> split(const wchar_t* names) {
    std::vector<std::wstring> parts;
    // A null pointer means no names at all, while an empty string gives one empty name, because
    // the last part is always added.
    if (names == nullptr) return parts;
    std::wstring all(names);
    size_t start = 0;
    // For A|BC the bar is found at 1, which gives A and moves the start to 2; the search then
    // finds no further bar and the rest, BC, is added after the loop. A trailing bar adds an empty
    // name.
    for (size_t bar; (bar = all.find(L'|', start)) != std::wstring::npos; start = bar + 1)
        parts.push_back(all.substr(start, bar - start));
    parts.push_back(all.substr(start));
    return parts;
}

} // namespace

extern "C" {

__declspec(dllexport) HRESULT WINAPI DllGetActivationFactory(HSTRING classId, IActivationFactory** out) {
    *out = nullptr;
    // A class that is not served is refused without an entry in the record.
    const ClassServed* c = served(fromHString(classId));
    if (c == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
    if (HRESULT r = enter("DllGetActivationFactory", c->shortName); FAILED(r)) return r;
    // Each request makes a new factory, which the caller owns and must release.
    Object* factory = new Object(Kind::Factory);
    factory->identity = {activationFactorySlots, factory, "IActivationFactory"};
    factory->main = {c->slots, factory, "statics"};
    factory->mainId = c->id;
    factory->className = c->shortName;
    // Only the legacy port class has this identifier in the table. Its real one comes from the
    // scenario, so a reset has to run before this factory is requested.
    if (c->id == legacyStatics) {
        Server& s = server();
        std::lock_guard<std::mutex> guard(s.lock);
        factory->mainId = s.legacyStaticsId;
        if (s.legacyFactoryHasExtra) factory->extraIds.push_back(s.legacyFactoryExtraId);
    }
    *out = reinterpret_cast<IActivationFactory*>(&factory->identity);
    return S_OK;
}

__declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() {
    // Says yes only when every object handed out, factories included, has been released.
    return liveObjects == 0 ? S_OK : S_FALSE;
}

__declspec(dllexport) void __cdecl fakeMidiServerReset(const FakeMidiScenario* scenario) {
    Server& s = server();
    std::lock_guard<std::mutex> guard(s.lock);
    // Copies the structure but not the strings it points to. The texts needed later are therefore
    // copied into the server below, and of the creation error pointer only its being null or not
    // is used afterwards.
    s.scenario = *scenario;
    s.creationError = scenario->creationError ? scenario->creationError : L"";
    s.failingMember = scenario->failingMember ? scenario->failingMember : "";
    // Without a scenario value the default identifier is restored, so an earlier scenario's choice
    // does not carry over.
    s.legacyStaticsId = scenario->legacyStaticsId ? parse(scenario->legacyStaticsId) : legacyStatics;
    s.legacyFactoryHasExtra = scenario->legacyFactoryExtraId != nullptr;
    if (s.legacyFactoryHasExtra) s.legacyFactoryExtraId = parse(scenario->legacyFactoryExtraId);
    // Objects the library still holds keep working, because they have copies of the endpoint data.
    // They also remain in the live object count.
    s.endpoints.clear();
    s.lingering.clear();
    s.calls.clear();
    for (int32_t i = 0; i < scenario->endpointCount; ++i) {
        const FakeMidiEndpoint& given = scenario->endpoints[i];
        Endpoint e;
        // There is no fallback for a null pointer here, unlike for the name and the unique
        // identifier, so the scenario must supply a device identifier.
        e.deviceId = given.deviceId;
        e.name = given.name ? given.name : L"";
        e.uniqueId = given.uniqueId ? given.uniqueId : L"";
        e.loopback = given.loopback != 0;
        e.legacyNames = split(given.legacyNames);
        e.findable = given.findable != 0;
        // Given endpoints get a random association too, so a test has to read it through
        // fakeMidiServerEndpoints or the loopback entries and cannot fix it beforehand.
        CoCreateGuid(&e.association);
        s.endpoints.push_back(e);
    }
}

__declspec(dllexport) const char* __cdecl fakeMidiServerCalls() {
    Server& s = server();
    std::lock_guard<std::mutex> guard(s.lock);
    // One line for each call in order, as UTF-8, with faults in between. Reading does not clear
    // the record; only a reset does.
    s.text.clear();
    for (const std::string& call : s.calls)
        s.text += call + "\n";
    return s.text.c_str();
}

__declspec(dllexport) const char* __cdecl fakeMidiServerEndpoints() {
    Server& s = server();
    std::lock_guard<std::mutex> guard(s.lock);
    s.text.clear();
    // Lists the endpoints present now, including those that are no loopback or not findable, but
    // not those that are merely lingering. The fields are name, unique identifier, description and
    // association.
    for (const Endpoint& e : s.endpoints)
        s.text += utf8(e.name) + " | " + utf8(e.uniqueId) + " | " + utf8(e.description) + " | " +
                  guidText(e.association) + "\n";
    return s.text.c_str();
}

__declspec(dllexport) int32_t __cdecl fakeMidiServerLiveObjects() {
    // A test can compare this with zero after the library has let go of everything; a higher
    // number means references that were not released.
    return liveObjects;
}

} // extern "C"
