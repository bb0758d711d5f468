// Enumerations of the Quarrix model: every modelled name maps to its position (1..N) and back,
// each enumeration answers from its own names (several share names with other numbers), names
// match exactly, and names outside the model go through the core's overflow container.

#include <gtest/gtest.h>

#include <vexa/core/Globals.h>
#include <vexa/core/utils/HashingUtils.h>
#include <vexa/quarrix/model/AdminAccountStatus.h>
#include <vexa/quarrix/model/EntityStatus.h>
#include <vexa/quarrix/model/EntityStatusFilter.h>
#include <vexa/quarrix/model/ExistingCustomerWebACLResolution.h>
#include <vexa/quarrix/model/IpAddressType.h>
#include <vexa/quarrix/model/PolicyFirewallType.h>
#include <vexa/quarrix/model/ResourceType.h>
#include <vexa/quarrix/model/RuleFirewallType.h>
#include <vexa/quarrix/model/RuleType.h>
#include <vexa/quarrix/model/Scheme.h>
#include <vexa/quarrix/model/ScopeResourceType.h>
#include <vexa/quarrix/model/ServiceResourceType.h>
#include <vexa/quarrix/model/SynchronizationStatus.h>
#include <vexa/quarrix/model/TemplateFirewallType.h>
#include <vexa/quarrix/model/ValidationExceptionReason.h>
#include <vexa/quarrix/model/ZEPHConfigDataType.h>
#include <vexa/quarrix/model/ZEPHConflictResolutionOptions.h>

#include <functional>
#include <string>
#include <vector>

using namespace Vexa::Quarrix::Model;

