// The port setup library's exports on the Windows Runtime road: under Wine, the Windows MIDI Services
// classes are registered in the test prefix as in-process classes of FakeMidiServer.dll, so on_ensure and
// on_list reach them through RoGetActivationFactory, RoActivateInstance, HSTRINGs, vectors and responses as
// they would on Windows. The prefix reports Windows 11 25H2 (scripts/wine-prefix.sh).
#include "FakeMidiServer.h"
#include "OrvikNativeMidi.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks the library's on_ensure, on_error and on_list from outside, by return value, error text
// and the calls and endpoints that the fake server reports. The suite registers the server's
// classes in the registry, and each test then describes a platform as a Scenario, hands it over
// with serve(), calls the exports and inspects the server. The server's state is shared by the
// whole process, so serve() must come before the calls it is meant to shape. After each test the
// fixture also checks that no object is still held and that no call was malformed.
const std::string conflictText =
    "Another MIDI provider is using the Quill-Weave port names. Quit loopMIDI before using native MIDI.";

// Registration and removal both walk this list. MidiApi must stay first, because
// UnregisteredClassIsAnActivationFailure takes classes[0] away and expects no MidiApi call.
const wchar_t* const classes[] = {
    L"Windows.Devices.Midi2.MidiApi",
    L"Windows.Devices.Midi2.Enumeration.MidiEndpointDeviceInformation",
    L"Windows.Devices.Midi2.Enumeration.Legacy.MidiLegacyPortDeviceInformation",
    L"Windows.Devices.Midi2.Transports.BasicLoopback.MidiBasicLoopbackManager",
    L"Windows.Devices.Midi2.Transports.BasicLoopback.MidiBasicLoopbackCreationConfig",
    L"Windows.Devices.Midi2.Transports.BasicLoopback.MidiBasicLoopbackEndpointDefinition",
    L"Windows.Devices.Midi2.Transports.BasicLoopback.MidiBasicLoopbackRemovalConfig",
};

// Class names are appended directly, so the trailing backslash is needed.
const std::wstring classKeyRoot = L"SOFTWARE\\Microsoft\\WindowsRuntime\\ActivatableClassId\\";

