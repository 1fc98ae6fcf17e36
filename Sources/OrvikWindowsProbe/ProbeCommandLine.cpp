/*
 * Reads the option list in steps that share no state. validateOptions settles which words may
 * stand where without looking at values; integerOption and noteNumber then locate their own word
 * and parse it through decimal. integerOption and hasFlag search the whole list and notice neither
 * repeated nor unknown words, so a mode relies on validateOptions to refuse those.
 */
#include "ProbeCommandLine.hpp"

#include "ProbeError.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace ProbeCommandLine {

const char* const usageText =
    "OrvikWindowsProbe \xE2\x80\x94 Windows/Cubase diagnostic prototype\n"
    "  --ports                            Enumerate WinMM MIDI ports\n"
    "  --windows [--uia]                   Inspect visible Cubase windows (read-only)\n"
    "  --watch-windows [--seconds 30]      Log changed window evidence, no UIA calls\n"
    "  --capture [--seconds 30] [--raw]    Bind script and receive scoped captures\n"
    "  --note 60 [--channel 1] [--velocity 64]  Play one 250 ms test note\n"
    "  --help\n"
    "\n"
    "Create loopback ports named exactly:\n"
    "  Quill-Weave Orvik Commands / Quill-Weave Orvik Feedback / Quill-Weave MIDI\n"
    "Stop the production Orvik app before --capture: binding changes script scope.\n"
    "Capture reports are transport evidence, not verified project associations.\n"
    "No automatic output or track selection is implemented. --note is explicit only.";

namespace {

// A decimal integer with an optional "+" or "-" and nothing else. A value beyond 64 bits is nothing
// rather than a wrapped number, so it fails the range test like any other out-of-range value.
std::optional<int64_t> decimal(const std::string& word) {
    // An empty word gives start 0 and a lone sign gives start 1. Both equal the size and are
    // refused next, so word[0] exists when the sign is read again at the end.
    size_t start = (!word.empty() && (word[0] == '+' || word[0] == '-')) ? 1 : 0;
    if (start == word.size()) return std::nullopt;
    if (!std::all_of(word.begin() + start, word.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(word.data() + start, word.data() + word.size(), magnitude);
    // Capping the magnitude at INT64_MAX keeps the negation below from overflowing. It also
    // refuses -9223372036854775808, whose magnitude is one greater.
    if (error != std::errc() || end != word.data() + word.size() || magnitude > uint64_t(INT64_MAX))
        return std::nullopt;
    int64_t value = static_cast<int64_t>(magnitude);
    return word[0] == '-' ? -value : value;
}

} // namespace

void validateOptions(const Arguments& arguments, const std::set<std::string>& values,
                     const std::set<std::string>& flags) {
    // Holds option words only, so a value may repeat another option's value without counting as a
    // duplicate.
    std::set<std::string> seen;
    size_t position = 1;
    while (position < arguments.size()) {
        const std::string& word = arguments[position];
        if (!seen.insert(word).second) throw ProbeError("Duplicate option " + word);
        if (values.count(word) != 0) {
            if (position + 1 == arguments.size()) throw ProbeError("Missing value for " + word);
            // The value is skipped unread: in "--capture --seconds --raw" the flag passes as the
            // value of "--seconds", and integerOption refuses it later as no number.
            position += 2;
        } else if (flags.count(word) != 0) {
            position += 1;
        } else {
            throw ProbeError("Unknown option " + word);
        }
    }
}

int64_t integerOption(const std::string& name, const Arguments& arguments, int64_t fallback, Range range) {
    auto found = std::find(arguments.begin(), arguments.end(), name);
    if (found == arguments.end()) return fallback;
    // A name at the end of the list fails like a bad value: with the range 1 to 300, "--seconds"
    // alone and "--seconds 301" give the same sentence.
    std::optional<int64_t> value = found + 1 == arguments.end() ? std::nullopt : decimal(*(found + 1));
    if (!value || *value < range.lowest || *value > range.highest)
        throw ProbeError(name + " requires an integer in " + std::to_string(range.lowest) + "..." +
                         std::to_string(range.highest));
    return *value;
}

uint8_t noteNumber(const Arguments& arguments) {
    std::optional<int64_t> note = arguments.size() < 2 ? std::nullopt : decimal(arguments[1]);
    if (!note || *note < 0 || *note > 127) throw ProbeError("--note requires 0...127");
    return static_cast<uint8_t>(*note);
}

bool hasFlag(const std::string& flag, const Arguments& arguments) {
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

} // namespace ProbeCommandLine
