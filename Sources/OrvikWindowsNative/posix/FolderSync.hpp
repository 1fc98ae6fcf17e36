// Making a rename durable on Linux: the folder that took the new name is synced, as the file's bytes were.
// Files.cpp holds it; its own header, so that tests can hand in a failing sync, as no local file system's
// is (a folder that cannot be opened they make for real).
#pragma once

#include <filesystem>

#include <unistd.h>

namespace Files::platform {

// Syncs the folder that holds `path` with `sync` (fsync but in tests). Throws Files::Error "Could not
// write <path>: <reason>" when the folder cannot be opened or synced: the rename has been made, but a
// crash could still undo it, so the save is not done. A file system that cannot sync a folder at all
// (EINVAL) is no failure: there the rename is as durable as it can be made.
void syncFolderOf(const std::filesystem::path& path, int (*sync)(int descriptor) = ::fsync);

} // namespace Files::platform
