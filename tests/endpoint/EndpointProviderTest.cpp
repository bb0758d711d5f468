// Endpoint providers and resolution through the core types, over the compiled rule sets in
// tests/data/endpoint (regenerate them as BddEngineTest.cpp says).
#include <gtest/gtest.h>

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/endpoint/BDDEndpointProvider.h>
#include <vexa/core/endpoint/BuiltInParameters.h>
#include <vexa/core/endpoint/EndpointParameter.h>

#include "RecordingLogSystem.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include "RulesetData.h"

using namespace Vexa::Endpoint;
using Vexa::Client::CoreErrors;
using Vexa::Client::GenericClientConfiguration;
using Vexa::Utils::Logging::LogLevel;
using Origin = EndpointParameter::ParameterOrigin;

namespace {

// Exercises BDDEndpointProvider, which wraps the rule engine in the core types and gathers its
// parameters from three places: built-ins read from a client configuration, client context
// parameters, and those passed with one ResolveEndpoint call. Make builds a provider over a
// compiled rule set, InitBuiltInParameters fills the built-ins, and Resolved turns an outcome into
// text for comparison. Other tests cover the logging of an unreadable rule set, use from several
// threads, and the reuse of earlier resolutions. Hosts without a path are expected with a closing
// "/" here, which the engine's own text lacks.
const unsigned char kAuthScheme[] = {
#include "../data/endpoint/auth-scheme.inc"
};

// Provider comes first so that a caller can name it and still have N deduced, as in
// Make<Provider>(kAccountId). A smaller length passes a cut rule set without copying it.
template <typename Provider = BDDEndpointProvider<>, std::size_t N>
Provider Make(const unsigned char (&ruleSet)[N], std::size_t length = N) {
    return Provider(reinterpret_cast<const char*>(ruleSet), length);
}

// The resolved URL, or "error: " and the message.
std::string Resolved(const ResolveEndpointOutcome& outcome) {
    if (!outcome.IsSuccess()) return "error: " + outcome.GetError().GetMessage();
    return outcome.GetResult().GetURL();
}

GenericClientConfiguration Config(const std::string& region) {
    GenericClientConfiguration config;
    config.region = region;
    return config;
}

// Built-ins that add the account-id parameters, the way a service with account-id endpoints does.
class AccountIdBuiltInParameters : public BuiltInParameters {
public:
    using BuiltInParameters::SetFromClientConfiguration;
    // Overriding one overload would hide the others of the same name, so the using declaration
    // above brings back the one that takes a service name.
    void SetFromClientConfiguration(const Vexa::Client::ClientConfiguration& config) override {
        BuiltInParameters::SetFromClientConfiguration(config);
        // Empty settings are left unset and not passed as empty strings, because the rules tell an
        // unset parameter from one that is set.
        if (!config.accountId.empty()) SetStringParameter("AccountId", config.accountId);
        if (!config.accountIdEndpointMode.empty()) SetStringParameter("AccountIdEndpointMode", config.accountIdEndpointMode);
    }
};

}  // namespace

TEST(KivoEndpointProvider, DamagedRuleSetIsLoggedOnceAndEveryResolutionFails) {
    // The recorder has to be in place before the provider is made, since the message is logged
    // during construction.
    VexaTest::ScopedRecordingLog log;
    // One byte short is enough to make the rule set unreadable.
    const auto provider = Make(kRoleCredential, sizeof(kRoleCredential) - 1);
    const auto entries = log->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, LogLevel::Fatal);
    EXPECT_EQ(entries[0].tag, "KivoEndpointProvider");
    EXPECT_EQ(entries[0].message, "Invalid KIVO endpoint engine state");
    EXPECT_EQ(log->Flushes(), 1);

    // Resolving twice shows that the failure is lasting and, with the count below, that it is
    // logged at construction and not again per call.
    for (int i = 0; i < 2; ++i) {
        const ResolveEndpointOutcome outcome = provider.ResolveEndpoint({EndpointParameter("Region", "north-1", Origin::OPERATION_CONTEXT)});
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::ENDPOINT_RESOLUTION_FAILURE);
        EXPECT_EQ(outcome.GetError().GetExceptionName(), "CoreErrors::ENDPOINT_RESOLUTION_FAILURE");
        EXPECT_EQ(outcome.GetError().GetMessage(), "Invalid KIVO endpoint engine state");
        // The rule set does not change between calls, so a retry would fail in the same way.
        EXPECT_FALSE(outcome.GetError().ShouldRetry());
    }
    EXPECT_EQ(log->Entries().size(), 1u);

    // Missing data counts as an unreadable rule set too: construction goes through, logs its own
    // entry, and resolutions fail.
    const auto noBytes = BDDEndpointProvider<>(nullptr, 0);
    EXPECT_EQ(log->Entries().size(), 2u);
    EXPECT_FALSE(noBytes.ResolveEndpoint({}).IsSuccess());
}