// Casting through void(*)() keeps the compiler from comparing the two function types.
template <typename Function> Function symbol(HMODULE module, const char* name) {
    // A missing export gives a null pointer here, which SetUp can test for instead of crashing on
    // the first call.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The pointers stay null when either DLL fails to load; SetUp checks for that before a test body
// runs.
struct Loaded {
    decltype(&on_ensure) ensure = nullptr;
    decltype(&on_error) error = nullptr;
    decltype(&on_list) list = nullptr;
    FakeMidiServerReset reset = nullptr;
    FakeMidiServerCalls calls = nullptr;
    FakeMidiServerEndpoints endpoints = nullptr;
    FakeMidiServerLiveObjects liveObjects = nullptr;
};

fs::path ownFolder() {
    // 32768 characters hold the longest extended path with its terminator. The call returns the
    // length without the terminator, and resize cuts the buffer to it.
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return fs::path(self).parent_path();
}

fs::path serverPath() {
    return ownFolder() / L"FakeMidiServer.dll";
}

// Loaded once and kept, the server from the very path its registration names, so combase finds the
// module already loaded and the test and the library share its state.
const Loaded& loaded() {
    // A function-local static is initialised once even if threads race for it, which matters
    // because one test calls in from a thread of its own. The modules are never freed, so the
    // pointers stay valid for the whole run.
    static const Loaded l = [] {
        Loaded e;
        HMODULE library = LoadLibraryW((ownFolder() / ORVIK_NATIVE_MIDI_FILE).wstring().c_str());
        HMODULE server = LoadLibraryW(serverPath().wstring().c_str());
        if (library == nullptr || server == nullptr) return e;
        e.ensure = symbol<decltype(&on_ensure)>(library, "on_ensure");
        e.error = symbol<decltype(&on_error)>(library, "on_error");
        e.list = symbol<decltype(&on_list)>(library, "on_list");
        e.reset = symbol<FakeMidiServerReset>(server, "fakeMidiServerReset");
        e.calls = symbol<FakeMidiServerCalls>(server, "fakeMidiServerCalls");
        e.endpoints = symbol<FakeMidiServerEndpoints>(server, "fakeMidiServerEndpoints");
        e.liveObjects = symbol<FakeMidiServerLiveObjects>(server, "fakeMidiServerLiveObjects");
        return e;
    }();
    return l;
}

// Wine's ntdll exports this function and the one in Windows does not, so its presence tells the
// two apart.
bool underWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Asks RtlGetVersion because the documented version functions can report an older Windows to a
// program whose manifest doesn't name the current one. The structure's size must be filled in
// before the call. A failure gives 0, which the minimum-build check in SetUp then rejects.
uint32_t windowsBuild() {
    using GetVersion = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
    auto getVersion = symbol<GetVersion>(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    return getVersion != nullptr && getVersion(&info) >= 0 ? info.dwBuildNumber : 0;
}

// An in-process activatable class of the server, as the Windows Runtime reads it from the registry.
bool registerClass(const wchar_t* name) {
    // RegCreateKeyExW opens the key if it already exists, so entries left by an interrupted run
    // are simply overwritten.
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (classKeyRoot + name).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    const std::wstring path = serverPath().wstring();
    const DWORD inProcess = 0;
    const DWORD bothApartments = 0;
    // A REG_SZ size is in bytes and counts the terminator: a path of 10 characters is written as
    // 22 bytes. The chain stops at the first value that fails, and the key is closed in either
    // case.
    bool written =
        RegSetValueExW(key, L"DllPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
        RegSetValueExW(key, L"ActivationType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&inProcess),
                       sizeof inProcess) == ERROR_SUCCESS &&
        RegSetValueExW(key, L"Threading", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bothApartments),
                       sizeof bothApartments) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

// The result is ignored, so removing a class that has no key is harmless to the caller.
void unregisterClass(const wchar_t* name) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (classKeyRoot + name).c_str());
}

// A final newline adds no empty line: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Owns the strings that a FakeMidiEndpoint merely points to. Tests fill it by position, so a
// change in the order of the fields changes the meaning of their rows.
struct EndpointRow {
    std::wstring deviceId;
    std::wstring name;
    std::wstring uniqueId;
    bool loopback = true;
    std::wstring legacyNames; // '|' between names
    bool findable = true;
};

// Builds one of the three managed ports, with index from 0 to 2. A given name replaces both the
// endpoint's name and its MIDI 1.0 port's name but leaves the unique identifier alone, which is
// what makes a drifted port: ownPort(1, L"Orvik Commands") still carries
// quillweave-orvik-commands-v1.
EndpointRow ownPort(int index, const wchar_t* name = nullptr) {
    static const wchar_t* const names[] = {L"Quill-Weave Orvik Feedback", L"Quill-Weave Orvik Commands",
                                           L"Quill-Weave MIDI"};
    static const wchar_t* const ids[] = {L"quillweave-orvik-feedback-v1", L"quillweave-orvik-commands-v1",
                                         L"quillweave-orvik-performance-v1"};
    const wchar_t* shown = name != nullptr ? name : names[index];
    return {
        L"\\\\?\\swd#midisrv#midiu_bloop_own" + std::to_wstring(index), shown, ids[index], true, shown, true};
}

// The owning counterpart of FakeMidiScenario. Its defaults describe a healthy platform with no
// endpoints, so a test states only what differs. An apiMode of 0 is the one the library accepts;
// PlatformChecksFailBeforeAnyChange shows 1 and 2 being refused.
struct Scenario {
    bool serviceAvailable = true;
    int32_t apiMode = 0;
    bool transportAvailable = true;
    bool removalRefused = false;
    uint32_t lingerMs = 0;
    std::optional<std::wstring> creationError;
    bool creationMakesEndpointAnyway = false;
    std::string failingMember;
    HRESULT failure = E_ACCESSDENIED;
    std::vector<EndpointRow> endpoints;
    std::wstring legacyStaticsId;      // empty: the fake's patterned one
    std::wstring legacyFactoryExtraId; // empty: none
};

// Lets a test write its differences from the defaults inline. The edit runs before this returns,
// so a lambda may capture locals by reference.
Scenario scenario(const std::function<void(Scenario&)>& edit) {
    Scenario s;
    edit(s);
    return s;
}

// Prepares the prefix once for the suite and the server once for each test. It also keeps the
// memory behind the current scenario alive, since the server is given bare pointers.
class MidiServicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!underWine()) return;
        // registerClass stands on the left of && so that it runs for each class even after an
        // earlier one failed, while one failure still leaves registered_ false.
        for (const wchar_t* name : classes)
            registered_ = registerClass(name) && registered_;
    }

    static void TearDownTestSuite() {
        if (!underWine()) return;
        for (const wchar_t* name : classes)
            unregisterClass(name);
    }

    // Checks the preconditions from the registry up to the reported build. A skip or a failed
    // ASSERT returns from here, and GoogleTest then leaves out the test body.
    void SetUp() override {
        // On Windows the registration would hide the real Windows MIDI Services classes.
        if (!underWine()) GTEST_SKIP() << "the fake server is registered only in the Wine test prefix";
        ASSERT_TRUE(registered_) << "the classes could not be registered in the prefix";
        ASSERT_NE(loaded().ensure, nullptr) << "the port setup library or its exports are missing";
        ASSERT_NE(loaded().reset, nullptr) << "FakeMidiServer.dll or its control exports are missing";
        ASSERT_GE(windowsBuild(), 26200u) << "the test prefix must report Windows 11 25H2; remake it with "
                                             "scripts/wine-prefix.sh after removing it";
        // Gives a test that sets no scenario of its own an empty, healthy platform, free of what
        // the previous test left behind.
        serve(Scenario{});
    }

    void TearDown() override {
        // GoogleTest calls TearDown even after SetUp skipped or failed, so the exports may be
        // missing at this point.
        if (!underWine() || loaded().calls == nullptr) return;
        // Every call released all it was handed, inside its own COM scope.
        EXPECT_EQ(loaded().liveObjects(), 0);
        // rfind with position 0 can match only at the start, which makes it a "starts with" test.
        // Printing the call shows which one the server couldn't understand.
        for (const std::string& call : calls())
            EXPECT_EQ(call.rfind("FAULT:", 0), std::string::npos) << call;
    }

    void serve(const Scenario& scenario) {
        // Copied into the member first, because callers usually pass a temporary and the c_str()
        // pointers taken below must outlive this call. They stay valid until the next serve().
        scenario_ = scenario;
        endpoints_.clear();
        // Must walk the member's endpoints and not the parameter's, or the pointers would dangle
        // once the caller's temporary is gone.
        for (const EndpointRow& e : scenario_.endpoints)
            endpoints_.push_back({e.deviceId.c_str(), e.name.c_str(), e.uniqueId.c_str(), e.loopback ? 1 : 0,
                                  e.legacyNames.empty() ? nullptr : e.legacyNames.c_str(),
                                  e.findable ? 1 : 0});
        FakeMidiScenario s{};
        s.serviceAvailable = scenario_.serviceAvailable;
        s.apiMode = scenario_.apiMode;
        s.transportAvailable = scenario_.transportAvailable;
        s.removalRefused = scenario_.removalRefused;
        s.lingerMs = scenario_.lingerMs;
        // The optional keeps "no error" apart from an error whose message is empty: only the
        // former becomes null.
        s.creationError = scenario_.creationError ? scenario_.creationError->c_str() : nullptr;
        s.creationMakesEndpointAnyway = scenario_.creationMakesEndpointAnyway;
        s.failingMember = scenario_.failingMember.empty() ? nullptr : scenario_.failingMember.c_str();
        s.failure = scenario_.failure;
        s.endpoints = endpoints_.data();
        s.endpointCount = static_cast<int32_t>(endpoints_.size());
        s.legacyStaticsId = scenario_.legacyStaticsId.empty() ? nullptr : scenario_.legacyStaticsId.c_str();
        s.legacyFactoryExtraId =
            scenario_.legacyFactoryExtraId.empty() ? nullptr : scenario_.legacyFactoryExtraId.c_str();
        loaded().reset(&s);
    }

    // The server's text is valid only until the next call into it, so it is split into strings of
    // our own at once.
    static std::vector<std::string> calls() { return lines(loaded().calls()); }

    // The calls whose member starts with one of prefixes, in order.
    static std::vector<std::string> callsTo(std::initializer_list<std::string> prefixes) {
        std::vector<std::string> picked;
        // A call that matches two prefixes is listed twice, so prefixes passed together should not
        // overlap. Ending a prefix with the dot keeps it to one class.
        for (const std::string& call : calls())
            for (const std::string& prefix : prefixes)
                if (call.rfind(prefix, 0) == 0) picked.push_back(call);
        return picked;
    }

    // Counts attempts, not successes: a refused removal or a failed creation is a change here too.
    // An empty result therefore proves that the library never tried.
    static std::vector<std::string> changes() {
        return callsTo({"MidiBasicLoopbackManager.CreateTransientLoopback",
                        "MidiBasicLoopbackManager.RemoveTransientLoopback"});
    }

    // Each endpoint's "name | unique identifier | description" (without its association identifier).
    static std::vector<std::string> endpointsNow() {
        std::vector<std::string> out;
        // Cuts at the last separator, so "A | b | c | id" becomes "A | b | c" even when the name
        // itself contains " | ". The association identifiers are dropped because expected texts
        // can't know them in advance.
        for (const std::string& line : lines(loaded().endpoints()))
            out.push_back(line.substr(0, line.rfind(" | ")));
        return out;
    }

    static std::vector<std::string> associationsNow() {
        std::vector<std::string> out;
        // Skips the three characters of the separator, leaving the association identifier alone.
        // The order matches that of endpointsNow(), so equal indexes mean the same endpoint.
        for (const std::string& line : lines(loaded().endpoints()))
            out.push_back(line.substr(line.rfind(" | ") + 3));
        return out;
    }

    // Returns a copy, so a test can keep one call's message and compare it with that of a later
    // call.
    static std::string errorText() { return loaded().error(); }

    // on_list with standard output sent to a file (the C runtime, and so its descriptors, is shared with
    // the library); returns what it wrote.
    static std::string list(int32_t& result) {
        const fs::path file = ownFolder() / L"midi-services-list.txt";
        // Output still in the buffer must leave before the switch, or it would end up in the file
        // and be taken for the listing.
        std::fflush(stdout);
        int saved = _dup(1);
        // Truncation drops the listing of an earlier call, and binary mode keeps "\n" from
        // becoming "\r\n", since the tests compare the text exactly.
        int target = _wopen(file.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0644);
        // Descriptor 1 now refers to the file as well, so the descriptor from _wopen can be closed
        // without closing the file.
        _dup2(target, 1);
        _close(target);
        result = loaded().list();
        // Flushed while descriptor 1 still points to the file; after the restore, the buffered
        // listing would go to the real output instead.
        std::fflush(stdout);
        _dup2(saved, 1);
        _close(saved);
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // These two members back the pointers given to the server: endpoints_ is the array it
    // receives, and its elements point into the strings of scenario_.
    Scenario scenario_;
    std::vector<FakeMidiEndpoint> endpoints_;
    // Starts true so that the registrations can be combined with &&. It is static because the
    // suite's set-up runs without a fixture object.
    static inline bool registered_ = true;
};

