#include "ComparableSnapshot.hpp"

#include "NameKeyMemo.hpp"
#include "StructuralRepairProjection.hpp"
#include "TextHash.hpp"
#include "Unicode/UnicodeText.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// The numbers of the names seen on this thread: by the name as given, and by its comparison key, which
// names that are `namesEqual` share.
struct NameNumbers {
    // More names than a project could show: forgotten when the next search begins.
    static constexpr size_t capacity = 16384;
    std::unordered_map<std::string, int32_t, TextHash, std::equal_to<>> byName;
    std::unordered_map<std::string, int32_t> byKey;
    int searches = 0;

    // Names numbered in order (Keys::InOrder), one after the other, with their numbers.
    struct List {
        std::string names;
        std::vector<size_t> ends;
        std::vector<int32_t> numbers;

        size_t size() const { return ends.size(); }
        std::string_view name(size_t at) const {
            const size_t begin = at == 0 ? 0 : ends[at - 1];
            return std::string_view(names).substr(begin, ends[at] - begin);
        }
        void add(std::string_view name, int32_t number) {
            names.append(name);
            ends.push_back(names.size());
            numbers.push_back(number);
        }
        void clear() {
            names.clear();
            ends.clear();
            numbers.clear();
        }
    };
    // The list numbered in order last, and the one being numbered now, if any.
    List last;
    List current;
    bool inOrder = false;
};

thread_local NameNumbers nameNumbers;

std::optional<std::string> makeComparisonKey(std::string_view name) {
    std::optional<std::string> cleaned = StructuralMappingRepairEngine::cleanedName(name);
    if (!cleaned) return std::nullopt;
    return UnicodeText::nfc(StructuralRepairProjection::normalized(*cleaned));
}

} // namespace

ComparableSnapshot::Keys::Keys() {
    if (nameNumbers.searches++ == 0 && nameNumbers.byName.size() >= NameNumbers::capacity) {
        nameNumbers.byName.clear();
        nameNumbers.byKey.clear();
        nameNumbers.last.clear();
    }
}

ComparableSnapshot::Keys::~Keys() {
    --nameNumbers.searches;
}

int32_t ComparableSnapshot::Keys::number(std::optional<std::string_view> name) {
    if (!name) return blank;
    if (const auto found = nameNumbers.byName.find(*name); found != nameNumbers.byName.end())
        return found->second;
    // Made here rather than through comparisonKey's memo: the name is remembered above already.
    int32_t number = blank;
    if (std::optional<std::string> key = makeComparisonKey(*name))
        number =
            nameNumbers.byKey.try_emplace(std::move(*key), int32_t(nameNumbers.byKey.size())).first->second;
    nameNumbers.byName.emplace(std::string(*name), number);
    return number;
}

ComparableSnapshot::Keys::InOrder::InOrder(Keys& keys) : keys_(keys), remembers_(!nameNumbers.inOrder) {
    if (!remembers_) return;
    nameNumbers.inOrder = true;
    nameNumbers.current.clear();
}

ComparableSnapshot::Keys::InOrder::~InOrder() {
    if (!remembers_) return;
    std::swap(nameNumbers.last, nameNumbers.current);
    nameNumbers.current.clear();
    nameNumbers.inOrder = false;
}

int32_t ComparableSnapshot::Keys::InOrder::number(std::optional<std::string_view> name) {
    if (!name || !remembers_) return keys_.number(name);
    const NameNumbers::List& last = nameNumbers.last;
    // The next name, or the one after it when a name of the last list is gone here.
    for (size_t at = next_; at < std::min(next_ + 2, last.size()); ++at) {
        if (last.name(at) != *name) continue;
        next_ = at + 1;
        nameNumbers.current.add(*name, last.numbers[at]);
        return last.numbers[at];
    }
    const int32_t number = keys_.number(name);
    nameNumbers.current.add(*name, number);
    return number;
}

ComparableSnapshot::ComparableSnapshot(const Snapshot& snapshot, Keys& keys) {
    rows_.reserve(snapshot.size());
    Keys::InOrder inOrder(keys);
    for (const auto& [index, name] : snapshot)
        rows_.push_back(Row{index, inOrder.number(name)});
    if (rows_.empty()) return;
    const int64_t lowest = rows_.front().index;
    const int64_t highest = rows_.back().index;
    // A table that would be mostly empty is not worth its memory; such snapshots are searched instead.
    if (lowest < 0 || highest > 4 * size() + 64) {
        tableCoversAll_ = false;
        return;
    }
    positionByRow_.assign(size_t(highest) + 1, -1);
    for (size_t position = 0; position < rows_.size(); ++position)
        positionByRow_[size_t(rows_[position].index)] = int32_t(position);
}

std::optional<std::string> ComparableSnapshot::comparisonKey(std::optional<std::string_view> name) {
    if (!name) return std::nullopt;
    thread_local NameKeyMemo<std::optional<std::string>> keys;
    return keys.get(*name, makeComparisonKey);
}

std::optional<int64_t> ComparableSnapshot::highestRow() const {
    if (rows_.empty()) return std::nullopt;
    return rows_.back().index;
}

const ComparableSnapshot::Row* ComparableSnapshot::find(int64_t row) const {
    if (row >= 0 && row < int64_t(positionByRow_.size())) {
        const int32_t position = positionByRow_[size_t(row)];
        return position < 0 ? nullptr : &rows_[size_t(position)];
    }
    if (tableCoversAll_) return nullptr;
    const auto found =
        std::lower_bound(rows_.begin(), rows_.end(), row,
                         [](const Row& entry, int64_t wanted) { return entry.index < wanted; });
    return found != rows_.end() && found->index == row ? &*found : nullptr;
}
