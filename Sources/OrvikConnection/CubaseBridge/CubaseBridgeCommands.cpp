#include "CubaseBridge.hpp"

void CubaseBridge::command(const nlohmann::json& command, double now) {
    eventTime_ = now;
}
