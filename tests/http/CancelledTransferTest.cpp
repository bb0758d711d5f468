// The rows of a thread cancelled in the middle of a call's transfer, run in-tree (the same rows run
// against the installed package).
#include <gtest/gtest.h>

#include "HostCancelledTransfers.h"

TEST(CancelledTransfer, AThreadCancelledAnywhereInATransferLeavesTheClientsWorking) {
    for (const VexaTest::HostParts::Row& row : VexaTest::HostParts::CancelledTransferRows().rows)
        EXPECT_EQ("", row.check()) << row.name;
}
