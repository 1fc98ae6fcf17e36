// Conversion between the platform's UTF-16 texts and the library's UTF-8 texts. Neither direction fails:
// an unpaired surrogate, or a byte that starts no valid UTF-8 sequence, becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace Utf16Text {

std::string toUtf8(std::u16string_view text);

std::u16string fromUtf8(std::string_view text);

} // namespace Utf16Text
