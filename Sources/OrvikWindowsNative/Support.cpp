/*
 * Keeps one failure text per thread and makes the strings handed out through the C interface. A
 * later success does not clear the text, so ow_last_error is meaningful only after a failure on
 * the same thread, and its pointer lasts until that thread's next fail.
 */
#include "Support.hpp"

#include "ow.h"

#include <cstdlib>
#include <cstring>

namespace ow {
namespace {
// One text per thread, destroyed with the thread.
thread_local std::string error;
} // namespace

void fail(std::string text) { error = std::move(text); }

char* copy(std::string_view text) {
    auto* heap = static_cast<char*>(std::malloc(text.size() + 1));
    if (heap == nullptr) {
        fail("Allocation failed");
        return nullptr;
    }
    // An empty view may have a null data pointer, which memcpy must not be given.
    if (!text.empty()) std::memcpy(heap, text.data(), text.size());
    heap[text.size()] = '\0';
    return heap;
}

std::string quote(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // characters below 0x20.
        auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            out.append("\\u00");
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

} // namespace ow

extern "C" {

const char* ow_last_error(void) { return ow::error.c_str(); }

void ow_free(char* text) { std::free(text); }

int32_t ow_supported(void) { return 1; }

} // extern "C"
