// Peak memory of one call whose small body describes many values, each case in a fresh child
// process: an event-bus PutEvents answer whose Entries list holds only empty maps (one CBOR byte
// each, a whole result entry each once read), and a role listing whose roles list holds only {}
// (three JSON bytes each). Each body is received once with maxResponseValues at its default and
// once with the limit off (0), which is what a call did before the limit existed.
//
//   bench_response_values [--cbor-mib=N] [--json-mib=N]   (defaults 1 and 2 MiB for CI's smoke run;
//                                                          10 and 120 show the limit at work)

#include "ChildPeak.h"
#include "LocalHttpServer.h"

#include <vexa/core/auth/VexaAuthSignerProvider.h>
#include <vexa/core/auth/VexaBearerToken.h>
#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/corvanev2/CorvaneV2Client.h>
#include <vexa/corvanev2/model/PutEventsRequest.h>
#include <vexa/velmoraruntime/VelmoraRuntimeClient.h>
#include <vexa/velmoraruntime/model/ListRolesRequest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// {"Entries": [{}, {}, ...]} filling about `bytes`.
std::string CborEmptyEntries(std::size_t bytes) {
    const std::size_t count = bytes - 13;
    std::string body = "\xa1\x67" "Entries" "\x9a";
    for (int shift = 24; shift >= 0; shift -= 8) body += static_cast<char>((count >> shift) & 0xff);
    body.append(count, '\xa0');
    return body;
}

// {"roles":[{},{},...]} filling about `bytes`.
std::string JsonEmptyRoles(std::size_t bytes) {
    const std::size_t count = (bytes - 12) / 3;
    std::string body;
    body.reserve(12 + count * 3);
    body += "{\"roles\":[{}";
    for (std::size_t i = 1; i < count; ++i) body += ",{}";
    body += "]}";
    return body;
}

struct Case {
    const char* name;
    bool cbor;
    bool limited;
};

struct Report {
    long grownKiB = -1;
    bool success = false;
};

Vexa::Client::GenericClientConfiguration Configuration(const VexaTest::LocalHttpServer& server, bool limited) {
    Vexa::Client::GenericClientConfiguration configuration;
    configuration.region = "north-1";
    configuration.endpointOverride = server.BaseUrl();
    configuration.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
    configuration.requestTimeoutMs = 60000;
    if (!limited) configuration.maxResponseValues = 0;
    return configuration;
}

// Runs one call in this (child) process and reports its peak growth through `out`.
int RunCase(const Case& c, std::size_t bodyBytes, int out) {
    VexaTest::LocalHttpServer server;
    server.SetRecording(false);
    if (c.cbor) {
        server.Enqueue(VexaTest::Response::Cbor(200, CborEmptyEntries(bodyBytes)).Chunked());
    } else {
        server.Enqueue(VexaTest::Response::Json(200, JsonEmptyRoles(bodyBytes)).Chunked());
    }
    const auto configuration = Configuration(server, c.limited);
    Report report;
    const long before = VexaBench::PeakKiB();
    if (c.cbor) {
        Vexa::CorvaneV2::CorvaneV2Client client(Vexa::Auth::VexaCredentials("AKIDBIG", "big-secret"), nullptr,
                                                configuration);
        Vexa::CorvaneV2::Model::PutEventsRequest request;
        request.SetEventBusKelm("b");
        report.success = client.PutEvents(request).IsSuccess();
    } else {
        Vexa::VelmoraRuntime::VelmoraRuntimeClient client(
            Vexa::Auth::BearerTokenAuthSignerProvider(std::make_shared<Vexa::Auth::SimpleVexaBearerTokenProvider>(
                Vexa::Auth::VexaBearerToken("token"))),
            nullptr, configuration);
        Vexa::VelmoraRuntime::Model::ListRolesRequest request;
        request.SetTenantId("tenant-1");
        report.success = client.ListRoles(request).IsSuccess();
    }
    report.grownKiB = VexaBench::PeakKiB() - before;
    return write(out, &report, sizeof report) == sizeof report ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t cborMiB = VexaBench::MiBArgument(argc, argv, "--cbor-mib=", 1);
    const std::size_t jsonMiB = VexaBench::MiBArgument(argc, argv, "--json-mib=", 2);
    const Case cases[] = {
        {"CBOR empty entries, limit off", true, false},
        {"CBOR empty entries, default limit", true, true},
        {"JSON {} roles, limit off", false, false},
        {"JSON {} roles, default limit", false, true},
    };
    constexpr int kCases = sizeof cases / sizeof cases[0];
    std::vector<Report> reports[kCases];
    int failures = 0;
    // Five rounds, the cases interleaved in each.
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < kCases; ++i) {
            const std::size_t bytes = (cases[i].cbor ? cborMiB : jsonMiB) << 20;
            Report report;
            if (!VexaBench::RunInChild([&](int out) { return RunCase(cases[i], bytes, out); }, report) ||
                report.grownKiB < 0)
                ++failures;
            reports[i].push_back(report);
        }
    }
    for (int i = 0; i < kCases; ++i) {
        auto& runs = reports[i];
        std::sort(runs.begin(), runs.end(), [](const Report& a, const Report& b) { return a.grownKiB < b.grownKiB; });
        const Report& median = runs[runs.size() / 2];
        const std::size_t mib = cases[i].cbor ? cborMiB : jsonMiB;
        std::printf("%-36s body %3zu MiB: peak grew %6ld MiB (%6.1fx the body), call %s, median of 5\n",
                    cases[i].name, mib, median.grownKiB / 1024,
                    static_cast<double>(median.grownKiB) / static_cast<double>(mib << 10),
                    median.success ? "succeeded" : "refused");
    }
    return failures == 0 ? 0 : 1;
}
