// Processes that work on profiles through the mapping workspace are killed inside each of its writing
// operations: save, clear, learn, import, recover, the first write of a new profile, carrying a profile to a
// saved project, recovering an unreadable profile, following a track inserted in Cubase, the same followed
// edit with a switch to another project right after it, and an Auto Assign pass. Each operation's saves are
// jobs on threads of the file layer's, and it lasts until they have ended, waited for as the host waits for
// them before it stops. After each kill every file involved must read and hold either the state before the
// operation or the one it was making, never an empty or half file; the profile's backup must read too, and
// hold the state before the profile's when the profile holds the new one.
//
// Each child is this program started again; it prepares one operation, announces it and carries it out,
// killed at a chosen point: first at every fsync the operation makes (each atomic write syncs its temporary
// file before the rename and its folder after it, so these are the points between its writes), then at
// times spread over the operation's own duration, as the children measure it, by a timer in the child
// itself: a loaded machine that holds the child back moves the kill with it rather than past the
// operation's end. The test goes on until every operation has been killed at each of its writes and
// interrupted several times more. The profiles lie in a folder of the real disk.
#include "ChildProcess.hpp"
#include "FixtureFiles.hpp"
#include "MappingWorkspace.hpp"
#include "MappingWorkspaceFixture.hpp"
#include "SaveSettling.hpp"
#include "TrackSnapshots.hpp"
#include "Json/JsonWriter.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

using namespace WorkspaceFixture;
namespace fs = std::filesystem;

