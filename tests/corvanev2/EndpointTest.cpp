// Event-bus endpoints: the "EventBusKelm" operation-context parameter of the thirteen requests that
// publish one, the account-id built-ins that the client fills from its configuration, and every
// result of the compiled rule set (account id from the bus name or the configuration, FIPS,
// dual-stack, custom endpoints), through the provider and through the client.

#include "CorvaneFixture.h"

#include <vexa/corvanev2/CorvaneV2EndpointProvider.h>
#include <vexa/corvanev2/model/CreateEventBusRequest.h>
#include <vexa/corvanev2/model/CreateEventSourceRequest.h>
#include <vexa/corvanev2/model/CreateSubscriberRequest.h>
#include <vexa/corvanev2/model/DeleteEventBusRequest.h>
#include <vexa/corvanev2/model/DeleteEventSourceRequest.h>
#include <vexa/corvanev2/model/DeleteResourcePolicyRequest.h>
#include <vexa/corvanev2/model/DeleteSubscriberRequest.h>
#include <vexa/corvanev2/model/DescribeEventBusRequest.h>
#include <vexa/corvanev2/model/DescribeEventSourceRequest.h>
#include <vexa/corvanev2/model/DescribeSubscriberRequest.h>
#include <vexa/corvanev2/model/GetResourcePolicyRequest.h>
#include <vexa/corvanev2/model/ListEventBusesRequest.h>
#include <vexa/corvanev2/model/ListEventSourcesRequest.h>
#include <vexa/corvanev2/model/ListResourcePoliciesRequest.h>
#include <vexa/corvanev2/model/ListSubscribersRequest.h>
#include <vexa/corvanev2/model/ListTagsForResourceRequest.h>
#include <vexa/corvanev2/model/PutEventsRequest.h>
#include <vexa/corvanev2/model/PutRawEventsRequest.h>
#include <vexa/corvanev2/model/PutResourcePolicyRequest.h>
#include <vexa/corvanev2/model/RevokeResourceRequest.h>
#include <vexa/corvanev2/model/TagResourceRequest.h>
#include <vexa/corvanev2/model/UntagResourceRequest.h>
#include <vexa/corvanev2/model/UpdateEventBusRequest.h>
#include <vexa/corvanev2/model/UpdateEventSourceRequest.h>
#include <vexa/corvanev2/model/UpdateSubscriberRequest.h>


#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Vexa::CorvaneV2;
using namespace Vexa::CorvaneV2::Model;
using Vexa::Endpoint::EndpointParameter;
using Vexa::Endpoint::EndpointParameters;
using Origin = Vexa::Endpoint::EndpointParameter::ParameterOrigin;
using CorvaneTest::Cbor;
using CorvaneTest::CorvaneClientTest;
using VexaTest::Response;

namespace {

// The fifth colon-separated field is the account id. The configured account id in the rule-set
// cases is this same 111122223333, so a case that gives this bus could not show which of the two
// sources was used.
const char kBus[] = "kelm:vexa:events:north-1:111122223333:event-bus/orders";
// Its account id differs from the configured 111122223333 on purpose: a resolved host that starts
// with 444455556666 can only have taken the id from the bus name.
const char kOtherAccountBus[] = "kelm:vexa:events:north-1:444455556666:event-bus/audit";
// A well-formed resource name whose third field is "queues" instead of "events". Its account id
// must not be used, so the rules go on to the configured one: 111122223333 appears in the host
// although this name carries 444455556666.
const char kOtherServiceBus[] = "kelm:vexa:queues:north-1:444455556666:queue/q";

// One request class of the test below, with its type hidden behind a function so that thirteen
// unrelated classes fit in one vector. The pointer tells apart two states that an empty string
// alone could not: null leaves the member unset, while a pointer to "" sets it to the empty text.
struct ContextCase {
    const char* request;
    std::function<EndpointParameters(const std::string*)> params;  // with the member set to the text, or unset
};

// The setter comes in as a pointer to member because the requests name the member differently: the
// four resource-policy requests take the bus name through WithResourceKelm, the other nine through
// WithEventBusKelm.
template <typename R>
ContextCase Publishing(const char* name, R& (R::*with)(const std::string&)) {
    // The setter pointer is captured by value because the lambda outlives this call. Only the
    // pointer to the name is kept, so callers have to pass text that lives as long as the case, as
    // the string literals below do.
    return {name, [with](const std::string* value) {
                // A fresh request on each call keeps the "has been set" flag of one call from
                // leaking into the next. Without it, a call with null after one with a value would
                // still publish the parameter.
                R request;
                if (value) (request.*with)(*value);
                return request.GetEndpointContextParams();
            }};
}

}  // namespace

