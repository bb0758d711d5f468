// Model readers and writers beyond the operation table: the recursive logical expression, maps
// keyed by enumeration with structure values, the Unit marker next to a boolean of the same key,
// and reading into values that already hold members.

#include "QuarrixFixture.h"

#include <vexa/core/Globals.h>
#include <vexa/quarrix/model/AccountFilter.h>
#include <vexa/quarrix/model/AdminScopeFilterInput.h>
#include <vexa/quarrix/model/DeploymentSummary.h>
#include <vexa/quarrix/model/InvalidFirewallReasons.h>
#include <vexa/quarrix/model/OutOfSyncReasonsView.h>
#include <vexa/quarrix/model/RemediationIssuesView.h>
#include <vexa/quarrix/model/ResourceAssociation.h>
#include <vexa/quarrix/model/ResourceLogicalExpression.h>
#include <vexa/quarrix/model/ResourceScope.h>
#include <vexa/quarrix/model/ScopeConfiguration.h>
#include <vexa/quarrix/model/ScopeSummary.h>
#include <vexa/quarrix/model/TemplateSummary.h>

#include "EnumerationTable.h"

#include <memory>
#include <string>
#include <vector>

using namespace Vexa::Quarrix::Model;
using QuarrixTest::ReadFrom;
using QuarrixTest::Written;

using VexaTest::WithoutOverflowContainer;

namespace {

ResourceLogicalExpression Tagged(const std::string& key, const std::string& value) {
    return ResourceLogicalExpression().WithCriteria(ResourceCriteria().WithTags(std::map<std::string, std::string>{{key, value}}));
}

}  // namespace

TEST(QuarrixExpression, WritesEveryMemberThatIsSetInOrderAndNestsAsDeepAsTheTree) {
    EXPECT_EQ(Written(ResourceLogicalExpression()), "{}");
    ResourceLogicalExpression onlyNot;
    onlyNot.SetNot(Tagged("a", "1"));
    EXPECT_EQ(Written(onlyNot), R"({"not":{"criteria":{"tags":{"a":"1"}}}})");

    // All four at once, in declaration order; the client does not require a single one.
    ResourceLogicalExpression all = Tagged("c", "3");
    all.AddAnd(Tagged("a", "1"));
    all.SetOr(std::vector<ResourceLogicalExpression>{});
    all.SetNot(onlyNot);
    const std::string text = R"({"criteria":{"tags":{"c":"3"}},"and":[{"criteria":{"tags":{"a":"1"}}}],"or":[],)"
                             R"("not":{"not":{"criteria":{"tags":{"a":"1"}}}}})";
    EXPECT_EQ(Written(all), text);

    // Read back: the same tree, flags included ("or" set and empty, the nested "not" present).
    const auto read = ReadFrom<ResourceLogicalExpression>(text);
    EXPECT_EQ(Written(read), text);
    EXPECT_TRUE(read.OrHasBeenSet());
    EXPECT_TRUE(read.GetOr().empty());
    ASSERT_TRUE(read.NotHasBeenSet());
    EXPECT_FALSE(read.GetNot().CriteriaHasBeenSet());
    ASSERT_TRUE(read.GetNot().NotHasBeenSet());
    EXPECT_EQ(read.GetNot().GetNot().GetCriteria().GetTags().at("a"), "1");
    // An unset negation reads as an empty expression.
    EXPECT_FALSE(read.GetNot().GetNot().NotHasBeenSet());
    EXPECT_EQ(Written(read.GetNot().GetNot().GetNot()), "{}");

    // Three levels: "and" holding an element whose "not" holds an element with criteria.
    const std::string deep = R"({"and":[{"not":{"criteria":{"yarbConfig":{"scheme":"internal","ipAddressType":"ipv4"}}}}]})";
    const auto tree = ReadFrom<ResourceLogicalExpression>(deep);
    EXPECT_EQ(Written(tree), deep);
    EXPECT_EQ(tree.GetAnd()[0].GetNot().GetCriteria().GetYarbConfig().GetIpAddressType(), IpAddressType::ipv4);
}

