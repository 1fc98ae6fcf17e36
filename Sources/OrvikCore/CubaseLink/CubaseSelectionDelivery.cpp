/*
 * Compares each selection with the recorded one: row 3 "Bass" offered twice passes once, then
 * again after reset.
 */
#include "CubaseSelectionDelivery.hpp"

#include "Unicode/UnicodeText.hpp"

bool CubaseSelectionDelivery::shouldDeliver(int64_t index, const std::string& name) {
    if (last && last->index == index && UnicodeText::canonicallyEqual(last->name, name)) return false;
    last = Selection{index, name};
    return true;
}

void CubaseSelectionDelivery::reset() {
    last.reset();
}
