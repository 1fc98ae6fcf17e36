// A disk whose syncs are slow, for the load run and the end-to-end runs (host_load.py and host_cubase.py
// preload it into the host): every fsync and fdatasync first reads the file that ORVIK_SLOW_SYNC names, and
// takes that many seconds before it syncs, or never ends when the file says "hung"; without the file it
// syncs at once. Read at every call, so that the run can slow the disk down once the host has bound its
// project. Only a save's writes sync, so the host's own work is untouched: what is measured is whether the
// host waits for them.
//
// A folder after the first word ("hung /mnt/share", "1.5 /mnt/share") makes only that folder slow, as a
// network share or a removable disk is beside a healthy one: a sync is slowed when its descriptor's path
// (as /proc/self/fd shows it: absolute, symlinks resolved) is the folder or lies under it, so the sync of
// the folder itself after a rename counts too; every other sync runs at full speed.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

bool within(int descriptor, std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    char path[PATH_MAX];
    ssize_t length = ::readlink(link, path, sizeof path);
    if (length <= 0 || static_cast<size_t>(length) == sizeof path) return false;
    std::string_view named(path, static_cast<size_t>(length));
    return named == folder || (named.starts_with(folder) && named.size() > folder.size() &&
                               (folder == "/" || named[folder.size()] == '/'));
}

void slowDown(int descriptor) {
    const char* setting = std::getenv("ORVIK_SLOW_SYNC");
    if (setting == nullptr) return;
    int file = ::open(setting, O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    char text[PATH_MAX + 64] = {};
    ssize_t count = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (count <= 0) return;
    std::string_view line(text, static_cast<size_t>(count));
    line = line.substr(0, line.find('\n'));
    const size_t gap = line.find_first_of(" \t");
    const std::string word(line.substr(0, gap));
    if (gap != std::string_view::npos) {
        std::string_view folder = line.substr(gap);
        folder.remove_prefix(std::min(folder.size(), folder.find_first_not_of(" \t")));
        folder = folder.substr(0, folder.find_last_not_of(" \t\r") + 1);
        if (!folder.empty() && !within(descriptor, folder)) return;
    }
    if (word.starts_with("hung")) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(std::strtod(word.c_str(), nullptr)));
}

} // namespace

extern "C" int fsync(int descriptor) {
    static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    slowDown(descriptor);
    return real(descriptor);
}

extern "C" int fdatasync(int descriptor) {
    static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    slowDown(descriptor);
    return real(descriptor);
}
