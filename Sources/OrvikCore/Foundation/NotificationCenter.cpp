/*
 * Keeps observers in a vector in registration order, each paired with a token from an increasing
 * counter, so removal finds exactly one entry.
 */
#include "NotificationCenter.hpp"

#include <algorithm>

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter centre;
    return centre;
}

NotificationCenter::Token NotificationCenter::addObserver(Observer observer) {
    Token token = nextToken_++;
    observers_.emplace_back(token, std::move(observer));
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

void NotificationCenter::post(const Notification& notification) const {
    if (observers_.empty()) return;
    // Iterating over a copy keeps the loop valid when an observer changes the list; one removed
    // meanwhile is still called this round.
    std::vector<std::pair<Token, Observer>> current = observers_;
    for (const auto& [token, observer] : current)
        observer(notification);
}
