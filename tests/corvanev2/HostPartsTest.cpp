// The host-parts rows of the CBOR service client's bodies, run in-tree (the same rows run against the
// installed package).
#include <gtest/gtest.h>

#include "HostCborServiceParts.h"

TEST(HostParts, AFileStreamHoldsAndGivesTheParsedResult) {
    for (const VexaTest::HostParts::Row& row : VexaTest::HostParts::CborServiceBodyRows().rows)
        EXPECT_EQ("", row.check()) << row.name;
}
