// Range selection while dragging over an ordered track list.
#include "MappingTrackSelectionDrag.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace MappingTrackSelectionDragTestFile {

// The anchor's state in initial decides the direction: an unselected anchor adds the covered rows,
// a selected one removes them. With order 4, 1, 7, 2, anchor 1 and through 2 cover 1, 7 and 2, so
// {9} becomes {1, 2, 7, 9}. If either end is not in the list, the initial selection comes back
// unchanged.
TEST(MappingTrackSelectionDrag, SelectsOrDeselectsTheCoveredRange) {
    const std::vector<int64_t> order{4, 1, 7, 2};
    struct Row {
        const char* name;
        int64_t anchor;
        std::set<int64_t> initial;
        int64_t through;
        std::vector<int64_t> ordered;
        std::set<int64_t> expected;
    } rows[] = {
        {"unselected anchor adds the range", 1, {9}, 2, order, {1, 2, 7, 9}},
        {"selected anchor removes the range", 1, {1, 2, 4, 7, 9}, 2, order, {4, 9}},
        {"dragging backwards in display order", 2, {}, 4, order, {1, 2, 4, 7}},
        {"reaching the anchor covers it alone", 7, {}, 7, order, {7}},
        {"reaching the selected anchor deselects it alone", 7, {1, 7}, 7, order, {1}},
        {"reached row not in the list", 1, {3}, 5, order, {3}},
        {"anchor not in the list", 5, {5}, 2, order, {5}},
        {"empty list", 1, {1}, 1, {}, {1}},
        {"a row twice counts at its first position", 4, {}, 7, {4, 1, 4, 7, 2, 7}, {1, 4, 7}},
        {"the anchor twice counts at its first position", 7, {}, 2, {4, 7, 1, 7, 2}, {1, 2, 7}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const MappingTrackSelectionDrag drag{row.anchor, row.initial};
        EXPECT_EQ(drag.selection(row.through, row.ordered), row.expected);
        // Later drag steps start again from initialSelection, so working out one step must leave
        // it as it was.
        EXPECT_EQ(drag.initialSelection, row.initial);
    }
}

TEST(MappingTrackSelectionDrag, DraggingBackRestoresTheRowsThatLeaveTheRange) {
    const std::vector<int64_t> order{1, 2, 3, 4, 5};
    const MappingTrackSelectionDrag drag{2, {4}};
    EXPECT_EQ(drag.selection(5, order), (std::set<int64_t>{2, 3, 4, 5}));
    // Row 5 drops out because only the drag had added it; row 4 would stay even outside the range,
    // as it was selected at the start.
    EXPECT_EQ(drag.selection(3, order), (std::set<int64_t>{2, 3, 4}));
    EXPECT_EQ(drag.selection(1, order), (std::set<int64_t>{1, 2, 4}));

    const MappingTrackSelectionDrag clearing{2, {1, 2, 3, 4, 5}};
    EXPECT_EQ(clearing.selection(5, order), (std::set<int64_t>{1}));
    // Anchor 2 was selected, so this drag deselects. Shrinking the range to 2 and 3 gives 4 and 5
    // back.
    EXPECT_EQ(clearing.selection(3, order), (std::set<int64_t>{1, 4, 5}));
}

} // namespace MappingTrackSelectionDragTestFile
