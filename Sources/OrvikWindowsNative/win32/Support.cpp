// Windows half of the shared internals: CNG for SHA-256, the system converter for UTF-16 text.
#include "../Support.hpp"

#include "ow.h"

#include <windows.h>
#include <bcrypt.h>

namespace ow {

void failSocket(std::string_view step, long code) {
    fail(std::string(step) + ": Winsock " + std::to_string(code));
}

std::string utf8(const char16_t* wide) {
    if (wide == nullptr || wide[0] == 0) return {};
    auto* text = reinterpret_cast<const wchar_t*>(wide);
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr) <= 0) return {};
    out.resize(static_cast<size_t>(size) - 1); // the converter counted the NUL
    return out;
}

} // namespace ow

extern "C" int32_t ow_sha256(const uint8_t* bytes, uint32_t length, uint8_t* digest) {
    if (digest == nullptr || (bytes == nullptr && length != 0)) return 0;
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return 0;
    // CNG wants a non-null input pointer even for the empty message.
    static UCHAR empty = 0;
    NTSTATUS status = BCryptHash(provider, nullptr, 0, bytes ? const_cast<PUCHAR>(bytes) : &empty, length,
                                 digest, 32);
    BCryptCloseAlgorithmProvider(provider, 0);
    return BCRYPT_SUCCESS(status) ? 1 : 0;
}