// Starts from no endpoints at all and follows the creation of the three ports down to the single
// property calls. The same state then serves for a repeated run and for the listing.
TEST_F(MidiServicesTest, MissingPortsAreCreatedThroughTheRuntimeAndListed) {
    ASSERT_EQ(loaded().ensure(), 1) << errorText();
    EXPECT_EQ(
        endpointsNow(),
        (std::vector<std::string>{
            "Quill-Weave Orvik Feedback | quillweave-orvik-feedback-v1 | Managed by Quill-Weave Orvik for "
            "Cubase",
            "Quill-Weave Orvik Commands | quillweave-orvik-commands-v1 | Managed by Quill-Weave Orvik for "
            "Cubase",
            "Quill-Weave MIDI | quillweave-orvik-performance-v1 | Managed by Quill-Weave Orvik for Cubase"}));
    // Each definition is filled through its own interface, then handed to a new creation configuration.
    EXPECT_EQ(
        callsTo({"MidiBasicLoopbackEndpointDefinition.", "MidiBasicLoopbackCreationConfig."}),
        (std::vector<std::string>{
            "MidiBasicLoopbackEndpointDefinition.ActivateInstance()",
            "MidiBasicLoopbackEndpointDefinition.put_Name(Quill-Weave Orvik Feedback)",
            "MidiBasicLoopbackEndpointDefinition.put_UniqueId(quillweave-orvik-feedback-v1)",
            "MidiBasicLoopbackEndpointDefinition.put_Description(Managed by Quill-Weave Orvik for Cubase)",
            "MidiBasicLoopbackCreationConfig.CreateInstance(Quill-Weave Orvik Feedback)",
            "MidiBasicLoopbackEndpointDefinition.ActivateInstance()",
            "MidiBasicLoopbackEndpointDefinition.put_Name(Quill-Weave Orvik Commands)",
            "MidiBasicLoopbackEndpointDefinition.put_UniqueId(quillweave-orvik-commands-v1)",
            "MidiBasicLoopbackEndpointDefinition.put_Description(Managed by Quill-Weave Orvik for Cubase)",
            "MidiBasicLoopbackCreationConfig.CreateInstance(Quill-Weave Orvik Commands)",
            "MidiBasicLoopbackEndpointDefinition.ActivateInstance()",
            "MidiBasicLoopbackEndpointDefinition.put_Name(Quill-Weave MIDI)",
            "MidiBasicLoopbackEndpointDefinition.put_UniqueId(quillweave-orvik-performance-v1)",
            "MidiBasicLoopbackEndpointDefinition.put_Description(Managed by Quill-Weave Orvik for Cubase)",
            "MidiBasicLoopbackCreationConfig.CreateInstance(Quill-Weave MIDI)"}));
    // Every endpoint carries the association identifier of its own configuration.
    std::vector<std::string> associations = associationsNow();
    // An ASSERT, because the indexing below would read out of bounds with fewer than three
    // entries.
    ASSERT_EQ(associations.size(), 3u);
    EXPECT_NE(associations[0], associations[1]);
    EXPECT_NE(associations[1], associations[2]);
    // Matching the arguments to the identifiers in endpoint order shows both that each creation
    // used its own configuration and that the ports were made in the fixed order.
    EXPECT_EQ(changes(), (std::vector<std::string>{
                             "MidiBasicLoopbackManager.CreateTransientLoopback(" + associations[0] + ")",
                             "MidiBasicLoopbackManager.CreateTransientLoopback(" + associations[1] + ")",
                             "MidiBasicLoopbackManager.CreateTransientLoopback(" + associations[2] + ")"}));

    // A second run finds all three in place and changes nothing.
    const size_t changesBefore = changes().size();
    // There is no serve() in between, so the call record goes on growing. The second run must
    // leave the count of creations and removals as it was.
    ASSERT_EQ(loaded().ensure(), 1) << errorText();
    EXPECT_EQ(changes().size(), changesBefore);

    int32_t result = -1;
    // The server numbers the device identifiers of the endpoints it creates, so midiu_bloop_1 to
    // midiu_bloop_3 again show the order of creation.
    EXPECT_EQ(list(result), "Quill-Weave Orvik Feedback | \\\\?\\swd#midisrv#midiu_bloop_1 | "
                            "quillweave-orvik-feedback-v1\n"
                            "Quill-Weave Orvik Commands | \\\\?\\swd#midisrv#midiu_bloop_2 | "
                            "quillweave-orvik-commands-v1\n"
                            "Quill-Weave MIDI | \\\\?\\swd#midisrv#midiu_bloop_3 | "
                            "quillweave-orvik-performance-v1\n");
    EXPECT_EQ(result, 1);
}

