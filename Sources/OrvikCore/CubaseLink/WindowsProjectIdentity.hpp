// Name-based project references: one reference per project name, so that a project keeps its mappings
// whichever window shows it. Every other kind of reference is handed on to CubaseProjectIdentity. Pure
// functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace WindowsProjectIdentity {

inline constexpr std::string_view scheme = "quillweave-cubase-project";

// NFC, then the Unicode default (locale-independent) lower-casing: names that differ only in case or in
// the composition of accented letters normalise alike.
std::string normalized(std::string_view name);

// "quillweave-cubase-project://name/" + the normalised name, percent-encoded; nothing for a name that is
// untitled as a whole, untrimmed, ignoring case: 'Untitled', 'untitled-4', 'Untitled 7', not 'Untitled
// Song' nor ' Untitled'.
std::optional<std::string> named(std::string_view name);

// The reference is a URL with the scheme "quillweave-cubase-project" (case-sensitive).
bool isNamed(std::string_view reference);

bool isTemporary(std::string_view reference);
// A named reference, or a document to CubaseProjectIdentity.
bool isDocument(std::string_view reference);
// Of a named reference: its decoded path less the leading "/", the normalised name.
std::string displayName(std::string_view reference);
// Of a named reference: the display name, ".cubase-name-" and the digest stem of the reference.
std::string profileBase(std::string_view reference);

} // namespace WindowsProjectIdentity
