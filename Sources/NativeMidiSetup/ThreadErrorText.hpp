// The calling thread's last failure text, kept for on_error: empty until the thread's first failure and
// replaced by each later one. The library may be unloaded while threads that failed live on, so the texts
// are kept in a way that never calls back into unloaded code.
#pragma once

#include <string_view>

namespace ThreadErrorText {

// Replaces the calling thread's text; when memory runs out the text becomes empty rather than stale.
void set(std::string_view text) noexcept;

// Valid until the next set() on the same thread.
const char* get() noexcept;

} // namespace ThreadErrorText
