/*
 * Reads a property list from its binary or XML form into one value tree. The first eight bytes
 * choose the form: BinaryReader follows object references from the trailer downwards, while
 * XmlBuilder assembles the tree from XML events on a stack of frames. Both count nesting the same
 * way and charge a budget with the least size the values would take as XML, so the limits hold
 * alike for either form. Faults in the list are thrown as PropertyListReader::Error.
 */
#include "PropertyListReader.hpp"

#include "Base64.hpp"
#include "Unicode/UnicodeText.hpp"
#include "XmlEvents.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

using Case = PropertyListReader::Error::Case;
using Value = PropertyListValue;

// Never returns, which is why callers below can end a case or a function with it and give no
// value.
[[noreturn]] void fail(Case value, const std::string& sentence) { throw PropertyListReader::Error(value, sentence); }
[[noreturn]] void malformed(const std::string& detail) {
    fail(Case::malformed, "The property list is not readable: " + detail + ".");
}

// The fewest XML bytes each kind of value takes in PropertyListWriter's output (element tags and the
// line break, without indentation).
namespace XmlCost {
// Worked out for two kinds: a string takes 8 bytes of opening tag, 9 of closing tag and a line
// break, 18 in all; an integer takes 20 that way plus at least one digit, 21.
constexpr size_t string = 18, key = 12, integer = 21, real = 15, boolean = 8, date = 34, data = 15,
                 container = 8;
} // namespace XmlCost

// Counts down the output size that is still allowed. One budget serves a whole document, so many
// small values add up against the same limit.
class Budget {
public:
    explicit Budget(size_t limit) : left_(limit) {}
    void charge(size_t bytes) {
        // Comparing before subtracting keeps the remainder from wrapping around; a charge that
        // uses up exactly what is left still passes.
        if (bytes > left_) fail(Case::tooLarge, "The property list would be larger than its limit as XML.");
        left_ -= bytes;
    }

private:
    size_t left_;
};

// Each started group of three bytes takes four characters: 4 bytes are one full group and one
// started group, so 8 characters.
size_t base64Length(size_t bytes) { return (bytes / 3 + (bytes % 3 != 0)) * 4; }

// ---- Binary form ----

class BinaryReader {
public:
    BinaryReader(std::string_view bytes, const PropertyListReader::Limits& limits)
        : bytes_(bytes), limits_(limits), budget_(limits.xmlBytes) {}

    // Starts from the 32-byte trailer at the end, which gives the field sizes, the object count,
    // the top object and the place of the offset table. All five are checked here, and the methods
    // below rely on those checks.
    Value read() {
        // Header, one byte of object and trailer make 41 bytes at the least, so the subtraction
        // below cannot wrap.
        if (bytes_.size() < 8 + 1 + 32 || bytes_.substr(0, 8) != "bplist00") malformed("no binary header");
        size_t trailer = bytes_.size() - 32;
        offsetSize_ = byte(trailer + 6);
        referenceSize_ = byte(trailer + 7);
        uint64_t count = unsignedAt(trailer + 8, 8);
        uint64_t top = unsignedAt(trailer + 16, 8);
        tableOffset_ = unsignedAt(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8)
            malformed("the trailer gives impossible field sizes");
        if (count == 0 || top >= count) malformed("the trailer names no top object");
        // Dividing the room avoids a product that could overflow: 100 bytes hold at most 50
        // two-byte offsets. The division needs the field sizes checked above, and the result
        // bounds the count by the file size before the flags below are allocated.
        if (tableOffset_ < 8 || tableOffset_ > trailer || count > (trailer - tableOffset_) / offsetSize_)
            malformed("the offset table lies outside the file");
        count_ = count;
        onPath_.assign(static_cast<size_t>(count), false);
        return object(top, 0);
    }

private:
    uint8_t byte(uint64_t at) const {
        if (at >= bytes_.size()) malformed("an object lies outside the file");
        return static_cast<uint8_t>(bytes_[static_cast<size_t>(at)]);
    }