TEST(KivoEndpointProvider, ReadableRuleSetLogsNothingAndAQuietLogIsStillFlushed) {
    {
        // The inner block ends this recorder's life before the next one is installed, so the two
        // do not overlap.
        VexaTest::ScopedRecordingLog log;
        Make(kRoleCredential);
        EXPECT_TRUE(log->Entries().empty());
        EXPECT_EQ(log->Flushes(), 0);
    }
    // At level Off the message is not recorded, but the flush still happens, so it does not depend
    // on the log level.
    VexaTest::ScopedRecordingLog quiet(LogLevel::Off);
    Make(kRoleCredential, 10);
    EXPECT_TRUE(quiet->Entries().empty());
    EXPECT_EQ(quiet->Flushes(), 1);
}

TEST(KivoEndpointProvider, BuiltInsComeFromTheClientConfiguration) {
    auto provider = Make(kRoleCredential);
    // Nothing has been read from a configuration yet, so the rules see no region.
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({})), "error: Invalid Configuration: Missing Region");

    GenericClientConfiguration config = Config("north-1");
    provider.InitBuiltInParameters(config);
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({})), "https://velmora-runtime.north-1.api.vexacloud.example/");

    config.useFIPS = true;
    // The provider is initialised again after each change to the configuration; values from this
    // call replace the earlier ones.
    provider.InitBuiltInParameters(config, "velmora");
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({})), "https://velmora-runtime-fips.north-1.api.vexacloud.example/");

    // useFIPS is still on from the step before, and together with a custom endpoint that is the
    // error expected here.
    config.endpointOverride = "https://localhost:8443/base";
    provider.InitBuiltInParameters(config, "velmora");
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({})),
              "error: Invalid Configuration: FIPS and custom endpoint are not supported");

    config.useFIPS = false;
    provider.InitBuiltInParameters(config, "velmora");
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({})), "https://localhost:8443/base");

    // A configured host without a scheme takes the configuration's scheme.
    config.endpointOverride = "localhost:8080";
    config.scheme = Vexa::Http::Scheme::HTTP;
    provider.InitBuiltInParameters(config);
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({})), "http://localhost:8080/");
}

TEST(KivoEndpointProvider, OverrideEndpointChangesOnlyTheProvider) {
    auto provider = Make(kRoleCredential);
    const GenericClientConfiguration config = Config("south-2");
    provider.InitBuiltInParameters(config);
    provider.OverrideEndpoint("https://127.0.0.1:9000");
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({})), "https://127.0.0.1:9000/");
    // A host without a scheme becomes https here, and the second override replaces the first.
    provider.OverrideEndpoint("override.example");
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({})), "https://override.example/");
    // The override lives in the provider's parameters; the configuration it was initialised from
    // keeps its empty value.
    EXPECT_TRUE(config.endpointOverride.empty());
}

// Each layer sets Region to a different value, so the URL shows which one won: north-1 from the
// built-ins, south-2 from the client context, gov-west-1 from the operation.
TEST(KivoEndpointProvider, OperationParametersWinOverClientContextOverBuiltIns) {
    auto provider = Make(kRoleCredential);
    provider.InitBuiltInParameters(Config("north-1"));
    provider.AccessClientContextParameters().SetStringParameter("Region", "south-2");
    ASSERT_NE(provider.GetClientContextParameters().GetParameter("Region"), nullptr);
    EXPECT_EQ(provider.GetClientContextParameters().GetParameter("Region")->GetOrigin(), Origin::CLIENT_CONTEXT);

    EXPECT_EQ(Resolved(provider.ResolveEndpoint({})), "https://velmora-runtime.south-2.api.vexacloud.example/");
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({EndpointParameter("Region", "gov-west-1", Origin::OPERATION_CONTEXT)})),
              "https://velmora-runtime.gov-west-1.gov.vexacloud.example/");
    // A winning value of the wrong type is an error; the provider does not fall back to the valid
    // built-in below it.
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({EndpointParameter("UseFIPS", std::string("yes"), Origin::OPERATION_CONTEXT)})),
              "error: Endpoint resolution failed: parameter UseFIPS has the wrong type");
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({EndpointParameter("Region", std::vector<std::string>{"north-1"}, Origin::OPERATION_CONTEXT)})),
              "error: Endpoint resolution failed: parameter Region has the wrong type");
}