// Pins down the exact set of interface members that a run without changes touches. A call through
// a wrong interface slot would show up as an unexpected name or as a missing one.
TEST_F(MidiServicesTest, PortsInPlaceAreKeptAndEveryMemberReachedIsTheIntendedOne) {
    serve(scenario([](Scenario& s) { s.endpoints = {ownPort(0), ownPort(1), ownPort(2)}; }));
    ASSERT_EQ(loaded().ensure(), 1) << errorText();
    EXPECT_TRUE(changes().empty());
    // The members (and collection accesses) an unchanged run needs, each reached through its own slot.
    std::vector<std::string> members;
    for (const std::string& call : calls()) {
        // Drops the arguments, so "MidiBasicLoopbackEntry.get_Name()" counts as
        // "MidiBasicLoopbackEntry.get_Name" however many entries are read.
        std::string member = call.substr(0, call.find('('));
        if (std::find(members.begin(), members.end(), member) == members.end()) members.push_back(member);
    }
    // Sorted so that the comparison doesn't depend on the order or the number of calls.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{
                           "DllGetActivationFactory",
                           "IVector<MidiBasicLoopbackEntry>.GetAt",
                           "IVector<MidiBasicLoopbackEntry>.Size",
                           "IVectorView<MidiLegacyPortDeviceInformation>.GetAt",
                           "IVectorView<MidiLegacyPortDeviceInformation>.Size",
                           "MidiApi.EnsureServiceAvailable",
                           "MidiApi.GetCurrentlySelectedApiMode",
                           "MidiBasicLoopbackEntry.get_AssociationId",
                           "MidiBasicLoopbackEntry.get_EndpointDeviceId",
                           "MidiBasicLoopbackEntry.get_Name",
                           "MidiBasicLoopbackManager.GetActiveLoopbackEntries",
                           "MidiBasicLoopbackManager.get_IsTransportAvailable",
                           "MidiBasicLoopbackManager.get_TransportId",
                           "MidiEndpointDeviceInformation.CreateFromEndpointDeviceId",
                           "MidiEndpointDeviceInformation.GetTransportSuppliedInfo",
                           "MidiEndpointTransportSuppliedInfo.get_SerialNumber",
                           "MidiEndpointTransportSuppliedInfo.get_TransportId",
                           "MidiLegacyPortDeviceInformation.FindAllForAssociatedEndpoint",
                           "MidiLegacyPortDeviceInformation.FindAllForName",
                           "MidiLegacyPortDeviceInformation.get_AssociatedEndpointDeviceId",
                           "MidiLegacyPortDeviceInformation.get_Name",
                       }));
}

