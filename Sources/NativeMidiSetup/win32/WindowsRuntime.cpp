#include "WindowsRuntime.hpp"

#include "../Utf16Text.hpp"

#include <roapi.h>
#include <winstring.h>

#include <cstdio>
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
        if (!calls.getFactory || !calls.activateInstance || !calls.createString || !calls.deleteString ||
            !calls.rawBuffer)
            calls.bindFailure = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        return calls;
    }();
    check(bound.bindFailure);
    return bound;
}

} // namespace

std::string message(HRESULT code) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string wide;
    if (length > 0 && text != nullptr) wide.assign(reinterpret_cast<const char16_t*>(text), length);
    LocalFree(text);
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

} // namespace WindowsRuntime
