#include "StopSignals.hpp"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<bool> arrived{false};
std::atomic<int> interrupts{0};
HANDLE finished = nullptr; // manual-reset event, set by shutdownComplete

// Runs on a thread that the system starts for each event.
BOOL WINAPI onConsoleEvent(DWORD type) {
    arrived = true;
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
        // Handled the first time; a second one falls through to the default handler, which ends the
        // process.
        return ++interrupts == 1 ? TRUE : FALSE;
    }
    // Close, log-off, shut-down: the system ends the process as soon as this returns (or after its own
    // timeout of a few seconds), so hold it until the main thread has silenced the notes and withdrawn
    // the advertisement.
    if (finished != nullptr) WaitForSingleObject(finished, INFINITE);
    return TRUE;
}

} // namespace

namespace StopSignals {

bool install() {
    if (finished == nullptr) finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

bool received() {
    return arrived;
}

void shutdownComplete() {
    if (finished != nullptr) SetEvent(finished);
}

} // namespace StopSignals
