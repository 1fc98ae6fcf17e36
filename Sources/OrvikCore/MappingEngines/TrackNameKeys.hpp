// Numbers for track names, the same for two names exactly when they are `namesEqual` (a different one
// otherwise, `blank` for a name that cleans to nothing), so that the searches of the repair engine compare
// numbers rather than texts. The engine's state keeps one in its scratch: each search reads every name of
// several snapshots, and a project's names recur from one decision to the next, so a name is keyed once.
// Numbers change only when the owner forgets them between decisions (forgetIfFull).
#pragma once

#include "TextHash.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TrackNameKeys {
public:
    // The number of a blank or absent name, which equals no name.
    static constexpr int32_t blank = -1;

    TrackNameKeys() = default;
    TrackNameKeys(const TrackNameKeys&) = delete;
    TrackNameKeys& operator=(const TrackNameKeys&) = delete;

    int32_t number(std::optional<std::string_view> name);

    // Forgets every number once more names were seen than a project could show. Only between searches:
    // a search that kept a number and then met it again under another name would take two names as one.
    void forgetIfFull();

    // Numbers the names of one list in its order, as `number` does. The lists that one decision compares,
    // and those of one decision and the next, mostly hold the same names in the same order: a name equal,
    // byte for byte, to the next name of the list numbered in order before (or to the one after it) takes
    // that name's number without a look-up in the table, whose entries lie all over memory. One list at a
    // time; a second one numbered meanwhile is looked up name by name.
    class InOrder {
    public:
        explicit InOrder(TrackNameKeys& keys);
        ~InOrder();
        InOrder(const InOrder&) = delete;
        InOrder& operator=(const InOrder&) = delete;
        int32_t number(std::optional<std::string_view> name);

    private:
        TrackNameKeys& keys_;
        bool remembers_;
        size_t next_ = 0;
    };

private:
    // More names than a project could show.
    static constexpr size_t capacity = 16384;

    // Names numbered in order, one after the other, with their numbers.
    struct List {
        std::string names;
        std::vector<size_t> ends;
        std::vector<int32_t> numbers;

        size_t size() const { return ends.size(); }
        std::string_view name(size_t at) const;
        void add(std::string_view name, int32_t number);
        void clear();
    };

    // The numbers by the name as given, and by its comparison key, which names that are `namesEqual` share.
    std::unordered_map<std::string, int32_t, TextHash, std::equal_to<>> byName_;
    std::unordered_map<std::string, int32_t> byKey_;
    // The list numbered in order last, and the one being numbered now, if any.
    List last_;
    List current_;
    bool inOrder_ = false;
};
