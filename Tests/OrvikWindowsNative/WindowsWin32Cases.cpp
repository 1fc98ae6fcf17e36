// The Windows window inventory, built as cubase_window_fixture.exe so that the inventory takes this
// program for Cubase: real windows of its own under Wine (titles, classes, relations, the window limit,
// COM on the calling thread), and fake system calls for what Wine cannot show (processes that cannot be
// read, a failing enumeration, UI Automation sampling and its time budget).
#include "Support.hpp"
#include "WindowsInventory.hpp"
#include "WindowsProjectEvidence.hpp"
#include "WindowsProjectTracker.hpp"
#include "win32/Windows.hpp"

#include "ow.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using ow::WindowsInventory;

// The cast keeps the bits but makes the value a signed 32-bit number, so in status texts it prints
// as -2147221164.
constexpr HRESULT classNotRegistered = static_cast<HRESULT>(0x80040154);
constexpr HRESULT changedMode = static_cast<HRESULT>(0x80010106); // RPC_E_CHANGED_MODE

// Copies a text the library returned and hands the original back to ow_free, so call it exactly
// once per returned pointer. Null becomes an empty string, which Listing::of treats as a failed
// call.
std::string take(char* text) {
    std::string copy = text == nullptr ? std::string() : std::string(text);
    ow_free(text);
    return copy;
}

std::string handleText(HWND window) {
    return WindowsInventory::handleText(reinterpret_cast<uintptr_t>(window));
}

// The cast relies on wchar_t being a 16-bit UTF-16 unit, as it is on Windows; a pair of surrogates
// stays two units until ow::utf8 converts it.
std::string narrow(const std::wstring& wide) {
    return ow::utf8(reinterpret_cast<const char16_t*>(wide.c_str()));
}

// The windows of one listing, by handle text, with their places.
struct Listing {
    std::string text;
    json inventory;
    // Handle text to position in inventory["windows"]. It holds positions rather than pointers, so
    // copying or reassigning a Listing keeps it valid.
    std::map<std::string, size_t> index;

    // Takes one inventory through the public C function and indexes it. The parameter is passed on
    // unchanged: 0 asks for no UI Automation, 1 asks for sampling.
    static Listing of(int32_t includeUIA) {
        Listing listing;
        listing.text = take(ow_windows_json(includeUIA));
        EXPECT_FALSE(listing.text.empty()) << ow_last_error();
        // The failure is already recorded; returning here keeps the parser from throwing on empty
        // text. The index stays empty, so has() answers false for any window.
        if (listing.text.empty()) return listing;
        listing.inventory = json::parse(listing.text);
        for (size_t i = 0; i < listing.inventory["windows"].size(); ++i)
            listing.index[listing.inventory["windows"][i]["handle"]] = i;
        return listing;
    }
    // A listing that holds all of this program's windows. Other programs of this name running beside it
    // (other builds test at the same time) may fill the inventory for a moment: wait that out.
    static Listing complete(int32_t includeUIA, const std::vector<HWND>& windows) {
        Listing listing;
        // The loop takes at least one listing, and on timeout returns the last one even if windows
        // are still absent. Callers must therefore check has() before they use window() or
        // place().
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            listing = of(includeUIA);
            bool all = true;
            for (HWND window : windows)
                all = all && listing.has(window);
            if (all) break;
            Sleep(50);
        } while (std::chrono::steady_clock::now() < deadline);
        return listing;
    }
    bool has(HWND window) const { return index.count(handleText(window)) != 0; }
    // Throws std::out_of_range for a window that is not listed, and window() does so through it.
    size_t place(HWND window) const { return index.at(handleText(window)); }
    const json& window(HWND window) const { return inventory["windows"][place(window)]; }
};

// Runs work on a thread of its own while this thread answers the messages that the inventory sends to
// this thread's windows (GetWindowTextW on a window of the same process sends WM_GETTEXT).
void onOtherThread(const std::function<void()>& work) {
    // Written by the worker and polled by this thread, so it has to be atomic. It is set after
    // work returns, which means the join below waits only for the thread to finish.
    std::atomic<bool> done{false};
    std::thread thread([&] {
        work();
        done = true;
    });
    // Longer than the 30 s that Listing::complete may spend inside work, so a slow listing is
    // reported by its own checks and not as a hang here.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        MSG message;
        // PeekMessageW delivers messages sent from other threads while it looks for posted ones,
        // so the call matters even when it returns FALSE. Blocking in join() instead would leave
        // the worker's GetWindowTextW waiting for an answer.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        Sleep(1);
    }
    if (!done) {
        ADD_FAILURE() << "the inventory did not return within 60 s";
        thread.detach();
        return;
    }
    thread.join();
}

// Windows of this process, destroyed after each test.
class RealWindows : public testing::Test {
protected:
    // Runs once for the suite, before the first window is made. DefWindowProcW stores the title
    // and answers WM_GETTEXT, so the windows need no procedure of their own. The two names let a
    // test tell parents from children by class.
    static void SetUpTestSuite() {
        for (const wchar_t* name : {L"OrvikFixtureMain", L"OrvikFixtureChild"}) {
            WNDCLASSW windowClass{};
            windowClass.lpfnWndProc = DefWindowProcW;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.lpszClassName = name;
            RegisterClassW(&windowClass);
        }
    }
    // Goes backwards because destroying a window also destroys its children and the windows it
    // owns. In creation order, the later calls would be given handles that no longer exist.
    // DestroyWindow works only on the creating thread, so windows must be made on the test's
    // thread, not inside onOtherThread.
    void TearDown() override {
        for (auto window = made_.rbegin(); window != made_.rend(); ++window)
            DestroyWindow(*window);
    }

