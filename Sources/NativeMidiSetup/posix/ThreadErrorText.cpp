// POSIX half: a thread_local text; the C library keeps a shared object loaded while a thread still owes it
// a thread_local destructor.
#include "../ThreadErrorText.hpp"

#include <new>
#include <string>

namespace {
thread_local std::string text;
} // namespace

namespace ThreadErrorText {

void set(std::string_view replacement) noexcept {
    try {
        text.assign(replacement);
    } catch (const std::bad_alloc&) {
        text.clear();
    }
}

const char* get() noexcept {
    return text.c_str();
}

} // namespace ThreadErrorText