// The parameter name checked here is the one that Resolve() below hands to the provider by hand,
// with the same origin, so the two tests together cover the way from a request's member to the
// resolved URL.
TEST(CorvaneEndpoint, ThirteenRequestsPublishTheBusNameOnlyWhenItsMemberIsSet) {
    const std::vector<ContextCase> publishing = {
        Publishing<CreateEventSourceRequest>("CreateEventSource", &CreateEventSourceRequest::WithEventBusKelm),
        Publishing<CreateSubscriberRequest>("CreateSubscriber", &CreateSubscriberRequest::WithEventBusKelm),
        Publishing<DeleteEventBusRequest>("DeleteEventBus", &DeleteEventBusRequest::WithEventBusKelm),
        Publishing<DeleteResourcePolicyRequest>("DeleteResourcePolicy", &DeleteResourcePolicyRequest::WithResourceKelm),
        Publishing<DescribeEventBusRequest>("DescribeEventBus", &DescribeEventBusRequest::WithEventBusKelm),
        Publishing<GetResourcePolicyRequest>("GetResourcePolicy", &GetResourcePolicyRequest::WithResourceKelm),
        Publishing<ListEventSourcesRequest>("ListEventSources", &ListEventSourcesRequest::WithEventBusKelm),
        Publishing<ListResourcePoliciesRequest>("ListResourcePolicies", &ListResourcePoliciesRequest::WithResourceKelm),
        Publishing<ListSubscribersRequest>("ListSubscribers", &ListSubscribersRequest::WithEventBusKelm),
        Publishing<PutEventsRequest>("PutEvents", &PutEventsRequest::WithEventBusKelm),
        Publishing<PutRawEventsRequest>("PutRawEvents", &PutRawEventsRequest::WithEventBusKelm),
        Publishing<PutResourcePolicyRequest>("PutResourcePolicy", &PutResourcePolicyRequest::WithResourceKelm),
        Publishing<UpdateEventBusRequest>("UpdateEventBus", &UpdateEventBusRequest::WithEventBusKelm),
    };
    for (const auto& c : publishing) {
        SCOPED_TRACE(c.request);
        EXPECT_TRUE(c.params(nullptr).empty());
        // The empty string is the telling value: a request that tested its text for emptiness,
        // instead of the flag, would publish nothing for it and fail the size check.
        for (const std::string& value : {std::string(kBus), std::string()}) {  // only the flag decides
            const EndpointParameters params = c.params(&value);
            // Fatal on purpose, since the next lines index params[0], which an empty list does not
            // have.
            ASSERT_EQ(params.size(), 1u);
            // The name is the same for every row, also for the requests whose own member is called
            // ResourceKelm, because the rule set looks the bus up under this one name.
            EXPECT_EQ(params[0].GetName(), "EventBusKelm");
            EXPECT_EQ(params[0].GetStrValue(), value);
            EXPECT_EQ(params[0].GetOrigin(), Origin::OPERATION_CONTEXT);
        }
    }

    // The other twelve publish nothing, whatever is set (a bus account id or a resource name included).
    const std::string k = kBus;
    // Each request has a member set before it is asked, so an empty list shows that the operation
    // publishes nothing, not merely that there was nothing to publish. Most of them carry the full
    // bus name, the value most likely to be taken for a bus by mistake.
    const std::vector<EndpointParameters> silent = {
        CreateEventBusRequest().WithName("n").GetEndpointContextParams(),
        DeleteEventSourceRequest().WithEventSourceKelm(k).GetEndpointContextParams(),
        DeleteSubscriberRequest().WithSubscriberKelm(k).GetEndpointContextParams(),
        DescribeEventSourceRequest().WithEventSourceKelm(k).GetEndpointContextParams(),
        DescribeSubscriberRequest().WithSubscriberKelm(k).GetEndpointContextParams(),
        ListEventBusesRequest().WithEventBusAccountId("111122223333").WithNamePrefix("p").GetEndpointContextParams(),
        ListTagsForResourceRequest().WithResourceKelm(k).GetEndpointContextParams(),
        RevokeResourceRequest().WithKelm(k).GetEndpointContextParams(),
        TagResourceRequest().WithResourceKelm(k).AddTags("a", "b").GetEndpointContextParams(),
        UntagResourceRequest().WithResourceKelm(k).AddTagKeys("a").GetEndpointContextParams(),
        UpdateEventSourceRequest().WithEventSourceKelm(k).GetEndpointContextParams(),
        UpdateSubscriberRequest().WithSubscriberKelm(k).GetEndpointContextParams(),
    };
    for (const auto& params : silent) EXPECT_TRUE(params.empty());
}

