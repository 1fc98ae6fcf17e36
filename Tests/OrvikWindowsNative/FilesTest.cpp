#include "Files.hpp"

#include "BytesRead.hpp"
#include "FileLinks.hpp"
#include "FixtureFiles.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include "posix/FolderSync.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace FilesTestFile {

namespace {

// A fresh folder per test under the build's test work folder.
std::filesystem::path freshFolder(const std::string& name) {
    std::filesystem::path folder =
        Files::pathFromUtf8(ORVIK_TEST_WORK_DIR) / "Files" / Files::pathFromUtf8(name);
    std::filesystem::remove_all(folder);
    Files::createFolders(folder);
    return folder;
}

// Expects `write` to throw the file layer's error for a write that could not be made; `otherwise` says what
// happened when it did not.
template <typename Write> void expectCouldNotWrite(Write write, const char* otherwise) {
    try {
        write();
        ADD_FAILURE() << otherwise;
    } catch (const Files::Error& error) {
        EXPECT_NE(std::string(error.what()).find("Could not write "), std::string::npos) << error.what();
    }
}

size_t entries(const std::filesystem::path& folder) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// The durable replacement as a save's job makes it, with nothing done between the halves.
void writeDurably(const std::filesystem::path& path, std::string_view bytes) {
    Files::putInPlace(Files::writeTemporary(path, bytes), path);
}

using Write = void (*)(const std::filesystem::path&, std::string_view);
const std::pair<const char*, Write> writers[] = {{"synced", writeDurably},
                                                 {"unsynced", Files::writeAtomicallyUnsynced}};

} // namespace

TEST(Files, WritesAtomicallyAndReadsBackBytesUnderAUnicodeName) {
    for (auto [name, write] : writers) {
        SCOPED_TRACE(name);
        auto folder = freshFolder(std::string("Caf\xC3\xA9 Nocturne \xE2\x99\xAB ") + name);
        auto file = folder / Files::pathFromUtf8("Projekt \xC3\xBC.json");
        std::string bytes("{\"a\":1}\r\n\x1A\x00tail", 14);
        write(file, bytes);
        EXPECT_EQ(Files::read(file), bytes);
        write(file, "second");
        EXPECT_EQ(Files::read(file), "second");
        EXPECT_EQ(entries(folder), 1u) << "a temporary file was left behind";
        EXPECT_EQ(Files::utf8FromPath(file.filename()), "Projekt \xC3\xBC.json");
        EXPECT_THROW(write(folder / "no-such-folder" / "x.json", "x"), Files::Error);
    }
}

TEST(Files, AFailedWriteKeepsTheOldStateAndSaysWhy) {
    for (auto [name, write] : writers) {
        SCOPED_TRACE(name);
        auto folder = freshFolder(std::string("failed-write ") + name);
        // A folder where the file must go: the rename cannot replace it (root ignores permissions).
        auto blocked = folder / "profile.json";
        Files::createFolders(blocked);
        expectCouldNotWrite([&, write = write] { write(blocked, "new"); }, "replaced a folder");
        EXPECT_TRUE(std::filesystem::is_directory(blocked));
        EXPECT_EQ(entries(folder), 1u) << "a temporary file was left behind";

        EXPECT_THROW(Files::read(folder / "missing.json"), Files::Error);
        EXPECT_THROW(write(folder / "no-such-folder" / "x.json", "x"), Files::Error);
    }
}

