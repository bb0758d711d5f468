// Enumerations of the QuendelWeb model: every modelled name maps to its position (1..N) and back,
// a name shared by several enumerations takes its own value in each, names match exactly, and
// names outside an enumeration go through the core's overflow container.

#include <gtest/gtest.h>

#include <vexa/core/Globals.h>
#include <vexa/core/utils/HashingUtils.h>
#include <vexa/quendelweb/model/ApplicationLogLevel.h>
#include <vexa/quendelweb/model/AuthType.h>
#include <vexa/quendelweb/model/AutoDeploymentMode.h>
#include <vexa/quendelweb/model/EndpointState.h>
#include <vexa/quendelweb/model/EndpointType.h>
#include <vexa/quendelweb/model/EndpointUpdateStatus.h>
#include <vexa/quendelweb/model/FunctionState.h>
#include <vexa/quendelweb/model/RevisionState.h>
#include <vexa/quendelweb/model/SystemLogLevel.h>

#include <functional>
#include <string>
#include <vector>

using namespace Vexa::QuendelWeb::Model;

namespace {

struct EnumCase {
    const char* type;
    std::vector<std::string> names;  // value 1 first
    std::function<int(const std::string&)> forName;
    std::function<std::string(int)> nameFor;
};

#define QUENDEL_ENUM(T, ...)                                                                                            \
    EnumCase {                                                                                                        \
        #T, {__VA_ARGS__}, [](const std::string& name) { return static_cast<int>(T##Mapper::Get##T##ForName(name)); }, \
            [](int value) { return T##Mapper::GetNameFor##T(static_cast<T>(value)); }                                 \
    }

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

const EnumCase& Find(const std::string& type) {
    for (const auto& c : Enumerations())
        if (type == c.type) return c;
    ADD_FAILURE() << "no enumeration " << type;
    return Enumerations().front();
}

int Hash(const std::string& name) { return Vexa::Utils::HashingUtils::HashString(name.c_str()); }

// Removes the overflow container for the scope and installs a fresh one afterwards.
struct WithoutOverflowContainer {
    WithoutOverflowContainer() { Vexa::RemoveEnumOverflowContainer(); }
    ~WithoutOverflowContainer() { Vexa::InstallEnumOverflowContainer(); }
};

}  // namespace

TEST(QuendelWebEnumerations, EveryNameMapsToItsPositionAndBack) {
    ASSERT_NE(Vexa::GetEnumOverflowContainer(), nullptr);
    std::size_t total = 0;
    for (const auto& c : Enumerations()) {
        SCOPED_TRACE(c.type);
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(c.forName(c.names[i]), static_cast<int>(i + 1)) << c.names[i];
            EXPECT_EQ(c.nameFor(static_cast<int>(i + 1)), c.names[i]);
        }
        EXPECT_EQ(c.nameFor(0), "");  // not set, also with a container installed
        total += c.names.size();
    }
    EXPECT_EQ(Enumerations().size(), 9u);
    EXPECT_EQ(total, 30u);  // with the 3 error names, the 33 load-time hashes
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
