// A map from row indices to values, kept as one array sorted by index: a project's track list and the
// tables derived from it. Read, copied and compared whole far more often than edited, and mostly built in
// index order, for which a tree of a node per row paid an allocation per row and a cache miss per step.
// Offers the part of std::map's interface these lists use, with its meaning (insert and emplace keep an
// existing entry; operator[] inserts a default value), except that inserting or erasing an entry moves
// the ones after it: iterators and references are kept only while no entry is added or removed.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

template <typename Value> class IndexMap {
public:
    using key_type = int64_t;
    using mapped_type = Value;
    using value_type = std::pair<int64_t, Value>;
    using size_type = size_t;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;
    using reverse_iterator = typename std::vector<value_type>::reverse_iterator;
    using const_reverse_iterator = typename std::vector<value_type>::const_reverse_iterator;

    IndexMap() = default;
    IndexMap(std::initializer_list<value_type> entries) : IndexMap(entries.begin(), entries.end()) {}
    // As inserting each entry in turn: of entries with one index, the first is kept.
    template <typename InputIterator> IndexMap(InputIterator first, InputIterator last) {
        for (; first != last; ++first) {
            auto&& entry = *first;
            try_emplace(entry.first, std::forward<decltype(entry)>(entry).second);
        }
    }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const_iterator cbegin() const { return entries_.cbegin(); }
    const_iterator cend() const { return entries_.cend(); }
    reverse_iterator rbegin() { return entries_.rbegin(); }
    reverse_iterator rend() { return entries_.rend(); }
    const_reverse_iterator rbegin() const { return entries_.rbegin(); }
    const_reverse_iterator rend() const { return entries_.rend(); }

    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }
    void reserve(size_t count) { entries_.reserve(count); }

    iterator lower_bound(int64_t key) {
        return std::partition_point(entries_.begin(), entries_.end(),
                                    [key](const value_type& entry) { return entry.first < key; });
    }
    const_iterator lower_bound(int64_t key) const {
        return std::partition_point(entries_.begin(), entries_.end(),
                                    [key](const value_type& entry) { return entry.first < key; });
    }
    iterator upper_bound(int64_t key) {
        return std::partition_point(entries_.begin(), entries_.end(),
                                    [key](const value_type& entry) { return entry.first <= key; });
    }
    const_iterator upper_bound(int64_t key) const {
        return std::partition_point(entries_.begin(), entries_.end(),
                                    [key](const value_type& entry) { return entry.first <= key; });
    }
    iterator find(int64_t key) {
        iterator found = lower_bound(key);
        return found != entries_.end() && found->first == key ? found : entries_.end();
    }
    const_iterator find(int64_t key) const {
        const_iterator found = lower_bound(key);
        return found != entries_.end() && found->first == key ? found : entries_.end();
    }
    bool contains(int64_t key) const { return find(key) != end(); }
    size_t count(int64_t key) const { return contains(key) ? 1 : 0; }

    Value& at(int64_t key) {
        iterator found = find(key);
        if (found == end()) throw std::out_of_range("IndexMap::at: no entry for the index");
        return found->second;
    }
    const Value& at(int64_t key) const {
        const_iterator found = find(key);
        if (found == end()) throw std::out_of_range("IndexMap::at: no entry for the index");
        return found->second;
    }
    Value& operator[](int64_t key) { return try_emplace(key).first->second; }

    // Appending past the last index, as lists are mostly built, costs no search and moves nothing.
    template <typename... Arguments>
    std::pair<iterator, bool> try_emplace(int64_t key, Arguments&&... arguments) {
        if (entries_.empty() || entries_.back().first < key) {
            entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                                  std::forward_as_tuple(std::forward<Arguments>(arguments)...));
            return {std::prev(entries_.end()), true};
        }
        iterator at = lower_bound(key);
        if (at != entries_.end() && at->first == key) return {at, false};
        return {entries_.emplace(at, std::piecewise_construct, std::forward_as_tuple(key),
                                 std::forward_as_tuple(std::forward<Arguments>(arguments)...)),
                true};
    }
    // Inserts right before `hint` when the key belongs there, elsewhere as try_emplace does.
    template <typename Argument> iterator emplace_hint(const_iterator hint, int64_t key, Argument&& value) {
        if ((hint == entries_.cbegin() || std::prev(hint)->first < key) &&
            (hint == entries_.cend() || key < hint->first))
            return entries_.emplace(hint, key, std::forward<Argument>(value));
        return try_emplace(key, std::forward<Argument>(value)).first;
    }
    template <typename Argument> std::pair<iterator, bool> emplace(int64_t key, Argument&& value) {
        return try_emplace(key, std::forward<Argument>(value));
    }
    std::pair<iterator, bool> insert(const value_type& entry) {
        return try_emplace(entry.first, entry.second);
    }
    std::pair<iterator, bool> insert(value_type&& entry) {
        return try_emplace(entry.first, std::move(entry.second));
    }
    template <typename Argument> std::pair<iterator, bool> insert_or_assign(int64_t key, Argument&& value) {
        auto [at, inserted] = try_emplace(key, std::forward<Argument>(value));
        if (!inserted) at->second = std::forward<Argument>(value);
        return {at, inserted};
    }

    iterator erase(const_iterator at) { return entries_.erase(at); }
    iterator erase(const_iterator first, const_iterator last) { return entries_.erase(first, last); }
    size_t erase(int64_t key) {
        iterator found = find(key);
        if (found == end()) return 0;
        entries_.erase(found);
        return 1;
    }
    // Removes every entry the predicate holds for, in one pass.
    template <typename Predicate> friend size_t erase_if(IndexMap& map, Predicate predicate) {
        return std::erase_if(map.entries_, predicate);
    }

    void swap(IndexMap& other) noexcept { entries_.swap(other.entries_); }

    friend bool operator==(const IndexMap&, const IndexMap&) = default;

private:
    std::vector<value_type> entries_;
};
