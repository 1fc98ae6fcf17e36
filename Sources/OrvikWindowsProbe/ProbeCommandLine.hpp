// The probe's command line: the usage text and the option checks shared by every mode. The argument
// list starts with the mode (the program's name is not in it). Every failure is a ProbeError whose
// sentence names the offending word.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ProbeCommandLine {

// 13 lines, no line feed after the last.
extern const char* const usageText;

using Arguments = std::vector<std::string>;

// An inclusive range of an integer option.
struct Range {
    int64_t lowest;
    int64_t highest;
};

// Walks the words after the mode: each may occur once; a value option takes the next word whatever it
// is, a flag stands alone, anything else is unknown. The values themselves are not examined here.
void validateOptions(const Arguments& arguments, const std::set<std::string>& values,
                     const std::set<std::string>& flags);

// The value after the first word equal to name, which must be a decimal integer (optional sign, then
// digits) within range; the fallback when the word does not occur.
int64_t integerOption(const std::string& name, const Arguments& arguments, int64_t fallback, Range range);

// The note number of "--note": the second word, a decimal integer from 0 to 127.
uint8_t noteNumber(const Arguments& arguments);

bool hasFlag(const std::string& flag, const Arguments& arguments);

} // namespace ProbeCommandLine