    // Reads a big-endian number of up to 8 bytes: 0x01 0x02 gives 258. The range test subtracts
    // instead of adding, so a huge position cannot wrap past it.
    uint64_t unsignedAt(uint64_t at, size_t size) const {
        if (at > bytes_.size() || size > bytes_.size() - at) malformed("an object lies outside the file");
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i) value = value << 8 | static_cast<uint8_t>(bytes_[static_cast<size_t>(at) + i]);
        return value;
    }

    uint64_t offsetOf(uint64_t index) const {
        if (index >= count_) malformed("a reference names no object");
        // The product cannot overflow, because read() has checked that the whole table fits in the
        // file.
        uint64_t offset = unsignedAt(tableOffset_ + index * offsetSize_, offsetSize_);
        // Objects live between the 8-byte header and the offset table; an offset elsewhere would
        // read header or table bytes as an object.
        if (offset < 8 || offset >= tableOffset_) malformed("an object offset lies outside the objects");
        return offset;
    }

    // The element count of a marker and where the elements start.
    void counted(uint64_t offset, uint64_t& count, uint64_t& start) const {
        // A low half below 15 is the count itself. With 15, an integer object follows that holds
        // it: 0x5F 0x10 0x14 means 20 elements, starting three bytes after the marker.
        uint8_t low = byte(offset) & 0x0F;
        if (low != 0x0F) {
            count = low;
            start = offset + 1;
            return;
        }
        uint8_t marker = byte(offset + 1);
        // The low half is a power of two for the width, so values above 3 would mean more than the
        // 8 bytes unsignedAt can hold.
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) malformed("a length is not an integer");
        size_t size = size_t{1} << (marker & 0x0F);
        count = unsignedAt(offset + 2, size);
        start = offset + 2 + size;
    }

    // Checks that count items of the given size fit between start and the offset table.
    void fits(uint64_t start, uint64_t count, uint64_t size) const {
        // Testing the start first keeps the subtraction from wrapping, and dividing avoids an
        // overflowing product. The item size must not be zero.
        if (start > tableOffset_ || count > (tableOffset_ - start) / size) malformed("an object runs past its end");
    }

    // The kind decides the width: 0x5 has one byte per character, anything else is read as
    // two-byte UTF-16 units. The count is in units, not bytes, and the result is UTF-8 in both
    // cases.
    std::string text(uint64_t offset, uint8_t kind, uint64_t count, uint64_t start) {
        if (kind == 0x5) {
            fits(start, count, 1);
            std::string ascii(bytes_.substr(static_cast<size_t>(start), static_cast<size_t>(count)));
            // Bytes up to 127 are already valid UTF-8, so the copy can be returned as it is.
            for (char c : ascii)
                if (static_cast<uint8_t>(c) >= 0x80) malformed("an ASCII string holds a byte above 127");
            return ascii;
        }
        fits(start, count, 2);
        std::u32string decoded;
        decoded.reserve(static_cast<size_t>(count));
        for (uint64_t i = 0; i < count; ++i) {
            char32_t unit = static_cast<char32_t>(unsignedAt(start + 2 * i, 2));
            // A high half joins the low half after it: 0xD83D 0xDE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600.
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
                char32_t next = static_cast<char32_t>(unsignedAt(start + 2 * (i + 1), 2));
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    decoded.push_back(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                    // Steps over the low half, which would otherwise be met again and refused as
                    // unpaired.
                    ++i;
                    continue;
                }
            }
            // Reached by a high half without its partner and by a low half that stands alone;
            // neither can be written as UTF-8.
            if (unit >= 0xD800 && unit <= 0xDFFF) malformed("a UTF-16 string holds an unpaired surrogate");
            decoded.push_back(unit);
        }
        (void)offset;
        return UnicodeText::encodeUtf8(decoded);
    }

    std::string keyText(uint64_t index) {
        uint64_t offset = offsetOf(index);
        uint8_t kind = byte(offset) >> 4;
        // Keys must be strings, so reading one never descends into a container and needs no depth
        // or cycle check.
        if (kind != 0x5 && kind != 0x6) malformed("a dictionary key is not a string");
        uint64_t count = 0, start = 0;
        counted(offset, count, start);
        std::string key = text(offset, kind, count, start);
        // Charged per use, not per stored object: a key shared by many dictionaries is written out
        // in XML each time.
        budget_.charge(XmlCost::key + key.size());
        return key;
    }

    uint64_t reference(uint64_t at) const { return unsignedAt(at, referenceSize_); }

    // Builds the value of one object, calling itself for the contents of containers. An object
    // referenced from several places is read and charged again for each reference, so the budget
    // is what stops a small file of shared references from growing into a huge tree.
    Value object(uint64_t index, size_t depth) {
        uint64_t offset = offsetOf(index);
        uint8_t marker = byte(offset);
        uint8_t kind = marker >> 4, low = marker & 0x0F;
        switch (kind) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09) {
                budget_.charge(XmlCost::boolean);
                return Value(marker == 0x09);
            }
            malformed("it holds a null or fill object, which XML cannot carry");
        case 0x1: {
            if (low > 4) malformed("an integer is wider than 16 bytes");
            budget_.charge(XmlCost::integer);
            size_t size = size_t{1} << low;
            // Integers of 1, 2 and 4 bytes are unsigned, those of 8 bytes signed: a single 0xFF is
            // 255, eight of them are -1.
            if (size <= 4) return Value(unsignedAt(offset + 1, size));
            if (size == 8) return Value(static_cast<int64_t>(unsignedAt(offset + 1, 8)));
            // A 16-byte integer is accepted when its upper half adds nothing: all zeros leave an
            // unsigned 64-bit number, all ones in front of a set top bit leave a negative one.
            uint64_t high = unsignedAt(offset + 1, 8), rest = unsignedAt(offset + 9, 8);
            if (high == 0) return Value(rest);
            if (high == ~uint64_t{0} && (rest >> 63) != 0) return Value(static_cast<int64_t>(rest));
            malformed("an integer lies outside 64 bits");
        }
        case 0x2: {
            budget_.charge(XmlCost::real);
            if (low == 2) {
                // The bits are first put together as an integer in the machine's own byte order,
                // then copied into the float unchanged.
                uint32_t bits = static_cast<uint32_t>(unsignedAt(offset + 1, 4));
                float real;
                std::memcpy(&real, &bits, 4);
                return Value(static_cast<double>(real));
            }
            if (low != 3) malformed("a real is neither 4 nor 8 bytes");
            uint64_t bits = unsignedAt(offset + 1, 8);
            double real;
            std::memcpy(&real, &bits, 8);
            return Value(real);
        }
        case 0x3: {
            if (marker != 0x33) malformed("a date is not 8 bytes");
            budget_.charge(XmlCost::date);
            uint64_t bits = unsignedAt(offset + 1, 8);
            double seconds;
            // The seconds are kept as stored, counted from the start of 2001, the same scale that
            // dateFrom produces.
            std::memcpy(&seconds, &bits, 8);
            return Value(Value::Date{seconds});
        }
        case 0x4: {
            uint64_t count = 0, start = 0;
            counted(offset, count, start);
            // The length is checked against the file before anything is charged or copied, so a
            // false count cannot cause a large allocation.
            fits(start, count, 1);
            budget_.charge(XmlCost::data);
            budget_.charge(base64Length(static_cast<size_t>(count)));
            auto from = bytes_.begin() + static_cast<ptrdiff_t>(start);
            return Value(Value::Data(from, from + static_cast<ptrdiff_t>(count)));
        }
        case 0x5:
        case 0x6: {
            uint64_t count = 0, start = 0;
            counted(offset, count, start);
            std::string value = text(offset, kind, count, start);
            // Charged after decoding, because the UTF-8 length is not known before.
            budget_.charge(XmlCost::string + value.size());
            return Value(std::move(value));
        }
        case 0xA:
        case 0xD: {
            // The depth is the number of containers already open: with a limit of 2, an array
            // inside an array is read and a third level fails.
            if (depth >= limits_.depth) fail(Case::tooDeep, "The property list nests deeper than its limit.");
            // The flag is set while the container is being read, so this catches an object that
            // contains itself, directly or further down. The same object used twice side by side
            // is allowed.
            if (onPath_[static_cast<size_t>(index)])
                fail(Case::referenceCycle, "The property list contains itself.");
            uint64_t count = 0, start = 0;
            counted(offset, count, start);
            // A dictionary stores a key reference and a value reference per entry, hence twice the
            // size.
            fits(start, count, kind == 0xD ? 2 * uint64_t{referenceSize_} : referenceSize_);
            budget_.charge(XmlCost::container);
            onPath_[static_cast<size_t>(index)] = true;
            Value result;
            if (kind == 0xA) {
                Value::Array array;
                for (uint64_t i = 0; i < count; ++i)
                    array.push_back(object(reference(start + i * referenceSize_), depth + 1));
                result = Value(std::move(array));
            } else {
                Value::Dictionary dictionary;
                // All key references come first, then all value references: with 3 entries and
                // 2-byte references the values begin 6 bytes after the keys.
                uint64_t values = start + count * referenceSize_;
                for (uint64_t i = 0; i < count; ++i) {
                    std::string key = keyText(reference(start + i * referenceSize_));
                    // Entries are appended in stored order, and a repeated key is not looked for
                    // here.
                    dictionary.emplace_back(std::move(key), object(reference(values + i * referenceSize_), depth + 1));
                }
                result = Value(std::move(dictionary));
            }
            // Cleared on a normal return only; after an error the whole reader is given up.
            onPath_[static_cast<size_t>(index)] = false;
            return result;
        }
        default:
            malformed("it holds an object of a kind XML cannot carry");
        }
    }

    std::string_view bytes_;
    PropertyListReader::Limits limits_;
    Budget budget_;
    // Set by read() from the trailer before any object is reached; both lie between 1 and 8.
    size_t offsetSize_ = 0, referenceSize_ = 0;
    uint64_t count_ = 0, tableOffset_ = 0;
    // One flag per object, true while that container lies on the path from the top object to the
    // one being read.
    std::vector<bool> onPath_;
};

