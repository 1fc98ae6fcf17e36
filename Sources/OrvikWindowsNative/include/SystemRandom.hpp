// Random bytes from the operating system's generator (BCryptGenRandom on Windows, getrandom on Linux),
// for UUIDs and temporary file names. Never seeded by the process, so values differ across runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace SystemRandom {

// Fills length bytes; false when the system generator failed (the bytes are then unspecified).
bool fill(uint8_t* bytes, size_t length);

} // namespace SystemRandom
