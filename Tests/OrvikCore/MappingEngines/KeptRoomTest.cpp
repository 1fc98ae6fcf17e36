#include "KeptRoom.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace KeptRoomTestFile {

struct Cell {
    int64_t value = 0;
};

// Fault: a repair decision on 1,024 rows of one repeated name took 36-46 ms (the slowest of 300 generated
// worst cases 34-45 ms) wherever its search tables came fresh from the system, as on Windows for blocks of
// that size; with the room kept, 4-6 ms (RepairDecisionBenchmark).
TEST(KeptRoom, TheNextSearchFindsTheRoomEmptyAndStillReserved) {
    std::vector<Cell> kept; // as the engine state's scratch keeps it
    const Cell* first = nullptr;
    {
        KeptRoom<Cell> room(kept);
        room->resize(1000, Cell{7});
        first = room->data();
    }
    {
        KeptRoom<Cell> room(kept);
        EXPECT_TRUE(room->empty());
        EXPECT_GE(room->capacity(), 1000u);
        EXPECT_EQ(room->data(), first) << "the same memory, not fresh memory";
        // A search that starts while another holds the room has one of its own; the larger one is kept.
        {
            KeptRoom<Cell> inner(kept);
            EXPECT_EQ(inner->capacity(), 0u);
            inner->resize(10);
        }
        room->resize(10);
    }
    KeptRoom<Cell> room(kept);
    EXPECT_EQ(room->data(), first);
    EXPECT_TRUE(room->empty());
}

} // namespace KeptRoomTestFile
