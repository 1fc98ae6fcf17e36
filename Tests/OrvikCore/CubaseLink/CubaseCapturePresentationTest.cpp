// What to show of the Cubase capture: initial values and equality.
#include "CubaseCapturePresentation.hpp"

#include <gtest/gtest.h>

namespace CubaseCapturePresentationTestFile {

TEST(CubaseCapturePresentation, StartsWaitingAndComparesEveryField) {
    const CubaseCapturePresentation initial;
    EXPECT_EQ(initial.projectPath, std::nullopt);
    EXPECT_FALSE(initial.isAvailable);
    EXPECT_EQ(initial.detail, "Waiting for Cubase MIDI Remote");
    // Passing only an absent path must leave the other fields at the same defaults as passing
    // nothing.
    EXPECT_EQ(initial, CubaseCapturePresentation(std::nullopt));

    // The bytes C3 A9 are one precomposed letter in UTF-8. A row below spells it as a plain e
    // followed by the combining accent CC 81, so the bytes differ while the paths must still
    // compare equal.
    const CubaseCapturePresentation shown("C:\\Songs\\Caf\xC3\xA9.cpr", true, "12 tracks");
    struct Row {
        const char* name;
        CubaseCapturePresentation other;
        bool equal;
    } rows[] = {
        {"same fields", CubaseCapturePresentation("C:\\Songs\\Caf\xC3\xA9.cpr", true, "12 tracks"), true},
        {"canonically equivalent path",
         CubaseCapturePresentation("C:\\Songs\\Cafe\xCC\x81.cpr", true, "12 tracks"), true},
        {"path absent", CubaseCapturePresentation(std::nullopt, true, "12 tracks"), false},
        {"path differs in case", CubaseCapturePresentation("C:\\songs\\Caf\xC3\xA9.cpr", true, "12 tracks"),
         false},
        {"not available", CubaseCapturePresentation("C:\\Songs\\Caf\xC3\xA9.cpr", false, "12 tracks"), false},
        {"other detail", CubaseCapturePresentation("C:\\Songs\\Caf\xC3\xA9.cpr", true, "12 tracks "), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Compared in both directions, so that an equality that depends on the order of its
        // operands fails.
        EXPECT_EQ(shown == row.other, row.equal);
        EXPECT_EQ(row.other == shown, row.equal);
    }
    EXPECT_NE(initial, CubaseCapturePresentation(std::nullopt, true));
    // An empty path is a present value and must not be taken for an absent one.
    EXPECT_NE(initial, CubaseCapturePresentation(""));
}

} // namespace CubaseCapturePresentationTestFile
