// The page-walk rows of an RPC-v2 CBOR service client, run in-tree (the same rows run against the
// installed package).
#include <gtest/gtest.h>

#include "HostPageWalks.h"

TEST(CorvaneV2PageWalk, Rows) {
    for (const auto& section : VexaTest::PageWalks::ServicePageWalkSections())
        for (const auto& row : section.rows) EXPECT_EQ("", row.check()) << section.title << ": " << row.name;
}