// A read of a pipe that no one writes never ended: the host's loop, which reads a project's profile when it
// opens the project, stopped for good behind a pipe put in the profile's place. Anything but a file is
// refused at once, with a sentence that names it.
TEST(Files, AReadRefusesAnythingButAFileWithoutWaiting) {
    auto folder = freshFolder("not a file");
    struct Row {
        const char* name;
        std::filesystem::path path;
        bool refusedAsNotAFile; // else refused when it is opened, in the system's words
    };
    std::vector<Row> rows;
#ifdef _WIN32
    rows.push_back({"a device", L"\\\\.\\NUL", true});
    rows.push_back({"a folder", folder, false});
#else
    std::filesystem::path pipe = folder / "profile.json";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0) << std::strerror(errno);
    rows.push_back({"a pipe that no one writes", pipe, true});
    rows.push_back({"a device", "/dev/null", true});
    rows.push_back({"a folder", folder, true});
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto reading = std::async(std::launch::async, [&row]() -> std::optional<std::string> {
            try {
                Files::read(row.path);
                return std::nullopt;
            } catch (const Files::Error& error) {
                return std::string(error.what());
            }
        });
        if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the read waited";
#ifndef _WIN32
            // A writer comes and goes, so that the read ends and the test with it.
            int writer = open(row.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) close(writer);
#endif
        }
        std::optional<std::string> failure = reading.get();
        if (!failure) {
            ADD_FAILURE() << "read as a file";
        } else if (row.refusedAsNotAFile) {
            EXPECT_EQ(*failure,
                      "Could not read " + Files::utf8FromPath(row.path) + ": it is not a regular file");
        } else {
            EXPECT_EQ(failure->rfind("Could not open " + Files::utf8FromPath(row.path) + ": ", 0), 0u)
                << *failure;
        }
    }
#ifndef _WIN32
    // The pipe is left as it was.
    EXPECT_EQ(Files::entryKind(pipe), Files::EntryKind::other);
#endif
}

namespace {

// How a bounded read ended: the content, or the failure's sentence and whether it was TooLarge.
struct BoundedRead {
    std::optional<std::string> content;
    std::string failure;
    bool tooLarge = false;
};

BoundedRead boundedRead(const std::filesystem::path& path, uintmax_t limit) {
    BoundedRead read;
    try {
        read.content = Files::read(path, limit);
    } catch (const Files::TooLarge& error) {
        read.failure = error.what();
        read.tooLarge = true;
    } catch (const Files::Error& error) {
        read.failure = error.what();
    }
    return read;
}

std::string tooLarge(const std::filesystem::path& path, uintmax_t limit) {
    return "Could not read " + Files::utf8FromPath(path) + ": it is larger than " + std::to_string(limit) +
           " bytes";
}

// Expects the bounded read to be refused as too large before a byte was read (where the bytes read are
// counted, see BytesRead).
void expectRefusedUnread(const std::filesystem::path& path, uintmax_t limit) {
    BoundedRead read;
    std::optional<uint64_t> taken = BytesRead::by([&] { read = boundedRead(path, limit); });
    EXPECT_FALSE(read.content) << "read " << read.content->size() << " bytes";
    EXPECT_TRUE(read.tooLarge);
    EXPECT_EQ(read.failure, tooLarge(path, limit));
    if (taken) {
        EXPECT_EQ(*taken, 0u) << "read before it was refused";
    }
}

// A file of any size without writing it: a sparse one.
std::filesystem::path sizedFile(const std::filesystem::path& path, uintmax_t size) {
    writeFixture(path, "");
    std::filesystem::resize_file(path, size);
    return path;
}

} // namespace

