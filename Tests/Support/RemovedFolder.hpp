// Removes a folder with what it holds where a thread of the file layer may remove a file in it meanwhile
// (the backup that a save replaced goes on a thread of its own): remove_all fails when an entry that it
// listed is gone before it removes it, and is tried again.
#pragma once

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

inline void removeFolder(const std::filesystem::path& folder) {
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::remove_all(folder, error);
        if (!error) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    throw std::filesystem::filesystem_error("cannot remove the folder", folder, error);
}
