/*
 * Fills a buffer from the kernel's random source, continuing after short reads and signals; on
 * false it may be partly filled.
 */
#include "SystemRandom.hpp"

#include <cerrno>
#include <sys/random.h>

namespace SystemRandom {

bool fill(uint8_t* bytes, size_t length) {
    while (length > 0) {
        ssize_t got = getrandom(bytes, length, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace SystemRandom
