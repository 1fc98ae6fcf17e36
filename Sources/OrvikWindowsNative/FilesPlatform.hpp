// The system half of a write made ahead, one per platform folder. FilesCommon.cpp holds Files::writeAhead,
// flush and replace themselves, with the prepared write's state.
#pragma once

#include <filesystem>
#include <string_view>

namespace Files::platform {

// The bytes in a new temporary file beside `path`, their write-out to the disk begun where the system can
// begin it without waiting. Throws Files::Error naming `path`, leaving nothing behind.
std::filesystem::path writeTemporary(const std::filesystem::path& path, std::string_view bytes);
// Waits until the temporary file's bytes are on the disk. Throws Files::Error naming `path`.
void flushTemporary(const std::filesystem::path& temporary, const std::filesystem::path& path);
// The flushed temporary file takes the name `path`, durably; it is removed when it cannot. Throws
// Files::Error naming `path`.
void putInPlace(const std::filesystem::path& temporary, const std::filesystem::path& path);
// Where a process can fork (not on Windows): `before` runs in the thread that forks, before the fork,
// `parent` in it after the fork, and `child` in the child, whose only thread it is.
void aroundFork(void (*before)(), void (*parent)(), void (*child)());

} // namespace Files::platform
