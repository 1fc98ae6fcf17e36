// Writes a test's fixture file whole, replacing what is there, with the standard library alone: the
// product's own writers are what the tests check. The bytes go to a file beside it that then takes its
// name, so that a second name of the old file (a backup made as a link of the profile) keeps the old bytes.
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

inline void writeFixture(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path beside = path;
    beside += ".fixture";
    std::ofstream out(beside, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("Could not write the fixture " + beside.string());
    std::filesystem::rename(beside, path);
}
