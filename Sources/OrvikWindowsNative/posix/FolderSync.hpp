// Making a rename durable on Linux: the folder that took the new name is synced, as the file's bytes were.
// Files.cpp holds it; its own header, so that tests can hand in a failing sync, as no local file system's
// is (a folder that cannot be opened they make for real).
#pragma once

#include <filesystem>

#include <unistd.h>

namespace Files::platform {

// Syncs the folder that holds `path` with `sync` (fsync but in tests). The rename has been made, but a
// crash could still undo it. Throws Files::Error "Could not write <path>: <reason>" when the sync fails:
// the disk failed to keep the new name, so the write is not done. A folder that cannot be opened (one
// without read permission: entries can be made and renamed in it, but it cannot be synced) throws
// Files::NotDurable with the same text: the file holds the new bytes, which nothing this process can do
// makes more durable, and a writer that calls that a failure would fail every later write there too. A
// file system that cannot sync a folder at all (EINVAL) is no failure: there the rename is as durable as
// it can be made.
void syncFolderOf(const std::filesystem::path& path, int (*sync)(int descriptor) = ::fsync);

} // namespace Files::platform
