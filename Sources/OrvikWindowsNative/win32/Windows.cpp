// The Cubase window inventory on Windows: the visible windows of Cubase processes through EnumWindows
// and EnumChildWindows, with optional, time-bounded UI Automation sampling through COM.
#include "Windows.hpp"

#include "../Support.hpp"
#include "../WindowsInventory.hpp"

#include "ow.h"

#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr DWORD pathCapacity = 32768;  // the longest path the system gives, with its NUL
constexpr int titleCapacity = 8192;    // titles of up to 8,191 characters
constexpr int classNameCapacity = 512; // class names of up to 511 characters
constexpr ULONGLONG samplingBudgetMs = 3000;
constexpr DWORD automationTimeoutMs = 500;

// UI Automation property ids of the node's keys, in the node's key order.
constexpr int namePropertyId = 30005;
constexpr int automationIdPropertyId = 30011;
constexpr int classNamePropertyId = 30012;
constexpr int valuePropertyId = 30045;
constexpr int helpTextPropertyId = 30013;
constexpr int legacyValuePropertyId = 30093;
constexpr int legacyDescriptionPropertyId = 30094;

bool installed = false;
ow::WindowsSystem installedCalls;

// Casting through void(*)() keeps the compiler from comparing the two function types.
template <typename Function> void bind(HMODULE module, const char* name, Function& slot) {
    auto raw = reinterpret_cast<void (*)()>(GetProcAddress(module, name));
    slot = reinterpret_cast<Function>(raw);
}

uint64_t handleValue(HWND window) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window));
}

// Owns one COM reference.
template <typename Interface> class Held {
public:
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { reset(); }

    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    // For an out parameter; releases what was held.
    Interface** receive() {
        reset();
        return &pointer_;
    }
    void reset() {
        if (pointer_ != nullptr) pointer_->Release();
        pointer_ = nullptr;
    }
    void swap(Held& other) { std::swap(pointer_, other.pointer_); }

private:
    Interface* pointer_ = nullptr;
};

// COM for the calling thread and the automation client, for the length of one inventory: the status
// says how far it got; the destructor releases the client and ends COM if it was started.
class Automation {
public:
    Automation(const ow::WindowsSystem& system, bool requested) : system_(system) {
        if (!requested) return;
        HRESULT result = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        if (system.hasCOM()) result = system.initializeCOM(nullptr, COINIT_MULTITHREADED);
        if (FAILED(result)) {
            status_ = "COM-unavailable:" + std::to_string(result);
            return;
        }
        initialized_ = true;
        try {
            connect();
        } catch (...) { // the destructor of a half-made object does not run: end COM here
            client_.reset();
            system_.uninitializeCOM();
            throw;
        }
    }
    Automation(const Automation&) = delete;
    Automation& operator=(const Automation&) = delete;
    ~Automation() {
        client_.reset();
        if (initialized_) system_.uninitializeCOM();
    }

    const std::string& status() const { return status_; }
    ow::IUIAutomation2* client() const { return client_.get(); }

private:
    void connect() {
        HRESULT result =
            system_.createInstance(ow::automationClass, nullptr, CLSCTX_INPROC_SERVER,
                                   ow::automationInterface, reinterpret_cast<void**>(client_.receive()));
        if (FAILED(result) || client_.get() == nullptr) {
            status_ = "unavailable:" + std::to_string(result);
            return;
        }
        // Reading an element must never move keyboard input to it.
        client_->put_AutoSetFocus(FALSE);
        client_->put_ConnectionTimeout(automationTimeoutMs);
        client_->put_TransactionTimeout(automationTimeoutMs);
        status_ = "bounded-sample";
    }

    const ow::WindowsSystem& system_;
    std::string status_ = "not-requested";
    bool initialized_ = false;
    Held<ow::IUIAutomation2> client_;
};

// What one inventory learnt of a process: whether its windows are Cubase's, and then its image path and
// creation time.
struct ProcessFacts {
    bool cubase = false;
    std::string executable;
    std::string started;
};

// The state of one inventory, shared with the enumeration callback.
struct Context {
    explicit Context(const ow::WindowsSystem& calls) : system(calls) {}

