// Links made by tests: a symbolic link on Linux, a symbolic link (CreateSymbolicLinkW) on Windows, which
// Wine 8 answers with success but does not make. Returns "" once made, else why not, for the test to
// skip with.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace FileLinks {

inline std::string link(const std::filesystem::path& target, const std::filesystem::path& link, bool folder) {
#ifdef _WIN32
    DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags))
        return "CreateSymbolicLinkW failed with " + std::to_string(GetLastError());
    // Wine 8 reports success and makes nothing.
    if (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
        return "CreateSymbolicLinkW made no link";
    return {};
#else
    std::error_code error;
    if (folder)
        std::filesystem::create_directory_symlink(target, link, error);
    else
        std::filesystem::create_symlink(target, link, error);
    return error ? error.message() : std::string();
#endif
}

// Removes a link alone, never what it names.
inline void unlink(const std::filesystem::path& link, bool folder) {
#ifdef _WIN32
    if (folder)
        RemoveDirectoryW(link.c_str());
    else
        DeleteFileW(link.c_str());
#else
    (void)folder;
    std::error_code error;
    std::filesystem::remove(link, error);
#endif
}

} // namespace FileLinks
