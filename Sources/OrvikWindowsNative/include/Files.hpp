// Whole-file access as the system stores its profiles: paths are UTF-8 texts (wide paths on Windows,
// never the ANSI calls), reads take the whole file, and writes replace a file atomically through a
// temporary file in the same folder, flushed to disk before it takes the final name, so a reader or a
// crash sees either the old or the new content, never a mix.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Files {

// A failed file operation; the text is one sentence naming the operation, the path and the system's reason.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A replacement that took place but could not be made durable otherwise than by the disk's own pace: the
// new bytes hold the file's name, yet the folder could not be opened to sync the rename (on Linux), so a
// crash could still bring the old file back. A caller that only needs the new bytes in place may take it
// as done; the others take it as the Error it is.
class NotDurable : public Error {
public:
    using Error::Error;
};
// A bounded read refused because the file holds more than its reader takes: "Could not read <path>: it is
// larger than <limit> bytes". Its own type, so that a reader can put its limit in its own words.
class TooLarge : public Error {
public:
    TooLarge(const std::filesystem::path& path, uintmax_t limit);
};

std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8FromPath(const std::filesystem::path& path);

bool exists(const std::filesystem::path& path);

// Whether the file system itself marks the file or folder hidden (the hidden attribute on Windows; Linux
// has no such mark, so always false there). False when the path cannot be asked.
bool isHiddenBySystem(const std::filesystem::path& path);

// What an entry is in itself, its target never looked at. A link is a symbolic link, or on Windows a
// junction, a mount point or another reparse point that stands for a name elsewhere: a walk that entered
// it could reach the same folder again, or one outside the folder walked. An entry that cannot be asked
// is other.
enum class EntryKind { regularFile, folder, link, other };
EntryKind entryKind(const std::filesystem::path& path);

// Creates the folder and any missing parents; nothing when it already exists. Throws Error.
void createFolders(const std::filesystem::path& path);

// The whole content. Throws Error when the file cannot be opened, its size cannot be asked or it cannot be
// read, and at once, without waiting, when the path names something other than a file (a folder, a pipe, a
// device, a socket), whose reading could block for ever or never end.
std::string read(const std::filesystem::path& path);
// The whole content of a file of at most `limit` bytes, for a file that anyone may have put there (an
// import), whose whole reading could hold the caller and its memory for long. The size is asked of the file
// the read opened, a link's target and not the link, and a file over the limit is refused before a byte is
// read; one that has grown since is refused once the read has taken one byte more than the limit, never
// more. Throws TooLarge for both, and Error as read above.
std::string read(const std::filesystem::path& path, uintmax_t limit);

// Replaces (or creates) the file with bytes, atomically, without waiting for the disk: readers see the
// old or the new content, but after a power loss the file may have neither. For copies whose loss is
// tolerable (a backup beside a file that the synced pair below keeps); a synced write costs several
// milliseconds. Throws Error; on failure the old file is intact and no temporary file is left behind.
void writeAtomicallyUnsynced(const std::filesystem::path& path, std::string_view bytes);

// A durable atomic replacement in two halves, so that a caller can do something between them (a save makes
// the file's backup there): the bytes in a new temporary file beside `path`, synced to the disk, and then
// that file in `path`'s place, the rename itself made durable (the folder synced). writeTemporary throws
// Error leaving nothing behind. putInPlace throws Error with `path` intact and the temporary file removed,
// but for two cases where the new bytes took the file's name yet the name could not be made durable, so
// that a crash could still bring the old file back: on Linux a folder that cannot be opened to sync it
// (NotDurable), and one whose sync fails (Error); the file then holds the new bytes. A file system that
// cannot sync a folder at all is no failure: its renames are as durable as they get. On Windows the rename
// is made with write-through, and once made it is durable.
std::filesystem::path writeTemporary(const std::filesystem::path& path, std::string_view bytes);
void putInPlace(const std::filesystem::path& temporary, const std::filesystem::path& path);
// Removes a temporary file that writeTemporary made and that will not be put in place; nothing on failure
// (its owner recognises one left behind by atomicWriteTarget).
void discardTemporary(const std::filesystem::path& temporary) noexcept;

// One piece of work on a thread of the file layer's, for a caller that must not wait for the disk: a
// synced write takes several milliseconds, and the caller's loop has other work meanwhile. Each job runs
// on a thread of its own, so a job that never ends (a hung disk, a path that blocks) delays no other job;
// jobs are in no order with one another, so an owner that needs an order (a store's saves of one file)
// starts its next job only once the last has ended. The caller looks whether it has ended, or waits for
// that with a deadline, and then takes its failure. A job that is destroyed before it has ended is left to
// end on its thread. Where the system has no thread to spare, start runs the work at once on the caller's
// thread.
class SaveJob {
public:
    SaveJob() = default;
    static SaveJob start(std::function<void()> work);

    // Whether there is a job whose failure has not been taken.
    explicit operator bool() const { return state_ != nullptr; }
    // Whether it has ended, without waiting (true when there is none).
    bool ended() const;
    // Waits until it has ended, at most `seconds`; true when it has (or there is none).
    bool wait(double seconds) const;
    // Waits until it has ended, then gives its failure (an Error, or another exception's text as one),
    // none when it succeeded; the job is empty afterwards.
    std::optional<Error> take();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Makes `path` a second name of the existing file `from` (the same bytes, none written again), replacing
// what was at `path` atomically, without waiting for the disk. Throws Error (also where the file system
// has no links); on failure `path` is intact and no temporary file is left behind. The two names share
// their content until either is replaced: only for files that are only ever replaced whole.
void linkAtomically(const std::filesystem::path& from, const std::filesystem::path& path);

// When fileName is the name of a temporary file that writeTemporary (or writeAtomicallyUnsynced) makes
// beside a file (that file's name, ".tmp-" and 16 lower-case hexadecimal digits), that file's name. A
// process killed during a write leaves its temporary file behind; its owner can recognise it by this.
std::optional<std::filesystem::path> atomicWriteTarget(const std::filesystem::path& fileName);

// The names of the entries of a folder, in no particular order. Throws Error.
std::vector<std::filesystem::path> folderEntries(const std::filesystem::path& folder);

// Removes a file; nothing when it does not exist. Throws Error.
void remove(const std::filesystem::path& path);
// Renames a file within its folder, replacing nothing: throws Error when the target exists.
void moveAside(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace Files
