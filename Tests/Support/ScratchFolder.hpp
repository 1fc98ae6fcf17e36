// A folder of files made by a test under the build's test-work folder, emptied when made and removed
// when the test ends.
#pragma once

#include "FixtureFiles.hpp"
#include "Files.hpp"

#include <filesystem>
#include <string>
#include <string_view>

struct ScratchFolder {
    std::filesystem::path root;

    explicit ScratchFolder(const std::string& name)
        : root(std::filesystem::path(ORVIK_TEST_WORK_DIR) / "scratch" / Files::pathFromUtf8(name)) {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
    ~ScratchFolder() { std::filesystem::remove_all(root); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Writes the file at the relative path (made of UTF-8 names), creating its folders.
    std::filesystem::path add(const std::string& relative, std::string_view content = "<plist><array/></plist>") const {
        std::filesystem::path path = root / Files::pathFromUtf8(relative);
        std::filesystem::create_directories(path.parent_path());
        writeFixture(path, content);
        return path;
    }
};