// A file over the limit is refused before a byte of it is read.
TEST(Files, ABoundedReadTakesAFileUpToItsLimitAndNothingOfALargerOne) {
    auto folder = freshFolder("bounded read");
    const uintmax_t limit = 65536;
    struct Row {
        const char* name;
        uintmax_t size;
        bool refused;
    };
    const Row rows[] = {
        {"empty", 0, false},
        {"exactly the limit", limit, false},
        {"one byte over", limit + 1, true},
        {"a gibibyte", uintmax_t{1} << 30, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::path file = sizedFile(folder / row.name, row.size);
        if (row.refused) {
            expectRefusedUnread(file, limit);
        } else {
            BoundedRead read = boundedRead(file, limit);
            EXPECT_EQ(read.content, std::string(row.size, '\0')) << read.failure;
        }
    }
}

// Fault: the size was asked of the path's own entry, so an import through a link to a file of a gibibyte
// read all of it on the host's loop before refusing it. The size is asked of what the read opened.
TEST(Files, ABoundedReadAsksTheSizeOfWhatALinkNames) {
    auto folder = freshFolder("bounded read through a link");
    std::filesystem::path file = sizedFile(folder / "gibibyte", uintmax_t{1} << 30);
    std::string why = FileLinks::link(file, folder / "link", false);
    if (!why.empty()) GTEST_SKIP() << "this system made no link: " << why;
    expectRefusedUnread(folder / "link", 65536);
}

// A file that holds more than the size asked of it, as one that grew after its size was asked does, is
// refused once the read has taken a byte more than the limit; the rest is never read. Linux's /proc files
// tell the size 0 whatever they hold, and its list of kernel symbols holds megabytes.
TEST(Files, ABoundedReadOfAFileLargerThanItsSizeStopsOneBytePastTheLimit) {
#ifdef _WIN32
    // Wine's drive Z: is the Linux root.
    const std::filesystem::path file = L"Z:\\proc\\kallsyms";
#else
    const std::filesystem::path file = "/proc/kallsyms";
#endif
    const uintmax_t limit = 65536;
    std::string whole;
    try {
        whole = Files::read(file);
    } catch (const Files::Error& error) {
        GTEST_SKIP() << "no list of kernel symbols here: " << error.what();
    }
    if (whole.size() < 2 * limit)
        GTEST_SKIP() << "the list of kernel symbols holds only " << whole.size() << " bytes";
    ASSERT_EQ(std::filesystem::file_size(file), 0u);
    BoundedRead read;
    std::optional<uint64_t> taken = BytesRead::by([&] { read = boundedRead(file, limit); });
    EXPECT_FALSE(read.content) << "read " << read.content->size() << " bytes";
    EXPECT_TRUE(read.tooLarge);
    EXPECT_EQ(read.failure, tooLarge(file, limit));
    if (taken) {
        EXPECT_EQ(*taken, limit + 1);
    }
}

TEST(Files, LinkAtomicallyGivesTheBytesASecondNameThatOutlivesAReplacement) {
    auto folder = freshFolder("link");
    auto file = folder / Files::pathFromUtf8("Nocturne \xE2\x99\xAB.json");
    auto backup = folder / Files::pathFromUtf8("Nocturne \xE2\x99\xAB.json.backup");
    writeFixture(file, "first");
    Files::linkAtomically(file, backup); // a new name
    EXPECT_EQ(Files::read(backup), "first");
    // The file is replaced whole, as the store replaces it: the second name keeps the old bytes.
    writeDurably(file, "second");
    EXPECT_EQ(Files::read(backup), "first");
    Files::linkAtomically(file, backup); // replacing the old second name
    EXPECT_EQ(Files::read(backup), "second");
    // Fault: linking a name onto the file it already names left the temporary name behind (the rename
    // does nothing when both names are one file).
    Files::linkAtomically(file, backup); // a name of the file already
    EXPECT_EQ(Files::read(backup), "second");
    EXPECT_EQ(entries(folder), 2u) << "a temporary file was left behind";
    writeDurably(file, "third");
    EXPECT_EQ(Files::read(file), "third");
    EXPECT_EQ(Files::read(backup), "second");
    EXPECT_EQ(entries(folder), 2u) << "a temporary file was left behind";

    // Nothing to link: the target stays as it was, and no temporary is left.
    try {
        Files::linkAtomically(folder / "missing.json", backup);
        FAIL() << "linked a file that does not exist";
    } catch (const Files::Error& error) {
        EXPECT_NE(std::string(error.what()).find("Could not write "), std::string::npos) << error.what();
    }
    EXPECT_EQ(Files::read(backup), "second");
    EXPECT_EQ(entries(folder), 2u) << "a temporary file was left behind";
    // A folder where the second name must go: the rename fails and the temporary name goes again.
    auto blocked = folder / "blocked";
    Files::createFolders(blocked);
    EXPECT_THROW(Files::linkAtomically(file, blocked), Files::Error);
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    EXPECT_EQ(entries(folder), 3u) << "a temporary file was left behind";
}

// A write in its two halves: the synced temporary file changes nothing until it is put in place, and a
// failure of either half leaves the file as it was and no temporary file behind.
TEST(Files, AWriteInTwoHalvesReplacesTheFileOnlyWhenPutInPlace) {
    auto folder = freshFolder(std::string("halves \xE2\x99\xAB"));
    auto file = folder / Files::pathFromUtf8("Nocturne \xE2\x99\xAB.json");
    writeFixture(file, "first");
    std::filesystem::path temporary = Files::writeTemporary(file, "second");
    EXPECT_EQ(Files::read(file), "first");
    EXPECT_EQ(Files::atomicWriteTarget(temporary.filename()), file.filename());
    Files::putInPlace(temporary, file);
    EXPECT_EQ(Files::read(file), "second");
    EXPECT_EQ(entries(folder), 1u);

    Files::discardTemporary(Files::writeTemporary(file, "dropped"));
    EXPECT_EQ(entries(folder), 1u);
    EXPECT_THROW(Files::writeTemporary(folder / "no-such-folder" / "x.json", "x"), Files::Error);
    // A folder in the file's place: the rename fails, the temporary file goes.
    auto blocked = folder / "blocked.json";
    Files::createFolders(blocked / "inside");
    std::filesystem::path refused = Files::writeTemporary(blocked, "new");
    expectCouldNotWrite([&] { Files::putInPlace(refused, blocked); }, "replaced a folder");
    EXPECT_EQ(entries(folder), 2u);
    EXPECT_EQ(Files::read(file), "second");
}

// A job runs on a thread of its own while its caller goes on; the caller looks whether it has ended,
// waits for it with a deadline, and takes its failure once, as the sentence the work threw.
TEST(Files, AJobEndsWithoutItsCallerWaitingAndGivesItsFailureOnce) {
    std::mutex gate;
    std::unique_lock held(gate);
    std::thread::id caller = std::this_thread::get_id();
    std::thread::id ranOn;
    Files::SaveJob job = Files::SaveJob::start([&] {
        ranOn = std::this_thread::get_id();
        std::lock_guard wait(gate);
    });
    ASSERT_TRUE(job);
    EXPECT_FALSE(job.ended());
    EXPECT_FALSE(job.wait(0.01));
    held.unlock();
    EXPECT_TRUE(job.wait(5));
    EXPECT_TRUE(job.ended());
    EXPECT_NE(ranOn, caller);
    EXPECT_FALSE(job.take().has_value());
    EXPECT_FALSE(job);
    EXPECT_TRUE(job.ended());

    struct Case {
        const char* name;
        std::function<void()> work;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the file layer's error", [] { throw Files::Error("Could not write x: no room."); },
         "Could not write x: no room."},
        {"another exception", [] { throw std::runtime_error("Out of memory."); }, "Out of memory."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Files::SaveJob failing = Files::SaveJob::start(row.work);
        std::optional<Files::Error> failure = failing.take();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(std::string(failure->what()), row.expected);
        EXPECT_FALSE(failing.take().has_value());
    }
}

// A job that never ended (a hung disk, a path that blocks) held every later job of the process behind it,
// other owners' saves included: one thread ran them all in turn. A job that blocks holds no other's end.
TEST(Files, AJobThatBlocksHoldsNoOtherJobsEnd) {
    // Shared with the blocked job, which outlives the test when it is never released.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    Files::SaveJob blocked = Files::SaveJob::start([released] { released.wait(); });
    Files::SaveJob other = Files::SaveJob::start([] {});
    EXPECT_TRUE(other.wait(5)) << "the second job waited for the blocked one";
    EXPECT_FALSE(blocked.ended());
    release->set_value();
    EXPECT_TRUE(blocked.wait(5));
    EXPECT_TRUE(other.wait(5));
}

TEST(Files, MoveAsideNeverReplacesAFile) {
    auto folder = freshFolder("move-aside");
    writeFixture(folder / "a.json", "a");
    writeFixture(folder / "b.json", "b");
    EXPECT_THROW(Files::moveAside(folder / "a.json", folder / "b.json"), Files::Error);
    EXPECT_EQ(Files::read(folder / "b.json"), "b");
    Files::moveAside(folder / "a.json", folder / "a.json.unreadable-1");
    EXPECT_FALSE(Files::exists(folder / "a.json"));
    EXPECT_EQ(Files::read(folder / "a.json.unreadable-1"), "a");
}

TEST(Files, CreateFoldersMakesParentsAndRefusesAFileInTheWay) {
    auto folder = freshFolder("folders");
    Files::createFolders(folder / "Quill-Weave Orvik" / "Mappings");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "Quill-Weave Orvik" / "Mappings"));
    writeFixture(folder / "plain", "x");
    EXPECT_THROW(Files::createFolders(folder / "plain"), Files::Error);
    EXPECT_THROW(Files::createFolders(folder / "plain" / "below"), Files::Error);
}

