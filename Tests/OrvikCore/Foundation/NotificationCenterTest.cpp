/*
 * Checks that a notification centre calls its observers in the order they were added, with the set
 * of observers fixed when a post begins. One observer removes another and adds a third while it is
 * being called, and the recorded names show which posts each of them saw.
 */
#include "NotificationCenter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace NotificationCenterTestFile {

TEST(NotificationCenter, PostsToTheObserversOfTheMomentInOrder) {
    NotificationCenter centre;
    std::vector<std::string> seen;
    // A post without observers is allowed and does nothing.
    centre.post({"nobody listens", nullptr, nullptr});
    NotificationCenter::Token first = centre.addObserver(
        [&](const NotificationCenter::Notification& posted) { seen.push_back("first " + posted.name); });
    // Zero means that the late observer is not added yet, which keeps the second observer from
    // adding one at each post.
    NotificationCenter::Token late = 0;
    centre.addObserver([&](const NotificationCenter::Notification& posted) {
        seen.push_back("second " + posted.name);
        // Changing the observers while a post runs affects only later posts.
        centre.removeObserver(first);
        if (late == 0)
            late = centre.addObserver(
                [&](const NotificationCenter::Notification& again) { seen.push_back("late " + again.name); });
    });
    int object = 0;
    // During this post the second observer removes the first, which has already run, and adds the
    // late one, which must wait for the next post.
    centre.post({"a", &object, nlohmann::json{{"changedIndices", {1, 2}}}});
    centre.post({"b", nullptr, nullptr});
    EXPECT_EQ(seen, (std::vector<std::string>{"first a", "second a", "second b", "late b"}));
    centre.removeObserver(late);
    // Removing a token a second time must neither fail nor touch the remaining observer.
    centre.removeObserver(late);
    seen.clear();
    centre.post({"c", nullptr, nullptr});
    EXPECT_EQ(seen, std::vector<std::string>{"second c"});
    EXPECT_EQ(&NotificationCenter::shared(), &NotificationCenter::shared());
}

} // namespace NotificationCenterTestFile