TEST(QuarrixExpression, ReadingAppendsToListsAndBuildsAFreshNegation) {
    ResourceLogicalExpression expression;
    expression.AddAnd(Tagged("first", "1")).AddAnd(Tagged("second", "2"));
    expression.SetNot(Tagged("old", "o").WithOr(std::vector<ResourceLogicalExpression>{Tagged("x", "y")}));
    const ResourceLogicalExpression copy = expression;

    Vexa::Utils::Json::JsonValue json(R"({"and":[{"criteria":{"tags":{"third":"3"}}}],"not":{"or":[]}})");
    expression = json.View();

    ASSERT_EQ(expression.GetAnd().size(), 3u);
    EXPECT_EQ(expression.GetAnd()[0].GetCriteria().GetTags().at("first"), "1");
    EXPECT_EQ(expression.GetAnd()[2].GetCriteria().GetTags().at("third"), "3");
    // The negation is a new object, not the old one read over: no old criteria, no old "or" element.
    EXPECT_FALSE(expression.GetNot().CriteriaHasBeenSet());
    EXPECT_TRUE(expression.GetNot().OrHasBeenSet());
    EXPECT_TRUE(expression.GetNot().GetOr().empty());
    // A copy taken before keeps its own negation.
    EXPECT_EQ(copy.GetNot().GetCriteria().GetTags().at("old"), "o");
    EXPECT_EQ(copy.GetNot().GetOr().size(), 1u);

    // Criteria tags are merged: existing entries stay, the document's value wins for its keys.
    ResourceCriteria criteria;
    criteria.SetTags(std::map<std::string, std::string>{{"keep", "k"}, {"both", "old"}});
    Vexa::Utils::Json::JsonValue tags(R"({"tags":{"both":"new","added":"a"}})");
    criteria = tags.View();
    EXPECT_EQ(criteria.GetTags(), (std::map<std::string, std::string>{{"added", "a"}, {"both", "new"}, {"keep", "k"}}));
}

// An expression a caller builds a million levels deep ("and" and "not" in turn): the writer refuses
// it, but copying and destroying it must not exhaust the stack.
TEST(QuarrixExpression, MillionLevelChainsAreCopiedAndDestroyed) {
    constexpr int kLevels = 1000000;
    auto chain = std::make_unique<ResourceLogicalExpression>(Tagged("bottom", "b"));
    for (int level = 1; level < kLevels; ++level) {
        ResourceLogicalExpression up;
        if (level % 2 == 0) {
            up.AddAnd(std::move(*chain));
        } else {
            up.SetNot(std::move(*chain));
        }
        *chain = std::move(up);
    }
    auto copy = std::make_unique<ResourceLogicalExpression>(*chain);
    int levels = 1;
    for (const ResourceLogicalExpression* at = copy.get(); at->AndHasBeenSet() || at->NotHasBeenSet(); ++levels)
        at = at->AndHasBeenSet() ? &at->GetAnd().front() : &at->GetNot();
    EXPECT_EQ(levels, kLevels);
    chain.reset();
    copy.reset();
}

TEST(QuarrixModel, UnitMarkerWorksByPresenceWhileResourceScopeCarriesABoolean) {
    for (const char* value : {"{}", R"({"x":1})", "true", "false", R"("text")", "null", "[]"}) {
        SCOPED_TRACE(value);
        const auto filter = ReadFrom<AccountFilter>(std::string(R"({"includeAll":)") + value + "}");
        EXPECT_TRUE(filter.IncludeAllHasBeenSet());
        EXPECT_EQ(Written(filter), R"({"includeAll":{}})");
        const auto admin = ReadFrom<AdminScopeFilterInput>(std::string(R"({"includeAll":)") + value + "}");
        EXPECT_TRUE(admin.IncludeAllHasBeenSet());
    }
    EXPECT_FALSE(ReadFrom<AccountFilter>(R"({"include":{}})").IncludeAllHasBeenSet());
    // All three members at once, in order: nothing makes them exclusive.
    AdminScopeFilterInput all;
    all.SetExcludeOnly(AdminScopeSelectionInput().AddOrganizationalUnits("ou"));
    all.SetIncludeOnly(AdminScopeSelectionInput());
    all.SetIncludeAll(Unit());
    EXPECT_EQ(Written(all), R"({"includeAll":{},"includeOnly":{},"excludeOnly":{"organizationalUnits":["ou"]}})");

    EXPECT_EQ(Written(ResourceScope().WithIncludeAll(false)), R"({"includeAll":false})");
    EXPECT_TRUE(ReadFrom<ResourceScope>(R"({"includeAll":true})").GetIncludeAll());
}

