// A host reading a monitoring-workspace structure from its own bytes: list elements whose reading
// ends at a decoder error are appended with what was read, at every level of nesting, and each
// enclosing definite map logs the key at which its reading ended.

#include "SkyrellFixture.h"

#include <vexa/skyrellulvar/model/ScopedActions.h>

#include <string>
#include <vector>

using namespace Vexa::SkyrellUlvar::Model;
using SkyrellTest::Cbor;
using SkyrellTest::DecoderOn;
using Vexa::Utils::Logging::LogLevel;

TEST(SkyrellDamagedRead, ElementsCutByAnErrorAreAppendedAtEveryLevel) {
    VexaTest::ScopedRecordingLog log(LogLevel::Error);
    // The last value text arrives in chunks, the second of which announces 255 bytes and has one.
    const ScopedActions actions(DecoderOn(Cbor(R"({"actions": ["a"], "resources": [{"resourceType": "t"},
        {"resourceType": "u", "rowScopeGroups": [[{"field": "f", "values": ["v", r'7F 61 77 78 FF 61']}]]}],
        "contextConditions": {"k": ["c"]}})")));
    EXPECT_EQ(actions.GetActions(), std::vector<std::string>{"a"});
    const auto& resources = actions.GetResources();
    ASSERT_EQ(resources.size(), 2u);
    EXPECT_EQ(resources[1].GetResourceType(), "u");
    ASSERT_EQ(resources[1].GetRowScopeGroups().size(), 1u);
    ASSERT_EQ(resources[1].GetRowScopeGroups()[0].size(), 1u);
    const RowScope& scope = resources[1].GetRowScopeGroups()[0][0];
    EXPECT_EQ(scope.GetField(), "f");
    EXPECT_EQ(scope.GetValues(), (std::vector<std::string>{"v", "w"}));  // the text's chunks read so far
    EXPECT_FALSE(actions.ContextConditionsHasBeenSet());  // the reading ended at the error

    EXPECT_EQ(log->TaggedLines(), (std::vector<std::string>{"RowScope: Invalid data received for values",
                                                            "ResourceScope: Invalid data received for rowScopeGroups",
                                                            "ScopedActions: Invalid data received for resources"}));
}
