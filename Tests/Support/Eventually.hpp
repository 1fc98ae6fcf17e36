// Waits, a millisecond at a time, for what another thread does: a file removed, a save's job ended. Gives up
// after `limit`, so that a fault shows as a failed expectation after it rather than as a test that never
// ends. True when `done` came true.
#pragma once

#include <chrono>
#include <thread>

template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