TEST(QuarrixModel, EnumerationKeyedMapsAreOrderedByValueAndWrittenByName) {
    ScopeConfiguration settings;
    settings.AddResourceScopes(ScopeResourceType::Vexa__Gantrel__LoadBalancer, ResourceScope().WithIncludeAll(true));
    settings.AddResourceScopes(ScopeResourceType::Vexa__Portivo__Stage, ResourceScope());
    // An overflow value whose hash has the top bit set sorts before the modelled values.
    std::string negative = "Custom::Type::0";
    for (int i = 1; VexaTest::EnumHash(negative) >= 0; ++i) negative = "Custom::Type::" + std::to_string(i);
    const auto overflow = ScopeResourceTypeMapper::GetScopeResourceTypeForName(negative);
    EXPECT_LT(static_cast<int>(overflow), 0);
    settings.AddResourceScopes(overflow, ResourceScope());
    EXPECT_EQ(Written(settings), std::string(R"({"resourceScopes":{")") + negative +
                                     R"(":{},"Vexa::Portivo::Stage":{},"Vexa::Gantrel::LoadBalancer":{"includeAll":true}}})");

    // Read back: keys by name, the unknown one through the overflow container, same order.
    const auto read = ReadFrom<ScopeConfiguration>(Written(settings));
    EXPECT_EQ(Written(read), Written(settings));
    EXPECT_EQ(read.GetResourceScopes().begin()->first, overflow);
    EXPECT_TRUE(ReadFrom<ScopeConfiguration>(R"({"resourceScopes":{}})").ResourceScopesHasBeenSet());

    // The view maps of the status summary follow the same rule.
    const auto view = ReadFrom<RemediationIssuesView>(
        R"({"issues":{"ZEPH":{"message":"z"},"MERROW_ADVANCED":{"message":"m"},"OTHER":{"message":"o"}}})");
    ASSERT_EQ(view.GetIssues().size(), 3u);
    EXPECT_EQ(view.GetIssues().at(static_cast<PolicyFirewallType>(VexaTest::EnumHash("OTHER"))).GetMessage(), "o");
    EXPECT_EQ(view.GetIssues().begin()->first, VexaTest::EnumHash("OTHER") < 0 ? static_cast<PolicyFirewallType>(VexaTest::EnumHash("OTHER"))
                                                                   : PolicyFirewallType::ZEPH);
    EXPECT_EQ(Written(ReadFrom<OutOfSyncReasonsView>(R"({"reasons":{},"notVisible":{}})")), R"({"reasons":{},"notVisible":{}})");
}