namespace {

// One enumeration reduced to strings and ints, so the same loops can run over unrelated enum
// types. The position in names is the expected value, so the order of the names is part of the
// test.
struct EnumCase {
    const char* type;
    std::vector<std::string> names;  // value 1 first
    std::function<int(const std::string&)> forName;
    std::function<std::string(int)> nameFor;
};

// Builds the mapper calls by token pasting: for RuleType they are
// RuleTypeMapper::GetRuleTypeForName and GetNameForRuleType. T therefore has to be the bare type
// name, found through the using directive above. The cast from int also lets through numbers that
// have no enumerator, which the overflow tests need.
#define QUARRIX_ENUM(T, ...)                                                                                       \
    EnumCase {                                                                                                     \
        #T, {__VA_ARGS__}, [](const std::string& name) { return static_cast<int>(T##Mapper::Get##T##ForName(name)); }, \
            [](int value) { return T##Mapper::GetNameFor##T(static_cast<T>(value)); }                              \
    }

// Built on the first call and kept until the program ends, so the references that Find returns
// stay valid. EntityStatus and EntityStatusFilter hold the same three names in a different order.
const std::vector<EnumCase>& Enumerations() {
    static const std::vector<EnumCase> cases{
        QUARRIX_ENUM(AdminAccountStatus,
            "ONBOARDED", "OFFBOARDED"),
        QUARRIX_ENUM(EntityStatus,
            "DRAFT", "ACTIVE", "DISABLED"),
        QUARRIX_ENUM(EntityStatusFilter,
            "ACTIVE", "DRAFT", "DISABLED"),
        QUARRIX_ENUM(ExistingCustomerWebACLResolution,
            "RETROFIT", "OVERRIDE_ASSOCIATION", "NO_REMEDIATION"),
        QUARRIX_ENUM(IpAddressType,
            "ipv4", "dualstack", "dualstack-without-public-ipv4"),
        QUARRIX_ENUM(PolicyFirewallType,
            "ZEPH", "MERROW_ADVANCED"),
        QUARRIX_ENUM(ResourceType,
            "Vexa::Portivo::Stage", "Vexa::Daverin::Distribution", "Vexa::Holvin::Tulmar", "Vexa::GantrelV2::LoadBalancer::application", "Vexa::Gantrel::LoadBalancer", "Vexa::ZEPHv2::WebACL", "Vexa::Merrow::Protection", "Vexa::MerrowRegional::Protection"),
        QUARRIX_ENUM(RuleFirewallType,
            "ZEPH"),
        QUARRIX_ENUM(RuleType,
            "CONFIGURATION", "INSPECTION"),
        QUARRIX_ENUM(Scheme,
            "internet-facing", "internal"),
        QUARRIX_ENUM(ScopeResourceType,
            "Vexa::Portivo::Stage", "Vexa::Daverin::Distribution", "Vexa::Holvin::Tulmar", "Vexa::GantrelV2::LoadBalancer::application", "Vexa::Gantrel::LoadBalancer"),
        QUARRIX_ENUM(ServiceResourceType,
            "Rule", "Template", "Policy", "Deployment", "Scope"),
        QUARRIX_ENUM(SynchronizationStatus,
            "IN_SYNC", "OUT_OF_SYNC", "NOT_APPLICABLE"),
        QUARRIX_ENUM(TemplateFirewallType,
            "ZEPH"),
        QUARRIX_ENUM(ValidationExceptionReason,
            "ACCOUNT_NOT_ONBOARDED", "FIELD_VALIDATION_FAILED", "OTHER"),
        QUARRIX_ENUM(ZEPHConfigDataType,
            "DefaultAction", "VisibilityConfig", "CaptchaConfig", "ChallengeConfig", "CustomResponseBodies", "LoggingConfiguration", "DataProtectionConfig", "AssociationConfig", "OnSourceDDoSProtectionConfig", "TokenDomains"),
        QUARRIX_ENUM(ZEPHConflictResolutionOptions,
            "MERGE_WHERE_APPLICABLE"),
    };
    return cases;
}
#undef QUARRIX_ENUM

// An unknown type is recorded as a failure, but the function still has to return a reference, so
// it falls back to the first entry. The test goes on, already marked as failed. ASSERT macros
// cannot be used here because the function returns a value.
const EnumCase& Find(const std::string& type) {
    for (const auto& c : Enumerations())
        if (type == c.type) return c;
    ADD_FAILURE() << "no enumeration " << type;
    return Enumerations().front();
}

// The number expected for a name outside the model: the tests compare the mappers' answers with
// it.
int Hash(const std::string& name) { return Vexa::Utils::HashingUtils::HashString(name.c_str()); }

// Removes the overflow container for the scope and installs a fresh one afterwards.
struct WithoutOverflowContainer {
    WithoutOverflowContainer() { Vexa::RemoveEnumOverflowContainer(); }
    ~WithoutOverflowContainer() { Vexa::InstallEnumOverflowContainer(); }
};

}  // namespace

TEST(QuarrixEnumerations, EveryNameMapsToItsPositionAndBack) {
    // Without a container the check of value 0 below would prove less: it is meant to show that 0
    // gives no name even when there is one to ask.
    ASSERT_NE(Vexa::GetEnumOverflowContainer(), nullptr);
    std::size_t total = 0;
    for (const auto& c : Enumerations()) {
        SCOPED_TRACE(c.type);
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            // Values start at 1 because 0 is kept for NOT_SET, so index 0 corresponds to value 1.
            EXPECT_EQ(c.forName(c.names[i]), static_cast<int>(i + 1)) << c.names[i];
            EXPECT_EQ(c.nameFor(static_cast<int>(i + 1)), c.names[i]);
        }
        EXPECT_EQ(c.nameFor(0), "");  // not set, also with a container installed
        total += c.names.size();
    }
    // The loop would also pass over a shortened table, so the totals catch an enumeration or a
    // name that was dropped. A change to the model has to update both numbers.
    EXPECT_EQ(Enumerations().size(), 17u);
    EXPECT_EQ(total, 57u);
}

