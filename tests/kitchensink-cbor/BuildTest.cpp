/*
 * Checks only that the client header compiles, as its one test always succeeds.
 */
#include <gtest/gtest.h>
#include <vexa/kitchensinkcbor/KitchenSinkCborClient.h>
TEST(KitchenSinkCbor, Builds) { SUCCEED(); }
