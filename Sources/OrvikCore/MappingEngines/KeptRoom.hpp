// The room of a search's tables, kept in the engine state's scratch from one decision to the next. A full
// project whose names repeat makes a search write megabytes of tables, and memory fresh from the system
// costs a page fault for every page written, several times the search itself: always on Windows, whose
// heap takes blocks of that size from the system and gives them back when they are freed. A search takes
// the room when it starts and gives it back emptied when it ends; one that starts while another holds the
// room makes a room of its own. At most the largest room a search used is kept.
#pragma once

#include <vector>

template <typename Value> class KeptRoom {
public:
    explicit KeptRoom(std::vector<Value>& kept) : kept_(kept) { values_.swap(kept_); }
    ~KeptRoom() {
        values_.clear();
        if (values_.capacity() > kept_.capacity()) values_.swap(kept_);
    }
    KeptRoom(const KeptRoom&) = delete;
    KeptRoom& operator=(const KeptRoom&) = delete;

    std::vector<Value>& operator*() { return values_; }
    std::vector<Value>* operator->() { return &values_; }
    const std::vector<Value>* operator->() const { return &values_; }

private:
    std::vector<Value>& kept_;
    std::vector<Value> values_;
};
