#include "Files.hpp"

#include "FolderSync.hpp"

#include "SystemRandom.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int code) {
    throw Files::Error("Could not " + what + " " + Files::utf8FromPath(path) + ": " + std::strerror(code));
}

std::filesystem::path temporaryBeside(const std::filesystem::path& path) {
    uint8_t random[8] = {};
    SystemRandom::fill(random, sizeof random);
    static constexpr char digits[] = "0123456789abcdef";
    std::string suffix = ".tmp-";
    for (uint8_t byte : random) {
        suffix.push_back(digits[byte >> 4]);
        suffix.push_back(digits[byte & 0x0F]);
    }
    std::filesystem::path temporary = path;
    temporary += suffix;
    return temporary;
}

} // namespace

namespace Files {

std::string read(const std::filesystem::path& path, uintmax_t limit) {
    std::string content;
    // Opened without waiting: a pipe's open waits for a writer, for ever when there is none. Anything but a
    // file is then refused before it is read, as its reads could block or never end.
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) fail("open", path, errno);
    struct stat status {};
    if (fstat(file, &status) != 0) {
        int code = errno;
        close(file);
        fail("read", path, code);
    }
    if (!S_ISREG(status.st_mode)) {
        close(file);
        throw Error("Could not read " + utf8FromPath(path) + ": it is not a regular file");
    }
    // The size of what was opened: a link's target, and no file that took the name since.
    if (static_cast<uintmax_t>(status.st_size) > limit) {
        close(file);
        throw TooLarge(path, limit);
    }
    int flags = fcntl(file, F_GETFL);
    if (flags < 0 || fcntl(file, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int code = errno;
        close(file);
        fail("read", path, code);
    }
    // A full project's profile is read without growing the text on the way.
    if (status.st_size > 0) content.reserve(static_cast<size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        // One byte past the limit at most: a file that grew after its size was asked is then known to be
        // too large without being read whole.
        size_t room = sizeof buffer;
        if (limit - content.size() < room) room = static_cast<size_t>(limit - content.size()) + 1;
        ssize_t got = ::read(file, buffer, room);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int code = errno;
            close(file);
            fail("read", path, code);
        }
        if (got == 0) break;
        content.append(buffer, static_cast<size_t>(got));
        if (content.size() > limit) {
            close(file);
            throw TooLarge(path, limit);
        }
    }
    close(file);
    return content;
}

namespace {

enum class Durability { none, synced };

// The bytes in a new temporary file beside `path`, flushed to disk when synced.
std::filesystem::path writeBeside(const std::filesystem::path& path, std::string_view bytes,
                                  Durability durability) {
    std::filesystem::path temporary = temporaryBeside(path);
    int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0) fail("write", path, errno);
    auto abandon = [&](int code) {
        close(file);
        unlink(temporary.c_str());
        fail("write", path, code);
    };
    while (!bytes.empty()) {
        ssize_t written = ::write(file, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) abandon(written < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    if (durability == Durability::synced && fsync(file) != 0) abandon(errno);
    close(file);
    return temporary;
}

// The temporary file takes the name `path`; it is removed when it cannot.
void takeName(const std::filesystem::path& temporary, const std::filesystem::path& path, bool synced) {
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        int code = errno;
        unlink(temporary.c_str());
        fail("write", path, code);
    }
    if (synced) platform::syncFolderOf(path);
}

} // namespace

void writeAtomicallyUnsynced(const std::filesystem::path& path, std::string_view bytes) {
    takeName(writeBeside(path, bytes, Durability::none), path, false);
}

std::filesystem::path writeTemporary(const std::filesystem::path& path, std::string_view bytes) {
    return writeBeside(path, bytes, Durability::synced);
}

void putInPlace(const std::filesystem::path& temporary, const std::filesystem::path& path) {
    takeName(temporary, path, true);
}

void linkAtomically(const std::filesystem::path& from, const std::filesystem::path& path) {
    std::filesystem::path temporary = temporaryBeside(path);
    if (link(from.c_str(), temporary.c_str()) != 0) fail("write", path, errno);
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        int code = errno;
        unlink(temporary.c_str());
        fail("write", path, code);
    }
    // When `path` is a name of `from` already, the rename does nothing and leaves the temporary name.
    unlink(temporary.c_str());
}

void moveAside(const std::filesystem::path& from, const std::filesystem::path& to) {
    // link + unlink refuses an existing target, as MoveFileExW without REPLACE_EXISTING does.
    if (link(from.c_str(), to.c_str()) != 0) fail("move", from, errno);
    if (unlink(from.c_str()) != 0) {
        int code = errno;
        unlink(to.c_str());
        fail("move", from, code);
    }
}

} // namespace Files

namespace Files::platform {

void syncFolderOf(const std::filesystem::path& path, int (*sync)(int descriptor)) {
    std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        int code = errno;
        throw Files::NotDurable("Could not write " + Files::utf8FromPath(path) + ": " + std::strerror(code));
    }
    // EINVAL: this file system has no way to sync a folder; its renames are as durable as they get.
    int code = sync(directory) != 0 && errno != EINVAL ? errno : 0;
    close(directory);
    if (code != 0) fail("write", path, code);
}

} // namespace Files::platform

namespace Files {

bool isHiddenBySystem(const std::filesystem::path&) { return false; }

EntryKind entryKind(const std::filesystem::path& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return EntryKind::other;
    if (S_ISLNK(status.st_mode)) return EntryKind::link;
    if (S_ISDIR(status.st_mode)) return EntryKind::folder;
    if (S_ISREG(status.st_mode)) return EntryKind::regularFile;
    return EntryKind::other;
}

} // namespace Files