namespace {

// The client configuration of one rule-set case. The cases fill it by position, so the order of
// the members is part of the table: swapping the two adjacent flags would still compile and
// silently exchange the FIPS and dual-stack cases. Members left out at the end keep their
// defaults, so {"north-1", true, false, "", "required"} has no custom endpoint.
struct Settings {
    const char* region = "north-1";
    bool fips = false;
    bool dualStack = false;
    const char* accountId = "";
    const char* mode = "";
    const char* endpoint = "";
};

// Resolves one case through the provider alone, with no client and no network. The settings enter
// as built-in parameters and the bus as an operation-context parameter, and either result comes
// back as one string that a table can hold.
std::string Resolve(const Settings& s, const char* bus) {
    CorvaneV2ClientConfiguration config;
    config.region = s.region;
    config.useFIPS = s.fips;
    config.useDualStack = s.dualStack;
    config.accountId = s.accountId;
    config.accountIdEndpointMode = s.mode;
    config.endpointOverride = s.endpoint;
    Endpoint::CorvaneV2EndpointProvider provider;
    // Has to run before ResolveEndpoint(): this is the only step that carries region, flags,
    // account id, mode and custom endpoint from the configuration into the provider.
    provider.InitBuiltInParameters(config, "events");
    EndpointParameters params;
    // A null bus adds no parameter at all, whereas "" adds one with an empty value. The rules have
    // to cope with both, and the table has a case for each: "account" passes null and "account+ds"
    // passes "".
    if (bus) params.emplace_back("EventBusKelm", std::string(bus), Origin::OPERATION_CONTEXT);
    const auto outcome = provider.ResolveEndpoint(params);
    // The conditional binds more loosely than +, so the prefix goes only before the message of a
    // failure. It also keeps a message from ever being taken for a URL in the comparison.
    return outcome.IsSuccess() ? outcome.GetResult().GetURL() : "error: " + outcome.GetError().GetMessage();
}

}  // namespace

