// A board of named notifications with an optional object and a user-information table, posted
// synchronously to whatever observers are registered (often none: posting then costs nothing and keeps
// nothing). One process-wide centre, plus any a test makes for itself. Used from the main loop only:
// there is no lock.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class NotificationCenter {
public:
    struct Notification {
        std::string name;
        // The poster's identity, compared by address only; null when the notification has none.
        const void* object = nullptr;
        // A JSON object of the members the notification defines, or null when it has none.
        nlohmann::json userInfo;
    };

    using Observer = std::function<void(const Notification&)>;
    using Token = uint64_t;

    static NotificationCenter& shared();

    // The observer sees every later post, of any name, until it is removed.
    Token addObserver(Observer observer);
    void removeObserver(Token token);

    // Calls the observers registered when the post begins, in the order they were added; an observer may
    // add or remove observers meanwhile.
    void post(const Notification& notification) const;
    // Whether any observer is registered: a poster may skip building what nobody would see.
    bool observed() const { return !observers_.empty(); }

private:
    std::vector<std::pair<Token, Observer>> observers_;
    Token nextToken_ = 1;
};
