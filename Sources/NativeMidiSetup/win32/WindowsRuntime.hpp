// The Windows Runtime plumbing of the Windows half: combase.dll's entries bound at run time, owned
// HSTRINGs and interface references, class activation, and HRESULT failures raised as PlatformFailure.
// Everything here runs inside a call's COM scope; nothing obtained here may outlive it.
#pragma once

#include "../PlatformFailure.hpp"

#include <windows.h>

#include <activation.h>
#include <inspectable.h>

#include <string>
#include <string_view>
#include <utility>

namespace WindowsRuntime {

// An entry of a loaded module, null when it has none. Casting through void(*)() keeps the compiler from
// comparing the two function types.
template <typename Function> Function procedure(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The system's message for code (UTF-8, without its line end); a code without one is named in hex.
std::string message(HRESULT code);

[[noreturn]] void raise(HRESULT code);

inline void check(HRESULT code) {
    if (FAILED(code)) raise(code);
}

// One reference to an interface, released when it goes.
template <typename Interface> class Ref {
public:
    Ref() = default;
    Ref(Ref&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            pointer_ = std::exchange(other.pointer_, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }

    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // For an out parameter; the reference held so far is released first.
    Interface** put() {
        reset();
        return &pointer_;
    }
    void reset() {
        if (pointer_ != nullptr) std::exchange(pointer_, nullptr)->Release();
    }

    // Raises E_POINTER when a call that reported success handed out nothing.
    Interface* required() const {
        if (pointer_ == nullptr) raise(E_POINTER);
        return pointer_;
    }

    template <typename Other> Ref<Other> query(const GUID& iid) const {
        Ref<Other> other;
        check(required()->QueryInterface(iid, reinterpret_cast<void**>(other.put())));
        return other;
    }

private:
    Interface* pointer_ = nullptr;
};

// An HSTRING this code owns: one it made, or one a call handed out.
class String {
public:
    String() = default;
    explicit String(std::u16string_view text);
    String(String&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    String& operator=(String&&) = delete;
    String(const String&) = delete;
    String& operator=(const String&) = delete;
    ~String();

    HSTRING get() const { return handle_; }
    HSTRING* put();
    std::u16string text() const;

private:
    HSTRING handle_ = nullptr; // null is the empty string
};

// Whether iid is one of the interfaces that COM and the Windows Runtime give objects of their own: the
// COM family (IUnknown, IClassFactory, IMarshal, IActivationFactory, IWeakReferenceSource ...: each
// xxxxxxxx-0000-0000-C000-000000000046), IInspectable, IAgileObject, INoMarshal, IStringable.
bool isSystemInterface(const GUID& iid);

// The class's activation factory itself.
Ref<IActivationFactory> activationFactory(std::u16string_view className);

// A new instance of the class from its parameterless constructor.
Ref<IInspectable> activateInstance(std::u16string_view className);

// The class's factory as the interface iid (its statics or its constructors with parameters).
void getFactory(std::u16string_view className, const GUID& iid, void** factory);

template <typename Interface> Ref<Interface> classFactory(std::u16string_view className, const GUID& iid) {
    Ref<Interface> factory;
    getFactory(className, iid, reinterpret_cast<void**>(factory.put()));
    return factory;
}

} // namespace WindowsRuntime
