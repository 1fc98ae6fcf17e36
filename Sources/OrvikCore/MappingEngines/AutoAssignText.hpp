// The name key: the one normalised form of a track, bank, group or folder name by which auto assign and the
// expression-map import compare names. Lower case, "soft and wild" written out for its abbreviations, every
// run of characters other than letters, marks and numbers reduced to one space; its tokens are its words,
// and the match form folds the plural and collective spellings of orchestral instrument words into one
// word. Pure functions of their arguments. Keys and tokens keep their characters as written (no
// normalisation form is applied), so compare and hash them as Unicode text (UnicodeText::canonicallyEqual).
#pragma once

#include <compare>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace AutoAssignText {

// Each operation takes a name that may be absent (as a text, a view, or an optional text); an absent name
// is the empty text.
using Name = std::optional<std::string_view>;

// The name key of a name; empty for an absent name or one without a letter, mark or number. Bytes that are
// not UTF-8 count as U+FFFD, which separates words like any symbol.
std::string key(Name name);

// The words of the key, in order; never an empty word.
std::vector<std::string> tokens(Name name);

// The tokens with each instrument word replaced by its canonical word ("violins" by "violin", "celli" by
// "cello", "winds" by "woodwinds", "string" by "strings").
std::vector<std::string> matchTokens(Name name);

// The match tokens joined by single spaces.
std::string matchKey(Name name);

// Whether the needle occurs as an unbroken run of the haystack, token by token as Unicode text. An empty
// needle never does.
bool containsSequence(std::span<const std::string> needle, std::span<const std::string> haystack);

// The caseless order in which auto assign sorts names: each name in NFC, then fully case folded (bytes that
// are not UTF-8 count as U+FFFD), compared code point by code point. It is fixed, not the order of any
// locale, so sorted candidates come out the same on every build and machine; names that differ only in case
// are equivalent, and sorting must be stable to keep their order.
std::u32string caselessSortKey(std::string_view name);
std::weak_ordering compareCaseless(std::string_view a, std::string_view b);

} // namespace AutoAssignText
