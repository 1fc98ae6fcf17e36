// The file name of a project's mapping profile, made from the reference's profile base so that it is a
// safe name on Windows and on Linux alike: the ten characters Windows forbids and every control character
// become "_", a reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, also with a superscript digit)
// before the first dot gets a "_" in front, and the display part is shortened at a code-point boundary so
// that the name, and every file the store keeps beside it (backup, preserved unreadable copy, their
// temporary files), fits in 255 UTF-16 units, in 255 UTF-8 bytes, and with its folder in Windows' 259-unit
// path limit (the native layer does not use long paths). The digest stem that ends the profile base is
// never shortened, so the name keeps telling references apart. Pure; the same name on both builds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace MappingProfileFileName {

// The longest addition to the profile's file name among the files the store writes beside it:
// ".unreadable-" and a UUID for a preserved copy, then ".tmp-" and 16 hexadecimal digits while it is
// written (a kept copy of another project's profile adds ".other-project-" and 12 digits, which is
// shorter). Names already on disk depend on it: a larger value would shorten long names differently.
inline constexpr size_t siblingSuffixLength = 12 + 36 + 5 + 16;
inline constexpr size_t componentLimit = 255;
inline constexpr size_t pathLimit = 259;

// base + ".json", made safe as above; folderUnits is the length of the folder's path in UTF-16 units
// (the separator after it is counted here).
std::string make(std::string_view profileBase, size_t folderUnits);

// The number of UTF-16 units of a UTF-8 text (invalid bytes count one unit each).
size_t utf16Length(std::string_view utf8);

} // namespace MappingProfileFileName
