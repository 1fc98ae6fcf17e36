/*
 * Computes SHA-256 over input that may arrive in pieces of any size. Full 64-byte blocks go
 * through compress, which folds each into the eight words of state_, while a shorter remainder
 * waits in block_. finish sends its padding through update as well, so it alters the state and a
 * second call would give a different digest.
 */
#include "PortableSHA256.hpp"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::array<uint32_t, 64> roundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must stay within 1 to 31, since a shift by 32 is undefined; the calls here use 2 to 25.
constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

} // namespace

PortableSHA256::PortableSHA256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void PortableSHA256::compress(const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        // Assembling big-endian words by shifts makes the result independent of the host's byte
        // order: bytes 61 62 63 80 become 0x61626380.
        w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
               (uint32_t(block[4 * i + 2]) << 8) | uint32_t(block[4 * i + 3]);
    }
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        uint32_t choose = (e & f) ^ (~e & g);
        uint32_t t1 = h + s1 + choose + roundConstants[i] + w[i];
        uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = s0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

void PortableSHA256::update(const uint8_t* bytes, size_t length) {
    totalLength_ += length;
    while (length > 0) {
        // Input is compressed in place only when nothing is buffered, because buffered bytes come
        // earlier in the message and must go first.
        if (blockLength_ == 0 && length >= 64) {
            compress(bytes);
            bytes += 64;
            length -= 64;
            continue;
        }
        // With 60 bytes buffered and 10 arriving, 4 complete the block, it is compressed, and the
        // other 6 start the next one.
        size_t take = std::min(length, block_.size() - blockLength_);
        std::memcpy(block_.data() + blockLength_, bytes, take);
        blockLength_ += take;
        bytes += take;
        length -= take;
        if (blockLength_ == block_.size()) {
            compress(block_.data());
            blockLength_ = 0;
        }
    }
}

PortableSHA256::Digest PortableSHA256::finish() {
    // Taken before padding, because update counts the padding bytes in totalLength_ too.
    uint64_t bits = totalLength_ * 8;
    static constexpr uint8_t pad = 0x80;
    static constexpr uint8_t zeros[64] = {};
    update(&pad, 1);
    // Zeros run up to byte 56 of a block, leaving 8 for the length. blockLength_ already includes
    // the 0x80 byte: at 4 the fill is 52; at 60 it is 60, spilling into another block. The largest
    // fill, 63, fits in zeros.
    size_t fill = blockLength_ <= 56 ? 56 - blockLength_ : 120 - blockLength_;
    update(zeros, fill);
    uint8_t length[8];
    // Most significant byte first; these 8 bytes complete the block, so update compresses it
    // before state_ is read.
    for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (56 - 8 * i));
    update(length, 8);
    Digest out;
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = uint8_t(state_[i] >> 24);
        out[4 * i + 1] = uint8_t(state_[i] >> 16);
        out[4 * i + 2] = uint8_t(state_[i] >> 8);
        out[4 * i + 3] = uint8_t(state_[i]);
    }
    return out;
}

PortableSHA256::Digest PortableSHA256::digest(const uint8_t* bytes, size_t length) {
    PortableSHA256 hash;
    if (length > 0) hash.update(bytes, length);
    return hash.finish();
}

PortableSHA256::Digest PortableSHA256::digest(std::string_view text) {
    return digest(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string PortableSHA256::hex(const Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (uint8_t byte : digest) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}
