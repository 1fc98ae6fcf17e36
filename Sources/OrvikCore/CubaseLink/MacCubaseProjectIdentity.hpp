// The project references that every Cubase setup shares: the project name in a Cubase project window's
// title, the unsaved reference of a window that shows one, file references, and the readers of any
// reference (kind, display name, profile base). Pure functions; references are UTF-8 texts holding
// absolute URLs (see Url), compared exactly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace CubaseProjectIdentity {

// The name after 'Cubase Pro Project -' (or Artist, or Elements) at the start of the title, with white
// space, then "*", then white space taken off both ends; nothing when no such prefix begins the title or
// the name comes out empty.
std::optional<std::string> projectName(std::string_view windowTitle);

// "quillweave-cubase-unsaved://" + the window token in lower case + "/" + the project name as the title
// shows it, percent-encoded; nothing when the title has no project name. A new token per window record
// gives every record a reference of its own.
std::optional<std::string> temporaryProject(std::string_view title, std::string_view windowID);

// The reference is a URL with the scheme "quillweave-cubase-unsaved" (case-sensitive).
bool isTemporary(std::string_view reference);

// The change from `from` to `to` in one window is the first save of an unsaved project: both are present,
// `from` is unsaved, and `to` is a file URL that passes isDocument.
bool isFirstSave(std::optional<std::string_view> from, std::optional<std::string_view> to, bool sameWindow);

// An unsaved reference, or a URL of any scheme whose path extension is "cpr" in any case.
bool isDocument(std::string_view reference);

// The project name of an unsaved reference; the file name less its extension of a file reference; any
// other text less a trailing ".cubase-" and 12 lower-case hexadecimal digits.
std::string displayName(std::string_view reference);

// The stem of the profile file name: for unsaved and file references the display name, ".cubase-" and
// the first 6 bytes of a SHA-256 digest in hexadecimal (of the reference; of a file reference's
// standardised URL, so "." and ".." segments do not change it); any other text trimmed of white space.
std::string profileBase(std::string_view reference);

// The first 6 bytes of the SHA-256 digest of the text's bytes as 12 lower-case hexadecimal digits.
std::string digestStem(std::string_view text);

} // namespace CubaseProjectIdentity
