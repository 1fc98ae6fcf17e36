// A mapping profile survives SIGKILL at any moment: a child process saves, spoils and recovers one profile in
// a loop, telling its parent through a pipe what it is about to do and what it did; the parent kills it at a
// random moment, a few hundred times, and checks after each kill that the profile, or when that does not
// read its backup, holds the last or the previous complete state (or the one being saved). Then a child is
// killed at each write of one save's job in turn (its syncs, the backup's link and the rename): the profile
// holds the state saved last or the one being saved, and the backup the state before it. On a folder of the
// real disk: what a memory file system does at a rename or a sync is not what a disk does.
#include "FixtureFiles.hpp"
#include "Files.hpp"
#include "MappingProfileSnapshot.hpp"
#include "MappingStore.hpp"
#include "SaveSettling.hpp"

#include "ChildProcess.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const profileName = "Profile.json";
// The kills stop at whichever comes first, so that the test stays within a few seconds on a loaded machine.
constexpr int killLimit = 300;
constexpr auto timeLimit = std::chrono::seconds(5);
constexpr int minimumKills = 60;

using ChildProcess::say;

// In the child only: the writes of the save being counted, and the one to be killed at (0: none). The save's
// job makes them on a thread of the file layer's.
std::atomic<bool> countingWrites = false;
std::atomic<int> writes = 0;
std::atomic<int> killAtWrite = 0;

void wrote() {
    if (countingWrites && ++writes == killAtWrite) ::kill(::getpid(), SIGKILL);
}

// In the test's own process only: the syncs (with the name of what was synced) and renames made while set.
std::atomic<bool> recording = false;
std::mutex recordedLock;
std::vector<std::string> recorded;

void record(std::string step) {
    if (!recording) return;
    std::lock_guard hold(recordedLock);
    recorded.push_back(std::move(step));
}

std::string nameOf(int fd) {
    char target[4096];
    ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return length > 0 ? fs::path(std::string(target, size_t(length))).filename().string() : "?";
}

fs::path workFolder(const char* name) {
    return fs::path(ORVIK_TEST_WORK_DIR) / (name + std::to_string(getpid()));
}

std::string stateOf(const std::optional<std::string>& name) {
    return name && name->rfind("state ", 0) == 0 ? name->substr(6) : "none";
}

// The child's loop. Lines: "started", then "loaded S" or "recovered S" (the state a store opened with), "saving N" then
// "saved N", "spoiling" then "spoiled"; "failed" and the message when the store reports a problem.
[[noreturn]] void saveUntilKilled(const fs::path& folder, long long first) {
    say("started");
    for (long long n = first;; ++n) {
        MappingStore store(folder, profileName);
        if (store.blockedLoadURL()) {
            store.recoverBackup();
            // The recovered state is told once it is on the disk.
            if (!settled(store)) say("failed the recovery's save did not end within its deadline");
            if (store.recoveryMessage()) say("failed " + *store.recoveryMessage());
            say("recovered " + stateOf(store.name(1)));
        } else {
            say("loaded " + stateOf(store.name(1)));
        }
        say("saving " + std::to_string(n));
        store.setName("state " + std::to_string(n), 1);
        if (!settled(store)) say("failed the save did not end within its deadline");
        if (store.recoveryMessage()) say("failed " + *store.recoveryMessage());
        say("saved " + std::to_string(n));
        if (n % 2 == 0) {
            // The file turns unreadable behind the store's back; the next store recovers the backup.
            say("spoiling");
            writeFixture(store.fileURL(), "{spoilt");
            say("spoiled");
        }
    }
}

// The state a profile file holds, or nothing when it does not read as a profile.
std::optional<std::string> heldState(const fs::path& path) {
    try {
        MappingProfileSnapshot profile = MappingProfileSnapshot::decode(Files::read(path));
        auto name = profile.trackIndexToName.find(1);
        return stateOf(name == profile.trackIndexToName.end() ? std::nullopt : std::optional(name->second));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string readAll(int in) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(in, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(got));
    return text;
}

} // namespace