TEST(Files, RecognisesItsOwnTemporaryFilesAndRemovesFiles) {
    auto folder = freshFolder("temporaries");
    writeFixture(folder / "a.json", "a");
    EXPECT_EQ(Files::folderEntries(folder), std::vector<std::filesystem::path>{"a.json"});
    const struct {
        const char* name;
        std::optional<std::string> target;
    } rows[] = {
        {"a.json.tmp-0123456789abcdef", "a.json"},
        {"Caf\xC3\xA9.json.backup.tmp-ffffffffffffffff", "Caf\xC3\xA9.json.backup"},
        {"a.json.tmp-0123456789ABCDEF", std::nullopt},
        {"a.json.tmp-0123456789abcde", std::nullopt},
        {"a.json.tmp-0123456789abcdef0", std::nullopt},
        {".tmp-0123456789abcdef", std::nullopt},
        {"a.json", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<std::filesystem::path> target = Files::atomicWriteTarget(Files::pathFromUtf8(row.name));
        std::optional<std::string> text;
        if (target) text = Files::utf8FromPath(*target);
        EXPECT_EQ(text, row.target);
    }
    Files::remove(folder / "a.json");
    Files::remove(folder / "a.json");
    EXPECT_EQ(entries(folder), 0u);
    EXPECT_THROW(Files::folderEntries(folder / "missing"), Files::Error);
}

// A link is told apart from what it names, so that a folder walk can keep out of links.
TEST(Files, EntryKindNeverLooksThroughALink) {
    using Kind = Files::EntryKind;
    auto folder = freshFolder("entry-kinds");
    writeFixture(folder / "file.plist", "x");
    Files::createFolders(folder / "folder");
    struct Row {
        const char* name;
        Kind kind;
    };
    auto check = [&](std::initializer_list<Row> rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(Files::entryKind(folder / row.name), row.kind);
        }
    };
    check({{"file.plist", Kind::regularFile}, {"folder", Kind::folder}, {"missing", Kind::other}});

    std::string why = FileLinks::link(folder / "file.plist", folder / "file link.plist", false);
    if (why.empty()) why = FileLinks::link(folder / "folder", folder / "folder link", true);
    if (!why.empty()) GTEST_SKIP() << "this system made no link: " << why;
    check({{"file link.plist", Kind::link}, {"folder link", Kind::link}});
    FileLinks::unlink(folder / "folder link", true);
    FileLinks::unlink(folder / "file link.plist", false);
}