TEST(KivoEndpointProvider, AccountIdBuiltInsAndTheOperationsResourceName) {
    using Provider = BDDEndpointProvider<GenericClientConfiguration, AccountIdBuiltInParameters>;
    auto provider = Make<Provider>(kAccountId);
    GenericClientConfiguration config = Config("north-1");
    // No mode is set, yet the account host comes back, and the rules give the regional host when
    // the mode is missing. The configuration's default mode must therefore be one that turns
    // account hosts on.
    config.accountId = "111122223333";
    provider.InitBuiltInParameters(config, "events");

    const ResolveEndpointOutcome byAccount = provider.ResolveEndpoint({});
    ASSERT_TRUE(byAccount.IsSuccess());
    EXPECT_EQ(byAccount.GetResult().GetURL(), "https://111122223333.eventsv2.north-1.vexacloud.example/");
    EXPECT_FALSE(byAccount.GetResult().GetAttributes().has_value());  // metric properties name no auth scheme
    EXPECT_TRUE(byAccount.GetResult().GetHeaders().empty());

    const EndpointParameter bus("EventBusKelm", "kelm:vexa:events:north-1:123456789012:event-bus/orders",
                                Origin::OPERATION_CONTEXT);
    // The account in the bus name, 123456789012, goes before the configured 111122223333.
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({bus})), "https://123456789012.eventsv2.north-1.vexacloud.example/");

    config.accountIdEndpointMode = "disabled";
    provider.InitBuiltInParameters(config, "events");
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({bus})), "https://eventsv2.north-1.vexacloud.example/");

    config.accountIdEndpointMode = "required";
    config.accountId = "not.a.label";
    provider.InitBuiltInParameters(config, "events");
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({})), "error: Credentials-sourced account ID parameter is invalid");

    // This rule set has no message of its own for an unknown region, so the engine's no-rule error
    // comes through.
    provider.InitBuiltInParameters(Config("moon"), "events");
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({})),
              "error: Endpoint resolution failed: no rule matches the parameters");
}

TEST(KivoEndpointProvider, AuthSchemeComesFromTheEndpointProperties) {
    auto provider = Make(kAuthScheme);
    provider.InitBuiltInParameters(Config("north-1"));
    const ResolveEndpointOutcome outcome = provider.ResolveEndpoint({});
    ASSERT_TRUE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetResult().GetURL(), "https://signed.north-1.vexacloud.example/");
    // The attributes and the scheme inside them are both optional, so each is asserted before it
    // is read.
    ASSERT_TRUE(outcome.GetResult().GetAttributes().has_value());
    const auto& scheme = outcome.GetResult().GetAttributes()->authScheme;
    ASSERT_TRUE(scheme.has_value());
    EXPECT_EQ(scheme->GetName(), "yendral-v4");
    EXPECT_EQ(scheme->GetSigningName(), "velmora");
    EXPECT_EQ(scheme->GetSigningRegion(), "north-1");
    // The set of signing regions arrives as one string joined by commas.
    EXPECT_EQ(scheme->GetSigningRegionSet(), "north-1,south-2");
}

// The provider is set up before the threads start, and they only resolve. Two threads ask for each
// region, so an answer mixed up between them shows as the wrong host.
TEST(KivoEndpointProvider, ConcurrentResolutionsShareTheProvider) {
    auto provider = Make(kRoleCredential);
    provider.InitBuiltInParameters(Config("north-1"));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is copied because the loop changes t while the threads run; the
        // provider and the counter are shared by reference.
        threads.emplace_back([&, t] {
            const std::string region = t % 2 ? "south-2" : "north-1";
            const std::string expected = "https://velmora-runtime." + region + ".api.vexacloud.example/";
            for (int i = 0; i < 500; ++i) {
                if (Resolved(provider.ResolveEndpoint({EndpointParameter("Region", region, Origin::OPERATION_CONTEXT)})) != expected)
                    ++wrong;
            }
        });
    }
    // Joining comes before the count is read and before the provider goes out of scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(BuiltInParameters, SetFromClientConfiguration) {
    BuiltInParameters builtIns;
    GenericClientConfiguration config = Config("");
    config.useDualStack = true;
    builtIns.SetFromClientConfiguration(config, "velmora");
    EXPECT_EQ(builtIns.GetParameter("Region"), nullptr);  // an empty region leaves it unset
    EXPECT_EQ(builtIns.GetParameter("Endpoint"), nullptr);
    ASSERT_NE(builtIns.GetParameter("UseDualStack"), nullptr);
    EXPECT_TRUE(builtIns.GetParameter("UseDualStack")->GetBoolValue());
    EXPECT_EQ(builtIns.GetParameter("UseFIPS")->GetStoredType(), EndpointParameter::ParameterType::BOOLEAN);
    EXPECT_EQ(builtIns.GetParameter("UseFIPS")->GetOrigin(), Origin::BUILT_IN);

    config.region = "north-1";
    config.useDualStack = false;
    config.endpointOverride = "https://x.example";
    builtIns.SetFromClientConfiguration(config);
    // The four are Region, Endpoint, UseFIPS and UseDualStack. The two flags were already there
    // from the first call, and the second call added the other two.
    EXPECT_EQ(builtIns.GetAllParameters().size(), 4u);  // replaced in place, not added again
    EXPECT_EQ(builtIns.GetParameter("Region")->GetStrValue(), "north-1");
    EXPECT_FALSE(builtIns.GetParameter("UseDualStack")->GetBoolValue());
    EXPECT_EQ(builtIns.GetParameter("Endpoint")->GetStrValue(), "https://x.example");

    builtIns.SetStringParameter("AccountId", "42");
    EXPECT_EQ(builtIns.GetAllParameters().back().GetName(), "AccountId");
}

