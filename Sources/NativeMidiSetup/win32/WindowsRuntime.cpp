/*
 * Reaches Windows Runtime classes by name through entry points looked up in combase.dll at run
 * time. The first use of combase() loads and binds them, and getFactory and activateInstance call
 * it before they wrap the class name in a String that lives until the call returns. A failed
 * HRESULT goes through check to raise, which throws PlatformFailure with the text that message
 * builds. The factory templates in the header end in getFactory here.
 */
#include "WindowsRuntime.hpp"

#include "../Utf16Text.hpp"

#include <roapi.h>
#include <winstring.h>

#include <cstdio>
#include <cstring>
#include <cwctype>

namespace WindowsRuntime {

namespace {

template <typename Function> void bind(HMODULE module, const char* name, Function& slot) {
    slot = procedure<Function>(module, name);
}

// combase.dll's entries, bound once per process (a function-local static: thread-safe) and kept, with the
// module, for the life of the process. Only the entries are kept: what they hand out belongs to a call.
struct Combase {
    decltype(&RoGetActivationFactory) getFactory = nullptr;
    decltype(&RoActivateInstance) activateInstance = nullptr;
    decltype(&WindowsCreateString) createString = nullptr;
    decltype(&WindowsDeleteString) deleteString = nullptr;
    decltype(&WindowsGetStringRawBuffer) rawBuffer = nullptr;
    HRESULT bindFailure = S_OK;
};

const Combase& combase() {
    static const Combase bound = [] {
        Combase calls;
        // The flag limits the search to System32, so a combase.dll beside the program or on the
        // path is not picked up.
        HMODULE module = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) {
            calls.bindFailure = HRESULT_FROM_WIN32(GetLastError());
            return calls;
        }
        bind(module, "RoGetActivationFactory", calls.getFactory);
        bind(module, "RoActivateInstance", calls.activateInstance);
        bind(module, "WindowsCreateString", calls.createString);
        bind(module, "WindowsDeleteString", calls.deleteString);
        bind(module, "WindowsGetStringRawBuffer", calls.rawBuffer);
        // One missing entry fails the whole binding, so code that got past combase() can call the
        // pointers without testing them.
        if (!calls.getFactory || !calls.activateInstance || !calls.createString || !calls.deleteString ||
            !calls.rawBuffer)
            calls.bindFailure = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        return calls;
    }();
    // Raised outside the initializer: a throw inside it would leave the static unbuilt and make
    // the next call load the library again. This way the first outcome stands, and later callers
    // get the same error.
    check(bound.bindFailure);
    return bound;
}

} // namespace

std::string message(HRESULT code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and writes its address through the cast
    // pointer, so it has to go back through LocalFree.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string wide;
    if (length > 0 && text != nullptr) wide.assign(reinterpret_cast<const char16_t*>(text), length);
    LocalFree(text);
    // Drops the line end; a message of white space alone becomes empty and gets the hex form
    // below.
    while (!wide.empty() && std::iswspace(static_cast<wint_t>(wide.back())))
        wide.pop_back();
    if (!wide.empty()) return Utf16Text::toUtf8(wide);
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "Unknown error 0x%08lX", static_cast<unsigned long>(code));
    return fallback;
}

void raise(HRESULT code) {
    throw PlatformFailure(static_cast<int32_t>(code), message(code));
}

String::String(std::u16string_view text) {
    check(combase().createString(reinterpret_cast<const wchar_t*>(text.data()),
                                 static_cast<UINT32>(text.size()), &handle_));
}

String::~String() {
    // A String exists only once combase() has been bound.
    if (handle_ != nullptr) combase().deleteString(handle_);
}

HSTRING* String::put() {
    // The handle is nulled as it is deleted, so a call that then fails without writing leaves
    // nothing for the destructor to delete twice.
    if (handle_ != nullptr) combase().deleteString(std::exchange(handle_, nullptr));
    return &handle_;
}

std::u16string String::text() const {
    UINT32 length = 0;
    const wchar_t* raw = combase().rawBuffer(handle_, &length);
    return raw == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t*>(raw), length);
}

void getFactory(std::u16string_view className, const GUID& iid, void** factory) {
    const Combase& calls = combase();
    String name(className);
    check(calls.getFactory(name.get(), iid, factory));
}

Ref<IActivationFactory> activationFactory(std::u16string_view className) {
    return classFactory<IActivationFactory>(className, __uuidof(IActivationFactory));
}

Ref<IInspectable> activateInstance(std::u16string_view className) {
    const Combase& calls = combase();
    String name(className);
    Ref<IInspectable> instance;
    check(calls.activateInstance(name.get(), instance.put()));
    return instance;
}

bool isSystemInterface(const GUID& iid) {
    static constexpr GUID named[] = {
        {0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}}, // IInspectable
        {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}}, // IAgileObject
        {0xecc8691b, 0xc1db, 0x4dc0, {0x85, 0x5e, 0x65, 0xf6, 0xc5, 0x51, 0xaf, 0x49}}, // INoMarshal
        {0x96369f54, 0x8eb6, 0x48f0, {0xab, 0xce, 0xc1, 0xb2, 0x11, 0xe6, 0x27, 0xc3}}, // IStringable
    };
    static constexpr unsigned char comTail[8] = {0xc0, 0, 0, 0, 0, 0, 0, 0x46};
    // Data1 is left out of the test: 00000000 (IUnknown) and 00000035 (IActivationFactory) both
    // match by their common tail. The interfaces listed above lie outside that family and are
    // compared whole.
    if (iid.Data2 == 0 && iid.Data3 == 0 && std::memcmp(iid.Data4, comTail, sizeof comTail) == 0) return true;
    for (const GUID& id : named)
        if (IsEqualGUID(iid, id)) return true;
    return false;
}

} // namespace WindowsRuntime
