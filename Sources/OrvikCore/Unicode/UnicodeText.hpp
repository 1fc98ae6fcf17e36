// Unicode text: strict UTF-8 decoding and encoding, and the canonical normalisation forms NFC and NFD, so
// that canonically equivalent texts compare equal. Tables come from tools/unicode/generate_tables.py.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace UnicodeText {

// The Unicode version of the tables.
std::string_view unicodeVersion();

// Strict UTF-8: no overlongs, no surrogates, nothing above U+10FFFF, no truncated sequences.
bool isValidUtf8(std::string_view text);
std::optional<std::u32string> decodeUtf8(std::string_view text);
// Surrogates and values above U+10FFFF, which UTF-8 cannot carry, become U+FFFD.
std::string encodeUtf8(std::u32string_view text);

std::u32string nfd(std::u32string_view text);
std::u32string nfc(std::u32string_view text);
// Invalid UTF-8 comes back unchanged.
std::string nfd(std::string_view utf8);
std::string nfc(std::string_view utf8);

// Whether two UTF-8 texts are canonically equivalent. Identical bytes are equal; texts that both pass the
// NFC quick check (ASCII texts always do) are equal only when their bytes are; texts that are not valid
// UTF-8 compare as bytes. Allocates nothing unless it has to normalise.
bool canonicallyEqual(std::string_view a, std::string_view b);

} // namespace UnicodeText
