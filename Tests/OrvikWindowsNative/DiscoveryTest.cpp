// The advertisement contract both builds share, without reaching the system or the stand-in folder.
// Each platform half has its own cases: DiscoveryWin32Cases.cpp and DiscoveryStandInCases.cpp.
#include "ow.h"

#include <gtest/gtest.h>

namespace DiscoveryTestFile {

TEST(Discovery, PortZeroAndNullHandlesFailOrSucceedAsTheContractSays) {
    EXPECT_EQ(ow_discovery_start(0), nullptr);
    EXPECT_STREQ(ow_last_error(), "Invalid discovery port");

    EXPECT_EQ(ow_discovery_status(nullptr), -1);
    EXPECT_STREQ(ow_last_error(), "No DNS-SD registration");

    // Stopping nothing succeeds and leaves the last failure in place.
    EXPECT_EQ(ow_discovery_stop(nullptr), 1);
    EXPECT_STREQ(ow_last_error(), "No DNS-SD registration");
}

} // namespace DiscoveryTestFile
