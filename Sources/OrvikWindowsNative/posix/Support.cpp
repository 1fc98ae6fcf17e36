// POSIX stand-in of the shared internals: the portable SHA-256 and a hand-written UTF-16 converter
// that treats unpaired surrogates as the Windows converter does (U+FFFD).
#include "../Support.hpp"

#include "PortableSHA256.hpp"
#include "ow.h"

#include <cstring>

namespace ow {

void failSocket(std::string_view step, long code) {
    fail(std::string(step) + ": errno " + std::to_string(code));
}

// Converts one code point at a time, with `put` choosing the UTF-8 length: U+20AC falls in the
// three-byte branch and becomes E2 82 AC. A null pointer gives an empty string.
std::string utf8(const char16_t* wide) {
    std::string out;
    if (wide == nullptr) return out;
    auto put = [&out](char32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    };
    for (const char16_t* p = wide; *p != 0; ++p) {
        char16_t unit = *p;
        // Looking at p[1] stays within the string: *p is not the terminator, so p[1] is at worst
        // the terminator itself, which fails the range test.
        if (unit >= 0xD800 && unit <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++p keeps the
            // low half from being read again as an unpaired one.
            put(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00));
            ++p;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            put(0xFFFD);
        } else {
            put(unit);
        }
    }
    return out;
}

} // namespace ow

extern "C" int32_t ow_sha256(const uint8_t* bytes, uint32_t length, uint8_t* digest) {
    // Null bytes are accepted only with length 0, which hashes the empty message. On 0 the digest
    // is left untouched; otherwise it must have room for 32 bytes.
    if (digest == nullptr || (bytes == nullptr && length != 0)) return 0;
    auto sum = PortableSHA256::digest(bytes, length);
    std::memcpy(digest, sum.data(), sum.size());
    return 1;
}