namespace {

const int importFiles = 3;
// Every operation is interrupted by the timer at least this often beyond its kills at each fsync; an
// operation that is not within the attempt limit fails the test (no machine is that slow: most timed kills
// land inside).
const int timedInterruptionsWanted = 4;
const int attemptLimit = 80;

// In the child only: the fsyncs of the operation counted, and the one to be killed at (0: none). Saves make
// them on a thread of the file layer's.
std::atomic<bool> countingFsyncs = false;
std::atomic<int> fsyncs = 0;
std::atomic<int> killAtFsync = 0;

enum Operation {
    save,
    clear,
    learn,
    import,
    recover,
    create,
    carry,
    repair,
    follow,
    followAndSwitch,
    autoAssign,
    operationCount
};
const std::array<const char*, operationCount> operationNames = {"save",
                                                                "clear",
                                                                "learn",
                                                                "import",
                                                                "recover",
                                                                "first write",
                                                                "carry to a saved project",
                                                                "recover unreadable",
                                                                "follow an inserted track",
                                                                "follow, then switch project",
                                                                "Auto Assign"};

// The profile's document, the links' times and identifiers left out (an Auto Assign pass stamps its links
// with the clock and a random identifier).
std::string canonical(std::string_view bytes) {
    nlohmann::json document = MappingProfileSnapshot::decode(bytes).toJson();
    if (auto links = document.find("oscBankOrvikMappingsByTrackIndex"); links != document.end())
        for (auto& [row, link] : links->items())
            link.erase("updatedAt"), link.erase("id");
    return JsonWriter::compact(document);
}

using ChildProcess::say;

const MappingWorkspace::Capture capture = rows({"A", "B", "C", "D"});
const MappingWorkspace::Capture inserted = rows({"X", "A", "B", "C", "D"});
std::string project() {
    return named("Kill");
}
std::string sketch() {
    return unsaved("Sketch");
}
std::string carried() {
    return named("Carried");
}
std::string fresh(int attempt) {
    return named("Fresh " + std::to_string(attempt));
}
std::string elsewhere() {
    return named("Elsewhere");
}
RemoteWorkspaceSnapshot banks() {
    return library({{"b1", "A"}, {"b2", "B"}, {"b3", "C"}, {"b4", "D"}});
}

// Follows the inserted track as the host does.
void followInserted(MappingWorkspace& workspace) {
    workspace.view(project(), inserted);
}

// The same, with a switch to another project while the save runs.
void followAndSwitchProject(MappingWorkspace& workspace) {
    workspace.view(project(), inserted);
    workspace.view(elsewhere(), capture);
}

// The child: prepares the operation, then carries it out to be killed at its killAt-th fsync or, when killAt
// is 0, after the delay; reports "begin", then "done", the operation's duration in nanoseconds and its number
// of fsyncs, then waits to be killed.
[[noreturn]] void work(const fs::path& folder, Operation operation, int attempt, int killAt,
                       std::chrono::nanoseconds delay) {
    MappingWorkspace workspace(folder);
    if (operation == autoAssign) workspace.receiveLibrary(banks());
    if (operation == carry) {
        workspace.view(sketch(), capture);
        workspace.addTracks(std::nullopt);
    } else if (operation != create) {
        workspace.view(project(), capture);
    }
    if (!settled(workspace)) say("failed to save what the operation starts from");
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGKILL;
    timer_t timer;
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
        say("failed timer_create");
        ::_exit(2);
    }
    itimerspec when{};
    // A zero time would disarm the timer.
    int64_t nanoseconds = std::max<int64_t>(delay.count(), 1);
    when.it_value.tv_sec = time_t(nanoseconds / 1'000'000'000);
    when.it_value.tv_nsec = long(nanoseconds % 1'000'000'000);
    say("begin");
    auto start = std::chrono::steady_clock::now();
    killAtFsync = killAt;
    countingFsyncs = true;
    if (killAt == 0) ::timer_settime(timer, 0, &when, nullptr);
    try {
        switch (operation) {
        case save:
            workspace.save();
            break;
        case clear:
            workspace.clear();
            break;
        case learn:
            workspace.addTracks(std::nullopt);
            break;
        case import:
            workspace.importProfile(folder / ("import-" + std::to_string(attempt % importFiles) + ".json"));
            break;
        case recover:
        case repair:
            workspace.recoverBackup();
            break;
        case create:
            workspace.view(fresh(attempt), std::nullopt);
            break;
        case carry:
            workspace.associateSession(sketch(), carried());
            break;
        case follow:
            followInserted(workspace);
            break;
        case followAndSwitch:
            followAndSwitchProject(workspace);
            break;
        case autoAssign:
            workspace.autoAssign();
            break;
        case operationCount:
            break;
        }
        // A failure of the operation's saves is known once they have ended.
        if (!settled(workspace))
            say("failed to end the operation's saves");
        else if (workspace.active() && workspace.active()->recoveryMessage())
            say("failed " + *workspace.active()->recoveryMessage());
    } catch (const std::exception& error) {
        say(std::string("failed ") + error.what());
    }
    auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    countingFsyncs = false;
    say("done " + std::to_string(elapsed.count()) + " " + std::to_string(fsyncs));
    for (;;)
        ::pause();
}

// Runs the child to its end: reads what it says until it dies, killing it once it reported the end of its
// operation. Nothing when it hung.
std::optional<std::string> runChild(const fs::path& folder, Operation operation, int attempt, int killAt,
                                    std::chrono::nanoseconds delay) {
    int output = -1;
    pid_t child =
        ChildProcess::start({Files::utf8FromPath(folder), std::to_string(int(operation)),
                             std::to_string(attempt), std::to_string(killAt), std::to_string(delay.count())},
                            output);
    if (child < 0) return std::nullopt;
    std::string log;
    bool killed = false;
    bool hung = false;
    for (;;) {
        pollfd ready{output, POLLIN, 0};
        // A deadline only against a hang: the child's start and operation take milliseconds.
        if (::poll(&ready, 1, 60'000) != 1) {
            hung = true;
            break;
        }
        char buffer[4096];
        ssize_t count = ::read(output, buffer, sizeof buffer);
        if (count <= 0) break;
        log.append(buffer, size_t(count));
        if (!killed && log.find("\ndone ") != std::string::npos) {
            ::kill(child, SIGKILL);
            killed = true;
        }
    }
    ::close(output);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (hung || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return std::nullopt;
    return log;
}

// What a file holds for the checks: its canonical profile, "absent", or "unreadable: " and its bytes.
std::string held(const fs::path& file) {
    if (!Files::exists(file)) return "absent";
    std::string bytes = Files::read(file);
    try {
        return canonical(bytes);
    } catch (const std::exception&) {
        return "unreadable: " + bytes;
    }
}

} // namespace

// Every fsync of the program passes here: the child counts those of its operation and is killed at the
// chosen one, before it syncs.
extern "C" int fsync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    if (countingFsyncs && ++fsyncs == killAtFsync) ::kill(::getpid(), SIGKILL);
    return real(fd);
}

TEST(MappingWorkspaceKillTest, AKilledOperationLeavesCompleteProfiles) {
    fs::path folder =
        Files::pathFromUtf8(ORVIK_TEST_WORK_DIR) / ("mapping-workspace-kill-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    Files::createFolders(folder);

    // What each operation leaves, worked out once in folders of their own.
    std::string cleared;
    std::vector<std::string> imported;
    std::string carriedProfile;
    {
        MappingWorkspace workspace(folder / "scratch");
        workspace.view(project(), capture);
        for (int i = 0; i < importFiles; ++i) {
            nlohmann::json document = profile({{1, "A"}, {2, "B"}, {3 + i % 2, i % 2 ? "D" : "C"}}, "",
                                              {{"trackIndexToPC", {{"1", i}, {"2", 10 + i}}}});
            fs::path source = folder / ("import-" + std::to_string(i) + ".json");
            writeFixture(source, JsonWriter::compact(document));
            workspace.importProfile(source);
            ASSERT_TRUE(settled(workspace));
            imported.push_back(canonical(Files::read(workspace.location(project()))));
        }
        workspace.clear();
        ASSERT_TRUE(settled(workspace));
        cleared = canonical(Files::read(workspace.location(project())));

        workspace.view(sketch(), capture);
        workspace.addTracks(std::nullopt);
        workspace.associateSession(sketch(), carried());
        ASSERT_TRUE(settled(workspace));
        carriedProfile = canonical(Files::read(workspace.location(carried())));
    }
    auto freshProfile = [&](int attempt) {
        MappingWorkspace workspace(folder / "scratch");
        workspace.view(fresh(attempt), std::nullopt);
        EXPECT_TRUE(settled(workspace));
        return canonical(Files::read(workspace.location(fresh(attempt))));
    };
    // Learning adds to what is there, so what it makes depends on the state it starts from.
    std::map<std::string, std::string> learned;
    auto learnedFrom = [&](const std::string& state) {
        auto found = learned.find(state);
        if (found != learned.end()) return found->second;
        fs::path scratch = folder / "learn";
        fs::remove_all(scratch);
        MappingWorkspace workspace(scratch);
        workspace.view(project(), capture);
        fs::path source = folder / "learn-source.json";
        writeFixture(source, state);
        workspace.importProfile(source);
        workspace.addTracks(std::nullopt);
        EXPECT_TRUE(settled(workspace));
        return learned[state] = canonical(Files::read(workspace.location(project())));
    };

    // Following the inserted track, and an Auto Assign pass, from a profile that maps the four tracks.
    const std::string mapped = learnedFrom(cleared);
    std::string followed;
    std::string assigned;
    {
        fs::path scratch = folder / "follow";
        MappingWorkspace workspace(scratch);
        Files::createFolders(workspace.location(project()).parent_path());
        writeFixture(workspace.location(project()), mapped);
        workspace.receiveLibrary(banks());
        workspace.view(project(), capture);
        workspace.autoAssign();
        ASSERT_TRUE(settled(workspace));
        assigned = canonical(Files::read(workspace.location(project())));
        writeFixture(workspace.location(project()), mapped);
        MappingWorkspace following(scratch);
        following.view(project(), capture);
        followInserted(following);
        ASSERT_TRUE(settled(following));
        followed = canonical(Files::read(workspace.location(project())));
    }
    ASSERT_NE(followed, mapped) << "nothing was followed";
    ASSERT_NE(assigned, mapped) << "nothing was assigned";

    {
        MappingWorkspace workspace(folder);
        workspace.view(project(), capture);
        workspace.addTracks(std::nullopt);
        ASSERT_TRUE(settled(workspace));
    }
    // Only for the files' places: it opens no profile.
    const MappingWorkspace locator(folder);
    const fs::path file = locator.location(project());
    const fs::path backup = fs::path(file) += ".backup";
    const fs::path sketchFile = locator.location(sketch());
    const fs::path carriedFile = locator.location(carried());

    std::array<int, operationCount> attempts{};
    std::array<int, operationCount> interrupted{};
    // Each operation's duration and fsyncs as its last uninterrupted run measured them; the kills fall within
    // it. Each operation's first run is one such measurement: it is not killed.
    std::array<std::optional<std::chrono::nanoseconds>, operationCount> duration{};
    std::array<int, operationCount> operationFsyncs{};
    std::array<int, operationCount> timedInterruptions{};
    auto wanted = [&](int operation) {
        return operationFsyncs[size_t(operation)] + timedInterruptionsWanted;
    };
    int kills = 0;
    for (;;) {
        // The operation least often interrupted so far, among those with attempts left.
        int next = -1;
        for (int candidate = 0; candidate < operationCount; ++candidate) {
            if ((duration[size_t(candidate)] && interrupted[size_t(candidate)] >= wanted(candidate)) ||
                attempts[size_t(candidate)] >= attemptLimit)
                continue;
            if (next < 0 || interrupted[candidate] < interrupted[next] ||
                (interrupted[candidate] == interrupted[next] && attempts[candidate] < attempts[next]))
                next = candidate;
        }
        if (next < 0) break;
        Operation operation = Operation(next);
        int attempt = attempts[operation]++;
        // After the measurement, a kill at each fsync in turn, then at times spread evenly over the
        // operation.
        int killAt = duration[operation] && attempt <= operationFsyncs[operation] ? attempt : 0;
        double fraction = std::fmod(attempt * 0.6180339887498949, 1.0);
        auto delay = duration[operation]
                         ? std::chrono::nanoseconds(int64_t(fraction * double(duration[operation]->count())))
                         : std::chrono::nanoseconds(std::chrono::seconds(120));

        // The states the files may hold after the kill: the one before and the one the operation makes.
        std::string before = held(file);
        fs::path target = file;
        std::string making;
        std::string spoilt = "{spoilt " + std::to_string(kills) + "}";
        switch (operation) {
        case save:
            making = before;
            break;
        case clear:
            making = cleared;
            break;
        case learn:
            // From an empty profile, so that learning always writes.
            writeFixture(file, cleared);
            before = cleared;
            making = learnedFrom(before);
            break;
        case import:
            making = imported[size_t(attempt % importFiles)];
            break;
        case recover:
            making = held(backup);
            break;
        case repair:
            making = held(backup);
            writeFixture(file, spoilt);
            before = held(file);
            break;
        case create:
            target = locator.location(fresh(attempt));
            before = "absent";
            making = freshProfile(attempt);
            break;
        // A backup other than the profile, so that the backup after the kill tells which it is.
        case follow:
        case followAndSwitch:
            writeFixture(file, mapped);
            writeFixture(backup, cleared);
            before = mapped;
            making = followed;
            break;
        case autoAssign:
            writeFixture(file, mapped);
            writeFixture(backup, cleared);
            before = mapped;
            making = assigned;
            break;
        case carry:
            fs::remove(carriedFile);
            fs::remove(fs::path(carriedFile) += ".backup");
            target = carriedFile;
            before = "absent";
            making = carriedProfile;
            break;
        case operationCount:
            break;
        }

        const std::string backupBefore = held(backup);
        std::optional<std::string> log = runChild(folder, operation, attempt, killAt, delay);
        ++kills;
        ASSERT_TRUE(log) << operationNames[operation] << ": the worker hung or ended on its own";
        SCOPED_TRACE(
            std::string(operationNames[operation]) + ", attempt " + std::to_string(attempt) + ", " +
            (killAt ? "at fsync " + std::to_string(killAt) : std::to_string(delay.count()) + " ns in") +
            ":\n" + *log);
        EXPECT_EQ(log->find("failed"), std::string::npos);
        size_t done = log->find("\ndone ");
        if (done == std::string::npos) {
            ++interrupted[operation];
            if (killAt == 0) ++timedInterruptions[operation];
        } else {
            std::istringstream figures(log->substr(done + 6));
            long long nanoseconds = 0;
            figures >> nanoseconds >> operationFsyncs[operation];
            duration[operation] = std::chrono::nanoseconds(nanoseconds);
        }

        std::string found = held(target);
        if (done == std::string::npos) {
            EXPECT_TRUE(found == before || found == making)
                << found << "\nbefore: " << before << "\nmaking: " << making;
        } else {
            EXPECT_EQ(found, making);
        }
        // The backup of a followed edit's or an Auto Assign pass's save is the state before the profile's:
        // the one before the save once the profile holds the new one, and until then the backup it had (or,
        // the backup made and the rename not, the state the profile still holds).
        if (operation == follow || operation == followAndSwitch || operation == autoAssign) {
            const std::string backupNow = held(backup);
            if (found == making) {
                EXPECT_EQ(backupNow, before) << "the backup is not the state before the profile's";
            } else if (found == before) {
                EXPECT_TRUE(backupNow == backupBefore || backupNow == before) << backupNow;
            }
        }
        // The other files read, whatever the operation.
        std::vector<fs::path> others = {backup};
        if (operation == carry) others.push_back(sketchFile);
        if (operation == create || operation == carry) others.push_back(file);
        for (const fs::path& other : others)
            EXPECT_TRUE(held(other).starts_with("{")) << held(other);
        if (operation == create) fs::remove(target);
        // An unreadable profile left by an interrupted recovery is mended for the next operation.
        if (operation == repair && found == before) writeFixture(file, Files::read(backup));
        if (::testing::Test::HasFailure()) break;
    }
    std::printf("%d kills\n", kills);
    if (::testing::Test::HasFailure()) return;
    fs::remove_all(folder);
    for (int operation = 0; operation < operationCount; ++operation) {
        std::printf(
            "  %s: %d of %d attempts interrupted, %d at its %d fsyncs, last run %lld us\n",
            operationNames[size_t(operation)], interrupted[size_t(operation)], attempts[size_t(operation)],
            interrupted[size_t(operation)] - timedInterruptions[size_t(operation)],
            operationFsyncs[size_t(operation)],
            (long long)(duration[size_t(operation)].value_or(std::chrono::nanoseconds(0)).count() / 1000));
        EXPECT_GE(interrupted[size_t(operation)], wanted(operation)) << operationNames[size_t(operation)];
        EXPECT_GT(operationFsyncs[size_t(operation)], 0) << operationNames[size_t(operation)];
    }
}

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "--child")
        work(Files::pathFromUtf8(argv[2]), Operation(std::stoi(argv[3])), std::stoi(argv[4]),
             std::stoi(argv[5]), std::chrono::nanoseconds(std::stoll(argv[6])));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