    // The meaning of parent depends on the style: with WS_CHILD it becomes the parent, with
    // WS_POPUP the owner. A failed creation is recorded as a test failure, but the test goes on
    // with a null handle.
    HWND make(const wchar_t* className, const wchar_t* title, DWORD style, HWND parent = nullptr) {
        HWND window = CreateWindowExW(0, className, title, style, 10, 10, 200, 100, parent, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
        EXPECT_NE(window, nullptr) << "CreateWindowExW failed: " << GetLastError();
        made_.push_back(window);
        return window;
    }

    std::vector<HWND> made_;
};

// This process's creation time as decimal text, in the form the inventory gives in processStarted:
// one 64-bit count of 100 ns units built from two halves.
std::string ownCreationTime() {
    FILETIME creation{}, exit{}, kernel{}, user{};
    GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user);
    // The high half is widened first, because shifting a 32-bit value by 32 bits is undefined.
    return std::to_string((uint64_t{creation.dwHighDateTime} << 32) | creation.dwLowDateTime);
}

std::string ownImage() {
    std::wstring path(32768, L'\0');
    // In: the buffer's capacity in characters. Out: the length without the terminator, which the
    // resize below uses to cut the path to size.
    DWORD size = static_cast<DWORD>(path.size());
    QueryFullProcessImageNameW(GetCurrentProcess(), 0, path.data(), &size);
    path.resize(size);
    return narrow(path);
}

// ---- Fake system calls -------------------------------------------------------------------------------

struct FakeWindow {
    DWORD process = 0;
    bool visible = true;
    std::wstring title;
    std::wstring className;
    HWND parent = nullptr;
    HWND owner = nullptr;
    // A flat list: fakeEnumChildWindows walks it as it stands and does not descend into the
    // children's own lists.
    std::vector<HWND> descendants; // of a top-level window, in enumeration order
};

// The defaults describe a readable process that the inventory accepts. The three flags each make
// one step fail: opens the opening, named the image path, timed the creation time.
struct FakeProcess {
    bool opens = true;
    bool named = true;
    std::wstring image = L"C:\\Program Files\\Steinberg\\Cubase 13\\Cubase13.exe";
    bool timed = true;
    uint64_t creation = 133512345678901234;
};

struct FakeElement;

// Everything the fakes read and record in one test. Tests set the inputs before calling
// ow_windows_json and check the counters and last-seen arguments afterwards. Assigning a new
// FakeState clears both, the windows and processes included.
struct FakeState {
    HWND foreground = nullptr;
    std::vector<HWND> topLevel;
    std::map<HWND, FakeWindow> windows;
    std::map<DWORD, FakeProcess> processes;
    bool enumerationFails = false;
    int openProcesses = 0; // opened and not yet closed
    int opens = 0;         // every open asked for, whether it succeeded or not
    // Closes of a handle that belongs to no known process. A second close of a known one is not
    // counted here but drives openProcesses below zero.
    int badCloses = 0;
    DWORD access = 0;
    int textCapacity = 0, classCapacity = 0;
    DWORD pathCapacity = 0;

    // The fake clock, in milliseconds. It moves only when an element's property is read, so the
    // time budget can be tested exactly and without waiting.
    ULONGLONG now = 1000;
    ULONGLONG readCost = 0; // milliseconds each property read takes

    HRESULT initResult = S_OK;
    // Starts at a value different from COINIT_MULTITHREADED, which is 0, so a test expecting that
    // model cannot pass without a call to fakeInitialize.
    DWORD initModel = 0xFFFFFFFF;
    int initCalls = 0, uninitCalls = 0;
    HRESULT createResult = S_OK;
    bool createGivesNull = false;
    std::map<HWND, FakeElement*> elements; // what ElementFromHandle finds
    // Starts as TRUE so that finding FALSE proves that put_AutoSetFocus was called.
    BOOL autoSetFocus = TRUE;
    DWORD connectionTimeout = 0, transactionTimeout = 0;
    // One total for the automation object, the walker and the elements together. It shows that
    // something was not released, but not which object.
    int references = 0; // handed out and not yet released
    // Texts given out by property reads and text variants cleared afterwards. TearDown expects the
    // two to be equal, so each text read needs its own clear.
    int textsHanded = 0, clears = 0;
};

// The system calls are plain function pointers with no place for a context, so the fakes reach the
// current test's state through this pointer. It is null between tests, and a fake called then
// would crash.
FakeState* fake = nullptr;

// COM reference counting reduced to one shared counter. Release never deletes, because the fixture
// owns the objects, and the returned number is the total over all of them. QueryInterface refuses
// each request, so code under test must use the interface it was given.
template <typename Interface> struct Counted : Interface {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++fake->references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--fake->references); }
};

// Hands out a pointer with one reference that the receiver must release. A null object still gives
// S_OK with a null result, which is how the walker reports that there is no further child or
// sibling.
template <typename Interface> HRESULT handOut(Interface* object, Interface** out) {
    *out = object;
    if (object != nullptr) object->AddRef();
    return S_OK;
}

// An element whose seven properties read "<property id>:<name>"; a numeric name gives a number instead.
struct FakeElement : Counted<ow::IUIAutomationElement> {
    std::wstring name;
    bool numeric = false;
    FakeElement* firstChild = nullptr;
    FakeElement* nextSibling = nullptr;

    HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int propertyId, VARIANT* value) override {
        // The cost is charged before the value is returned, so a caller that checks the clock
        // between reads sees this one included.
        fake->now += fake->readCost;
        // A number is not counted in textsHanded, and fakeClearVariant does not count its clearing
        // either, so the two totals still match.
        if (numeric) {
            value->vt = VT_I4;
            value->lVal = 7;
            return S_OK;
        }
        // For example, property 30005 of the element "Main" reads "30005:Main". The buffer is the
        // element's own and the next read overwrites it, so the caller must copy the text before
        // reading another property of the same element.
        text_ = std::to_wstring(propertyId) + L":" + name;
        value->vt = VT_BSTR;
        // Not a real BSTR: no length is stored in front of it and SysAllocString did not allocate
        // it. It must be read up to its terminator, and the real VariantClear must not be used on
        // it.
        value->bstrVal = text_.data();
        ++fake->textsHanded;
        return S_OK;
    }

