// Reads JSON text from outside the process (the front end, the tablet, files) strictly. nlohmann's
// reader takes a NUL byte as the end of its input, so "{}" followed by a NUL and anything at all would
// read as "{}"; a NUL is never part of valid JSON text, so it is refused before the reader sees it.
// A number beyond the range of a double is refused as well (the reader reports it as a range error).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace JsonReader {

// The text is not valid JSON; what() is one sentence ending with where the reader stopped.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws Error.
nlohmann::json parse(std::string_view text);

// Nothing when the text is not valid JSON.
std::optional<nlohmann::json> tryParse(std::string_view text);

// The value as a 64-bit signed integer: an integer token in that range. The reader keeps every
// non-negative whole number unsigned, which would wrap beyond that range; floats (1.0 as well), booleans
// and everything else give nothing.
std::optional<int64_t> integer(const nlohmann::json& value);

// Whether JSON text nests at most `limit` levels of arrays and objects, for a caller that refuses deeper
// text before the reader builds it. Exact for JSON text: outside strings every bracket is structure;
// text that is not JSON may be miscounted.
bool nestsAtMost(std::string_view text, size_t limit);

} // namespace JsonReader
