/*
 * Passes once the client header compiles, because its single test only succeeds.
 */
#include <gtest/gtest.h>
#include <vexa/kitchensinkjson/KitchenSinkJsonClient.h>
TEST(KitchenSinkJson, Builds) { SUCCEED(); }
