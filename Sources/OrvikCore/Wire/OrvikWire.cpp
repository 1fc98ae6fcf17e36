#include "OrvikWire.hpp"

#include "Unicode/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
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

// The value of a hexadecimal digit of either case, or -1.
int hexValue(uint8_t byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    return -1;
}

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
    for (size_t i = 0; i < body.size(); ++i) {
        uint8_t byte = body[i];
        if (byte >= 0x80) throw WireError(WireError::invalidFrame);
        if (byte != '%') {
            *out++ = byte;
            continue;
        }
        int high = i + 1 < body.size() ? hexValue(body[i + 1]) : -1;
        int low = i + 2 < body.size() ? hexValue(body[i + 2]) : -1;
        if (high < 0 || low < 0) throw WireError(WireError::invalidFrame);
        *out++ = static_cast<uint8_t>(high << 4 | low);
        i += 2;
    }
    json.resize(static_cast<size_t>(out - json.data()));

    if (!UnicodeText::isValidUtf8(std::string_view(reinterpret_cast<const char*>(json.data()), json.size())))
        throw WireError(WireError::invalidFrame);
    return json;
}