// Covers both ways in which an existing port can carry an older name, and checks the order of the
// migration: remove, ask until it is gone, create.
TEST_F(MidiServicesTest, DriftedPortIsRemovedByItsAssociationWaitedForAndRecreated) {
    struct Row {
        const char* name;
        EndpointRow drifted;
    };
    // Here the endpoint and its MIDI 1.0 port both have the old name, while the unique identifier
    // still marks it as one of ours.
    EndpointRow oldName = ownPort(1, L"Orvik Commands");
    EndpointRow oldPortName = ownPort(1);
    // Here the endpoint's own name is current, but an extra MIDI 1.0 port keeps the old one. That
    // alone must be enough to cause the migration.
    oldPortName.legacyNames = L"Quill-Weave Orvik Commands|Orvik Commands";
    for (const Row& row :
         {Row{"older endpoint name", oldName}, Row{"older MIDI 1.0 port name", oldPortName}}) {
        SCOPED_TRACE(row.name);
        serve(scenario([&](Scenario& s) {
            s.lingerMs = 150;
            s.endpoints = {ownPort(0), row.drifted, ownPort(2)};
        }));
        // Read before on_ensure, because the endpoint and its association identifier are gone
        // afterwards. Index 1 is the drifted row, between two ports that are in order.
        const std::string association = associationsNow()[1];
        ASSERT_EQ(loaded().ensure(), 1) << errorText();
        EXPECT_EQ(
            callsTo({"MidiBasicLoopbackRemovalConfig."}),
            std::vector<std::string>{"MidiBasicLoopbackRemovalConfig.CreateInstance(" + association + ")"});
        std::vector<std::string> road = callsTo({"MidiBasicLoopbackManager.RemoveTransientLoopback",
                                                 "MidiBasicLoopbackManager.DoesLoopbackExist",
                                                 "MidiBasicLoopbackManager.CreateTransientLoopback"});
        // Guards the indexing below: road[1] and road.back() need entries to look at.
        ASSERT_GE(road.size(), 4u);
        EXPECT_EQ(road.front(), "MidiBasicLoopbackManager.RemoveTransientLoopback(" + association + ")");
        EXPECT_EQ(road[1], "MidiBasicLoopbackManager.DoesLoopbackExist(quillweave-orvik-commands-v1)");
        EXPECT_EQ(road.back().rfind("MidiBasicLoopbackManager.CreateTransientLoopback(", 0), 0u);
        // Waiting 150 ms at 50 ms a poll takes more than one question.
        EXPECT_GE(road.size(), 5u);
        std::vector<std::string> now = endpointsNow();
        ASSERT_EQ(now.size(), 3u);
        // The recreated port is at the end of the list, index 2, because the two untouched
        // endpoints moved up when it was removed.
        EXPECT_EQ(now[2], "Quill-Weave Orvik Commands | quillweave-orvik-commands-v1 | "
                          "Managed by Quill-Weave Orvik for Cubase");
    }
}

