/*
 * Converts an OSCMessage to and from its datagram bytes and compares messages. Both directions
 * share one layout: the address, a tag string starting with a comma, then one field per tag, each
 * field filling whole four-byte words. Encoding builds the tags in a first pass over the arguments
 * and writes the values in a second, in the same order. Decoding walks the datagram once with a
 * Reader, whose position moves forward only past fields that passed their checks.
 */
#include "OSCMessage.hpp"

#include "Unicode/UnicodeText.hpp"

#include <bit>
#include <cstring>

namespace {

using CodecError = OSCMessage::CodecError;

// Refuses an inner NUL, since a reader would take it for the end of the text. The padding counts
// from the start of out, so out must already hold whole words: "abc" then takes 4 bytes and "abcd"
// takes 8.
void appendString(std::vector<uint8_t>& out, const std::string& text) {
    if (text.find('\0') != std::string::npos) throw CodecError(CodecError::malformed);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    while (out.size() % 4 != 0) out.push_back(0);
}

// Writes the most significant byte first, as Reader::word expects: 1 becomes 00 00 00 01.
void appendWord(std::vector<uint8_t>& out, uint32_t word) {
    out.push_back(static_cast<uint8_t>(word >> 24));
    out.push_back(static_cast<uint8_t>(word >> 16));
    out.push_back(static_cast<uint8_t>(word >> 8));
    out.push_back(static_cast<uint8_t>(word));
}

// The size of a text with its terminator, rounded up to whole words. Length 3 gives 7 & ~3 = 4,
// and length 4 gives 8, because at least one NUL must follow.
size_t paddedSize(size_t textLength) { return (textLength + 4) & ~size_t(3); }

// Reads fields from a datagram whose size has been checked; every read checks before it trusts.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    uint32_t word() {
        // The position never passes the size, so this subtraction cannot wrap around.
        if (bytes_.size() - position_ < 4) throw CodecError(CodecError::malformed);
        const uint8_t* p = bytes_.data() + position_;
        position_ += 4;
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    }

    // Returns a view into the datagram, which must outlive it. The position advances only after
    // the terminator, padding and UTF-8 have been checked.
    std::string_view string() {
        if (position_ >= bytes_.size()) throw CodecError(CodecError::malformed);
        const uint8_t* start = bytes_.data() + position_;
        size_t remaining = bytes_.size() - position_;
        auto* terminator = static_cast<const uint8_t*>(std::memchr(start, 0, remaining));
        if (terminator == nullptr) throw CodecError(CodecError::malformed);
        size_t length = static_cast<size_t>(terminator - start);
        // Fields are word aligned from the start of the datagram, and position_ always is.
        size_t field = paddedSize(length);
        // The terminator may be present while its padding is cut off: with 3 bytes left and a
        // length of 2, the field needs 4.
        if (field > remaining) throw CodecError(CodecError::malformed);
        for (size_t i = length + 1; i < field; ++i)
            if (start[i] != 0) throw CodecError(CodecError::malformed);
        std::string_view text(reinterpret_cast<const char*>(start), length);
        if (!UnicodeText::isValidUtf8(text)) throw CodecError(CodecError::malformed);
        position_ += field;
        return text;
    }

    bool atEnd() const { return position_ == bytes_.size(); }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

} // namespace

const char* OSCMessage::CodecError::what() const noexcept {
    switch (value_) {
    case malformed: return "malformed";
    case unsupportedType: return "unsupportedType";
    case tooLarge: return "tooLarge";
    }
    return "malformed";
}

std::vector<uint8_t> OSCMessage::encoded() const {
    if (address.empty() || address.front() != '/') throw CodecError(CodecError::malformed);
    std::string tags(",");
    // The extra one counts the comma. For "/a" with one int32 the sum is 4 + 4 + 4 = 12 bytes.
    size_t expected = paddedSize(address.size()) + paddedSize(arguments.size() + 1);
    for (const Argument& argument : arguments) {
        // The case numbers are positions in the Argument variant, so reordering its alternatives
        // would change the tags written here and the comparisons in argumentsEqual.
        switch (argument.index()) {
        case 0: tags.push_back('i'); expected += 4; break;
        case 1: tags.push_back('f'); expected += 4; break;
        default: tags.push_back('s'); expected += paddedSize(std::get<std::string>(argument).size()); break;
        }
    }
    std::vector<uint8_t> out;
    out.reserve(expected);
    appendString(out, address);
    appendString(out, tags);
    for (const Argument& argument : arguments) {
        if (const auto* integer = std::get_if<int32_t>(&argument)) {
            appendWord(out, static_cast<uint32_t>(*integer));
        } else if (const auto* real = std::get_if<float>(&argument)) {
            // Copies the bit pattern instead of converting the number, so a negative zero keeps
            // its sign.
            appendWord(out, std::bit_cast<uint32_t>(*real));
        } else {
            appendString(out, std::get<std::string>(argument));
        }
    }
    if (out.size() > maximumSize) throw CodecError(CodecError::tooLarge);
    return out;
}

OSCMessage OSCMessage::decode(std::span<const uint8_t> bytes) {
    if (bytes.size() > maximumSize) throw CodecError(CodecError::tooLarge);
    Reader reader(bytes);
    OSCMessage message;
    std::string_view address = reader.string();
    if (address.empty() || address.front() != '/') throw CodecError(CodecError::malformed);
    message.address.assign(address);
    // The tag string is required even without arguments; a datagram that ends after the address
    // makes this read throw malformed.
    std::string_view tags = reader.string();
    if (tags.empty() || tags.front() != ',') throw CodecError(CodecError::malformed);
    message.arguments.reserve(tags.size() - 1);
    for (char tag : tags.substr(1)) {
        switch (tag) {
        case 'i': message.arguments.emplace_back(static_cast<int32_t>(reader.word())); break;
        case 'f': message.arguments.emplace_back(std::bit_cast<float>(reader.word())); break;
        case 's': message.arguments.emplace_back(std::string(reader.string())); break;
        default: throw CodecError(CodecError::unsupportedType);
        }
    }
    // The tags must account for the whole datagram, so bytes left after the last argument are an
    // error.
    if (!reader.atEnd()) throw CodecError(CodecError::malformed);
    return message;
}

bool OSCMessage::argumentsEqual(const Argument& a, const Argument& b) {
    // Once the alternatives match, the std::get calls below cannot throw.
    if (a.index() != b.index()) return false;
    switch (a.index()) {
    case 0: return std::get<int32_t>(a) == std::get<int32_t>(b);
    case 1: return std::get<float>(a) == std::get<float>(b); // numeric: 0 == -0, NaN never equal
    default: return UnicodeText::canonicallyEqual(std::get<std::string>(a), std::get<std::string>(b));
    }
}

bool operator==(const OSCMessage& a, const OSCMessage& b) {
    // The loop below indexes both lists by the size of the first, so the sizes must agree before
    // it runs.
    if (a.arguments.size() != b.arguments.size()) return false;
    if (!UnicodeText::canonicallyEqual(a.address, b.address)) return false;
    for (size_t i = 0; i < a.arguments.size(); ++i)
        if (!OSCMessage::argumentsEqual(a.arguments[i], b.arguments[i])) return false;
    return true;
}