// Faults this found: a kill between setting the unreadable file aside and writing the backup's bytes left no
// profile file, and the next start created an empty one that its first save copied over the backup; every
// kill during a save left a temporary file behind for good.
TEST(MappingStoreKill, TheProfileOrItsBackupAlwaysHoldsTheLastOrThePreviousState) {
    const fs::path folder = workFolder("mapping-store-kill-");
    fs::remove_all(folder);
    Files::createFolders(folder);
    { MappingStore created(folder, profileName); }
    const fs::path profile = folder / profileName;
    const fs::path backup = folder / (std::string(profileName) + ".backup");

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> linesBeforeKill(0, 12);
    std::uniform_int_distribution<int> delayMicroseconds(0, 8000);
    // Complete states in the order the profile held them, and one being saved when the child was killed.
    std::vector<std::string> history = {"none", "none"};
    std::optional<std::string> pending;
    long long next = 1;
    size_t mostTemporaries = 0;
    int kills = 0;
    const auto start = std::chrono::steady_clock::now();
    while (kills < killLimit && (kills < minimumKills || std::chrono::steady_clock::now() - start < timeLimit)) {
        int output = -1;
        pid_t child = ChildProcess::start({"loop", Files::utf8FromPath(folder), std::to_string(next)}, output);
        ASSERT_GE(child, 0);
        // Counted in the child's own steps, then a little time: a loaded machine may hold the child back
        // for long, so that a delay from its start alone would kill it before it did anything.
        std::string text;
        for (int lines = linesBeforeKill(random) + 1; lines > 0;) {
            char c = 0;
            if (read(output, &c, 1) != 1) break;
            text.push_back(c);
            lines -= c == '\n';
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ++kills;
        std::istringstream lines(text + readAll(output));
        close(output);
        for (std::string line; std::getline(lines, line);) {
            std::string word = line.substr(0, line.find(' '));
            std::string value = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
            if (word == "failed") {
                ADD_FAILURE() << "kill " << kills << ": the store reported " << value;
            } else if (word == "saving") {
                pending = value;
                next = std::max(next, std::stoll(value) + 1);
            } else if (word == "saved") {
                history.push_back(value);
                pending.reset();
            } else if (word == "loaded" || word == "recovered") {
                // A start must find the state of the files, not lose it.
                std::set<std::string> found(history.end() - 2, history.end());
                if (pending) found.insert(*pending);
                EXPECT_TRUE(found.contains(value)) << "kill " << kills << ": a start " << word << " " << value;
                if (value != history.back()) history.push_back(value);
                pending.reset();
            }
        }
        std::set<std::string> acceptable(history.end() - 2, history.end());
        if (pending) acceptable.insert(*pending);
        std::optional<std::string> held = heldState(profile);
        const char* where = "profile";
        if (!held) {
            held = heldState(backup);
            where = "backup";
        }
        ASSERT_TRUE(held && acceptable.contains(*held))
            << "kill " << kills << ": the " << where << " holds " << held.value_or("nothing readable")
            << "; last states " << history[history.size() - 2] << " and " << history.back()
            << (pending ? ", saving " + *pending : std::string());
        size_t temporaries = 0;
        for (const fs::path& name : Files::folderEntries(folder))
            temporaries += Files::atomicWriteTarget(name).has_value();
        mostTemporaries = std::max(mostTemporaries, temporaries);
    }
    EXPECT_GT(next, 10) << "the kills came too early to test saving";
    EXPECT_LE(mostTemporaries, 2u) << "temporary files piled up";
    { MappingStore opened(folder, profileName); }
    for (const fs::path& name : Files::folderEntries(folder))
        EXPECT_FALSE(Files::atomicWriteTarget(name)) << Files::utf8FromPath(name) << " left after opening";
    fs::remove_all(folder);
    std::printf("%d kills, %lld states saved, at most %zu temporary files at once\n", kills, next - 1,
                mostTemporaries);
}

namespace {

// The child that saves once: the profile holds "state 1", the backup "state 0"; it saves "state 2", killed at
// its killAt-th write (none: it reports how many it made).
[[noreturn]] void saveOnce(const fs::path& folder, int killAt) {
    MappingStore store(folder, profileName);
    say("begin");
    killAtWrite = killAt;
    countingWrites = true;
    store.setName("state 2", 1);
    if (!settled(store)) {
        // Without "done": the parent reads to the end and reports this line.
        say("failed the save did not end within its deadline");
        ::_exit(3);
    }
    countingWrites = false;
    say("done " + std::to_string(writes.load()));
    for (;;) ::pause();
}

} // namespace

// Every sync, link and rename of the program passes here: the child counts those of its save and is killed
// at the chosen one, before it is made.
extern "C" int fsync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    wrote();
    if (recording) record("sync " + nameOf(fd));
    return real(fd);
}
extern "C" int link(const char* from, const char* to) noexcept {
    static auto real = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "link"));
    wrote();
    return real(from, to);
}
extern "C" int rename(const char* from, const char* to) noexcept {
    static auto real = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
    wrote();
    if (recording) record("rename " + fs::path(from).filename().string() + " " + fs::path(to).filename().string());
    return real(from, to);
}

