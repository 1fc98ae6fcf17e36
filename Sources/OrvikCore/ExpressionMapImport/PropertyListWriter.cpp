/*
 * Turns a property-list value into XML text of bounded size. The entry point writes the header and
 * the plist element around one recursive walk, which picks the element by the stored kind and goes
 * one tab deeper for the contents of each container. All text passes through one Output, which
 * checks the limit before it appends. A text or date that XML cannot hold, or output past the
 * limit, ends the walk with an Error, and the caller gets no partial text.
 */
#include "PropertyListWriter.hpp"

#include "Base64.hpp"
#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

using Case = PropertyListWriter::Error::Case;

constexpr std::string_view header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

// XML 1.0 characters: tab, line feed, carriage return, and everything from U+0020 up except the
// surrogates and U+FFFE and U+FFFF.
bool isXmlCharacter(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Collects the text under a byte limit. Both appending methods check before they append, so text_
// never grows past limit_ and the subtraction limit_ - text_.size() cannot wrap.
class Output {
public:
    explicit Output(size_t limit) : limit_(limit) {}

    void line(int level, std::string_view a, std::string_view b = {}, std::string_view c = {}) {
        // Tabs and the line feed count too: "<true/>" at level 2 takes 2 + 7 + 1 = 10 bytes.
        size_t size = static_cast<size_t>(level) + a.size() + b.size() + c.size() + 1;
        if (size > limit_ - text_.size() || text_.size() > limit_)
            throw PropertyListWriter::Error(Case::tooLarge, "The property list is larger than its limit.");
        text_.append(static_cast<size_t>(level), '\t');
        text_.append(a).append(b).append(c).push_back('\n');
    }
    void raw(std::string_view part) {
        if (part.size() > limit_ - text_.size())
            throw PropertyListWriter::Error(Case::tooLarge, "The property list is larger than its limit.");
        text_.append(part);
    }
    // Moves the text out, so it must be the last call.
    std::string take() { return std::move(text_); }

private:
    size_t limit_;
    std::string text_;
};

// Checks the whole text as code points first, then escapes it byte by byte. The second pass can
// work on bytes because every byte of a multi-byte UTF-8 sequence is 0x80 or above and so matches
// none of the cases.
std::string escaped(std::string_view text) {
    std::optional<std::u32string> decoded = UnicodeText::decodeUtf8(text);
    if (!decoded) throw PropertyListWriter::Error(Case::notRepresentable, "A property-list text is not UTF-8.");
    std::string out;
    out.reserve(text.size());
    for (char32_t c : *decoded) {
        if (!isXmlCharacter(c))
            throw PropertyListWriter::Error(Case::notRepresentable,
                                            "A property-list text holds a character that XML cannot carry.");
    }
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // A literal carriage return would be read back as a line feed.
        case '\r': out += "&#13;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// Writes one element on a single line. The text goes in as it stands, so strings and keys must
// come through escaped first; numbers and dates contain nothing to escape.
void simple(Output& out, int level, std::string_view element, std::string_view text) {
    // Built by appending: g++ 12 at -O3 misreads a literal + string as overlapping copies (-Wrestrict).
    std::string open = std::string("<").append(element).append(">");
    std::string close = std::string("</").append(element).append(">");
    out.line(level, open, text, close);
}

// Level is the number of tabs before the element's own tags. The numeric kinds share two elements:
// both integer types become integer, and only double becomes real.
void write(Output& out, int level, const PropertyListValue& value) {
    const auto& storage = value.storage();
    if (const auto* text = std::get_if<std::string>(&storage)) {
        simple(out, level, "string", escaped(*text));
    } else if (const auto* integer = std::get_if<int64_t>(&storage)) {
        simple(out, level, "integer", std::to_string(*integer));
    } else if (const auto* large = std::get_if<uint64_t>(&storage)) {
        simple(out, level, "integer", std::to_string(*large));
    } else if (const auto* real = std::get_if<double>(&storage)) {
        simple(out, level, "real", PropertyListWriter::realText(*real));
    } else if (const auto* flag = std::get_if<bool>(&storage)) {
        out.line(level, *flag ? "<true/>" : "<false/>");
    } else if (const auto* date = std::get_if<PropertyListValue::Date>(&storage)) {
        simple(out, level, "date", PropertyListWriter::dateText(*date));
    } else if (const auto* data = std::get_if<PropertyListValue::Data>(&storage)) {
        out.line(level, "<data>");
        // python3's plistlib narrows the lines by the indentation, counting a tab as 8 columns.
        size_t width = static_cast<size_t>(std::max(16, 76 - 8 * level));
        // Four Base64 characters carry three bytes, so level 0 gives 76 / 4 * 3 = 57 bytes a line
        // and level 5 gives 36 / 4 * 3 = 27. A multiple of three keeps padding out of all lines
        // but the last.
        size_t perLine = width / 4 * 3;
        for (size_t start = 0; start < data->size(); start += perLine) {
            size_t length = std::min(perLine, data->size() - start);
            out.line(level, Base64::encode(std::span(data->data() + start, length)));
        }
        out.line(level, "</data>");
    } else if (const auto* array = std::get_if<PropertyListValue::Array>(&storage)) {
        if (array->empty()) return out.line(level, "<array/>");
        out.line(level, "<array>");
        for (const auto& element : *array) write(out, level + 1, element);
        out.line(level, "</array>");
    } else if (const auto* dictionary = std::get_if<PropertyListValue::Dictionary>(&storage)) {
        if (dictionary->empty()) return out.line(level, "<dict/>");
        out.line(level, "<dict>");
        // Entries are already in ascending key order with no repeats, so equal dictionaries give
        // equal text. A key and its value are siblings at the same level.
        for (const auto& [key, element] : *dictionary) {
            simple(out, level + 1, "key", escaped(key));
            write(out, level + 1, element);
        }
        out.line(level, "</dict>");
    }
}

// Days from 1970-01-01 to a civil date, and back (proleptic Gregorian calendar).
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    // Moves day 0 to 0000-03-01. With years starting in March, the leap day falls at the end of
    // the year and does not shift the months before it.
    days += 719468;
    // An era is 400 years or 146097 days. The adjustment makes the division round down for
    // negative days: -1 gives era -1, not 0.
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives the year within the
    // era, 0 to 399.
    unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    year = static_cast<int64_t>(yearOfEra) + era * 400;
    unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0. For 2001-01-01 the shifted day is 730791: era 5, day of era
    // 306, year of era 0, month index 10, so January 1, and the year 2000 rises to 2001 below.
    unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    if (month <= 2) year += 1;
}

} // namespace

