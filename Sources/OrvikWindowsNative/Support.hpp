// Internals shared by the native families: the per-thread failure text and the text helpers from which
// the layer builds its failure texts and its JSON.
#pragma once

#include <string>
#include <string_view>

namespace ow {

// Replaces the calling thread's failure text.
void fail(std::string text);

// The socket failure shape: step, then the platform's code word (": Winsock " on Windows,
// ": errno " on the POSIX stand-in), then the code in signed decimal.
void failSocket(std::string_view step, long code);

// A heap copy (malloc) of text with its NUL, for the interface's heap texts; null after setting
// "Allocation failed" when memory runs out. Released with ow_free.
char* copy(std::string_view text);

// The JSON string literal of a byte string, quotes included: '"' and '\' escaped with a backslash,
// bytes below 0x20 as \u00xx in lower-case hex, every other byte (UTF-8 included) unchanged.
std::string quote(std::string_view text);

// The UTF-8 form of a NUL-terminated UTF-16 text; empty for null, empty input or a failed conversion.
// Unpaired surrogates become U+FFFD.
std::string utf8(const char16_t* wide);

} // namespace ow
