#include "OrvikWire.hpp"

#include "Unicode/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using WireError = OrvikWire::WireError;

// Reads a JSON text without building it, noting only whether the top-level value is an object.
class ObjectDetector {
public:
    using Json = nlohmann::json;

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(Json::number_integer_t) { return value(); }
    bool number_unsigned(Json::number_unsigned_t) { return value(); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return value(); }
    bool string(Json::string_t&) { return value(); }
    bool binary(Json::binary_t&) { return value(); }
    bool start_object(size_t) {
        if (!started_) topLevelObject_ = true;
        return value();
    }
    bool key(Json::string_t&) { return true; }
    bool end_object() { return true; }
    bool start_array(size_t) { return value(); }
    bool end_array() { return true; }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool topLevelObject() const { return topLevelObject_; }

private:
    bool value() {
        started_ = true;
        return true;
    }

    bool started_ = false;
    bool topLevelObject_ = false;
};

// Whether the bytes are one JSON text whose top-level value is an object. nlohmann's reader takes a NUL
// byte for the end of its input, so "{}" followed by a NUL and anything at all would pass; no JSON text
// holds a raw NUL (not even inside a string), so one fails here first.
bool isJsonObject(std::span<const uint8_t> text) {
    if (text.empty() || std::memchr(text.data(), 0, text.size()) != nullptr) return false;
    ObjectDetector detector;
    bool parsed = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &detector);
    return parsed && detector.topLevelObject();
}

bool isPlain(uint8_t byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9');
}

// The value of each byte as a hexadecimal digit of either case, or -1. A full project's track list holds
// tens of thousands of escapes: one look-up each, not a chain of tests.
constexpr std::array<int8_t, 256> hexValues = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int digit = 0; digit < 10; ++digit)
        values[size_t('0' + digit)] = int8_t(digit);
    for (int digit = 0; digit < 6; ++digit) {
        values[size_t('A' + digit)] = int8_t(10 + digit);
        values[size_t('a' + digit)] = int8_t(10 + digit);
    }
    return values;
}();

} // namespace

const char* OrvikWire::WireError::what() const noexcept {
    switch (value_) {
    case invalidFrame:
        return "invalidFrame";
    case invalidJSON:
        return "invalidJSON";
    case oversizedFrame:
        return "oversizedFrame";
    }
    return "invalidFrame";
}

std::vector<uint8_t> OrvikWire::encode(std::span<const uint8_t> json) {
    if (!isJsonObject(json)) throw WireError(WireError::invalidJSON);

    // The size is known before anything is written, so the frame is filled in place in one pass.
    size_t plain = static_cast<size_t>(std::count_if(json.begin(), json.end(), isPlain));
    size_t escaped = json.size() - plain;
    size_t room = maximumFrameBytes - header.size() - 1;
    if (escaped > room / 3 || plain > room - escaped * 3) throw WireError(WireError::oversizedFrame);

    std::vector<uint8_t> frame(header.size() + plain + escaped * 3 + 1);
    uint8_t* out = std::copy(header.begin(), header.end(), frame.data());
    static constexpr char digits[] = "0123456789ABCDEF";
    for (uint8_t byte : json) {
        if (isPlain(byte)) {
            *out++ = byte;
        } else {
            *out++ = '%';
            *out++ = static_cast<uint8_t>(digits[byte >> 4]);
            *out++ = static_cast<uint8_t>(digits[byte & 0x0F]);
        }
    }
    *out = 0xF7;
    return frame;
}

std::vector<uint8_t> OrvikWire::encode(std::string_view json) {
    return encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
}

std::vector<uint8_t> OrvikWire::decode(std::span<const uint8_t> frame) {
    std::vector<uint8_t> json = decodeText(frame);
    if (!isJsonObject(json)) throw WireError(WireError::invalidJSON);
    return json;
}

std::vector<uint8_t> OrvikWire::decodeText(std::span<const uint8_t> frame) {
    if (frame.size() > maximumFrameBytes) throw WireError(WireError::oversizedFrame);
    if (frame.size() <= header.size() + 1) throw WireError(WireError::invalidFrame);
    if (!std::equal(header.begin(), header.end(), frame.begin()) || frame.back() != 0xF7)
        throw WireError(WireError::invalidFrame);

    std::span<const uint8_t> body = frame.subspan(header.size(), frame.size() - header.size() - 1);
    std::vector<uint8_t> json(body.size());
    uint8_t* out = json.data();
    const uint8_t* in = body.data();
    const uint8_t* const end = in + body.size();
    // Every byte of the body, and every byte an escape gives: a high bit in the first is a frame that MIDI
    // cannot carry; none in the second, and the text is ASCII, which is valid UTF-8.
    uint8_t bodyBits = 0;
    uint8_t escapedBits = 0;
    while (in != end) {
        const uint8_t byte = *in++;
        bodyBits |= byte;
        if (byte != '%') {
            *out++ = byte;
            continue;
        }
        if (end - in < 2) throw WireError(WireError::invalidFrame);
        const int high = hexValues[in[0]];
        const int low = hexValues[in[1]];
        if (high < 0 || low < 0) throw WireError(WireError::invalidFrame);
        const uint8_t decoded = static_cast<uint8_t>(high << 4 | low);
        escapedBits |= decoded;
        *out++ = decoded;
        in += 2;
    }
    if (bodyBits >= 0x80) throw WireError(WireError::invalidFrame);
    json.resize(static_cast<size_t>(out - json.data()));

    if (escapedBits >= 0x80 &&
        !UnicodeText::isValidUtf8(std::string_view(reinterpret_cast<const char*>(json.data()), json.size())))
        throw WireError(WireError::invalidFrame);
    return json;
}