// Checks a fixed choice of pairs written out by hand, independent of the positions in the table
// above. Value 2, for instance, is ACTIVE in EntityStatus but DRAFT in EntityStatusFilter.
TEST(QuarrixEnumerations, SharedNamesTakeTheirPositionInEachEnumeration) {
    const struct {
        const char* type;
        const char* name;
        int value;
    } cases[] = {
        {"EntityStatus", "DRAFT", 1},
        {"EntityStatusFilter", "DRAFT", 2},
        {"EntityStatus", "ACTIVE", 2},
        {"EntityStatusFilter", "ACTIVE", 1},
        {"EntityStatus", "DISABLED", 3},
        {"EntityStatusFilter", "DISABLED", 3},
        {"PolicyFirewallType", "ZEPH", 1},
        {"RuleFirewallType", "ZEPH", 1},
        {"TemplateFirewallType", "ZEPH", 1},
        {"ResourceType", "Vexa::Gantrel::LoadBalancer", 5},
        {"ScopeResourceType", "Vexa::Gantrel::LoadBalancer", 5},
        {"ResourceType", "Vexa::ZEPHv2::WebACL", 6},
        {"IpAddressType", "dualstack-without-public-ipv4", 3},
        {"ZEPHConfigDataType", "TokenDomains", 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Find(c.type).forName(c.name), c.value) << c.type << " " << c.name;
        EXPECT_EQ(Find(c.type).nameFor(c.value), c.name) << c.type << " " << c.name;
    }
    // The enumerators are named after the names (characters outside identifiers become '_').
    EXPECT_EQ(static_cast<int>(EntityStatusFilter::DRAFT), 2);
    // Each colon is replaced separately, so "::" turns into two underscores.
    EXPECT_EQ(static_cast<int>(ScopeResourceType::Vexa__GantrelV2__LoadBalancer__application), 4);
    EXPECT_EQ(static_cast<int>(IpAddressType::dualstack_without_public_ipv4), 3);
    EXPECT_EQ(static_cast<int>(ValidationExceptionReason::NOT_SET), 0);
}

TEST(QuarrixEnumerations, NamesOutsideTheModelGoThroughTheOverflowContainer) {
    ASSERT_NE(Vexa::GetEnumOverflowContainer(), nullptr);
    // Exact matching: "active" is not "ACTIVE".
    const int active = Find("EntityStatus").forName("active");
    EXPECT_EQ(active, Hash("active"));
    // The number alone does not contain the name; it comes back because the lookup before stored
    // it in the container.
    EXPECT_EQ(Find("EntityStatus").nameFor(active), "active");
    // A name of another enumeration is outside this one: the last three resource types are not
    // scope resource types, and "MERROW_ADVANCED" is no rule firewall type.
    for (const std::string name : {"Vexa::ZEPHv2::WebACL", "Vexa::Merrow::Protection", "Vexa::MerrowRegional::Protection"}) {
        // This lookup has to come before the next line, as reading the name is what stores it
        // under its hash.
        EXPECT_EQ(Find("ScopeResourceType").forName(name), Hash(name)) << name;
        EXPECT_EQ(Find("ScopeResourceType").nameFor(Hash(name)), name);
    }
    // The same text is value 2 in PolicyFirewallType, yet this mapper knows only its own names and
    // answers with the hash.
    EXPECT_EQ(Find("RuleFirewallType").forName("MERROW_ADVANCED"), Hash("MERROW_ADVANCED"));
    EXPECT_EQ(Find("ServiceResourceType").forName("rule"), Hash("rule"));

    {
        WithoutOverflowContainer none;
        EXPECT_EQ(Vexa::GetEnumOverflowContainer(), nullptr);
        // With nowhere to store the name, the mapper answers 0, the value of NOT_SET, and the text
        // is lost.
        EXPECT_EQ(Find("EntityStatus").forName("active"), 0);
        // The number obtained earlier cannot be turned back into its name while no container is
        // there.
        EXPECT_EQ(Find("EntityStatus").nameFor(active), "");
        EXPECT_EQ(Find("EntityStatus").nameFor(4), "");  // never stored, outside 1..N
        EXPECT_EQ(Find("RuleFirewallType").forName("MERROW_ADVANCED"), 0);
        // Modelled names are unaffected.
        EXPECT_EQ(Find("EntityStatus").forName("ACTIVE"), 2);
        EXPECT_EQ(Find("EntityStatusFilter").nameFor(2), "DRAFT");
    }
    // With a container again, the name is stored when read and comes back from its value.
    EXPECT_EQ(Find("EntityStatus").forName("active"), active);
    EXPECT_EQ(Find("EntityStatus").nameFor(active), "active");
    // EntityStatus has the values 1 to 3, so 4 is the first number that has to be looked up in the
    // container.
    EXPECT_EQ(Find("EntityStatus").nameFor(4), "");  // a value the container never stored
}
