// Enumerations of the QuendelWeb model: every modelled name maps to its position (1..N) and back,
// a name shared by several enumerations takes its own value in each, names match exactly, and
// names outside an enumeration go through the core's overflow container.

#include <gtest/gtest.h>

#include <vexa/core/Globals.h>
#include <vexa/quendelweb/model/ApplicationLogLevel.h>
#include <vexa/quendelweb/model/AuthType.h>
#include <vexa/quendelweb/model/AutoDeploymentMode.h>
#include <vexa/quendelweb/model/EndpointState.h>
#include <vexa/quendelweb/model/EndpointType.h>
#include <vexa/quendelweb/model/EndpointUpdateStatus.h>
#include <vexa/quendelweb/model/FunctionState.h>
#include <vexa/quendelweb/model/RevisionState.h>
#include <vexa/quendelweb/model/SystemLogLevel.h>

#include "EnumerationTable.h"

#include <string>
#include <vector>

using namespace Vexa::QuendelWeb::Model;

namespace {

using VexaTest::EnumCase;
using VexaTest::WithoutOverflowContainer;
#define QUENDEL_ENUM VEXA_TEST_ENUM

const std::vector<EnumCase>& Enumerations() {
    static const std::vector<EnumCase> cases{
        QUENDEL_ENUM(ApplicationLogLevel, "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"),
        QUENDEL_ENUM(AuthType, "ApplicationManaged", "OzmetAuth"),
        QUENDEL_ENUM(AutoDeploymentMode, "LatestRevision", "Disabled"),
        QUENDEL_ENUM(EndpointState, "Pending", "Active", "Failed", "Deleting"),
        QUENDEL_ENUM(EndpointType, "HomeRegion", "MultiRegion", "PerRegion"),
        QUENDEL_ENUM(EndpointUpdateStatus, "InProgress", "Successful", "Failed"),
        QUENDEL_ENUM(FunctionState, "Pending", "Active", "Failed", "Deleting"),
        QUENDEL_ENUM(RevisionState, "Pending", "Active", "Failed"),
        QUENDEL_ENUM(SystemLogLevel, "DEBUG", "INFO", "WARN"),
    };
    return cases;
}

const EnumCase& Find(const std::string& type) { return VexaTest::FindEnum(Enumerations(), type); }

int Hash(const std::string& name) { return VexaTest::EnumHash(name); }

}  // namespace

TEST(QuendelWebEnumerations, EveryNameMapsToItsPositionAndBack) {
    ASSERT_NE(Vexa::GetEnumOverflowContainer(), nullptr);
    // With the 3 error names, the 33 load-time hashes.
    EXPECT_EQ(VexaTest::ExpectEveryNameMapsToItsPositionAndBack(Enumerations()), 30u);
    EXPECT_EQ(Enumerations().size(), 9u);
    EXPECT_EQ(static_cast<int>(ApplicationLogLevel::DEBUG), 2);
    EXPECT_EQ(static_cast<int>(SystemLogLevel::DEBUG), 1);
    EXPECT_EQ(static_cast<int>(FunctionState::Deleting), 4);
}

TEST(QuendelWebEnumerations, NamesOutsideAnEnumerationGoThroughTheOverflowContainer) {
    ASSERT_NE(Vexa::GetEnumOverflowContainer(), nullptr);
    // A name of a neighbouring enumeration, or another letter case, lies outside this one.
    const struct {
        const char* type;
        const char* name;
    } outside[] = {
        {"RevisionState", "Deleting"}, {"SystemLogLevel", "TRACE"}, {"SystemLogLevel", "ERROR"},
        {"EndpointUpdateStatus", "Pending"}, {"AuthType", "ozmetAuth"}, {"EndpointType", "HOMEREGION"},
    };
    for (const auto& c : outside) {
        SCOPED_TRACE(std::string(c.type) + " " + c.name);
        EXPECT_EQ(Find(c.type).forName(c.name), Hash(c.name));
        EXPECT_EQ(Find(c.type).nameFor(Hash(c.name)), c.name);
    }
    {
        WithoutOverflowContainer none;
        EXPECT_EQ(Find("RevisionState").forName("Deleting"), 0);
        EXPECT_EQ(Find("RevisionState").nameFor(Hash("Deleting")), "");
        EXPECT_EQ(Find("FunctionState").forName("Deleting"), 4);  // modelled names are unaffected
        EXPECT_EQ(Find("SystemLogLevel").nameFor(3), "WARN");
    }
    // With a container again, the name is stored when read and comes back from its value.
    EXPECT_EQ(Find("SystemLogLevel").forName("VERBOSE"), Hash("VERBOSE"));
    EXPECT_EQ(Find("SystemLogLevel").nameFor(Hash("VERBOSE")), "VERBOSE");
}
