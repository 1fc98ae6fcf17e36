// The system half of writeAtomically, one per platform folder: FilesCommon.cpp holds Files::writeTemporary
// and putInPlace themselves, and the file layer's thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace Files::platform {

// The bytes in a new temporary file beside `path`, synced to the disk. Throws Files::Error naming `path`,
// leaving nothing behind.
std::filesystem::path writeTemporary(const std::filesystem::path& path, std::string_view bytes);
// The temporary file takes the name `path`, durably; it is removed when it cannot. Throws Files::Error
// naming `path`.
void putInPlace(const std::filesystem::path& temporary, const std::filesystem::path& path);

} // namespace Files::platform
