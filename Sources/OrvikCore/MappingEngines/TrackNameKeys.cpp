/*
 * Gives each track name a small integer through two tables: the exact text is tried first, and
 * only an unseen text has its comparison key computed. InOrder sits in front of both and replays
 * the previous list's numbers while the names keep coming in the same order.
 */
#include "TrackNameKeys.hpp"

#include "ComparableSnapshot.hpp"

#include <algorithm>
#include <utility>

std::string_view TrackNameKeys::List::name(size_t at) const {
    // Names lie end to end: "Kick" and "Bass" give ends 4 and 8, so name 1 is bytes 4 to 8.
    const size_t begin = at == 0 ? 0 : ends[at - 1];
    return std::string_view(names).substr(begin, ends[at] - begin);
}

void TrackNameKeys::List::add(std::string_view name, int32_t number) {
    names.append(name);
    ends.push_back(names.size());
    numbers.push_back(number);
}

void TrackNameKeys::List::clear() {
    names.clear();
    ends.clear();
    numbers.clear();
}

void TrackNameKeys::forgetIfFull() {
    // Call this with no InOrder alive, since current_ keeps its old numbers.
    if (byName_.size() < capacity) return;
    byName_.clear();
    byKey_.clear();
    // Its numbers now name other names.
    last_.clear();
}

int32_t TrackNameKeys::number(std::optional<std::string_view> name) {
    if (!name) return blank;
    if (const auto found = byName_.find(*name); found != byName_.end()) return found->second;
    int32_t number = blank;
    // A new key takes the table's size before insertion (0, 1, 2 and so on); a known key keeps its
    // number.
    if (std::optional<std::string> key = ComparableSnapshot::comparisonKey(*name))
        number = byKey_.try_emplace(std::move(*key), int32_t(byKey_.size())).first->second;
    byName_.emplace(std::string(*name), number);
    return number;
}

TrackNameKeys::InOrder::InOrder(TrackNameKeys& keys) : keys_(keys), remembers_(!keys.inOrder_) {
    if (!remembers_) return;
    keys_.inOrder_ = true;
    keys_.current_.clear();
}

TrackNameKeys::InOrder::~InOrder() {
    if (!remembers_) return;
    // The finished list becomes the one the next InOrder compares against.
    std::swap(keys_.last_, keys_.current_);
    keys_.current_.clear();
    keys_.inOrder_ = false;
}

int32_t TrackNameKeys::InOrder::number(std::optional<std::string_view> name) {
    if (!name || !remembers_) return keys_.number(name);
    const List& last = keys_.last_;
    // The next name, or the one after it when a name of the last list is gone here.
    for (size_t at = next_; at < std::min(next_ + 2, last.size()); ++at) {
        if (last.name(at) != *name) continue;
        next_ = at + 1;
        keys_.current_.add(*name, last.numbers[at]);
        return last.numbers[at];
    }
    // next_ stays put on a miss: after A, B, C, the list A, X, B looks up X and still finds B in
    // place.
    const int32_t number = keys_.number(name);
    keys_.current_.add(*name, number);
    return number;
}
