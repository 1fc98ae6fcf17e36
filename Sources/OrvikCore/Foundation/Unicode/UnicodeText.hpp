// Unicode text: strict UTF-8 decoding and encoding, the canonical normalisation forms NFC and NFD, so
// that canonically equivalent texts compare equal, character properties, the default (locale-independent)
// lower-casing and case folding, and folding that ignores diacritics. Tables come from
// tools/unicode/generate_tables.py.
#pragma once

#include "UnicodeTables.hpp"

#include <compare>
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

// Lenient decoding: each maximal subpart of an ill-formed sequence (Unicode Standard, section 3.9) becomes
// one U+FFFD, as ICU and the WHATWG encoding standard do, so "\xE2\x82" gives one U+FFFD and "\xC0\xAF"
// two.
std::u32string decodeUtf8Replacing(std::string_view text);

// The canonical caseless form NFD(toCasefold(NFD(text))) (Unicode Standard, D145): two texts are a
// canonical caseless match exactly when their forms are equal. The UTF-8 form decodes as
// decodeUtf8Replacing does.
std::u32string canonicalCaseFold(std::u32string_view text);
std::u32string canonicalCaseFold(std::string_view utf8);

// Orders texts ignoring case, the same in every locale: by their canonical caseless forms, code point by
// code point (so "violins" and "VIOLINS" are equivalent, "Celli" comes before "cellos", "\u00E9" between "e"
// and "f", and "\u00F8" after "z"). A total preorder, fit for sorting. Allocates nothing while both texts
// are ASCII.
std::weak_ordering compareCaseless(std::string_view a, std::string_view b);

// The text without White_Space characters at either end. Bytes that are not UTF-8 end the trimming at
// their end, and are kept.
std::string_view trimWhiteSpace(std::string_view utf8);

// A diacritical mark: a nonspacing mark (general category Mn) with the Diacritic property, such as the
// combining accents, cedilla and ogonek, the Greek tonos, the Hebrew points and the Japanese voicing
// marks. Not the spacing accents ("^", "`"), not vowel signs without the property (Devanagari, Thai), and
// not the stroke of a letter that has no decomposition ("\u00F8", "\u0142", "\u0111" stay letters of their
// own).
bool isDiacriticMark(char32_t c);

// The canonical caseless form (canonicalCaseFold) without its diacritical marks, in NFD: two texts match
// ignoring case and diacritics exactly when their forms are equal ("Caf\u00E9" and "CAFE", "\u00D1and\u00FA"
// and "nandu", "\u0130stanbul" and "istanbul"). The UTF-8 form decodes as decodeUtf8Replacing does.
std::u32string caseAndDiacriticFold(std::u32string_view text);
std::u32string caseAndDiacriticFold(std::string_view utf8);
bool equalIgnoringCaseAndDiacritics(std::string_view a, std::string_view b);

} // namespace UnicodeText
