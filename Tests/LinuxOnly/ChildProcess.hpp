// The kill tests' children: the test program started again (not forked), so that a child begins as any
// process does, with the file layer's threads of its own, and runs one piece of work named on its command
// line. A test program with children has a main of its own, which hands "--child" runs to childMain.
#pragma once

#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace ChildProcess {

// The descriptor a child writes its lines to.
constexpr int reportTo = 3;

// Starts this program with "--child" and `arguments`, its descriptor reportTo the write end of a new pipe;
// `output` receives the read end. The child's id, or -1 when it could not be started.
inline pid_t start(const std::vector<std::string>& arguments, int& output) {
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end may be the very descriptor the write end is to become: closed first.
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    posix_spawn_file_actions_adddup2(&actions, ends[1], reportTo);
    if (ends[1] != reportTo) posix_spawn_file_actions_addclose(&actions, ends[1]);
    std::vector<std::string> words = {"/proc/self/exe", "--child"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    int failed = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (failed != 0) {
        ::close(ends[0]);
        return -1;
    }
    output = ends[0];
    return child;
}

// One line to the parent.
inline void say(const std::string& line) {
    std::string text = line + "\n";
    for (size_t at = 0; at < text.size();) {
        ssize_t written = ::write(reportTo, text.data() + at, text.size() - at);
        if (written <= 0) ::_exit(3);
        at += size_t(written);
    }
}

} // namespace ChildProcess
