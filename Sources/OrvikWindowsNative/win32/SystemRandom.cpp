/*
 * Fills a buffer from the system's preferred random generator, in chunks that fit CNG's 32-bit
 * length; false can leave it partly filled.
 */
#include "SystemRandom.hpp"

#include <windows.h>
#include <bcrypt.h>

namespace SystemRandom {

bool fill(uint8_t* bytes, size_t length) {
    while (length > 0) {
        ULONG chunk = length > 0x10000000 ? 0x10000000 : static_cast<ULONG>(length);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
        bytes += chunk;
        length -= chunk;
    }
    return true;
}

} // namespace SystemRandom
