// A track selection is passed on once until a different one was passed on or the value is reset.
#include "CubaseSelectionDelivery.hpp"

#include <gtest/gtest.h>

namespace CubaseSelectionDeliveryTestFile {

// The steps run in order on one object, so each expected result depends on the ones before it:
// "Brass" is passed on at 3, again at 4 because the index differs, and again at 3 because only the
// latest value is remembered.
TEST(CubaseSelectionDelivery, PassesEachChangeOnOnce) {
    struct Step {
        enum { deliver, reset } kind;
        int64_t index = 0;
        const char* name = "";
        bool delivered = false;
    } steps[] = {
        {Step::deliver, 3, "Strings", true},
        {Step::deliver, 3, "Strings", false},
        {Step::deliver, 3, "Brass", true},
        {Step::deliver, 4, "Brass", true},
        {Step::deliver, 3, "Brass", true},
        {Step::deliver, 3, "brass", true},
        {Step::deliver, 3, "brass", false},
        {Step::reset},
        {Step::deliver, 3, "brass", true},
        // Canonically equivalent names are the same selection.
        {Step::deliver, 5, "Caf\xC3\xA9", true},
        {Step::deliver, 5, "Cafe\xCC\x81", false},
        {Step::deliver, 5, "Cafe\xCC\x81 ", true},
        {Step::deliver, 0, "", true},
        {Step::deliver, 0, "", false},
    };
    CubaseSelectionDelivery delivery;
    // Empty until the first delivery, so even index 0 with an empty name counts as a new
    // selection.
    EXPECT_FALSE(delivery.last.has_value());
    int number = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(++number));
        if (step.kind == Step::reset) {
            delivery.reset();
            EXPECT_FALSE(delivery.last.has_value());
            continue;
        }
        EXPECT_EQ(delivery.shouldDeliver(step.index, step.name), step.delivered);
        ASSERT_TRUE(delivery.last.has_value());
        // Holds after a suppressed step too, since its index equals the remembered one. The name
        // is left unchecked because an equivalent spelling need not match byte for byte.
        EXPECT_EQ(delivery.last->index, step.index);
    }
}

} // namespace CubaseSelectionDeliveryTestFile
