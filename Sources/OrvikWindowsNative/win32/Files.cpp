#include "Files.hpp"

#include "SystemRandom.hpp"

#include <windows.h>

#include <utility>

namespace {

std::string reason(DWORD code) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (length > 0 && text != nullptr) {
        int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        out.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
            out.pop_back();
    }
    LocalFree(text);
    if (out.empty()) out = "system error " + std::to_string(code);
    return out;
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, DWORD code) {
    throw Files::Error("Could not " + what + " " + Files::utf8FromPath(path) + ": " + reason(code));
}

std::filesystem::path temporaryBeside(const std::filesystem::path& path) {
    uint8_t random[8] = {};
    SystemRandom::fill(random, sizeof random);
    static constexpr char digits[] = "0123456789abcdef";
    std::wstring suffix = L".tmp-";
    for (uint8_t byte : random) {
        suffix.push_back(static_cast<wchar_t>(digits[byte >> 4]));
        suffix.push_back(static_cast<wchar_t>(digits[byte & 0x0F]));
    }
    std::filesystem::path temporary = path;
    temporary += suffix;
    return temporary;
}

} // namespace

namespace Files {

std::string read(const std::filesystem::path& path, uintmax_t limit) {
    std::string content;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("open", path, GetLastError());
    // Anything but a file on a disk (a pipe, a console, a device) is refused before it is read, as its
    // reads could block or never end.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        throw Error("Could not read " + utf8FromPath(path) + ": it is not a regular file");
    }
    // The size of what was opened: the target of a symbolic link or another reparse point, and no file that
    // took the name since.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        DWORD code = GetLastError();
        CloseHandle(file);
        fail("read", path, code);
    }
    if (static_cast<uint64_t>(size.QuadPart) > limit) {
        CloseHandle(file);
        throw TooLarge(path, limit);
    }
    // A full project's profile is read without growing the text on the way.
    if (size.QuadPart > 0 && static_cast<uint64_t>(size.QuadPart) < content.max_size())
        content.reserve(static_cast<size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
        // One byte past the limit at most: a file that grew after its size was asked is then known to be
        // too large without being read whole.
        DWORD room = sizeof buffer;
        if (limit - content.size() < room) room = static_cast<DWORD>(limit - content.size()) + 1;
        DWORD got = 0;
        if (!ReadFile(file, buffer, room, &got, nullptr)) {
            DWORD code = GetLastError();
            CloseHandle(file);
            fail("read", path, code);
        }
        if (got == 0) break;
        content.append(buffer, got);
        if (content.size() > limit) {
            CloseHandle(file);
            throw TooLarge(path, limit);
        }
    }
    CloseHandle(file);
    return content;
}

namespace {

// The bytes in a new temporary file beside `path`, flushed to disk when synced.
std::filesystem::path writeBeside(const std::filesystem::path& path, std::string_view bytes, bool synced) {
    std::filesystem::path temporary = temporaryBeside(path);
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("write", path, GetLastError());
    auto abandon = [&](DWORD code) {
        CloseHandle(file);
        DeleteFileW(temporary.c_str());
        fail("write", path, code);
    };
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) abandon(GetLastError());
        bytes.remove_prefix(written);
    }
    if (synced && !FlushFileBuffers(file)) abandon(GetLastError());
    CloseHandle(file);
    return temporary;
}

// The temporary file takes the name `path`; it is removed when it cannot.
void takeName(const std::filesystem::path& temporary, const std::filesystem::path& path, bool synced) {
    DWORD flags = MOVEFILE_REPLACE_EXISTING | (synced ? MOVEFILE_WRITE_THROUGH : 0);
    if (!MoveFileExW(temporary.c_str(), path.c_str(), flags)) {
        DWORD code = GetLastError();
        DeleteFileW(temporary.c_str());
        fail("write", path, code);
    }
}

} // namespace

void writeAtomicallyUnsynced(const std::filesystem::path& path, std::string_view bytes) {
    takeName(writeBeside(path, bytes, false), path, false);
}

std::filesystem::path writeTemporary(const std::filesystem::path& path, std::string_view bytes) {
    return writeBeside(path, bytes, true);
}

void putInPlace(const std::filesystem::path& temporary, const std::filesystem::path& path) {
    takeName(temporary, path, true);
}

void linkAtomically(const std::filesystem::path& from, const std::filesystem::path& path) {
    std::filesystem::path temporary = temporaryBeside(path);
    if (!CreateHardLinkW(temporary.c_str(), from.c_str(), nullptr)) fail("write", path, GetLastError());
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DWORD code = GetLastError();
        DeleteFileW(temporary.c_str());
        fail("write", path, code);
    }
    // Where `path` is a name of `from` already, a file system may leave the temporary name (POSIX's rename
    // does nothing then, and Wine's move is that rename).
    DeleteFileW(temporary.c_str());
}

void moveAside(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) fail("move", from, GetLastError());
}

} // namespace Files

namespace Files {

bool isHiddenBySystem(const std::filesystem::path& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

EntryKind entryKind(const std::filesystem::path& path) {
    // The search gives the entry's own attributes and, for a reparse point, its tag, without opening the
    // entry (which would follow it). Names cannot hold the search's wildcards, so it finds the entry alone.
    WIN32_FIND_DATAW found{};
    HANDLE search =
        FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return EntryKind::other;
    FindClose(search);
    // Symbolic links, junctions and mount points name another place. A reparse point whose tag says it
    // holds its own data (a cloud file not yet downloaded, a deduplicated file) is still the file or
    // folder it shows. Wine shows a Unix link to a folder as a reparse point without a tag: a link too.
    const DWORD tag = found.dwReserved0;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (tag == 0 || IsReparseTagNameSurrogate(tag)))
        return EntryKind::link;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::folder;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::other;
    return EntryKind::regularFile;
}

} // namespace Files
