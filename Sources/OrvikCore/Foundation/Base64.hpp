// Standard base64 (RFC 4648, section 4: the alphabet A-Z a-z 0-9 + / with "=" padding), strict in
// what it reads: the text must be whole groups of four characters with exactly the padding that the
// data length calls for; white space, line breaks, the URL-safe alphabet and any other character fail.
// The unused low bits of a padded last group are not checked (RFC 4648 leaves that to the decoder):
// "QR==" reads as "A" like "QQ==", as Python's base64.b64decode(text, validate=True) reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Base64 {

// The padded text of the bytes; empty bytes give an empty text.
std::string encode(std::span<const uint8_t> bytes);

// The bytes of a text in the form above, or nothing when the text is not in that form. An empty text
// decodes to no bytes.
std::optional<std::vector<uint8_t>> decode(std::string_view text);

} // namespace Base64