    const ow::WindowsSystem& system;
    HWND foreground = nullptr;
    ow::IUIAutomation2* automation = nullptr;
    ow::WindowsInventory inventory;
    ULONGLONG deadline = 0;
    bool inChildren = false;
    bool outOfMemory = false; // the callback cannot throw through the system: it stops instead
    // A studio shows hundreds of windows, most of them of a few processes (Cubase's own child windows
    // among them): each process is opened once per inventory, not once per window.
    std::unordered_map<DWORD, ProcessFacts> processes;
    // Reused for every window, so a poll allocates them once.
    std::vector<wchar_t> path = std::vector<wchar_t>(pathCapacity);
    std::vector<wchar_t> title = std::vector<wchar_t>(titleCapacity);
    std::vector<wchar_t> className = std::vector<wchar_t>(classNameCapacity);
};

std::string utf8(const wchar_t* text) {
    return ow::utf8(reinterpret_cast<const char16_t*>(text));
}

std::string property(const Context& context, ow::IUIAutomationElement* element, int propertyId) {
    VARIANT value{};
    std::string text;
    if (SUCCEEDED(element->GetCurrentPropertyValue(propertyId, &value)) && value.vt == VT_BSTR)
        text = utf8(value.bstrVal);
    context.system.clearVariant(&value);
    return text;
}

void writeNode(Context& context, ow::IUIAutomationElement* element) {
    ow::WindowsInventory::Node node;
    node.name = property(context, element, namePropertyId);
    node.automationId = property(context, element, automationIdPropertyId);
    node.className = property(context, element, classNamePropertyId);
    node.value = property(context, element, valuePropertyId);
    node.help = property(context, element, helpTextPropertyId);
    node.legacyValue = property(context, element, legacyValuePropertyId);
    node.legacyDescription = property(context, element, legacyDescriptionPropertyId);
    context.inventory.node(node);
}

BOOL CALLBACK visitWindow(HWND window, LPARAM parameter);

bool withinBudget(const Context& context) {
    return context.system.tickCount() < context.deadline;
}

// Writes the window's own element and its first children; true when the own element was read.
bool sample(Context& context, HWND window) {
    Held<ow::IUIAutomationElement> element;
    if (FAILED(context.automation->ElementFromHandle(window, element.receive())) || element.get() == nullptr)
        return false;
    writeNode(context, element.get());

    Held<ow::IUIAutomationTreeWalker> walker;
    if (FAILED(context.automation->get_RawViewWalker(walker.receive())) || walker.get() == nullptr)
        return true;
    Held<ow::IUIAutomationElement> child;
    if (FAILED(walker->GetFirstChildElement(element.get(), child.receive()))) return true;
    uint32_t written = 0;
    while (child.get() != nullptr && written < ow::WindowsInventory::childNodeLimit &&
           withinBudget(context)) {
        writeNode(context, child.get());
        ++written;
        Held<ow::IUIAutomationElement> next;
        if (FAILED(walker->GetNextSiblingElement(child.get(), next.receive()))) break;
        child.swap(next);
    }
    return true;
}

// What the system gives of the process: a process that cannot be opened or named counts as no Cubase.
ProcessFacts readProcess(Context& context, DWORD processId) {
    const ow::WindowsSystem& system = context.system;
    ProcessFacts facts;
    HANDLE process = system.openProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return facts;
    DWORD size = pathCapacity;
    bool named = system.imageName(process, 0, context.path.data(), &size) != FALSE;
    if (named) {
        context.path[pathCapacity - 1] = 0;
        facts.executable = utf8(context.path.data());
    }
    facts.cubase = named && ow::WindowsInventory::isCubaseImage(facts.executable);
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (facts.cubase && system.processTimes(process, &creation, &exit, &kernel, &user))
        facts.started = std::to_string((uint64_t{creation.dwHighDateTime} << 32) | creation.dwLowDateTime);
    system.closeHandle(process);
    return facts;
}

// The window's process, or null when the window is to be skipped.
const ProcessFacts* windowProcess(Context& context, HWND window, DWORD& processId) {
    processId = 0;
    context.system.windowProcess(window, &processId);
    auto found = context.processes.find(processId);
    if (found == context.processes.end())
        found = context.processes.emplace(processId, readProcess(context, processId)).first;
    return found->second.cubase ? &found->second : nullptr;
}

