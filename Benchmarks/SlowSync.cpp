// A disk whose syncs are slow, for the load run (host_load.py preloads it into the host): every fsync and
// fdatasync first reads the file that ORVIK_SLOW_SYNC names, and takes that many seconds before it syncs,
// or never ends when the file says "hung"; without the file it syncs at once. Read at every call, so that
// the run can slow the disk down once the host has bound its project. Only a save's writes sync, so the
// host's own work is untouched: what is measured is whether the host waits for them.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void slowDown() {
    const char* setting = std::getenv("ORVIK_SLOW_SYNC");
    if (setting == nullptr) return;
    int file = ::open(setting, O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    char text[32] = {};
    ssize_t count = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (count <= 0) return;
    if (std::string(text, static_cast<size_t>(count)).starts_with("hung")) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(std::strtod(text, nullptr)));
}

} // namespace

extern "C" int fsync(int descriptor) {
    static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    slowDown();
    return real(descriptor);
}

extern "C" int fdatasync(int descriptor) {
    static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    slowDown();
    return real(descriptor);
}