private:
    std::wstring text_;
};

// Walks the links that FakeSystem::element sets up. The downcasts hold because ElementFromHandle
// and this walker hand out nothing but FakeElement objects.
struct FakeWalker : Counted<ow::IUIAutomationTreeWalker> {
    HRESULT STDMETHODCALLTYPE GetFirstChildElement(ow::IUIAutomationElement* element,
                                                   ow::IUIAutomationElement** first) override {
        return handOut<ow::IUIAutomationElement>(static_cast<FakeElement*>(element)->firstChild, first);
    }
    HRESULT STDMETHODCALLTYPE GetNextSiblingElement(ow::IUIAutomationElement* element,
                                                    ow::IUIAutomationElement** next) override {
        return handOut<ow::IUIAutomationElement>(static_cast<FakeElement*>(element)->nextSibling, next);
    }
};

struct FakeAutomation : Counted<ow::IUIAutomation2> {
    FakeWalker walker;

    // A window without an entry in FakeState::elements gives E_FAIL, so a test makes an element
    // unreadable simply by not creating one.
    HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND window, ow::IUIAutomationElement** element) override {
        auto found = fake->elements.find(window);
        *element = nullptr;
        if (found == fake->elements.end()) return E_FAIL;
        return handOut<ow::IUIAutomationElement>(found->second, element);
    }
    HRESULT STDMETHODCALLTYPE get_RawViewWalker(ow::IUIAutomationTreeWalker** out) override {
        return handOut<ow::IUIAutomationTreeWalker>(&walker, out);
    }
    HRESULT STDMETHODCALLTYPE put_AutoSetFocus(BOOL value) override {
        fake->autoSetFocus = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ConnectionTimeout(DWORD value) override {
        fake->connectionTimeout = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_TransactionTimeout(DWORD value) override {
        fake->transactionTimeout = value;
        return S_OK;
    }
};

FakeAutomation* fakeAutomation = nullptr;

// Turns a process id into a recognisable non-null handle and back: id 100 becomes 0x70064, and
// processOf subtracts the base again. These are not real handles and must reach only the fakes.
HANDLE processHandle(DWORD id) {
    return reinterpret_cast<HANDLE>(uintptr_t{0x70000} + id);
}
DWORD processOf(HANDLE handle) {
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(handle) - 0x70000);
}

HWND WINAPI fakeForeground() {
    return fake->foreground;
}

BOOL WINAPI fakeEnumWindows(WNDENUMPROC visit, LPARAM parameter) {
    if (fake->enumerationFails) {
        // The code behind the "1400" that the failure test expects in the error text.
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // As with the real call, a callback that returns FALSE ends the enumeration and the result is
    // FALSE too. Unlike the failure above, this sets no last error.
    for (HWND window : fake->topLevel)
        if (!visit(window, parameter)) return FALSE;
    return TRUE;
}

BOOL WINAPI fakeEnumChildWindows(HWND parent, WNDENUMPROC visit, LPARAM parameter) {
    // at() throws for a handle the test never described, here and in the other window fakes. Each
    // handle named in a descendants list therefore needs its own child() call before the inventory
    // runs.
    for (HWND window : fake->windows.at(parent).descendants)
        if (!visit(window, parameter)) return FALSE;
    return TRUE;
}

BOOL WINAPI fakeIsVisible(HWND window) {
    return fake->windows.at(window).visible;
}

DWORD WINAPI fakeWindowProcess(HWND window, LPDWORD process) {
    *process = fake->windows.at(window).process;
    // A thread id; any nonzero value means success.
    return 1;
}

HANDLE WINAPI fakeOpenProcess(DWORD access, BOOL, DWORD id) {
    // Access and count are recorded before the lookup, so refused opens are seen as well. The test
    // that counts opens per process depends on this.
    fake->access = access;
    ++fake->opens;
    auto found = fake->processes.find(id);
    // An unknown id fails exactly like a process that may not be opened. Neither yields a handle,
    // so neither may be followed by a close.
    if (found == fake->processes.end() || !found->second.opens) return nullptr;
    ++fake->openProcesses;
    return processHandle(id);
}

BOOL WINAPI fakeImageName(HANDLE process, DWORD, LPWSTR path, PDWORD size) {
    // Read before the same variable is overwritten with the path's length, because size carries
    // the capacity in and the length out.
    fake->pathCapacity = *size;
    const FakeProcess& faked = fake->processes.at(processOf(process));
    if (!faked.named) return FALSE;
    wcscpy(path, faked.image.c_str());
    *size = static_cast<DWORD>(faked.image.size());
    return TRUE;
}

BOOL WINAPI fakeProcessTimes(HANDLE process, LPFILETIME creation, LPFILETIME, LPFILETIME, LPFILETIME) {
    const FakeProcess& faked = fake->processes.at(processOf(process));
    if (!faked.timed) return FALSE;
    // Splits the 64-bit time into its halves; the cast keeps the low 32 bits. The other three
    // times are left unwritten.
    creation->dwLowDateTime = static_cast<DWORD>(faked.creation);
    creation->dwHighDateTime = static_cast<DWORD>(faked.creation >> 32);
    return TRUE;
}

BOOL WINAPI fakeCloseHandle(HANDLE handle) {
    if (fake->processes.count(processOf(handle)) == 0) {
        ++fake->badCloses;
        return FALSE;
    }
    --fake->openProcesses;
    return TRUE;
}

// Cuts text the way GetWindowTextW does: at most capacity - 1 characters, then a terminator,
// returning the length without it. A title of 9,000 characters read with a capacity of 8,192 comes
// back as 8,191. The capacity must be at least 1.
int copyText(const std::wstring& text, LPWSTR out, int capacity) {
    int length = std::min<int>(static_cast<int>(text.size()), capacity - 1);
    wmemcpy(out, text.c_str(), static_cast<size_t>(length));
    out[length] = 0;
    return length;
}

int WINAPI fakeWindowText(HWND window, LPWSTR out, int capacity) {
    fake->textCapacity = capacity;
    return copyText(fake->windows.at(window).title, out, capacity);
}

int WINAPI fakeClassName(HWND window, LPWSTR out, int capacity) {
    fake->classCapacity = capacity;
    return copyText(fake->windows.at(window).className, out, capacity);
}

// Answers only the owner question; any other relation gives null.
HWND WINAPI fakeRelatedWindow(HWND window, UINT relation) {
    return relation == GW_OWNER ? fake->windows.at(window).owner : nullptr;
}

HWND WINAPI fakeParent(HWND window) {
    return fake->windows.at(window).parent;
}

ULONGLONG WINAPI fakeTickCount() {
    return fake->now;
}

HRESULT WINAPI fakeInitialize(LPVOID, DWORD model) {
    ++fake->initCalls;
    fake->initModel = model;
    return fake->initResult;
}

HRESULT WINAPI fakeCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId,
                                  LPVOID* out) {
    *out = nullptr;
    // Two different failures: a failing createResult is returned as it is, while createGivesNull
    // with S_OK reports success and still leaves the pointer null.
    if (FAILED(fake->createResult) || fake->createGivesNull) return fake->createResult;
    // A request for another class, another interface, aggregation or another context is refused,
    // so a wrong argument shows up as an "unavailable" status in the sampling tests.
    if (!IsEqualGUID(classId, ow::automationClass) || !IsEqualGUID(interfaceId, ow::automationInterface) ||
        outer != nullptr || context != CLSCTX_INPROC_SERVER)
        return E_NOINTERFACE;
    // The caller receives this reference and has to release it, or TearDown finds the total above
    // zero.
    fakeAutomation->AddRef();
    *out = static_cast<ow::IUIAutomation2*>(fakeAutomation);
    return S_OK;
}

