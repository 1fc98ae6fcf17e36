// PortableSHA256::hash: the digest through the native layer. Kept apart from PortableSHA256.cpp, which the
// native layer's Linux stand-in links for its own ow_sha256.
#include "PortableSHA256.hpp"

#include "ow.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

PortableSHA256::Digest PortableSHA256::hash(const uint8_t* bytes, size_t length) {
    if (length > std::numeric_limits<uint32_t>::max())
        throw std::length_error("Data of 4 GiB or more cannot be hashed in one SHA-256 call.");
    Digest digest{};
    if (ow_sha256(length == 0 ? nullptr : bytes, uint32_t(length), digest.data()) != 1) {
        std::fputs("Windows SHA-256 provider is unavailable\n", stderr);
        std::abort();
    }
    return digest;
}

PortableSHA256::Digest PortableSHA256::hash(std::string_view text) {
    return hash(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
