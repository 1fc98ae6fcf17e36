/*
 * Puts a NUL check in front of nlohmann's parser, with one entry that throws and one that gives
 * nothing, and reads integers out of parsed values. The nesting check scans the raw text with a
 * counter instead of recursion, so its own stack use does not grow with depth.
 */
#include "JsonReader.hpp"

#include <cstring>
#include <limits>
#include <string>

namespace JsonReader {

nlohmann::json parse(std::string_view text) {
    size_t nul = text.find('\0');
    // Counted from 1, as the parser's own error positions are.
    if (nul != std::string_view::npos)
        throw Error("The text is not valid JSON (a NUL byte at byte " + std::to_string(nul + 1) + ").");
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& error) {
        throw Error("The text is not valid JSON (at byte " + std::to_string(error.byte) + ").");
    } catch (const nlohmann::json::out_of_range&) {
        throw Error("The text is not valid JSON (a number is out of range).");
    }
}

std::optional<nlohmann::json> tryParse(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // With exceptions off, a failed parse gives a discarded value, also for a number out of range.
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<int64_t> integer(const nlohmann::json& value) {
    // Asked first because is_number_integer() holds for unsigned values too; 9223372036854775808
    // would otherwise come out negative.
    if (value.is_number_unsigned()) {
        uint64_t number = value.get<uint64_t>();
        if (number > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    return std::nullopt;
}

bool nestsAtMost(std::string_view text, size_t limit) {
    size_t depth = 0;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at != end) {
        const char c = *at++;
        if (c == '"') {
            // Most of a message is texts (a track list its names): each is skipped to the quote that ends it,
            // one not escaped by an odd run of backslashes. A text that never ends holds the rest.
            for (;;) {
                const char* quote = static_cast<const char*>(std::memchr(at, '"', size_t(end - at)));
                if (quote == nullptr) return true;
                const char* run = quote;
                // Stops at the text's start or just after an earlier escaped quote. One backslash
                // (odd) escapes the quote; two (even) are an escaped backslash, and the quote ends
                // the text.
                while (run != at && run[-1] == '\\')
                    --run;
                at = quote + 1;
                if ((quote - run) % 2 == 0) break;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Reached only above depth 0, since a stray closing bracket would wrap the unsigned
            // counter.
            --depth;
        }
    }
    return true;
}

} // namespace JsonReader