void WINAPI fakeUninitialize() {
    ++fake->uninitCalls;
}

// Counts the clearing and frees nothing, since the text belongs to the FakeElement. Resetting the
// type to VT_EMPTY means that a second clear of the same variant is not counted.
HRESULT WINAPI fakeClearVariant(VARIANTARG* value) {
    if (value->vt == VT_BSTR) ++fake->clears;
    value->vt = VT_EMPTY;
    return S_OK;
}

// Runs the inventory on the fakes. A test describes windows, processes and elements in state_
// through the helpers, calls ow_windows_json and checks the JSON together with the recorded
// arguments.
class FakeSystem : public testing::Test {
protected:
    void SetUp() override {
        // The fakes read these two pointers on each call, so they are set before the table is
        // installed.
        fake = &state_;
        fakeAutomation = &automation_;
        ow::WindowsSystem calls;
        calls.foregroundWindow = fakeForeground;
        calls.enumWindows = fakeEnumWindows;
        calls.enumChildWindows = fakeEnumChildWindows;
        calls.isWindowVisible = fakeIsVisible;
        calls.windowProcess = fakeWindowProcess;
        calls.openProcess = fakeOpenProcess;
        calls.imageName = fakeImageName;
        calls.processTimes = fakeProcessTimes;
        calls.closeHandle = fakeCloseHandle;
        calls.windowText = fakeWindowText;
        calls.className = fakeClassName;
        calls.relatedWindow = fakeRelatedWindow;
        calls.parent = fakeParent;
        calls.tickCount = fakeTickCount;
        calls.initializeCOM = fakeInitialize;
        calls.createInstance = fakeCreateInstance;
        calls.uninitializeCOM = fakeUninitialize;
        calls.clearVariant = fakeClearVariant;
        ow::useWindows(&calls);
        // The process that topLevel and child assign to their windows. A test that replaces state_
        // must add it again.
        state_.processes[100] = FakeProcess{};
    }
    // These checks hold for each test of this fixture: handles closed, references released, texts
    // cleared. They see the counters since state_ was last replaced, so in a table-driven test
    // they cover the last row.
    void TearDown() override {
        ow::useWindows(nullptr);
        // Nothing the layer was handed stays with it.
        EXPECT_EQ(state_.openProcesses, 0);
        EXPECT_EQ(state_.badCloses, 0);
        EXPECT_EQ(state_.references, 0);
        EXPECT_EQ(state_.clears, state_.textsHanded);
        fake = nullptr;
    }

    static HWND handle(uintptr_t value) { return reinterpret_cast<HWND>(value); }

    // A visible top-level window of process 100 (a Cubase) with the given children.
    HWND topLevel(uintptr_t value, const std::wstring& title, std::vector<HWND> descendants = {}) {
        HWND window = handle(value);
        // Order matters: the inventory meets top-level windows in the order in which the test
        // creates them.
        state_.topLevel.push_back(window);
        FakeWindow& faked = state_.windows[window];
        faked.process = 100;
        faked.title = title;
        faked.className = L"SteinbergWindowClass";
        faked.descendants = std::move(descendants);
        return window;
    }
    // Describes the window but does not attach it: the handle must also be in the descendants
    // given to topLevel, or the enumeration will not reach it.
    HWND child(uintptr_t value, HWND parent, const std::wstring& title) {
        HWND window = handle(value);
        FakeWindow& faked = state_.windows[window];
        faked.process = 100;
        faked.title = title;
        faked.parent = parent;
        return window;
    }
    // An element for window with children named "<name> 1" and on; elements live as long as the test.
    FakeElement* element(HWND window, const std::wstring& name, int children) {
        FakeElement* own = &elements_.emplace_back();
        own->name = name;
        FakeElement* previous = nullptr;
        for (int i = 1; i <= children; ++i) {
            // The first child hangs from the element itself and each later one from the sibling
            // before it, which is the chain FakeWalker follows. With 0 children, firstChild stays
            // null.
            FakeElement* next = &elements_.emplace_back();
            next->name = name + L" " + std::to_wstring(i);
            (previous ? previous->nextSibling : own->firstChild) = next;
            previous = next;
        }
        state_.elements[window] = own;
        return own;
    }
    std::vector<std::string> nodeNames(const json& window) {
        std::vector<std::string> names;
        for (const json& node : window["uia"])
            names.push_back(node["name"]);
        return names;
    }

