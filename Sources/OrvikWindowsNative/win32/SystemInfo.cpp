/*
 * Reads an environment variable and the DNS host name through the wide Windows calls and returns
 * both as UTF-8, with wide converting the variable's name on the way in and ow::utf8 the results
 * on the way out.
 */
#include "SystemInfo.hpp"

#include "../Support.hpp"

#include <windows.h>

#include <vector>

namespace {

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

} // namespace

namespace SystemInfo {

std::optional<std::string> environment(const std::string& name) {
    std::wstring key = wide(name);
    // A return of 0 alone does not tell a missing variable from an empty one, so the last error is
    // cleared first and decides.
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string(); // set but empty
    }
    std::vector<wchar_t> value(size);
    DWORD got = GetEnvironmentVariableW(key.c_str(), value.data(), size);
    if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    // For a value of abc, size is 4 with the NUL but got is 3 without it; ow::utf8 needs the NUL
    // back.
    value.resize(got);
    value.push_back(L'\0');
    return ow::utf8(reinterpret_cast<const char16_t*>(value.data()));
}

std::string hostName() {
    wchar_t buffer[256] = {};
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, buffer, &size)) return {};
    return ow::utf8(reinterpret_cast<const char16_t*>(buffer));
}

} // namespace SystemInfo