// ---- XML form ----

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns a view into the given text, so it lasts no longer than that text.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isXmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isXmlSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Accepts an optional sign and an optional 0x after it: "0x1F" is 31 and "-0x10" is -16. Positive
// numbers may use the full unsigned 64 bits.
Value integerFrom(std::string_view raw) {
    std::string_view text = trimmed(raw);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // Requires a digit place after the prefix; a bare "0x" stays decimal and fails because reading
    // stops at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        malformed("an integer is not a whole number of 64 bits");
    if (!negative) return Value(magnitude);
    if (magnitude > uint64_t{1} << 63) malformed("an integer is not a whole number of 64 bits");
    // Negating while unsigned lets the lowest value, whose magnitude is 2^63, convert without
    // overflow.
    return Value(static_cast<int64_t>(0 - magnitude));
}

// Lowers the first text only, so the second must be given in lower case.
bool equalsCaseless(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

Value realFrom(std::string_view raw) {
    std::string_view text = trimmed(raw);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    double value = 0;
    // The words are matched before the number is parsed, since the parsed branch refuses results
    // that are not finite.
    if (equalsCaseless(text, "nan")) {
        value = std::nan("");
    } else if (equalsCaseless(text, "inf") || equalsCaseless(text, "infinity")) {
        value = HUGE_VAL;
    } else {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The conversion accepts a minus sign of its own, so the test for a second sign is what
        // refuses "--5".
        if (text.empty() || end != text.data() + text.size() || (error != std::errc() && error != std::errc::result_out_of_range) ||
            !std::isfinite(value) || text.front() == '-' || text.front() == '+')
            malformed("a real is not a number");
    }
    // Applied last so that it also reaches the words and zero: "-inf" is negative infinity and
    // "-0" keeps its sign.
    return Value(negative ? -value : value);
}

// Counts days from 1970-01-01 in the Gregorian calendar. For 2001-01-01 the shifted year is 2000,
// era 5, with day 306 of that year: 5 * 146097 + 306 - 719468 = 11323.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    // January and February count as the end of the year before, which puts the leap day last,
    // where it does not shift any other month.
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // With March as month 0, the fraction gives the days before a month: 0 for March, 31 for
    // April, 61 for May.
    unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

Value dateFrom(std::string_view raw) {
    std::string_view text = trimmed(raw);
    // YYYY-MM-DDTHH:MM:SSZ
    auto digits = [&](size_t at, size_t count) {
        int value = 0;
        for (size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') malformed("a date is not in the form YYYY-MM-DDTHH:MM:SSZ");
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    // The length is tested first, so the fixed positions here and in the digit reader lie inside
    // the text.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        malformed("a date is not in the form YYYY-MM-DDTHH:MM:SSZ");
    int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    int hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    // February has its leap length here; the test below refuses the 29th in other years.
    static constexpr int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month range must be tested before it is used as an index into the table.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
        malformed("a date names no moment");
    // 11323 is the number of days from 1970-01-01 to 2001-01-01, so the result counts from 2001:
    // 2001-01-02T00:00:00Z gives 86400, and earlier dates are negative.
    int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - 11323;
    return Value(Value::Date{static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second)});
}

Value dataFrom(std::string_view raw) {
    std::string compact;
    // Base64 in a property list is usually broken into indented lines, so white space is removed
    // wherever it stands.
    for (char c : raw)
        if (!isXmlSpace(c)) compact.push_back(c);
    std::optional<std::vector<uint8_t>> bytes = Base64::decode(compact);
    if (!bytes) malformed("a data element is not base64");
    return Value(std::move(*bytes));
}

// Builds the value tree from XML events. A container or the plist element pushes a frame, a leaf
// collects its text, and deliver() puts each finished value into the frame then on top, or into
// the result when none is left.
class XmlBuilder final : public XmlEvents::Delegate {
public:
    explicit XmlBuilder(const PropertyListReader::Limits& limits) : limits_(limits), budget_(limits.xmlBytes) {}

    void didStartElement(std::string_view name, const std::vector<XmlEvents::Attribute>&) override {
        if (inLeaf_) malformed("the element " + std::string(name) + " lies inside a " + leafName_);
        // The plist element is optional and counts only as the very first element; later or deeper
        // it falls through to the list of leaf names and is refused.
        if (frames_.empty() && !sawRoot_ && name == "plist") {
            sawRoot_ = true;
            frames_.push_back(Frame{Frame::plistFrame});
            return;
        }
        sawRoot_ = true;
        Frame* parent = frames_.empty() ? nullptr : &frames_.back();
        // Together with the next test this makes keys and values alternate in a dictionary, so
        // deliver() can count on a key being there.
        if (parent != nullptr && parent->kind == Frame::dictionaryFrame && !parent->key && name != "key")
            malformed("a dictionary value has no key");
        if (name == "key" && (parent == nullptr || parent->kind != Frame::dictionaryFrame || parent->key))
            malformed("a key lies outside a dictionary or follows another key");
        if (parent != nullptr && parent->kind == Frame::plistFrame && parent->value)
            malformed("the plist element holds more than one value");
        if (name == "array" || name == "dict") {
            // The plist frame is left out of this count, so the limit means the same as in the
            // binary form.
            if (containers_ >= limits_.depth) fail(Case::tooDeep, "The property list nests deeper than its limit.");
            ++containers_;
            budget_.charge(XmlCost::container);
            frames_.push_back(Frame{name == "array" ? Frame::arrayFrame : Frame::dictionaryFrame});
            return;
        }
        static constexpr std::string_view leaves[] = {"key", "string", "integer", "real", "date", "data", "true", "false"};
        if (std::find(std::begin(leaves), std::end(leaves), name) == std::end(leaves))
            malformed("the element " + std::string(name) + " is not a property-list element");
        inLeaf_ = true;
        leafName_ = std::string(name);
        // Needed for each leaf, because a finished key or string has had its text moved away.
        text_.clear();
    }

    void didEndElement(std::string_view name) override {
        // No element may open inside a leaf, so the first end tag after its start must be its own
        // and the name needs no check.
        if (inLeaf_) {
            inLeaf_ = false;
            finishLeaf();
            return;
        }
        if (frames_.empty()) malformed("an element ends outside the property list");
        // The frame is taken off before its value is delivered, so that deliver() finds the
        // enclosing frame on top.
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        if (frame.kind == Frame::plistFrame) {
            if (!frame.value) malformed("the plist element holds no value");
            result_ = std::move(frame.value);
            return;
        }
        // A key still held at the closing tag never met its value.
        if (frame.key) malformed("a dictionary key has no value");
        --containers_;
        (void)name;
        deliver(frame.kind == Frame::arrayFrame ? Value(std::move(frame.array)) : Value(std::move(frame.dictionary)));
    }

    void foundCharacters(std::string_view text) override {
        if (inLeaf_) {
            // Bounded by the budget, which the finished leaf is charged against.
            if (text.size() > limits_.xmlBytes || text_.size() > limits_.xmlBytes - text.size())
                fail(Case::tooLarge, "The property list would be larger than its limit as XML.");
            // Text may arrive in several pieces, so it is gathered and converted only when the
            // element ends.
            text_.append(text);
            return;
        }
        // Line breaks and indentation between elements are ignored; other text there is an error.
        if (!trimmed(text).empty()) malformed("text lies between property-list elements");
    }

    // To be called once, after the parse has ended, since it moves the result out.
    Value take() {
        if (!result_) malformed("it holds no value");
        return std::move(*result_);
    }

private:
    // The kind says which fields are in use: the array, the dictionary with its waiting key, or
    // the single value of a plist element.
    struct Frame {
        enum Kind { plistFrame, arrayFrame, dictionaryFrame } kind;
        Value::Array array{};
        Value::Dictionary dictionary{};
        // Holds a value only between a key element and the value that follows it.
        std::optional<std::string> key{};
        std::optional<Value> value{};
    };

    void finishLeaf() {
        if (leafName_ == "key") {
            budget_.charge(XmlCost::key + text_.size());
            // A key is accepted at its start only inside an open dictionary, so a frame is certain
            // to exist here.
            frames_.back().key = std::move(text_);
            return;
        }
        if ((leafName_ == "true" || leafName_ == "false") && !trimmed(text_).empty())
            malformed("a boolean element holds text");
        Value value;
        if (leafName_ == "string") {
            budget_.charge(XmlCost::string + text_.size());
            value = Value(std::move(text_));
        } else if (leafName_ == "integer") {
            budget_.charge(XmlCost::integer);
            value = integerFrom(text_);
        } else if (leafName_ == "real") {
            budget_.charge(XmlCost::real);
            value = realFrom(text_);
        } else if (leafName_ == "date") {
            budget_.charge(XmlCost::date);
            value = dateFrom(text_);
        } else if (leafName_ == "data") {
            value = dataFrom(text_);
            // Charged after decoding because white space does not count; until then
            // foundCharacters() limits the raw text.
            budget_.charge(XmlCost::data + base64Length(value.as<Value::Data>()->size()));
        } else {
            budget_.charge(XmlCost::boolean);
            value = Value(leafName_ == "true");
        }
        text_.clear();
        deliver(std::move(value));
    }

    void deliver(Value value) {
        // Happens when the document has no plist element around its value.
        if (frames_.empty()) {
            if (result_) malformed("it holds more than one top-level value");
            result_ = std::move(value);
            return;
        }
        Frame& parent = frames_.back();
        switch (parent.kind) {
        case Frame::plistFrame: parent.value = std::move(value); break;
        case Frame::arrayFrame: parent.array.push_back(std::move(value)); break;
        case Frame::dictionaryFrame:
            // The key is moved into the entry and then reset, because a moved-from optional still
            // counts as holding a value and would block the next key.
            parent.dictionary.emplace_back(std::move(*parent.key), std::move(value));
            parent.key.reset();
            break;
        }
    }

    PropertyListReader::Limits limits_;
    Budget budget_;
    std::vector<Frame> frames_;
    // The number of arrays and dictionaries now open.
    size_t containers_ = 0;
    bool sawRoot_ = false;
    bool inLeaf_ = false;
    std::string leafName_;
    std::string text_;
    std::optional<Value> result_;
};

} // namespace

PropertyListValue PropertyListReader::read(std::string_view bytes, const Limits& limits) {
    // A text shorter than eight bytes simply does not match and is read as XML.
    if (bytes.substr(0, 8) == "bplist00") return readBinary(bytes, limits);
    return readXml(bytes, limits);
}

PropertyListValue PropertyListReader::read(std::string_view bytes) { return read(bytes, Limits{}); }

PropertyListValue PropertyListReader::readBinary(std::string_view bytes, const Limits& limits) {
    return BinaryReader(bytes, limits).read();
}

PropertyListValue PropertyListReader::readXml(std::string_view text, const Limits& limits) {
    XmlBuilder builder(limits);
    // The returned sentence is the XML reader's own complaint; breaches of the property-list rules
    // are thrown by the builder.
    std::string fault = XmlEvents::parse(text, builder);
    if (!fault.empty()) fail(Case::malformed, "The property list is not readable: " + fault);
    return builder.take();
}
