// A process that saves, clears, learns, imports and recovers a profile through the mapping workspace is killed at
// random moments, a few hundred times; after each kill the profile file must read and hold either the last
// state an operation completed or the one the interrupted operation was making, never an empty or half
// file, and its backup must read too.
#include "MappingWorkspace.hpp"
#include "MappingWorkspaceFixture.hpp"
#include "TrackSnapshots.hpp"
#include "Json/JsonWriter.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdio>
#include <random>
#include <sstream>
#include <thread>

using namespace WorkspaceFixture;
namespace fs = std::filesystem;

namespace {

const int importFiles = 3;

std::string canonical(std::string_view bytes) {
    return JsonWriter::compact(MappingProfileSnapshot::decode(bytes).toJson());
}

void say(int fd, const std::string& line) {
    std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
}

// Runs until killed: one operation after another, each announced before it starts and reported with the
// profile file's content once it has ended.
[[noreturn]] void work(const fs::path& folder, const std::string& project, unsigned seed, int fd) {
    MappingWorkspace workspace(folder);
    workspace.view(project, rows({"A", "B", "C", "D"}));
    say(fd, "ready");
    std::mt19937 random(seed);
    for (;;) {
        int choice = int(random() % (4 + importFiles));
        fs::path file = workspace.location(project);
        if (choice >= 4) {
            say(fd, "begin import " + std::to_string(choice - 4));
            workspace.importProfile(folder / ("import-" + std::to_string(choice - 4) + ".json"));
        } else if (choice == 0) {
            say(fd, "begin learn");
            workspace.addTracks(std::nullopt);
        } else if (choice == 1) {
            say(fd, "begin clear");
            workspace.clear();
        } else if (choice == 2) {
            std::string backup = canonical(Files::read(workspace.active()->backupURL()));
            say(fd, "begin recover " + backup);
            workspace.recoverBackup();
        } else {
            say(fd, "begin save");
            workspace.save();
        }
        say(fd, "done " + canonical(Files::read(file)));
    }
}

} // namespace

TEST(MappingWorkspaceKillTest, AKilledWriterLeavesACompleteProfile) {
    fs::path folder = Files::pathFromUtf8(ORVIK_TEST_WORK_DIR) / "MappingWorkspaceKill";
    fs::remove_all(folder);
    Files::createFolders(folder);
    std::string project = named("Kill");
    MappingWorkspace::Capture capture = rows({"A", "B", "C", "D"});

    // What each operation leaves, worked out once in a folder of its own.
    std::string cleared;
    std::vector<std::string> imported;
    {
        MappingWorkspace workspace(folder / "scratch");
        workspace.view(project, capture);
        for (int i = 0; i < importFiles; ++i) {
            nlohmann::json document = profile({{1, "A"}, {2, "B"}, {3 + i % 2, i % 2 ? "D" : "C"}}, "",
                                              {{"trackIndexToPC", {{"1", i}, {"2", 10 + i}}}});
            fs::path source = folder / ("import-" + std::to_string(i) + ".json");
            Files::writeAtomically(source, JsonWriter::compact(document));
            workspace.importProfile(source);
            imported.push_back(canonical(Files::read(workspace.location(project))));
        }
        workspace.clear();
        cleared = canonical(Files::read(workspace.location(project)));
    }
    // Learning adds to what is there, so what it makes depends on the state it starts from.
    std::map<std::string, std::string> learned;
    auto learnedFrom = [&](const std::string& state) {
        auto found = learned.find(state);
        if (found != learned.end()) return found->second;
        fs::path scratch = folder / "learn";
        fs::remove_all(scratch);
        MappingWorkspace workspace(scratch);
        workspace.view(project, capture);
        fs::path source = folder / "learn-source.json";
        Files::writeAtomically(source, state);
        workspace.importProfile(source);
        workspace.addTracks(std::nullopt);
        return learned[state] = canonical(Files::read(workspace.location(project)));
    };
    std::string known;
    {
        MappingWorkspace workspace(folder);
        workspace.view(project, capture);
        workspace.addTracks(std::nullopt);
        known = canonical(Files::read(workspace.location(project)));
    }
    fs::path file;
    {
        MappingWorkspace workspace(folder);
        file = workspace.location(project);
    }

    std::mt19937 random(20261214);
    auto start = std::chrono::steady_clock::now();
    int kills = 0;
    int interrupted = 0;
    int lineCount = 0;
    while (kills < 300 && std::chrono::steady_clock::now() - start < std::chrono::seconds(4)) {
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe[0]);
            work(folder, project, random(), pipe[1]);
        }
        ::close(pipe[1]);
        // The kill falls within the first few operations, whatever the worker's start-up cost.
        std::string log;
        char buffer[4096];
        pollfd ready{pipe[0], POLLIN, 0};
        if (::poll(&ready, 1, 5000) == 1) {
            ssize_t count = ::read(pipe[0], buffer, sizeof buffer);
            if (count > 0) log.append(buffer, size_t(count));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the worker ended on its own: " << status;
        ++kills;

        ::fcntl(pipe[0], F_SETFL, O_NONBLOCK);
        for (ssize_t count; (count = ::read(pipe[0], buffer, sizeof buffer)) > 0;) log.append(buffer, size_t(count));
        ::close(pipe[0]);

        // The accepted states: the last completed one and the one the interrupted operation was making.
        std::string last = known;
        std::optional<std::string> making;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("done ")) {
                last = line.substr(5);
                making.reset();
            } else if (line.starts_with("begin import ")) {
                making = imported.at(std::stoul(line.substr(13)));
            } else if (line == "begin learn") {
                making = learnedFrom(last);
            } else if (line == "begin clear") {
                making = cleared;
            } else if (line.starts_with("begin recover ")) {
                making = line.substr(14);
            } else if (line == "begin save") {
                making = last;
            }
        }
        if (making) ++interrupted;
        lineCount += int(std::count(log.begin(), log.end(), '\n'));

        SCOPED_TRACE("kill " + std::to_string(kills) + "\n" + log);
        std::string found;
        ASSERT_NO_THROW(found = canonical(Files::read(file)));
        EXPECT_TRUE(found == last || (making && found == *making)) << found;
        EXPECT_NO_THROW(canonical(Files::read(fs::path(file) += ".backup")));
        known = found;
        if (::testing::Test::HasFailure()) break;
    }
    std::printf("%d kills, %d of them during an operation, %d lines\n", kills, interrupted, lineCount);
    // A loaded machine manages fewer in the time given; an idle one a few hundred.
    EXPECT_GE(kills, 10);
    EXPECT_GT(interrupted, 0);
}
