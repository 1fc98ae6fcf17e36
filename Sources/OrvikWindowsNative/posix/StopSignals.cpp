#include "StopSignals.hpp"

#include <csignal>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t arrived = 0;

extern "C" void onStopSignal(int) {
    arrived = 1;
}

} // namespace

namespace StopSignals {

bool install() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART: reads of standard input and writes of event lines go on as if nothing happened.
    // SA_RESETHAND: the same signal again takes its default action and ends the process.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) != 0) return false;
        if (signal != SIGTERM && previous.sa_handler == SIG_IGN) continue;
        if (sigaction(signal, &action, nullptr) != 0) return false;
    }
    return true;
}

bool received() {
    return arrived != 0;
}

void shutdownComplete() {}

} // namespace StopSignals