    FakeState state_;
    FakeAutomation automation_;
    // A deque, because emplace_back leaves existing elements where they are. The tree links and
    // state_.elements hold plain pointers that a growing vector would invalidate.
    std::deque<FakeElement> elements_;
};

} // namespace

// ---- Real windows under Wine -----------------------------------------------------------------------------

TEST_F(RealWindows, ListsThisProgramsWindowsWithTheirRelations) {
    // Covers the difficult cases of the JSON text: quote, line break, backslash, a character of
    // two UTF-8 bytes, and one that needs a surrogate pair in UTF-16 and four bytes in UTF-8.
    const std::wstring title = L"Song \"A\"\n\\ Caf\u00e9 \U0001F3B9";
    HWND main = make(L"OrvikFixtureMain", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND mixer = make(L"OrvikFixtureChild", L"Mixer", WS_CHILD | WS_VISIBLE, main);
    HWND dialog = make(L"OrvikFixtureMain", L"Dialog", WS_POPUP | WS_VISIBLE, main);
    HWND hidden = make(L"OrvikFixtureMain", L"Hidden", WS_OVERLAPPEDWINDOW);
    // Has the visible style itself but a hidden parent, so IsWindowVisible is false for it.
    HWND inHidden = make(L"OrvikFixtureChild", L"In hidden", WS_CHILD | WS_VISIBLE, hidden);
    SetForegroundWindow(main);

    HWND frontBefore = GetForegroundWindow();
    // The two hidden windows are left out of the wait, since they are expected never to appear and
    // would use up the whole 30 s.
    Listing listing = Listing::complete(0, {main, mixer, dialog});
    HWND frontAfter = GetForegroundWindow();
    ASSERT_TRUE(listing.has(main) && listing.has(mixer) && listing.has(dialog)) << listing.text;
    EXPECT_FALSE(listing.has(hidden));
    EXPECT_FALSE(listing.has(inHidden));
    EXPECT_EQ(listing.inventory["uiaStatus"], "not-requested");
    EXPECT_EQ(listing.inventory["truncated"], false);

    const std::string foreground = listing.inventory["foregroundHandle"];
    const json& window = listing.window(main);
    EXPECT_EQ(window["processId"], GetCurrentProcessId());
    EXPECT_EQ(window["processStarted"], ownCreationTime());
    EXPECT_EQ(window["executable"], ownImage());
    EXPECT_EQ(window["title"], narrow(title));
    EXPECT_NE(listing.text.find(R"("title":"Song \"A\"\u000a\\ Caf)"
                                "\xC3\xA9 \xF0\x9F\x8E\xB9"
                                R"(",)"),
              std::string::npos)
        << listing.text;
    EXPECT_EQ(window["className"], "OrvikFixtureMain");
    EXPECT_EQ(window["parent"], "0x0");
    EXPECT_EQ(window["topLevel"], true);
    EXPECT_EQ(window["owner"], "0x0");
    EXPECT_EQ(window["confirmedProjectPath"], nullptr);
    EXPECT_EQ(window["uia"], json::array());
    EXPECT_EQ(window["uiaSampled"], false);

    // A top-level window's descendants follow it directly.
    EXPECT_EQ(listing.place(mixer), listing.place(main) + 1);
    EXPECT_EQ(listing.window(mixer)["topLevel"], false);
    EXPECT_EQ(listing.window(mixer)["parent"], handleText(main));
    EXPECT_EQ(listing.window(mixer)["className"], "OrvikFixtureChild");
    EXPECT_EQ(listing.window(dialog)["topLevel"], true);
    EXPECT_EQ(listing.window(dialog)["owner"], handleText(main));
    // GetParent returns the owner for an owned popup, so this window is top-level and still has a
    // parent other than 0x0. The topLevel field, not parent, tells the two kinds apart.
    EXPECT_EQ(listing.window(dialog)["parent"], handleText(GetParent(dialog)));

    for (const json& listed : listing.inventory["windows"])
        EXPECT_EQ(listed["foreground"], listed["handle"] == foreground) << listed["handle"];
    // The front window is read at the start of the call: compare when nothing moved it meanwhile.
    if (frontBefore == frontAfter) {
        EXPECT_EQ(foreground, handleText(frontAfter));
    }
}

TEST_F(RealWindows, TheCoreDecodesTheInventoryAndKeysTheWindow) {
    HWND main = make(L"OrvikFixtureMain", L"Cubase Pro Project - Song", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    WindowsWindowSnapshot snapshot = WindowsWindowSnapshot::decode(Listing::complete(0, {main}).text);
    // Points into snapshot.windows, so the snapshot is kept in a variable for the rest of the
    // test.
    const WindowsWindowEvidence* found = nullptr;
    for (const WindowsWindowEvidence& window : snapshot.windows)
        if (window.handle == handleText(main)) found = &window;
    ASSERT_NE(found, nullptr);
    // The key joins process id, creation time and handle with colons. The creation time keeps two
    // processes apart when Windows gives the same id out again.
    EXPECT_EQ(found->observedWindowKey(),
              std::to_string(GetCurrentProcessId()) + ":" + ownCreationTime() + ":" + handleText(main));
}

TEST_F(RealWindows, StopsAt128WindowsWithoutFailing) {
    HWND main = make(L"OrvikFixtureMain", L"Project", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // With the main window this makes 130 visible windows, two more than the inventory lists.
    for (int i = 0; i < 129; ++i)
        make(L"OrvikFixtureChild", std::to_wstring(i).c_str(), WS_CHILD | WS_VISIBLE, main);
    // A single listing, since Listing::complete would wait in vain for windows beyond the limit.
    Listing listing = Listing::of(0);
    EXPECT_EQ(listing.inventory["truncated"], true);
    EXPECT_EQ(listing.inventory["windows"].size(), 128u);
}

// Fault: Cubase's project window routinely holds more child windows than the inventory lists, and the
// truncated inventory counted as "no project".
TEST_F(RealWindows, AProjectWindowWithManyChildWindowsStaysTheProject) {
    HWND main = make(L"OrvikFixtureMain", L"Cubase Pro Project - Song", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // One tracker receives both snapshots, so the second update is judged against the project
    // chosen in the first.
    WindowsProjectTracker tracker;
    const std::optional<WindowsProjectContext> chosen =
        tracker.update(WindowsWindowSnapshot::decode(Listing::complete(0, {main}).text));
    ASSERT_TRUE(chosen);
    // Added only after the first update, so the project is chosen from a complete inventory. The
    // main window and 200 children then exceed the limit of 128.
    for (int i = 0; i < 200; ++i)
        make(L"OrvikFixtureChild", std::to_wstring(i).c_str(), WS_CHILD | WS_VISIBLE, main);
    Listing listing = Listing::of(0);
    ASSERT_EQ(listing.inventory["truncated"], true);
    ASSERT_TRUE(listing.has(main)) << "the project window comes before its children";
    const std::optional<WindowsProjectContext> kept = tracker.update(WindowsWindowSnapshot::decode(listing.text));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->windowKey(), chosen->windowKey());
    EXPECT_EQ(kept->name(), "Song");
}

TEST_F(RealWindows, WithoutTheAutomationClientWindowsAreListedUnsampled) {
    HWND main = make(L"OrvikFixtureMain", L"Project", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    Listing listing = Listing::complete(1, {main});
    if (listing.inventory["uiaStatus"] == "bounded-sample") GTEST_SKIP() << "this system has the client";
    // The status carries the HRESULT as a signed decimal number, and the windows are still listed
    // without samples.
    EXPECT_EQ(listing.inventory["uiaStatus"], "unavailable:" + std::to_string(classNotRegistered));
    ASSERT_TRUE(listing.has(main));
    EXPECT_EQ(listing.window(main)["uia"], json::array());
    EXPECT_EQ(listing.window(main)["uiaSampled"], false);
}

TEST_F(RealWindows, SamplingOnASingleThreadedApartmentLeavesItsCOMAlone) {
    HWND main = make(L"OrvikFixtureMain", L"Project", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // An apartment belongs to a thread, so a fresh thread gives a known start and leaves the test
    // runner's own thread unchanged. The main window stays with this thread, which answers for its
    // title meanwhile.
    onOtherThread([main] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        Listing listing = Listing::complete(1, {main});
        // Sampling asks for the multithreaded model, which COM refuses on a thread that already
        // has a single-threaded apartment.
        EXPECT_EQ(listing.inventory["uiaStatus"], "COM-unavailable:" + std::to_string(changedMode));
        EXPECT_TRUE(listing.has(main));
        // Still the apartment this thread made, once: the layer did not end COM it had not started.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        // Two successful starts, the S_FALSE one included, need two ends.
        CoUninitialize();
        CoUninitialize();
    });
}

TEST_F(RealWindows, SamplingEndsTheCOMItStarted) {
    make(L"OrvikFixtureMain", L"Project", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    onOtherThread([] {
        // The result does not matter here: whether or not the automation client exists, the COM
        // start has to be undone.
        Listing listing = Listing::of(1);
        EXPECT_NE(listing.inventory["uiaStatus"], "not-requested");
        // A multithreaded apartment left behind would refuse this with RPC_E_CHANGED_MODE.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        CoUninitialize();
    });
}

// ---- Fake system calls -------------------------------------------------------------------------------

TEST_F(FakeSystem, SkipsWindowsWhoseProcessIsUnreadableOrNotCubase) {
    // Each row changes one thing in an otherwise listed window. Capitals in the file name do not
    // matter and an unreadable creation time gives empty text, but a matching folder name is not
    // enough and the file must be an .exe.
    struct Row {
        const char* name;
        std::function<void(FakeState&, FakeWindow&)> change;
        bool listed;
        const char* started;
    } rows[] = {
        {"a Cubase window", [](FakeState&, FakeWindow&) {}, true, "133512345678901234"},
        {"creation time unreadable", [](FakeState& s, FakeWindow&) { s.processes[100].timed = false; }, true,
         ""},
        {"image in capitals",
         [](FakeState& s, FakeWindow&) { s.processes[100].image = L"D:\\CUBASE PRO.EXE"; }, true,
         "133512345678901234"},
        {"hidden", [](FakeState&, FakeWindow& w) { w.visible = false; }, false, ""},
        {"process cannot be opened", [](FakeState& s, FakeWindow&) { s.processes[100].opens = false; }, false,
         ""},
        {"image path unreadable", [](FakeState& s, FakeWindow&) { s.processes[100].named = false; }, false,
         ""},
        {"a Cubase library",
         [](FakeState& s, FakeWindow&) { s.processes[100].image = L"C:\\Cubase\\Cubase.dll"; }, false, ""},
        {"another program",
         [](FakeState& s, FakeWindow&) { s.processes[100].image = L"C:\\Cubase\\Editor.exe"; }, false, ""},
        {"no process at all", [](FakeState&, FakeWindow& w) { w.process = 999; }, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the previous row's window and settings; otherwise topLevel would add a second
        // window and the counts would be wrong. The global pointer stays valid because state_ is
        // assigned in place.
        state_ = FakeState{};
        state_.processes[100] = FakeProcess{};
        HWND window = topLevel(0x1a0, L"Project");
        row.change(state_, state_.windows[window]);
        json listed = json::parse(take(ow_windows_json(0)));
        ASSERT_EQ(listed["windows"].size(), row.listed ? 1u : 0u);
        if (row.listed) {
            EXPECT_EQ(listed["windows"][0]["processStarted"], row.started);
        }
        // Checked in each row, since the next one resets the counter before TearDown could see a
        // handle left open.
        EXPECT_EQ(state_.openProcesses, 0);
    }
    // The last row's open fails, but the access was recorded before the lookup.
    EXPECT_EQ(state_.access, DWORD{PROCESS_QUERY_LIMITED_INFORMATION});
}

// A studio's desktop: hundreds of windows of other programs, and Cubase's windows with their many children.
TEST_F(FakeSystem, EachProcessIsOpenedOncePerInventoryHoweverManyWindowsItShows) {
    state_.processes[200] = FakeProcess{};
    state_.processes[200].image = L"C:\\Program Files\\Browser\\browser.exe";
    // Cannot be opened, which shows that a failed answer is also kept for the rest of the
    // inventory and not asked for again at each window.
    state_.processes[300] = FakeProcess{};
    state_.processes[300].opens = false;
    std::vector<HWND> children;
    for (uintptr_t i = 0; i < 40; ++i)
        children.push_back(handle(0x2000 + i));
    HWND main = topLevel(0x1a0, L"Cubase Pro Project - Song", children);
    for (HWND each : children)
        child(reinterpret_cast<uintptr_t>(each), main, L"Track");
    // Even numbers go to process 200 and odd ones to 300, so the answers alternate and remembering
    // only the latest process would not be enough.
    for (uintptr_t i = 0; i < 300; ++i) {
        HWND other = topLevel(0x4000 + i, L"Page");
        state_.windows[other].process = i % 2 == 0 ? 200 : 300;
    }
    // Comes after the 300 foreign windows, so what was learned about process 100 must last through
    // the whole enumeration.
    HWND second = topLevel(0x1a4, L"Cubase Pro Project - Other");
    state_.windows[second].process = 100;

    json listed = json::parse(take(ow_windows_json(0)));
    // The first window, its 40 children and the second window: 1 + 40 + 1.
    ASSERT_EQ(listed["windows"].size(), 42u);
    EXPECT_EQ(listed["windows"][0]["handle"], "0x1a0");
    EXPECT_EQ(listed["windows"][41]["handle"], "0x1a4");
    for (const json& window : listed["windows"]) {
        EXPECT_EQ(window["processStarted"], "133512345678901234");
        EXPECT_EQ(window["executable"], "C:\\Program Files\\Steinberg\\Cubase 13\\Cubase13.exe");
    }
    // One open each for processes 100, 200 and 300, although 342 windows were enumerated.
    EXPECT_EQ(state_.opens, 3);

    // The next inventory asks again: a process may have ended, or another taken its id.
    state_.processes[100].creation = 133512345678909999;
    listed = json::parse(take(ow_windows_json(0)));
    EXPECT_EQ(listed["windows"][0]["processStarted"], "133512345678909999");
    EXPECT_EQ(state_.opens, 6);
}

TEST_F(FakeSystem, ReadsTextsWithTheirFullBuffersAndConvertsThem) {
    std::wstring longTitle(9000, L'x');
    HWND main = topLevel(0x1a0, longTitle, {handle(0x1b2)});
    child(0x1b2, main, L"\u00e9\u4e2d");
    state_.windows[handle(0x1b2)].className = std::wstring(600, L'c');
    // The front window is a child here, so the flag has to be matched against each listed window
    // and not only the top-level ones.
    state_.foreground = handle(0x1b2);
    json listed = json::parse(take(ow_windows_json(0)));
    ASSERT_EQ(listed["windows"].size(), 2u);
    // The buffer of 8,192 characters includes the terminator, so 8,191 of the 9,000 remain; for
    // the class name, 511 of 600.
    EXPECT_EQ(listed["windows"][0]["title"], std::string(8191, 'x'));
    EXPECT_EQ(listed["windows"][1]["title"], "\xC3\xA9\xE4\xB8\xAD");
    EXPECT_EQ(listed["windows"][1]["className"], std::string(511, 'c'));
    EXPECT_EQ(listed["windows"][1]["foreground"], true);
    EXPECT_EQ(listed["foregroundHandle"], "0x1b2");
    EXPECT_EQ(state_.textCapacity, 8192);
    EXPECT_EQ(state_.classCapacity, 512);
    EXPECT_EQ(state_.pathCapacity, DWORD{32768});
}

TEST_F(FakeSystem, AFailedEnumerationGivesNoInventory) {
    topLevel(0x1a0, L"Project");
    state_.enumerationFails = true;
    // Null rather than an empty list, so a caller can tell a failed enumeration from a desktop
    // without matching windows.
    EXPECT_EQ(ow_windows_json(0), nullptr);
    EXPECT_STREQ(ow_last_error(), "EnumWindows failed: 1400");
}

TEST_F(FakeSystem, SamplesTheOwnElementAndAtMost24ChildrenOfTopLevelWindowsOnly) {
    HWND main = topLevel(0x1a0, L"Project", {handle(0x1b2)});
    HWND mixer = child(0x1b2, main, L"Mixer");
    HWND other = topLevel(0x2c0, L"Other");
    // More children than the limit of 24, so the cut is visible: the sample holds 25 nodes, the
    // window's own first.
    element(main, L"Main", 30);
    element(mixer, L"Mixer", 2); // child windows are never sampled
    FakeElement* numeric = element(other, L"Other", 1);
    // Only the child gives numbers. The window's own element still reads as text, so the two cases
    // stand side by side in one sample.
    numeric->firstChild->numeric = true;

    json listed = json::parse(take(ow_windows_json(1)));
    EXPECT_EQ(listed["uiaStatus"], "bounded-sample");
    ASSERT_EQ(listed["windows"].size(), 3u);
    const json& sampled = listed["windows"][0];
    EXPECT_EQ(sampled["uiaSampled"], true);
    std::vector<std::string> expected = {"30005:Main"};
    for (int i = 1; i <= 24; ++i)
        expected.push_back("30005:Main " + std::to_string(i));
    EXPECT_EQ(nodeNames(sampled), expected);
    // The number in front of each value shows which property fills which field, so exchanged
    // property ids would be caught here.
    EXPECT_EQ(sampled["uia"][0], json::parse(R"({"name":"30005:Main","automationId":"30011:Main",
        "className":"30012:Main","value":"30045:Main","help":"30013:Main","legacyValue":"30093:Main",
        "legacyDescription":"30094:Main"})"));
    EXPECT_EQ(listed["windows"][1]["uia"], json::array());
    EXPECT_EQ(listed["windows"][1]["uiaSampled"], false);
    // A property that is not text reads as empty text.
    EXPECT_EQ(listed["windows"][2]["uia"][1]["name"], "");
    EXPECT_EQ(listed["windows"][2]["uia"][1]["legacyDescription"], "");

    EXPECT_EQ(state_.initModel, DWORD{COINIT_MULTITHREADED});
    EXPECT_EQ(state_.autoSetFocus, FALSE);
    EXPECT_EQ(state_.connectionTimeout, 500u);
    EXPECT_EQ(state_.transactionTimeout, 500u);
    // One end for the one start of COM, also after a successful sample.
    EXPECT_EQ(state_.uninitCalls, 1);
}

TEST_F(FakeSystem, AWindowWhoseElementCannotBeReadIsListedUnsampled) {
    topLevel(0x1a0, L"Project");
    // No element was set up, so ElementFromHandle fails. The status describes the sampling as a
    // whole and does not change for one window.
    json listed = json::parse(take(ow_windows_json(1)));
    EXPECT_EQ(listed["uiaStatus"], "bounded-sample");
    EXPECT_EQ(listed["windows"][0]["uia"], json::array());
    EXPECT_EQ(listed["windows"][0]["uiaSampled"], false);
}

TEST_F(FakeSystem, TheSamplingBudgetEndsSamplingButNotTheListing) {
    // Each node takes 7 reads of 20 ms: the 3,000 ms run out during the first window's children.
    state_.readCost = 20;
    HWND first = topLevel(0x1a0, L"First");
    HWND second = topLevel(0x2c0, L"Second");
    element(first, L"First", 30);
    // Has an element that could be read, so its missing sample can come only from the spent
    // budget.
    element(second, L"Second", 3);

    json listed = json::parse(take(ow_windows_json(1)));
    ASSERT_EQ(listed["windows"].size(), 2u);
    // Own node at 1,000 ms; the 21st child starts at 1,140 + 20 * 140 = 3,940 ms, before the deadline.
    EXPECT_EQ(listed["windows"][0]["uia"].size(), 22u);
    EXPECT_EQ(listed["windows"][0]["uiaSampled"], true);
    EXPECT_EQ(listed["windows"][1]["title"], "Second");
    EXPECT_EQ(listed["windows"][1]["uia"], json::array());
    EXPECT_EQ(listed["windows"][1]["uiaSampled"], false);
}

TEST_F(FakeSystem, COMAndClientFailuresShowOnlyInTheStatus) {
    // uninitCalls follows the COM rule: a refused start must not be ended, while S_FALSE counts as
    // a successful start and must be. The last row shows that S_OK with a null object also counts
    // as unavailable, with status 0.
    struct Row {
        const char* name;
        HRESULT init;
        HRESULT create;
        bool createGivesNull;
        const char* status;
        int uninitCalls;
    } rows[] = {
        {"COM refused", E_FAIL, S_OK, false, "COM-unavailable:-2147467259", 0},
        {"COM already in this model", S_FALSE, classNotRegistered, false, "unavailable:-2147221164", 1},
        {"class not registered", S_OK, classNotRegistered, false, "unavailable:-2147221164", 1},
        {"no object", S_OK, S_OK, true, "unavailable:0", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        state_ = FakeState{};
        state_.processes[100] = FakeProcess{};
        state_.initResult = row.init;
        state_.createResult = row.create;
        state_.createGivesNull = row.createGivesNull;
        HWND main = topLevel(0x1a0, L"Project");
        // A readable element is present in each row, so an unsampled window is due to the COM or
        // client failure alone.
        element(main, L"Main", 1);
        json listed = json::parse(take(ow_windows_json(1)));
        EXPECT_EQ(listed["uiaStatus"], row.status);
        ASSERT_EQ(listed["windows"].size(), 1u);
        EXPECT_EQ(listed["windows"][0]["uiaSampled"], false);
        EXPECT_EQ(state_.uninitCalls, row.uninitCalls);
    }
}

TEST_F(FakeSystem, WithoutSamplingCOMIsNotTouched) {
    HWND main = topLevel(0x1a0, L"Project");
    element(main, L"Main", 1);
    json listed = json::parse(take(ow_windows_json(0)));
    EXPECT_EQ(listed["uiaStatus"], "not-requested");
    EXPECT_EQ(listed["windows"][0]["uiaSampled"], false);
    // Even an attempt to start COM would count, so a caller that asks for no sampling keeps its
    // thread's COM state.
    EXPECT_EQ(state_.initCalls, 0);
}
