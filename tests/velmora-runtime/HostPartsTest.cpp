// The host-parts rows of the service clients' side channels and road, run in-tree (the same rows run
// against the installed package).
#include <gtest/gtest.h>

#include "HostNullAndCancelled.h"
#include "HostServiceParts.h"
#include "HostShutdownReentry.h"

namespace {

void RunRows(const VexaTest::HostParts::Section& section) {
    for (const VexaTest::HostParts::Row& row : section.rows) EXPECT_EQ("", row.check()) << row.name;
}

}  // namespace

TEST(HostParts, SideChannelsNeverChangeACallsOutcome) { RunRows(VexaTest::HostParts::SideChannelRows()); }

TEST(HostParts, PartsOnTheServiceRoadEndCallsWithAnErrorNamingThem) { RunRows(VexaTest::HostParts::ServiceRoadRows()); }

TEST(HostParts, NullPartsEndCallsAsDocumented) { RunRows(VexaTest::HostParts::NullPartSection()); }

TEST(HostParts, AThreadCancelledInsideAPartUnwindsAndTheClientGoesOn) {
    RunRows(VexaTest::HostParts::CancelledThreadRows());
}

TEST(HostParts, AClientsShutdownRunsThePartsThatWaitForItsCallsOutsideItsLock) {
    RunRows(VexaTest::HostParts::ShutdownReentryRows());
}
