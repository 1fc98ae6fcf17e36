// Unicode text: strict UTF-8 decoding and encoding, the canonical normalisation forms NFC and NFD, so
// that canonically equivalent texts compare equal, character properties, and the default
// (locale-independent) lower-casing and case folding. Tables come from tools/unicode/generate_tables.py.
#pragma once

#include "UnicodeTables.hpp"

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

// Character properties. Surrogate code points have the category `surrogate`, values above U+10FFFF
// `unassigned`.
using UnicodeTables::GeneralCategory;
GeneralCategory generalCategory(char32_t c);
// The White_Space property: space, tab, line breaks, no-break space, the Zs, Zl and Zp separators.
bool isWhiteSpace(char32_t c);

// Default full lower-casing (toLowercase of the Unicode Standard, section 3.13): the same on every
// platform and in every locale, so "\u0130" becomes "i\u0307" and a capital sigma at the end of a word
// becomes a final sigma. Invalid UTF-8 comes back unchanged.
std::u32string toLowercase(std::u32string_view text);
std::string toLowercase(std::string_view utf8);

// Default full case folding (toCasefold, CaseFolding.txt statuses C and F): texts that differ only in case
// fold to the same text ("Stra\u00DFe" and "STRASSE" both to "strasse"). Invalid UTF-8 comes back unchanged.
std::u32string toCasefold(std::u32string_view text);
std::string toCasefold(std::string_view utf8);

// The text without White_Space characters at either end. Bytes that are not UTF-8 end the trimming at
// their end, and are kept.
std::string_view trimWhiteSpace(std::string_view utf8);

} // namespace UnicodeText
