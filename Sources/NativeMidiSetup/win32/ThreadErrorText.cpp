// Windows half: one heap text per thread in a TLS slot of the process, freed at the thread's detach. A
// thread_local with a destructor would be run by the runtime's callbacks of this DLL, which are gone once
// the DLL is unloaded while such a thread still runs; the slot leaves nothing behind to call.
#include "../ThreadErrorText.hpp"

#include <windows.h>

#include <new>
#include <string>

namespace {

DWORD slot = TLS_OUT_OF_INDEXES;

std::string* threadText() {
    return slot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<std::string*>(TlsGetValue(slot));
}

void releaseThreadText() {
    delete threadText();
    if (slot != TLS_OUT_OF_INDEXES) TlsSetValue(slot, nullptr);
}

} // namespace

namespace ThreadErrorText {

void set(std::string_view replacement) noexcept {
    if (slot == TLS_OUT_OF_INDEXES) return;
    std::string* text = threadText();
    try {
        if (text == nullptr) {
            text = new std::string();
            if (!TlsSetValue(slot, text)) {
                delete text;
                return;
            }
        }
        text->assign(replacement);
    } catch (const std::bad_alloc&) {
        if (text != nullptr) text->clear();
    }
}

const char* get() noexcept {
    std::string* text = threadText();
    return text == nullptr ? "" : text->c_str();
}

} // namespace ThreadErrorText

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        slot = TlsAlloc();
        return slot != TLS_OUT_OF_INDEXES;
    case DLL_THREAD_DETACH:
        releaseThreadText();
        break;
    case DLL_PROCESS_DETACH:
        // At process exit (reserved non-null) the heap goes with the process. On FreeLibrary the texts of
        // other live threads are lost with the slot: they are small and freed by nobody else.
        if (reserved == nullptr) {
            releaseThreadText();
            TlsFree(slot);
            slot = TLS_OUT_OF_INDEXES;
        }
        break;
    default:
        break;
    }
    return TRUE;
}
