// Passes on a Cubase track selection once: the same row and name again are held back until a different
// row or name has been passed on in between, or the value is reset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct CubaseSelectionDelivery {
    struct Selection {
        int64_t index = 0;
        std::string name;
    };

    // The selection passed on last.
    std::optional<Selection> last;

    // True, recording the selection as the last one, unless it equals the last one (same row, and names
    // equal as Unicode text); then false with no change.
    bool shouldDeliver(int64_t index, const std::string& name);
    void reset();
};