std::string PropertyListWriter::realText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Shortest round-trip digits, laid out as python3's repr lays out a float: positional from 1e-4 up
    // to below 1e16 (with ".0" when whole), exponential otherwise with at least two exponent digits.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string scientific(buffer, result.ptr);
    bool negative = scientific.front() == '-';
    if (negative) scientific.erase(0, 1);
    size_t e = scientific.find('e');
    std::string digits = scientific.substr(0, e);
    int exponent = std::stoi(scientific.substr(e + 1));
    // The digits now stand without a point, and exponent gives the place of the first one: 12.5 is
    // "125" with exponent 1.
    std::erase(digits, '.');
    std::string out = negative ? "-" : "";
    if (exponent < -4 || exponent >= 16) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out.append(".").append(digits, 1);
        char exponentText[16];
        std::snprintf(exponentText, sizeof exponentText, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return out + exponentText;
    }
    // 0.0015 has digits "15" and exponent -3, so two zeros go between the point and the digits.
    if (exponent < 0) return out + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    size_t whole = static_cast<size_t>(exponent) + 1;
    // 1200 has digits "12" and four whole places, so it is padded to "1200.0".
    if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0') + ".0";
    return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

std::string PropertyListWriter::dateText(PropertyListValue::Date date) {
    // 2001-01-01 is 11,323 days after 1970-01-01; the years 1 to 9999 bound what ISO 8601 dates write.
    constexpr double earliest = -63113904000.0, latest = 252423993599.0;
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The +
    // 1 admits fractions within the last second of year 9999.
    if (!(date.seconds >= earliest && date.seconds < latest + 1))
        throw Error(Error::Case::notRepresentable, "A property-list date lies outside the years 1 to 9999.");
    int64_t seconds = static_cast<int64_t>(std::floor(date.seconds));
    // Rounds down, so that rest stays within 0 to 86399 before 2001 as well: -0.5 floors to second
    // -1, which is day -1 with rest 86399, or 2000-12-31T23:59:59Z.
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    int64_t rest = seconds - days * 86400;
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days + 11323, year, month, day);
    // Room for any value of the fields' types, though the bounds above keep the date to 20 characters.
    char text[72];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(year), month,
                  day, static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return text;
}

std::string PropertyListWriter::xml(const PropertyListValue& value, size_t limit) {
    Output out(limit);
    // The header ends its own lines, so it goes in raw; it counts towards the limit like the rest.
    out.raw(header);
    out.line(0, "<plist version=\"1.0\">");
    // The root value starts at level 0, level with the plist tags rather than indented under them.
    write(out, 0, value);
    out.line(0, "</plist>");
    return out.take();
}
