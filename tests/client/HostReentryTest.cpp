// The rows of host code that comes back into the SDK, run in-tree (the same rows run against the
// installed package).
#include <gtest/gtest.h>

#include "HostReentryShapes.h"

TEST(HostReentry, OverridesCallingTheirBaseAndCallablesCallingBackEndOnce) {
    for (const VexaTest::HostParts::Row& row : VexaTest::HostParts::ReentryRows().rows)
        EXPECT_EQ("", row.check()) << row.name;
}