// A map entry read again is read over, not replaced: members the new object lacks stay.
TEST(QuarrixModel, EnumerationKeyedMapEntriesAreFoundOrCreatedThenReadOver) {
    ScopeConfiguration settings;
    settings.AddResourceScopes(ScopeResourceType::Vexa__Portivo__Stage,
                               ResourceScope().WithInclude(ResourceSet().AddExplicitKelms("k1")));
    Vexa::Utils::Json::JsonValue json(
        R"({"resourceScopes":{"Vexa::Portivo::Stage":{"include":{"explicitKelms":["k2"]},"includeAll":true},)"
        R"("Vexa::Holvin::Tulmar":{}}})");
    settings = json.View();
    ASSERT_EQ(settings.GetResourceScopes().size(), 2u);
    const auto& stage = settings.GetResourceScopes().at(ScopeResourceType::Vexa__Portivo__Stage);
    EXPECT_EQ(stage.GetInclude().GetExplicitKelms(), (std::vector<std::string>{"k1", "k2"}));
    EXPECT_TRUE(stage.GetIncludeAll());
    EXPECT_FALSE(settings.GetResourceScopes().at(ScopeResourceType::Vexa__Holvin__Tulmar).IncludeHasBeenSet());

    // Without an overflow container two unknown names both give 0 and share one entry: the name that
    // sorts later is read over the earlier one, overwriting its text and appending to its lists.
    WithoutOverflowContainer none;
    const auto reasons = ReadFrom<OutOfSyncReasonsView>(
        R"({"reasons":{"B_OTHER":{"missingFirewall":"b","invalidFirewall":{"missingAppendableConfigurationValues":[{"configurationName":"2"}]}},)"
        R"("A_OTHER":{"missingFirewall":"a","invalidFirewall":{"missingAppendableConfigurationValues":[{"configurationName":"1"}]}}}})");
    ASSERT_EQ(reasons.GetReasons().size(), 1u);
    const auto& shared = reasons.GetReasons().at(PolicyFirewallType::NOT_SET);
    EXPECT_EQ(shared.GetMissingFirewall(), "b");
    ASSERT_EQ(shared.GetInvalidFirewall().GetMissingAppendableConfigurationValues().size(), 2u);
    EXPECT_EQ(shared.GetInvalidFirewall().GetMissingAppendableConfigurationValues()[1].GetConfigurationName(), "2");
    EXPECT_EQ(Written(reasons), R"({"reasons":{"":{"missingFirewall":"b","invalidFirewall":{"missingAppendableConfigurationValues":)"
                                R"([{"configurationName":"1"},{"configurationName":"2"}]}}}})");
}

TEST(QuarrixModel, SummariesRoundTripAndEnumerationsOutsideTheModelKeepTheirNames) {
    const std::string summary = R"({"scopeId":"s","scopeKelm":"k","scopeName":"n","status":"DISABLED","version":"1",)"
                                R"("hasPublishedVersion":false,"updatedAt":"2024-05-06T07:08:09Z"})";
    EXPECT_EQ(Written(ReadFrom<ScopeSummary>(summary)), summary);
    const auto partial = ReadFrom<DeploymentSummary>(R"({"deploymentId":"d","status":""})");
    EXPECT_TRUE(partial.StatusHasBeenSet());
    EXPECT_FALSE(partial.UpdatedAtHasBeenSet());

    const auto other = ReadFrom<TemplateSummary>(R"({"firewallType":"NEW_FIREWALL"})");
    EXPECT_EQ(Written(other), R"({"firewallType":"NEW_FIREWALL"})");
    const auto association = ReadFrom<ResourceAssociation>(R"({"kelm":"k","resourceType":"Gateway"})");
    EXPECT_EQ(static_cast<int>(association.GetResourceType()), VexaTest::EnumHash("Gateway"));
    EXPECT_EQ(Written(association), R"({"kelm":"k","resourceType":"Gateway"})");
    {
        WithoutOverflowContainer none;
        const auto lost = ReadFrom<TemplateSummary>(R"({"firewallType":"NEW_FIREWALL"})");
        EXPECT_TRUE(lost.FirewallTypeHasBeenSet());
        EXPECT_EQ(Written(lost), R"({"firewallType":""})");
    }
    // A set empty list among the six of InvalidFirewallReasons writes only that key.
    InvalidFirewallReasons reasons;
    reasons.SetIncorrectAppendableConfigurationOrder(std::vector<ConfigurationIssue>{});
    EXPECT_EQ(Written(reasons), R"({"incorrectAppendableConfigurationOrder":[]})");
}
