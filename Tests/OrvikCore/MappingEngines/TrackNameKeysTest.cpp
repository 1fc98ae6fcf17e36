#include "TrackNameKeys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace TrackNameKeysTestFile {

namespace {

// Names written in several ways, blank ones and one that is not UTF-8.
const std::vector<std::optional<std::string>> names{
    std::nullopt,
    "",
    "\xC2\xA0",
    "a ",
    "A",
    "Caf\xC3\xA9",
    "CAFE\xCC\x81",
    "\xE2\x84\xAA",
    "K",
    "\xFF"
    "A",
};

} // namespace

// A list numbered in order takes a number from the list numbered before it only for the very same name:
// every list of an edit (a row inserted, deleted, moved, renamed, a name repeated or written another way)
// gets the numbers that one look-up per name gives, and so does a list numbered while another one is.
TEST(TrackNameKeys, NamesNumberedInOrderGetTheNumbersOfTheirNames) {
    std::vector<std::optional<std::string>> base;
    for (int i = 0; i < 40; ++i)
        base.push_back("Track " + std::to_string(i % 7 == 0 ? 0 : i));
    auto edited = [&](auto edit) {
        std::vector<std::optional<std::string>> list = base;
        edit(list);
        return list;
    };
    const std::vector<std::vector<std::optional<std::string>>> lists{
        base,
        edited([](auto& list) { list.insert(list.begin() + 10, "Inserted"); }),
        base,
        edited([](auto& list) { list.erase(list.begin() + 10); }),
        edited([](auto& list) { std::rotate(list.begin() + 10, list.begin() + 11, list.begin() + 30); }),
        edited([](auto& list) { list[12] = "track 12 "; }),
        edited([](auto& list) { list[12] = "Track 13"; }),
        edited([](auto& list) {
            list[5] = std::nullopt;
            list[6] = "";
            list[7] = "\xC2\xA0";
        }),
        edited([](auto& list) { list.assign(names.begin(), names.end()); }),
        edited([](auto& list) { list.assign(names.rbegin(), names.rend()); }),
        {},
        base,
    };
    TrackNameKeys keys;
    for (size_t at = 0; at < lists.size(); ++at) {
        SCOPED_TRACE("list " + std::to_string(at));
        TrackNameKeys::InOrder inOrder(keys);
        for (const std::optional<std::string>& name : lists[at]) {
            EXPECT_EQ(inOrder.number(name), keys.number(name)) << name.value_or("<absent>");
            if (name != "Track 12") continue;
            TrackNameKeys::InOrder meanwhile(keys);
            EXPECT_EQ(meanwhile.number("Other"), keys.number("Other"));
        }
    }
}

// Numbers outlive a search and a decision; once more names were seen than a project could show they are
// forgotten, and with them the list numbered in order before, whose numbers would now name other names.
TEST(TrackNameKeys, NamesAreForgottenOnlyWhenFullAndTheListInOrderWithThem) {
    std::vector<std::string> list;
    for (int i = 0; i < 50; ++i)
        list.push_back("Old " + std::to_string(i));
    TrackNameKeys keys;
    {
        TrackNameKeys::InOrder inOrder(keys);
        for (const std::string& name : list)
            inOrder.number(name);
    }
    const int32_t kept = keys.number("Violins");
    keys.forgetIfFull();
    EXPECT_EQ(keys.number(" violins"), kept) << "forgotten before the table was full";
    for (int i = 0; i < 20000; ++i)
        keys.number("name " + std::to_string(i));
    keys.forgetIfFull();
    for (int i = 0; i < 50; ++i)
        keys.number("New " + std::to_string(i));
    TrackNameKeys::InOrder inOrder(keys);
    for (const std::string& name : list)
        EXPECT_EQ(inOrder.number(name), keys.number(name)) << name;
}

} // namespace TrackNameKeysTestFile
