// The parts of the file facility that std::filesystem serves alike on both platforms.
#include "Files.hpp"

#include <system_error>

namespace Files {

std::filesystem::path pathFromUtf8(std::string_view utf8) {
    std::u8string text(utf8.begin(), utf8.end());
    return std::filesystem::path(text);
}

std::string utf8FromPath(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

void createFolders(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) throw Error("Could not create the folder " + utf8FromPath(path) + ": " + error.message());
    if (!std::filesystem::is_directory(path, error))
        throw Error("Could not create the folder " + utf8FromPath(path) + ": a file has that name");
}

} // namespace Files
