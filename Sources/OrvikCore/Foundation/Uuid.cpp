/*
 * Makes version 4 UUIDs and converts UUIDs to and from their text form. Uuid::random cuts 16-byte
 * pieces from a pool that each thread fills for itself, so threads share no state and need no lock
 * here. Both text forms go through format, which differs only in the digit table it is given.
 */
#include "Uuid.hpp"

#include "SystemRandom.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace {

std::string format(const std::array<uint8_t, 16>& bytes, const char* digits) {
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, which are text positions 8, 13, 18 and 23, where
        // parse expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

Uuid Uuid::random() {
    // The generator's bytes are drawn 4 KB at a time: asking the system once per identifier made an Auto
    // Assign pass, which names every candidate of every estimate, spend most of its time in that call.
    thread_local std::array<uint8_t, 4096> pool;
    // Starting at the full size marks the pool as spent, so a thread's first call fills it.
    thread_local size_t used = pool.size();
    // Equality is enough: 4096 is 256 times 16, so `used` lands exactly on the end.
    if (used == pool.size()) {
        if (!SystemRandom::fill(pool.data(), pool.size()))
            throw std::runtime_error("The system's random number generator failed");
        used = 0;
    }
    std::array<uint8_t, 16> bytes;
    std::copy_n(pool.begin() + std::ptrdiff_t(used), bytes.size(), bytes.begin());
    used += bytes.size();
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<uint8_t, 16> bytes{};
    size_t byte = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int high = hexValue(text[i]);
        // Groups have even lengths, so a pair never straddles a hyphen, and the length check keeps
        // i + 1 in range.
        int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[byte++] = static_cast<uint8_t>(high << 4 | low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::upperText() const { return format(bytes_, "0123456789ABCDEF"); }

std::string Uuid::lowerText() const { return format(bytes_, "0123456789abcdef"); }