// Plays a removed endpoint that never stops existing. The library has to give up by itself, and
// the removal is not undone.
TEST_F(MidiServicesTest, MigrationThatNeverEndsTimesOutLeavingThePortRemoved) {
    serve(scenario([](Scenario& s) {
        s.lingerMs = 0xFFFFFFFFu;
        s.endpoints = {ownPort(0, L"Orvik Feedback")};
    }));
    // The library waits in real time here, so a steady clock is used, which changes of the system
    // time can't disturb. The lower bound shows that it didn't give up early; the upper one is
    // wide, to allow for a slow machine.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(loaded().ensure(), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(errorText(), "Orvik MIDI name migration timed out; close Cubase and retry");
    EXPECT_GE(waited, std::chrono::milliseconds(3000));
    EXPECT_LT(waited, std::chrono::milliseconds(20000));
    EXPECT_TRUE(endpointsNow().empty());
    // The other two ports were missing as well, so this also shows that no port is created once
    // the migration has failed.
    EXPECT_EQ(callsTo({"MidiBasicLoopbackManager.CreateTransientLoopback"}).size(), 0u);
}

// RemoveTransientLoopback completes normally but reports no success. That must end the run with a
// message of its own and without an error code, and the old endpoint stays.
TEST_F(MidiServicesTest, RefusedRemovalFailsTheMigration) {
    serve(scenario([](Scenario& s) {
        s.removalRefused = true;
        s.endpoints = {ownPort(0, L"Orvik Feedback")};
    }));
    EXPECT_EQ(loaded().ensure(), 0);
    EXPECT_EQ(errorText(), "Could not migrate Orvik MIDI port");
    EXPECT_EQ(endpointsNow().size(), 1u);
}

// Tries three kinds of foreign holder on each of the three port names, nine rows in all, to show
// that the conflict check covers all the names before the first change is made.
TEST_F(MidiServicesTest, ConflictOnAnyPortLeavesAllPortsUntouched) {
    struct Row {
        std::string name;
        EndpointRow holder;
    };
    std::vector<Row> rows;
    const wchar_t* const names[] = {L"Quill-Weave Orvik Feedback", L"Quill-Weave Orvik Commands",
                                    L"Quill-Weave MIDI"};
    for (int port = 0; port < 3; ++port) {
        const std::string at = " on port " + std::to_string(port);
        // The holder belongs to a provider that is not basic loopback, so its transport identifier
        // gives it away.
        rows.push_back(
            {"another transport" + at, {L"\\\\?\\swd#loopmidi#1", L"", L"loopmidi", false, names[port]}});
        // The transport is the right one, but the unique identifier isn't ours.
        rows.push_back(
            {"another unique identifier" + at,
             {L"\\\\?\\swd#midisrv#midiu_bloop_x", L"Someone", L"someone-else", true, names[port]}});
        // The port is listed but its endpoint can't be looked up, so ownership can't be proved and
        // the name counts as taken.
        rows.push_back({"endpoint not found" + at,
                        {L"\\\\?\\swd#midisrv#gone", L"Gone", L"gone", true, names[port], false}});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The drifted first port would be migrated if there were no conflict. It is there so that
        // a check made too late would show up as a removal.
        serve(scenario([&](Scenario& s) { s.endpoints = {ownPort(0, L"Orvik Feedback"), row.holder}; }));
        EXPECT_EQ(loaded().ensure(), 0);
        EXPECT_EQ(errorText(), conflictText);
        EXPECT_TRUE(changes().empty());
        // Not even the objects that prepare a removal or a creation were made, so the run stopped
        // before the stage of changes.
        EXPECT_TRUE(
            callsTo({"MidiBasicLoopbackRemovalConfig.", "MidiBasicLoopbackEndpointDefinition."}).empty());
    }
}

