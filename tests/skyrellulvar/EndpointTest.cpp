// The SkyrellUlvar endpoint rule set: a configured endpoint is used unchanged (never with FIPS), else
// the regional URL of the service, with "-fips" on its service label when FIPS is asked for; no
// region, or one outside every partition, is a configuration error.

#include <gtest/gtest.h>

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/skyrellulvar/SkyrellUlvarEndpointProvider.h>

#include <string>

namespace {

std::string Resolve(const std::string& region, bool fips, const std::string& override) {
    Vexa::Client::GenericClientConfiguration config;
    config.region = region;
    config.useFIPS = fips;
    config.endpointOverride = override;
    Vexa::SkyrellUlvar::Endpoint::SkyrellUlvarEndpointProvider provider;
    provider.InitBuiltInParameters(config, "skyrell");
    auto outcome = provider.ResolveEndpoint({});
    return outcome.IsSuccess() ? outcome.GetResult().GetURL() : "error: " + outcome.GetError().GetMessage();
}

}  // namespace

TEST(SkyrellEndpoints, RuleSetDecidesBetweenOverrideRegionalUrlAndErrors) {
    const struct {
        const char* region;
        bool fips;
        const char* override;
        const char* expected;
    } cases[] = {
        {"north-1", false, "http://127.0.0.1:1", "http://127.0.0.1:1/"},
        {"", false, "http://127.0.0.1:1", "http://127.0.0.1:1/"},
        {"north-1", true, "http://127.0.0.1:1", "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
        {"", false, "", "error: Invalid Configuration: Missing Region"},
        {"nowhere", false, "", "error: Invalid Configuration: Missing Region"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Resolve(c.region, c.fips, c.override), c.expected) << c.region << " " << c.fips << " " << c.override;
    }

    const std::string plain = Resolve("north-1", false, "");
    const std::string fips = Resolve("north-1", true, "");
    EXPECT_EQ(plain.rfind("https://skyrell-ulvar.north-1.", 0), 0u) << plain;
    EXPECT_EQ(fips.rfind("https://skyrell-ulvar-fips.north-1.", 0), 0u) << fips;
    EXPECT_EQ(fips.substr(fips.find(".north-1.")), plain.substr(plain.find(".north-1."))) << plain << " " << fips;
}
