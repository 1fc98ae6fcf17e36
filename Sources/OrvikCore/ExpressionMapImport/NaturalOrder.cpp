/*
 * Compares two texts run by run, where a run is a stretch of digits or of other characters. Digit
 * runs are compared as numbers, other runs without regard to case, and the first difference
 * decides.
 */
#include "NaturalOrder.hpp"

#include "Unicode/UnicodeText.hpp"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The next run: digits, or everything up to the next digit.
std::string_view nextRun(std::string_view text, size_t& at) {
    // Needs at least one character at the position, and moves the position past the run.
    size_t start = at;
    bool digits = isDigit(text[at]);
    while (at < text.size() && isDigit(text[at]) == digits) ++at;
    return text.substr(start, at - start);
}

// Works on the digits themselves, so a run too long for an integer type still compares correctly.
std::weak_ordering compareNumbers(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    // Without leading zeros the longer number is the larger: "10" beats "9". One digit is kept, so
    // "000" becomes "0".
    if (a.size() != b.size()) return a.size() < b.size() ? std::weak_ordering::less : std::weak_ordering::greater;
    int order = a.compare(b);
    if (order == 0) return std::weak_ordering::equivalent;
    return order < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
}

} // namespace

namespace NaturalOrder {

std::weak_ordering compare(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        bool aDigits = isDigit(a[i]), bDigits = isDigit(b[j]);
        std::string_view x = nextRun(a, i), y = nextRun(b, j);
        std::weak_ordering order = std::weak_ordering::equivalent;
        if (aDigits && bDigits) {
            order = compareNumbers(x, y);
        } else if (aDigits != bDigits) {
            // Digits come before other characters, as they do in code point order.
            order = aDigits ? std::weak_ordering::less : std::weak_ordering::greater;
        } else {
            order = UnicodeText::compareCaseless(x, y);
        }
        if (order != 0) return order;
    }
    // The runs so far were equal, so the text with something left comes later: "Take 2" precedes
    // "Take 2b".
    if (i < a.size()) return std::weak_ordering::greater;
    if (j < b.size()) return std::weak_ordering::less;
    return std::weak_ordering::equivalent;
}

} // namespace NaturalOrder