#ifndef _WIN32
namespace {

// While it lives, this thread has no power to read or search a folder its permissions close to it (root's
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, taken from the effective set only and given back at the end;
// capabilities belong to a thread on Linux, so no other thread loses them).
class FolderPermissionsHold {
public:
    FolderPermissionsHold() {
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        taken_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~FolderPermissionsHold() {
        if (taken_) syscall(SYS_capset, &header_, saved_);
    }
    FolderPermissionsHold(const FolderPermissionsHold&) = delete;
    FolderPermissionsHold& operator=(const FolderPermissionsHold&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool taken_ = false;
};

// The folder's permissions while it lives, its own ones again at the end (so that it can be removed).
class FolderPermissions {
public:
    FolderPermissions(std::filesystem::path folder, std::filesystem::perms perms)
        : folder_(std::move(folder)), saved_(std::filesystem::status(folder_).permissions()) {
        std::filesystem::permissions(folder_, perms);
    }
    ~FolderPermissions() { std::filesystem::permissions(folder_, saved_); }
    FolderPermissions(const FolderPermissions&) = delete;
    FolderPermissions& operator=(const FolderPermissions&) = delete;

private:
    std::filesystem::path folder_;
    std::filesystem::perms saved_;
};

int syncError = 0;
int failingSync(int) {
    errno = syncError;
    return -1;
}

} // namespace

// The durable write in the two halves that a save's job takes, over an earlier file and as a profile's first
// save. The new bytes hold the name; only the rename's sync cannot be made, which a writer may take as done
// (a save does: a failed save there blocked every later edit, though the file held the new profile).
TEST(FilesFolderSync, ARenameIntoAFolderThatCannotBeOpenedIsInPlaceButNotDurable) {
    const struct {
        const char* name;
        std::optional<std::string> earlier;
    } rows[] = {
        {"replacing a file", "old"},
        {"making the file", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto folder = freshFolder("unopenable folder");
        auto file = folder / "profile.json";
        if (row.earlier) writeFixture(file, *row.earlier);
        {
            // Entries can be made and renamed, but the folder cannot be opened to sync them.
            using std::filesystem::perms;
            FolderPermissions closed(folder, perms::owner_write | perms::owner_exec);
            FolderPermissionsHold hold;
            int opened = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (opened >= 0) {
                close(opened);
                GTEST_SKIP() << "this thread can open a folder without read permission";
            }
            try {
                writeDurably(file, "new");
                ADD_FAILURE() << "a rename that could not be made durable was reported as durable";
            } catch (const Files::NotDurable& error) {
                EXPECT_EQ(std::string(error.what()),
                          "Could not write " + Files::utf8FromPath(file) + ": Permission denied");
            } catch (const Files::Error& error) {
                ADD_FAILURE() << "a rename in place was reported as a failed write: " << error.what();
            }
        }
        // The new bytes had taken the name, and nothing else is left.
        EXPECT_EQ(Files::read(file), "new");
        EXPECT_EQ(entries(folder), 1u) << "a temporary file was left behind";
    }
}

TEST(FilesFolderSync, AFailedFolderSyncFailsTheWriteUnlessTheFileSystemSyncsNoFolder) {
    auto folder = freshFolder("folder sync");
    auto file = folder / "profile.json";
    struct Row {
        const char* name;
        int error;
        const char* reason; // null: no failure
    } rows[] = {
        {"an I/O error", EIO, "Input/output error"},
        {"a full disk", ENOSPC, "No space left on device"},
        {"a file system that cannot sync a folder", EINVAL, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        syncError = row.error;
        try {
            Files::platform::syncFolderOf(file, failingSync);
            EXPECT_EQ(row.reason, nullptr) << "the failed sync was not reported";
        } catch (const Files::Error& error) {
            ASSERT_NE(row.reason, nullptr) << error.what();
            EXPECT_EQ(dynamic_cast<const Files::NotDurable*>(&error), nullptr)
                << "the disk failed to keep the name";
            EXPECT_EQ(std::string(error.what()),
                      "Could not write " + Files::utf8FromPath(file) + ": " + row.reason);
        }
    }
    // The real sync of a real folder.
    EXPECT_NO_THROW(Files::platform::syncFolderOf(file));
}
#endif

} // namespace FilesTestFile