// A save's new bytes are on the disk before they take the profile's name, and the name is on the disk after:
// a kill or a power loss right after the rename then finds the new profile whole. Fault: nothing failed when
// the temporary file's sync was left out, as the kills alone cannot tell a synced file from one the page
// cache still holds.
TEST(MappingStoreWrites, TheTemporaryFileIsSyncedBeforeItTakesTheProfilesNameAndTheFolderAfter) {
    const fs::path folder = workFolder("mapping-store-sync-order-");
    fs::remove_all(folder);
    Files::createFolders(folder);
    MappingStore store(folder, profileName);
    store.setName("state 1", 1);
    ASSERT_TRUE(settled(store));
    {
        std::lock_guard hold(recordedLock);
        recorded.clear();
    }
    recording = true;
    store.setName("state 2", 1);
    ASSERT_TRUE(settled(store));
    recording = false;
    std::lock_guard hold(recordedLock);
    std::string seen;
    for (const std::string& step : recorded)
        seen += step + "\n";
    auto renamed = std::find_if(recorded.begin(), recorded.end(), [](const std::string& step) {
        return step.starts_with("rename ") && step.ends_with(std::string(" ") + profileName);
    });
    ASSERT_NE(renamed, recorded.end()) << seen;
    const std::string temporary = renamed->substr(7, renamed->size() - 8 - std::string(profileName).size());
    ASSERT_TRUE(Files::atomicWriteTarget(temporary) == fs::path(profileName)) << seen;
    EXPECT_NE(std::find(recorded.begin(), renamed, "sync " + temporary), renamed)
        << "the temporary file was not synced before the rename:\n" << seen;
    EXPECT_NE(std::find(renamed, recorded.end(), "sync " + folder.filename().string()), recorded.end())
        << "the folder was not synced after the rename:\n" << seen;
    fs::remove_all(folder);
}

TEST(MappingStoreKill, ASaveKilledAtEachOfItsWritesLeavesTheLastStateOrTheNewOneAndTheOneBeforeAsBackup) {
    const fs::path folder = workFolder("mapping-store-kill-writes-");
    const fs::path profile = folder / profileName;
    const fs::path backup = folder / (std::string(profileName) + ".backup");
    int measured = -1;
    for (int killAt = 0; killAt == 0 || killAt <= measured; ++killAt) {
        SCOPED_TRACE("killed at write " + std::to_string(killAt));
        fs::remove_all(folder);
        Files::createFolders(folder);
        {
            MappingStore store(folder, profileName);
            store.setName("state 0", 1);
            ASSERT_TRUE(settled(store));
            store.setName("state 1", 1);
            ASSERT_TRUE(settled(store));
        }
        ASSERT_EQ(heldState(profile), "1");
        ASSERT_EQ(heldState(backup), "0");
        int output = -1;
        pid_t child = ChildProcess::start({"once", Files::utf8FromPath(folder), std::to_string(killAt)}, output);
        ASSERT_GE(child, 0);
        std::string text;
        char buffer[256];
        for (ssize_t got; (got = read(output, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, size_t(got));
            if (text.find("done ") != std::string::npos && text.back() == '\n') break;
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(output);
        const size_t done = text.find("done ");
        if (killAt == 0) {
            ASSERT_NE(done, std::string::npos) << "child said: " << text;
            measured = std::stoi(text.substr(done + 5));
            ASSERT_GE(measured, 3) << "a save syncs its temporary file, links the backup and renames";
            EXPECT_EQ(heldState(profile), "2");
            EXPECT_EQ(heldState(backup), "1");
            continue;
        }
        EXPECT_EQ(done, std::string::npos) << "the save ended before its write " << killAt;
        std::optional<std::string> held = heldState(profile);
        ASSERT_TRUE(held == "1" || held == "2") << held.value_or("nothing readable");
        // The backup is the state before the profile's, or, once the save made it and was killed before its
        // rename, the state the profile still holds.
        if (held == "2")
            EXPECT_EQ(heldState(backup), "1");
        else
            EXPECT_TRUE(heldState(backup) == "0" || heldState(backup) == "1") << heldState(backup).value_or("none");
        MappingStore reopened(folder, profileName);
        EXPECT_EQ(reopened.name(1), "state " + *held);
        EXPECT_FALSE(reopened.recoveryMessage());
    }
    fs::remove_all(folder);
}

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--child") {
        const std::string what = argv[2];
        const fs::path folder = Files::pathFromUtf8(argv[3]);
        if (what == "loop" && argc == 5) saveUntilKilled(folder, std::stoll(argv[4]));
        if (what == "once" && argc == 5) saveOnce(folder, std::stoi(argv[4]));
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