// One window of the enumeration; false stops it.
bool visit(Context& context, HWND window) {
    const ow::WindowsSystem& system = context.system;
    if (!system.isWindowVisible(window)) return true;
    ow::WindowsInventory::Window entry;
    DWORD processId = 0;
    const ProcessFacts* process = windowProcess(context, window, processId);
    if (process == nullptr) return true;
    entry.executable = process->executable;
    entry.processStarted = process->started;
    if (!context.inventory.admit()) return false;

    context.title[0] = 0;
    system.windowText(window, context.title.data(), titleCapacity);
    context.title[titleCapacity - 1] = 0;
    context.className[0] = 0;
    system.className(window, context.className.data(), classNameCapacity);
    context.className[classNameCapacity - 1] = 0;

    entry.handle = handleValue(window);
    entry.processId = processId;
    entry.title = utf8(context.title.data());
    entry.className = utf8(context.className.data());
    entry.parent = handleValue(system.parent(window));
    entry.topLevel = !context.inChildren;
    entry.owner = handleValue(system.relatedWindow(window, GW_OWNER));
    entry.foreground = window == context.foreground;
    context.inventory.beginWindow(entry);
    bool sampled = false;
    if (!context.inChildren && context.automation != nullptr && withinBudget(context))
        sampled = sample(context, window);
    context.inventory.endWindow(sampled);

    if (!context.inChildren) {
        context.inChildren = true;
        system.enumChildWindows(window, visitWindow, reinterpret_cast<LPARAM>(&context));
        context.inChildren = false;
    }
    return !context.inventory.truncated() && !context.outOfMemory;
}

BOOL CALLBACK visitWindow(HWND window, LPARAM parameter) {
    auto& context = *reinterpret_cast<Context*>(parameter);
    try {
        return visit(context, window) ? TRUE : FALSE;
    } catch (const std::bad_alloc&) {
        context.outOfMemory = true;
        return FALSE;
    }
}

char* inventory(bool includeUIA) {
    const ow::WindowsSystem& system = installed ? installedCalls : ow::machineWindows();
    Context context(system);
    context.foreground = system.foregroundWindow();
    std::string status;
    BOOL listed = FALSE;
    DWORD error = 0;
    {
        Automation automation(system, includeUIA);
        context.automation = automation.client();
        status = automation.status();
        context.deadline = system.tickCount() + samplingBudgetMs;
        SetLastError(0);
        listed = system.enumWindows(visitWindow, reinterpret_cast<LPARAM>(&context));
        error = GetLastError();
    }
    if (context.outOfMemory) {
        ow::fail("Allocation failed");
        return nullptr;
    }
    if (!listed && !context.inventory.truncated()) {
        ow::fail("EnumWindows failed: " + std::to_string(error));
        return nullptr;
    }
    return ow::copy(context.inventory.text(handleValue(context.foreground), status));
}

} // namespace

namespace ow {

bool WindowsSystem::hasCOM() const {
    return initializeCOM && createInstance && uninitializeCOM && clearVariant;
}

const WindowsSystem& machineWindows() {
    static const WindowsSystem machine = [] {
        WindowsSystem calls;
        calls.foregroundWindow = &GetForegroundWindow;
        calls.enumWindows = &EnumWindows;
        calls.enumChildWindows = &EnumChildWindows;
        calls.isWindowVisible = &IsWindowVisible;
        calls.windowProcess = &GetWindowThreadProcessId;
        calls.openProcess = &OpenProcess;
        calls.imageName = &QueryFullProcessImageNameW;
        calls.processTimes = &GetProcessTimes;
        calls.closeHandle = &CloseHandle;
        calls.windowText = &GetWindowTextW;
        calls.className = &GetClassNameW;
        calls.relatedWindow = &GetWindow;
        calls.parent = &GetParent;
        calls.tickCount = &GetTickCount64;
        if (HMODULE ole = LoadLibraryExW(L"ole32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
            bind(ole, "CoInitializeEx", calls.initializeCOM);
            bind(ole, "CoCreateInstance", calls.createInstance);
            bind(ole, "CoUninitialize", calls.uninitializeCOM);
        }
        if (HMODULE automation = LoadLibraryExW(L"oleaut32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
            bind(automation, "VariantClear", calls.clearVariant);
        return calls;
    }();
    return machine;
}

void useWindows(const WindowsSystem* calls) {
    installed = calls != nullptr;
    if (calls != nullptr) installedCalls = *calls;
}

} // namespace ow

extern "C" char* ow_windows_json(int32_t include_uia) {
    try {
        return inventory(include_uia != 0);
    } catch (const std::bad_alloc&) {
        ow::fail("Allocation failed");
        return nullptr;
    }
}