// The rows also fix the order in which the rules decide. "custom" returns its URL although its
// region is unknown and its account id has a dot, both of which fail in other rows. "no mode"
// gives the regional host although the bus and the configuration each offer an account id. "bus"
// has both ids under "preferred" and resolves to 444455556666, so the bus name comes before the
// configuration.
TEST(CorvaneEndpoint, TheRuleSetResolvesEveryCase) {
    struct Case {
        const char* what;
        Settings setup;
        const char* bus;
        // The URL, or the message after "error: ". Null means that the case must fail but that its
        // message is not pinned down, as for the empty region.
        const char* expected;
    };
    const char* usable = kOtherAccountBus;
    const Case cases[] = {
        // Custom endpoints: used unchanged, FIPS tested before dual-stack, nothing else consulted.
        {"custom", {"mars-x", false, false, "1.2", "required", "https://bus.local:8443/x"}, kBus, "https://bus.local:8443/x"},
        {"custom+fips+ds", {"north-1", true, true, "", "", "https://bus.local"}, nullptr,
         "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
        {"custom+ds", {"north-1", false, true, "", "", "https://bus.local"}, nullptr,
         "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
        // The bus name's account id, in the four variants and their partition refusals.
        {"bus", {"north-1", false, false, "111122223333", "preferred"}, usable, "https://444455556666.eventsv2.north-1.vexacloud.example/"},
        {"bus+fips+ds", {"north-1", true, true, "", "required"}, usable,
         "https://444455556666.eventsv2-fips.north-1.api.vexacloud.example/"},
        {"bus+fips", {"north-1", true, false, "", "required"}, usable, "https://444455556666.eventsv2-fips.north-1.vexacloud.example/"},
        {"bus+ds", {"north-1", false, true, "", "required"}, usable, "https://444455556666.eventsv2.north-1.api.vexacloud.example/"},
        {"bus+fips+ds gov", {"gov-west-1", true, true, "", "required"}, usable,
         "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
        {"bus+fips iso", {"iso-east-1", true, false, "", "required"}, usable,
         "error: FIPS is enabled but this partition does not support FIPS"},
        {"bus+ds gov", {"gov-west-1", false, true, "", "required"}, usable,
         "error: DualStack is enabled but this partition does not support DualStack"},
        // The configured account id: when the bus name is absent, names another service or is no
        // resource name at all.
        {"account", {"north-1", false, false, "111122223333", "preferred"}, nullptr,
         "https://111122223333.eventsv2.north-1.vexacloud.example/"},
        {"account+fips+ds", {"north-1", true, true, "111122223333", "required"}, kOtherServiceBus,
         "https://111122223333.eventsv2-fips.north-1.api.vexacloud.example/"},
        {"account+fips", {"north-1", true, false, "111122223333", "x"}, "not a resource name",
         "https://111122223333.eventsv2-fips.north-1.vexacloud.example/"},
        {"account+ds", {"north-1", false, true, "111122223333", "required"}, "",
         "https://111122223333.eventsv2.north-1.api.vexacloud.example/"},
        {"account+ds iso", {"iso-east-1", false, true, "111122223333", "required"}, nullptr,
         "error: DualStack is enabled but this partition does not support DualStack"},
        {"account with a dot", {"north-1", false, false, "1111.2222", "preferred"}, nullptr,
         "error: Credentials-sourced account ID parameter is invalid"},
        {"required without account", {"north-1", false, false, "", "required"}, kOtherServiceBus,
         "error: AccountIdEndpointMode is required but no AccountID was provided or able to be loaded"},
        // Regional: no mode, "disabled", or another mode with no account id anywhere.
        {"no mode", {"north-1", false, false, "111122223333", ""}, usable, "https://eventsv2.north-1.vexacloud.example/"},
        {"disabled", {"north-1", true, true, "111122223333", "disabled"}, usable, "https://eventsv2-fips.north-1.api.vexacloud.example/"},
        {"disabled+fips", {"north-1", true, false, "", "disabled"}, nullptr, "https://eventsv2-fips.north-1.vexacloud.example/"},
        {"preferred+ds, nothing", {"north-1", false, true, "", "preferred"}, nullptr, "https://eventsv2.north-1.api.vexacloud.example/"},
        {"regional fips iso", {"iso-east-1", true, false, "", ""}, nullptr,
         "error: FIPS is enabled but this partition does not support FIPS"},
        // A region the partitions do not know: no rule matches.
        {"unknown region", {"mars-x", false, false, "", ""}, nullptr, "error: Endpoint resolution failed: no rule matches the parameters"},
        {"no region", {"", false, false, "111122223333", "preferred"}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string resolved = Resolve(c.setup, c.bus);
        // The null has to be sorted out before the comparison, since comparing a std::string with
        // a null character pointer is undefined.
        if (c.expected) {
            EXPECT_EQ(resolved, c.expected);
        } else {
            // With a start position of 0, rfind can match only at the very beginning, so a result
            // of 0 means "starts with". A URL gives npos and is printed with the failure.
            EXPECT_EQ(resolved.rfind("error: ", 0), 0u) << resolved;
        }
    }
}

// Compares the rule set compiled into the library byte for byte with the test's own copy. The
// included data file has to be a bare list of initializers, because it is pasted between the
// braces of the array, whose size then follows from it.
TEST(CorvaneEndpoint, TheLibraryHoldsTheAccountIdRuleSet) {
    static const unsigned char expected[] = {
#include "../data/endpoint/account-id.inc"
    };
    // Checked first and fatally: a difference in length is reported as two numbers, and the
    // contents are compared only when both sides are equally long.
    ASSERT_EQ(Endpoint::CorvaneV2RuleSetSize, sizeof(expected));
    // Both strings are built with an explicit length, so a zero byte in the data would not cut the
    // comparison short.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Endpoint::CorvaneV2RuleSet), Endpoint::CorvaneV2RuleSetSize),
              std::string(reinterpret_cast<const char*>(expected), sizeof(expected)));
}