// The platform publishes no identifier for MidiLegacyPortDeviceInformation's statics. Only one that
// followed the pattern of the published ones was taken, so a platform built with any other made every
// ensure fail with E_NOINTERFACE.
TEST_F(MidiServicesTest, LegacyPortStaticsAreFoundWhateverTheirIdentifier) {
    // An empty statics means the fake's patterned identifier, and an empty extra means no second
    // interface, as serve() turns both into null.
    struct Row {
        const char* name;
        const wchar_t* statics;
        const wchar_t* extra;
        bool found;
    };
    const wchar_t* const noPattern = L"5c1f0e2a-93d4-4b7e-a1c6-0d8e2f4b6a19";
    const wchar_t* const unknown = L"d2b6a4c8-1e3f-4a5b-9c7d-8e0f1a2b3c4d";
    // Together the rows fix the rule of choice: a lone candidate is taken whatever its identifier,
    // a patterned one wins over an unknown one, and two candidates of equal standing are refused.
    const Row rows[] = {
        {"an identifier of no pattern", noPattern, L"", true},
        {"the patterned one beside an unknown one", L"", unknown, true},
        // Two candidates and nothing to choose between them by.
        {"one of no pattern beside an unknown one", noPattern, unknown, false},
        {"the patterned one beside another patterned one", L"", L"8087b303-0519-c0de-31d1-ee004001B000",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        serve(scenario([&](Scenario& s) {
            // All ports are in place, so no changes are expected whether or not the statics are
            // found.
            s.endpoints = {ownPort(0), ownPort(1), ownPort(2)};
            s.legacyStaticsId = row.statics;
            s.legacyFactoryExtraId = row.extra;
        }));
        const int32_t result = loaded().ensure();
        const size_t lookups = callsTo({"MidiLegacyPortDeviceInformation.Find"}).size();
        EXPECT_TRUE(changes().empty());
        if (row.found) {
            EXPECT_EQ(result, 1) << errorText();
            // Three names in the conflict scan, then each endpoint's own MIDI 1.0 ports.
            EXPECT_EQ(lookups, 6u);
        } else {
            EXPECT_EQ(result, 0);
            // E_NOINTERFACE prints as " (-2147467262)". Only this ending is compared, because the
            // message before it comes from the system and may differ.
            const std::string code = " (" + std::to_string(static_cast<int32_t>(E_NOINTERFACE)) + ")";
            const std::string text = errorText();
            // Keeps the subtraction in the next line from wrapping below zero when the text is too
            // short.
            ASSERT_GT(text.size(), code.size());
            EXPECT_EQ(text.substr(text.size() - code.size()), code);
            // The choice fails before any lookup, so no interface of unclear meaning has been
            // called.
            EXPECT_EQ(lookups, 0u);
        }
    }
}

// A creation that reports an error is settled by asking whether the endpoint exists. Both answers
// are tried here.
TEST_F(MidiServicesTest, CreationFailureCountsOnlyWhenTheEndpointIsMissing) {
    serve(scenario([](Scenario& s) { s.creationError = L"Endpoint creation failed \u00e9"; }));
    EXPECT_EQ(loaded().ensure(), 0);
    // The message arrives as UTF-16 and leaves as UTF-8, so the single character U+00E9 becomes
    // the two bytes C3 A9.
    EXPECT_EQ(errorText(), "Could not create native MIDI port: Endpoint creation failed \xc3\xa9");
    // One question about the first port, and none about the others, shows that the run stops at
    // the first creation that really failed.
    EXPECT_EQ(
        callsTo({"MidiBasicLoopbackManager.DoesLoopbackExist"}),
        std::vector<std::string>{"MidiBasicLoopbackManager.DoesLoopbackExist(quillweave-orvik-feedback-v1)"});

    // The same kind of error, but now the endpoint is there after all, so the run goes on and
    // makes all three ports.
    serve(scenario([](Scenario& s) {
        s.creationError = L"Endpoint creation failed";
        s.creationMakesEndpointAnyway = true;
    }));
    EXPECT_EQ(loaded().ensure(), 1) << errorText();
    EXPECT_EQ(endpointsNow().size(), 3u);
}

// The service, the API mode and the transport must be checked before ports are looked up or
// entries listed, and each row expects the message for its own cause.
TEST_F(MidiServicesTest, PlatformChecksFailBeforeAnyChange) {
    struct Row {
        const char* name;
        Scenario scenario;
        const char* text;
    };
    const Row rows[] = {
        {"service missing", scenario([](Scenario& s) { s.serviceAvailable = false; }),
         "Windows MIDI Services is unavailable or in legacy mode"},
        {"legacy mode", scenario([](Scenario& s) { s.apiMode = 1; }),
         "Windows MIDI Services is unavailable or in legacy mode"},
        {"hybrid legacy mode", scenario([](Scenario& s) { s.apiMode = 2; }),
         "Windows MIDI Services is unavailable or in legacy mode"},
        {"transport missing", scenario([](Scenario& s) { s.transportAvailable = false; }),
         "Microsoft MIDI 1.0 loopback component is not installed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        serve(row.scenario);
        EXPECT_EQ(loaded().ensure(), 0);
        EXPECT_EQ(errorText(), row.text);
        // The first prefix covers the conflict scan and the second the listing of entries; neither
        // may be reached on an unsuitable platform.
        EXPECT_TRUE(
            callsTo({"MidiLegacyPortDeviceInformation.", "MidiBasicLoopbackManager.GetActive"}).empty());
        EXPECT_TRUE(changes().empty());
    }
}

// The same failure is reported in two forms: on_ensure adds the HRESULT in brackets, while on_list
// gives the message alone.
TEST_F(MidiServicesTest, RaisedFailuresCarryTheirCodeInEnsureAndNotInList) {
    struct Row {
        const char* failingMember;
        HRESULT failure;
    };
    // The rows place the failure at different kinds of call: a manager's method, a collection
    // access, an entry's property, a static lookup and the request for the factory itself. The
    // last one fails inside the server, unlike the missing registration tested further down.
    const Row rows[] = {
        {"MidiBasicLoopbackManager.GetActiveLoopbackEntries", E_ACCESSDENIED},
        {"IVector<MidiBasicLoopbackEntry>.GetAt", HRESULT(0x8000000B)}, // E_BOUNDS
        {"MidiBasicLoopbackEntry.get_Name", E_OUTOFMEMORY},
        {"MidiEndpointDeviceInformation.CreateFromEndpointDeviceId", E_FAIL},
        {"DllGetActivationFactory", HRESULT(0x80040154)}, // REGDB_E_CLASSNOTREG from the server
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failingMember);
        serve(scenario([&](Scenario& s) {
            s.failingMember = row.failingMember;
            s.failure = row.failure;
            s.endpoints = {ownPort(0)};
        }));
        EXPECT_EQ(loaded().ensure(), 0);
        // Saved now, because on_list below replaces the library's last error.
        const std::string ensureText = errorText();
        // The code is printed as a signed number: E_ACCESSDENIED, 0x80070005, gives "
        // (-2147024891)".
        const std::string code = " (" + std::to_string(static_cast<int32_t>(row.failure)) + ")";
        // Demands at least two characters of message in front of the code, so a bare code can't
        // pass, and keeps the subtractions below from wrapping.
        ASSERT_GT(ensureText.size(), code.size() + 1);
        EXPECT_EQ(ensureText.substr(ensureText.size() - code.size()), code);
        int32_t result = -1;
        // A failure part of the way through must leave no partial listing on standard output.
        EXPECT_EQ(list(result), "");
        EXPECT_EQ(result, 0);
        // Cutting the code off the earlier text must give on_list's message exactly.
        EXPECT_EQ(errorText(), ensureText.substr(0, ensureText.size() - code.size()));
    }
}

// The class has no registry entry here, so activation fails in the system and the server is never
// asked for it.
TEST_F(MidiServicesTest, UnregisteredClassIsAnActivationFailure) {
    unregisterClass(classes[0]); // MidiApi
    EXPECT_EQ(loaded().ensure(), 0);
    // Put back before the checks, so the tests that follow find the class again whatever the
    // outcome here.
    registerClass(classes[0]);
    // REGDB_E_CLASSNOTREG; Wine's system has no message for it.
    EXPECT_EQ(errorText(), "Unknown error 0x80040154 (-2147221164)");
    EXPECT_TRUE(callsTo({"MidiApi."}).empty());
}

// on_list reports all basic-loopback endpoints, not just the library's own, and treats one that
// vanishes in the meantime as nothing unusual.
TEST_F(MidiServicesTest, ListSkipsAVanishedEndpointAndWritesNothingWithoutEndpoints) {
    // -1 is a value that on_list doesn't return in these tests, so a result of 1 must come from
    // the call itself.
    int32_t result = -1;
    EXPECT_EQ(list(result), "");
    EXPECT_EQ(result, 1);

    EndpointRow vanished{L"\\\\?\\swd#midisrv#midiu_bloop_gone", L"Gone", L"gone", true, L"Gone", false};
    // The name contains the listing's separator, which is written out unchanged, so its line has
    // four parts instead of three. The endpoint has no MIDI 1.0 ports and is listed all the same.
    EndpointRow other{L"\\\\?\\swd#midisrv#midiu_bloop_other", L"Other App | Port", L"other-app", true, L""};
    serve(scenario([&](Scenario& s) { s.endpoints = {vanished, ownPort(2), other}; }));
    EXPECT_EQ(list(result), "Quill-Weave MIDI | \\\\?\\swd#midisrv#midiu_bloop_own2 | "
                            "quillweave-orvik-performance-v1\n"
                            "Other App | Port | \\\\?\\swd#midisrv#midiu_bloop_other | other-app\n");
    EXPECT_EQ(result, 1);
}

// The library needs a multithreaded apartment. On a thread that already has a single-threaded one
// it must fail cleanly, without undoing the caller's initialisation.
TEST_F(MidiServicesTest, SingleThreadedApartmentIsRefusedAndLeftAsItWas) {
    // The starting values match none of the expected ones, so if the thread returns early the
    // checks below fail.
    struct Seen {
        int32_t ensure = -1;
        std::string ensureText;
        int32_t list = -1;
        std::string listText;
        HRESULT again = E_FAIL;
    };
    Seen seen;
    // An apartment belongs to a thread, so a separate one leaves the main test thread as it is.
    // Results are collected in seen and checked after the join, when nothing writes to them any
    // more.
    std::thread thread([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
        seen.ensure = loaded().ensure();
        seen.ensureText = errorText();
        seen.list = loaded().list();
        seen.listText = errorText();
        // Still the same single-threaded apartment: joining it again only counts up.
        seen.again = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Each successful CoInitializeEx, S_FALSE included, needs a CoUninitialize of its own,
        // hence the second one for the first call.
        if (SUCCEEDED(seen.again)) CoUninitialize();
        CoUninitialize();
    });
    thread.join();
    EXPECT_EQ(seen.ensure, 0);
    EXPECT_EQ(seen.ensureText, "Unknown error 0x80010106 (-2147417850)"); // RPC_E_CHANGED_MODE
    EXPECT_EQ(seen.list, 0);
    EXPECT_EQ(seen.listText, "Unknown error 0x80010106");
    // S_FALSE means that the apartment was still there. Had the library released the caller's
    // initialisation, this would have been a new apartment and the result S_OK.
    EXPECT_EQ(seen.again, S_FALSE);
    // The refusal comes before any class is activated, so the server saw nothing at all.
    EXPECT_TRUE(calls().empty());
}

} // namespace
