// A mapping profile survives SIGKILL at any moment: a forked child saves, spoils and recovers one profile in
// a loop, telling its parent through a pipe what it is about to do and what it did; the parent kills it at a
// random moment, a few hundred times, and checks after each kill that the profile, or when that does not
// read its backup, holds the last or the previous complete state (or the one being saved).
#include "Files.hpp"
#include "MappingProfileSnapshot.hpp"
#include "MappingStore.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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

void say(int out, const std::string& line) {
    std::string text = line + "\n";
    for (size_t at = 0; at < text.size();) {
        ssize_t written = write(out, text.data() + at, text.size() - at);
        if (written <= 0) _exit(3);
        at += size_t(written);
    }
}

std::string stateOf(const std::optional<std::string>& name) {
    return name && name->rfind("state ", 0) == 0 ? name->substr(6) : "none";
}

// The child's loop. Lines: "started", then "loaded S" or "recovered S" (the state a store opened with), "saving N" then
// "saved N", "spoiling" then "spoiled"; "failed" and the message when the store reports a problem.
[[noreturn]] void saveUntilKilled(const fs::path& folder, long long first, int out) {
    say(out, "started");
    for (long long n = first;; ++n) {
        MappingStore store(folder, profileName);
        if (store.blockedLoadURL()) {
            store.recoverBackup();
            if (store.recoveryMessage()) say(out, "failed " + *store.recoveryMessage());
            say(out, "recovered " + stateOf(store.name(1)));
        } else {
            say(out, "loaded " + stateOf(store.name(1)));
        }
        say(out, "saving " + std::to_string(n));
        store.setName("state " + std::to_string(n), 1);
        if (store.recoveryMessage()) say(out, "failed " + *store.recoveryMessage());
        say(out, "saved " + std::to_string(n));
        if (n % 2 == 0) {
            // The file turns unreadable behind the store's back; the next store recovers the backup.
            say(out, "spoiling");
            Files::writeAtomically(store.fileURL(), "{spoilt");
            say(out, "spoiled");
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
    // In memory where possible: flushing to a disk would make each loop, and so the test, many times longer,
    // and a killed process (unlike a lost machine) leaves what it wrote in the file system's cache anyway.
    const fs::path folder = (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::path(ORVIK_TEST_WORK_DIR)) /
                            ("orvik-mapping-store-kill-" + std::to_string(getpid()));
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
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeEnds[0]);
            saveUntilKilled(folder, next, pipeEnds[1]);
        }
        close(pipeEnds[1]);
        // Counted in the child's own steps, then a little time: a loaded machine may hold the child back
        // for long, so that a delay from its start alone would kill it before it did anything.
        std::string output;
        for (int lines = linesBeforeKill(random) + 1; lines > 0;) {
            char c = 0;
            if (read(pipeEnds[0], &c, 1) != 1) break;
            output.push_back(c);
            lines -= c == '\n';
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ++kills;
        std::istringstream lines(output + readAll(pipeEnds[0]));
        close(pipeEnds[0]);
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
