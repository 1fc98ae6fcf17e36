/*
 * Gives a kind its fixed word; anything but group reads as "bank".
 */
#include "AutoAssignTarget.hpp"

std::string_view AutoAssignTarget::kindText(Kind kind) {
    return kind == Kind::group ? "group" : "bank";
}
