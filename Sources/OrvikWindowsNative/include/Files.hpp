// Whole-file access as the system stores its profiles: paths are UTF-8 texts (wide paths on Windows,
// never the ANSI calls), reads take the whole file, and writes replace a file atomically through a
// temporary file in the same folder, flushed to disk before it takes the final name, so a reader or a
// crash sees either the old or the new content, never a mix.
#pragma once

#include <filesystem>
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

// The whole content. Throws Error when the file cannot be opened or read.
std::string read(const std::filesystem::path& path);
// The same into `content`, replacing what it held: its room is used first. After an Error it holds
// nothing.
void read(const std::filesystem::path& path, std::string& content);

// Replaces (or creates) the file with bytes, atomically. Throws Error; on failure the old file is intact
// and no temporary file is left behind, but for one case: the new bytes took the file's name, yet the
// name could not be made durable (on Linux the folder could not be opened or synced), so a crash could
// bring the old file back. That is a failed write too, and the file then holds the new bytes.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes);
// writeAtomically without waiting for the disk: readers still see the old or the new content, but after a
// power loss the file may have neither. For copies whose loss is tolerable (a backup beside a file that
// writeAtomically keeps); a synced write costs several milliseconds.
void writeAtomicallyUnsynced(const std::filesystem::path& path, std::string_view bytes);

// writeAtomically in parts, for a caller that writes a file's next content ahead of the moment it replaces
// the file (the wait for the disk is most of a replacement's time): writeAhead writes the bytes to a
// temporary file beside `path` and starts their way to the disk where the system can without waiting,
// flush waits until they are on it, and replace then puts them in the file's place as writeAtomically does
// (flushing them first if that was not done). Each throws Error: writeAhead with nothing left behind, flush
// and replace with the file intact (but for writeAtomically's one case) and the prepared write empty, its
// temporary file gone. A prepared write that was not replaced removes its temporary file when it is
// destroyed; one that a killed process left behind is recognised by atomicWriteTarget.
//
// flushAhead is flush for a caller that must not wait for the disk (one synced write can take tens of
// milliseconds): its first call begins the flush on the file layer's thread, and every call tells, without
// waiting, whether the bytes are on the disk; once the flush has ended it throws as flush would have. flush
// and replace wait for a flush so begun. A prepared write given up while its flush runs leaves its
// temporary file to that thread, which removes it when the flush ends.
//
// replaceAhead is replace for such a caller too (making the new name durable waits for the disk again): its
// first call begins the replacement on that thread, right behind the flush (begun then if it was not), so
// that the bytes take the file's place as soon as they are on the disk, and every call tells, without
// waiting, whether it has ended; once it has, the write is empty, and the call throws as replace would have
// (a failed flush included). flush and replace wait for a replacement so begun. A prepared write given up
// while its replacement is under way lets it end: the file then holds its old bytes or the new ones.
class PreparedWrite {
public:
    PreparedWrite() = default;
    PreparedWrite(PreparedWrite&& other) noexcept;
    PreparedWrite& operator=(PreparedWrite&& other) noexcept;
    PreparedWrite(const PreparedWrite&) = delete;
    PreparedWrite& operator=(const PreparedWrite&) = delete;
    ~PreparedWrite();

    // The file it replaces while it holds its bytes; empty once replaced or removed.
    const std::filesystem::path& path() const { return path_; }
    explicit operator bool() const { return !temporary_.empty(); }
    bool flushed() const { return flushed_; }
    // Whether a flush begun by flushAhead is still waiting for the disk.
    bool flushing() const;
    // Whether a replacement begun by replaceAhead is still under way.
    bool replacing() const;

private:
    struct Job;
    friend PreparedWrite writeAhead(const std::filesystem::path& path, std::string_view bytes);
    friend void flush(PreparedWrite& write);
    friend bool flushAhead(PreparedWrite& write);
    friend void replace(PreparedWrite& write);
    friend bool replaceAhead(PreparedWrite& write);
    void discard() noexcept;
    // Takes the end of the flush begun by flushAhead, waiting for it when `wait`; false when it has not
    // ended. Throws as flush does.
    bool endFlush(bool wait);
    // The same for the replacement begun by replaceAhead; the write is empty once it has ended.
    bool endReplacement(bool wait);

    std::filesystem::path path_;
    std::filesystem::path temporary_;
    bool flushed_ = false;
    std::shared_ptr<Job> flushing_;
    std::shared_ptr<Job> replacing_;
};
PreparedWrite writeAhead(const std::filesystem::path& path, std::string_view bytes);
void flush(PreparedWrite& write);
bool flushAhead(PreparedWrite& write);
// After it the write is empty, whether it succeeded or threw.
void replace(PreparedWrite& write);
bool replaceAhead(PreparedWrite& write);

// Makes `path` a second name of the existing file `from` (the same bytes, none written again), replacing
// what was at `path` atomically, without waiting for the disk. Throws Error (also where the file system
// has no links); on failure `path` is intact and no temporary file is left behind. The two names share
// their content until either is replaced: only for files that are only ever replaced whole.
void linkAtomically(const std::filesystem::path& from, const std::filesystem::path& path);

// A second name for the existing file at `path`, beside it, of the form of writeAtomically's temporary
// files (so that an owner that finds it left behind can tell it from its own files), for a caller that
// keeps the bytes while `path` is replaced and removes them later: where the file system frees a file's
// blocks as its last name goes (ext4 mounted with discard), that costs about as much as a synced write.
// Throws Error (also where the file system has no links).
std::filesystem::path linkBeside(const std::filesystem::path& path);

// When fileName is the name of a temporary file that writeAtomically makes beside a file (that file's name,
// ".tmp-" and 16 lower-case hexadecimal digits), that file's name. A process killed during a write leaves
// its temporary file behind; its owner can recognise it by this.
std::optional<std::filesystem::path> atomicWriteTarget(const std::filesystem::path& fileName);

// The names of the entries of a folder, in no particular order. Throws Error.
std::vector<std::filesystem::path> folderEntries(const std::filesystem::path& folder);

// Removes a file; nothing when it does not exist. Throws Error.
void remove(const std::filesystem::path& path);
// Removes a file on the file layer's thread, for a caller that must not wait while the file system frees the
// blocks of a large file whose last name goes (on ext4 mounted with discard, as long as a synced write).
// Only for a file that nothing reads any more: a failure is ignored, and a file left behind (also by a
// process that ends first) is its owner's to recognise and remove later.
void removeInBackground(const std::filesystem::path& path);

// Renames a file within its folder, replacing nothing: throws Error when the target exists.
void moveAside(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace Files