// In C++ a pointer converts to bool more readily than to std::string, so with a boolean
// constructor around, a text literal could quietly become true. This keeps the literal a string.
TEST(EndpointParameter, TextLiteralIsAString) {
    const EndpointParameter parameter("Region", "north-1", Origin::OPERATION_CONTEXT);
    EXPECT_EQ(parameter.GetStoredType(), EndpointParameter::ParameterType::STRING);
    EXPECT_EQ(parameter.GetStrValue(), "north-1");
    // Pins the numeric value, so reordering the enumeration does not go unnoticed.
    EXPECT_EQ(static_cast<int>(Origin::OPERATION_CONTEXT), 1);
}

namespace {

// Resolutions are kept for the parameter values they were made with: a kept endpoint is handed
// out as a copy (a caller appends its path to it), and any change of a value, a list of more
// parameter sets than are kept, or a failure gives the engine's own answer again.
TEST(KivoEndpointProvider, KeptResolutionsAnswerOnlyForTheSameValues) {
    auto provider = Make(kRoleCredential);
    provider.InitBuiltInParameters(Config("north-1"));
    ResolveEndpointOutcome first = provider.ResolveEndpoint({});
    ASSERT_TRUE(first.IsSuccess());
    // Changes the returned endpoint as a caller would; the next resolution must not show the added
    // path.
    first.GetResult().GetURI().AddPathSegments("/items/42");
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({})), "https://velmora-runtime.north-1.api.vexacloud.example/");

    // Five different regions, two of them repeated, are gone through twice, so that answers are
    // asked for again both soon after they were made and after others came between.
    const char* regions[] = {"south-2", "gov-west-1", "north-1", "east-3", "west-4", "south-2", "north-1"};
    for (int round = 0; round < 2; ++round) {
        for (const char* region : regions) {
            SCOPED_TRACE(region);
            // A new provider has no earlier resolutions to reuse, so its answer serves as the
            // reference.
            const std::string expected = Resolved(Make(kRoleCredential).ResolveEndpoint(
                {EndpointParameter("Region", region, Origin::OPERATION_CONTEXT)}));
            EXPECT_EQ(Resolved(provider.ResolveEndpoint({EndpointParameter("Region", region, Origin::OPERATION_CONTEXT)})),
                      expected);
        }
    }

    provider.AccessClientContextParameters().SetStringParameter("Region", "south-2");
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({})), "https://velmora-runtime.south-2.api.vexacloud.example/");
    // A failure between two equal requests must neither be returned for the valid region
    // afterwards nor hide behind the earlier success.
    provider.AccessClientContextParameters().SetStringParameter("Region", "moon");
    EXPECT_FALSE(provider.ResolveEndpoint({}).IsSuccess());
    provider.AccessClientContextParameters().SetStringParameter("Region", "south-2");
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({})), "https://velmora-runtime.south-2.api.vexacloud.example/");
    // Only the flag differs from the call before, and then only its value, so reuse has to compare
    // each value and not just the region.
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({EndpointParameter("UseFIPS", true, Origin::OPERATION_CONTEXT)})),
              "https://velmora-runtime-fips.south-2.api.vexacloud.example/");
    EXPECT_EQ(Resolved(provider.ResolveEndpoint({EndpointParameter("UseFIPS", false, Origin::OPERATION_CONTEXT)})),
              "https://velmora-runtime.south-2.api.vexacloud.example/");
}

}  // namespace
