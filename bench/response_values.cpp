// Peak memory of one call whose small body describes many values, each case in a fresh child
// process: an event-bus PutEvents answer whose Entries list holds only empty maps (one CBOR byte
// each, a whole result entry each once read), and a role listing whose roles list holds only {}
// (three JSON bytes each). Each body is received once with maxResponseValues at its default and
// once with the limit off (0), which is what a call did before the limit existed.
// Then one row per library at the default limit: the list of its results whose elements cost the
// most to build (the largest model structure), holding N empty elements; at N = 4194300 the body
// holds just the default limit of values (4 Mi, the list and the maps around it counted), which
// is the worst case of that library at the default.
//
//   bench_response_values [--cbor-mib=N] [--json-mib=N] [--list-elements=N]
//       (defaults 1 MiB, 2 MiB and 1000 elements for CI's smoke run; 10 and 120 MiB show the
//        limit at work, and --list-elements=4194300 each library's worst case)

#include "ChildPeak.h"
#include "LocalHttpServer.h"

#include <vexa/core/auth/VexaAuthSignerProvider.h>
#include <vexa/core/auth/VexaBearerToken.h>
#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/corvanev2/CorvaneV2Client.h>
#include <vexa/corvanev2/model/ListSubscribersRequest.h>
#include <vexa/corvanev2/model/PutEventsRequest.h>
#include <vexa/draxistrainingsessionruntime/DraxisTrainingSessionRuntimeClient.h>
#include <vexa/draxistrainingsessionruntime/model/GetSamplingOperationResultRequest.h>
#include <vexa/kestrin/KestrinClient.h>
#include <vexa/kestrin/model/GetCodeIssueArtifactRequest.h>
#include <vexa/parlenza/ParlenzaClient.h>
#include <vexa/parlenza/model/ListNotifyCodeConfigurationsRequest.h>
#include <vexa/quarrix/QuarrixClient.h>
#include <vexa/quarrix/model/ListAggregateResourceSynchronizationStatusesRequest.h>
#include <vexa/quendelweb/QuendelWebClient.h>
#include <vexa/quendelweb/model/ListWebFunctionEndpointsRequest.h>
#include <vexa/skyrellulvar/SkyrellUlvarClient.h>
#include <vexa/skyrellulvar/model/GetContextGraphRequest.h>
#include <vexa/velmoraruntime/VelmoraRuntimeClient.h>
#include <vexa/velmoraruntime/model/ListRolesRequest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A body of one list of `count` empty maps, reached through the member names of `path`, each a
// map of one member: {"a": {"b": [{}, {}, ...]}}. CBOR: one byte an element; JSON: three.
std::string EmptyElements(bool cbor, const std::vector<std::string>& path, std::size_t count) {
    std::string body;
    if (cbor) {
        for (const std::string& name : path) {  // names below 24 bytes: one head byte each
            body += "\xa1";
            body += static_cast<char>(0x60 + name.size());
            body += name;
        }
        body += "\x9a";
        for (int shift = 24; shift >= 0; shift -= 8) body += static_cast<char>((count >> shift) & 0xff);
        body.append(count, '\xa0');
        return body;
    }
    body.reserve(count * 3 + 16 * path.size());
    for (const std::string& name : path) body += "{\"" + name + "\":";
    body += "[{}";
    for (std::size_t i = 1; i < count; ++i) body += ",{}";
    body += "]";
    body.append(path.size(), '}');
    return body;
}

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

// One call of CLIENT (signed with fixed credentials) with the request `prepare` fills in.
template <typename CLIENT, typename REQUEST, typename OUTCOME>
bool Call(const Vexa::Client::GenericClientConfiguration& configuration,
          OUTCOME (CLIENT::*operation)(const REQUEST&) const, const std::function<void(REQUEST&)>& prepare = {}) {
    CLIENT client(Vexa::Auth::VexaCredentials("AKIDBIG", "big-secret"), nullptr, configuration);
    REQUEST request;
    if (prepare) prepare(request);
    return (client.*operation)(request).IsSuccess();
}

bool ListRoles(const Vexa::Client::GenericClientConfiguration& configuration) {
    Vexa::VelmoraRuntime::VelmoraRuntimeClient client(
        Vexa::Auth::BearerTokenAuthSignerProvider(
            std::make_shared<Vexa::Auth::SimpleVexaBearerTokenProvider>(Vexa::Auth::VexaBearerToken("token"))),
        nullptr, configuration);
    Vexa::VelmoraRuntime::Model::ListRolesRequest request;
    request.SetTenantId("tenant-1");
    return client.ListRoles(request).IsSuccess();
}

// One call answered with `body`, in this (child) process; its peak growth goes through `out`.
int RunCall(const std::string& body, bool cbor, bool limited,
            const std::function<bool(const Vexa::Client::GenericClientConfiguration&)>& call, int out) {
    VexaTest::LocalHttpServer server;
    server.SetRecording(false);
    server.Enqueue((cbor ? VexaTest::Response::Cbor(200, body) : VexaTest::Response::Json(200, body)).Chunked());
    const auto configuration = Configuration(server, limited);
    Report report;
    const long before = VexaBench::PeakKiB();
    report.success = call(configuration);
    report.grownKiB = VexaBench::PeakKiB() - before;
    return write(out, &report, sizeof report) == sizeof report ? 0 : 1;
}

namespace Corvane = Vexa::CorvaneV2;
namespace Draxis = Vexa::DraxisTrainingSessionRuntime;

bool PutEvents(const Vexa::Client::GenericClientConfiguration& configuration) {
    return Call<Corvane::CorvaneV2Client, Corvane::Model::PutEventsRequest>(
        configuration, &Corvane::CorvaneV2Client::PutEvents, [](auto& r) { r.SetEventBusKelm("b"); });
}

// The first set of rows: one body with and without the limit, sized in MiB.
struct Case {
    const char* name;
    bool cbor;
    bool limited;
};

// The second set: per library, the result list whose elements cost the most to build.
struct LibraryCase {
    const char* library;
    const char* list;  // operation and list, for the report
    bool cbor;
    std::vector<std::string> path;
    std::function<bool(const Vexa::Client::GenericClientConfiguration&)> call;
};

std::vector<LibraryCase> LibraryCases() {
    using Configuration = Vexa::Client::GenericClientConfiguration;
    return {
        {"CorvaneV2", "ListSubscribers Subscribers", true, {"Subscribers"},
         [](const Configuration& c) {
             return Call<Corvane::CorvaneV2Client, Corvane::Model::ListSubscribersRequest>(
                 c, &Corvane::CorvaneV2Client::ListSubscribers);
         }},
        {"CorvaneV2", "PutEvents Entries", true, {"Entries"}, PutEvents},
        {"DraxisTrainingSessionRuntime", "GetSamplingOperationResult sequences", false,
         {"operationResult", "sample", "sequences"},
         [](const Configuration& c) {
             return Call<Draxis::DraxisTrainingSessionRuntimeClient, Draxis::Model::GetSamplingOperationResultRequest>(
                 c, &Draxis::DraxisTrainingSessionRuntimeClient::GetSamplingOperationResult, [](auto& r) {
                     r.SetTrainingSessionName("s");
                     r.SetOperationId("o");
                 });
         }},
        {"Kestrin", "GetCodeIssueArtifact signals", false, {"body", "prevalidationSignals", "signals"},
         [](const Configuration& c) {
             return Call<Vexa::Kestrin::KestrinClient, Vexa::Kestrin::Model::GetCodeIssueArtifactRequest>(
                 c, &Vexa::Kestrin::KestrinClient::GetCodeIssueArtifact, [](auto& r) {
                     r.SetEnvironmentId("e");
                     r.SetIssueId("i");
                     r.SetArtifactId("a");
                 });
         }},
        {"Parlenza", "ListNotifyCodeConfigurations", false, {"notifyCodeConfigurations"},
         [](const Configuration& c) {
             return Call<Vexa::Parlenza::ParlenzaClient, Vexa::Parlenza::Model::ListNotifyCodeConfigurationsRequest>(
                 c, &Vexa::Parlenza::ParlenzaClient::ListNotifyCodeConfigurations);
         }},
        {"Quarrix", "ListAggregateResourceSynchronizationStatuses", false, {"resourceSynchronizationStatuses"},
         [](const Configuration& c) {
             return Call<Vexa::Quarrix::QuarrixClient,
                         Vexa::Quarrix::Model::ListAggregateResourceSynchronizationStatusesRequest>(
                 c, &Vexa::Quarrix::QuarrixClient::ListAggregateResourceSynchronizationStatuses);
         }},
        {"QuendelWeb", "ListWebFunctionEndpoints", false, {"endpoints"},
         [](const Configuration& c) {
             return Call<Vexa::QuendelWeb::QuendelWebClient, Vexa::QuendelWeb::Model::ListWebFunctionEndpointsRequest>(
                 c, &Vexa::QuendelWeb::QuendelWebClient::ListWebFunctionEndpoints,
                 [](auto& r) { r.SetFunctionName("f"); });
         }},
        {"SkyrellUlvar", "GetContextGraph nodes", true, {"nodes"},
         [](const Configuration& c) {
             return Call<Vexa::SkyrellUlvar::SkyrellUlvarClient, Vexa::SkyrellUlvar::Model::GetContextGraphRequest>(
                 c, &Vexa::SkyrellUlvar::SkyrellUlvarClient::GetContextGraph);
         }},
        {"VelmoraRuntime", "ListRoles roles", false, {"roles"}, ListRoles},
    };
}

// The size of EmptyElements(l.cbor, l.path, count), without building it.
std::size_t BodyBytes(const LibraryCase& l, std::size_t count) {
    return EmptyElements(l.cbor, l.path, 1).size() + (count - 1) * (l.cbor ? 1 : 3);
}

// Five rounds, the cases interleaved in each; answers the median report of each case (by peak).
std::vector<Report> Medians(const std::vector<std::function<int(int)>>& cases, int& failures) {
    std::vector<std::vector<Report>> reports(cases.size());
    for (int round = 0; round < 5; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            Report report;
            if (!VexaBench::RunInChild(cases[i], report) || report.grownKiB < 0) ++failures;
            reports[i].push_back(report);
        }
    }
    std::vector<Report> medians;
    for (auto& runs : reports) {
        std::sort(runs.begin(), runs.end(), [](const Report& a, const Report& b) { return a.grownKiB < b.grownKiB; });
        medians.push_back(runs[runs.size() / 2]);
    }
    return medians;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t cborMiB = VexaBench::MiBArgument(argc, argv, "--cbor-mib=", 1);
    const std::size_t jsonMiB = VexaBench::MiBArgument(argc, argv, "--json-mib=", 2);
    const std::size_t elements = VexaBench::MiBArgument(argc, argv, "--list-elements=", 1000);  // a count, not MiB
    const Case cases[] = {
        {"CBOR empty entries, limit off", true, false},
        {"CBOR empty entries, default limit", true, true},
        {"JSON {} roles, limit off", false, false},
        {"JSON {} roles, default limit", false, true},
    };
    std::vector<std::function<int(int)>> runs;
    for (const Case& c : cases) {
        const std::size_t bytes = (c.cbor ? cborMiB : jsonMiB) << 20;
        runs.push_back([c, bytes](int out) {
            return c.cbor ? RunCall(EmptyElements(true, {"Entries"}, bytes - 13), true, c.limited, PutEvents, out)
                          : RunCall(EmptyElements(false, {"roles"}, (bytes - 12) / 3), false, c.limited, ListRoles, out);
        });
    }
    const std::vector<LibraryCase> libraries = LibraryCases();
    for (const LibraryCase& l : libraries) {
        runs.push_back([&l, elements](int out) { return RunCall(EmptyElements(l.cbor, l.path, elements), l.cbor, true, l.call, out); });
    }
    int failures = 0;
    const std::vector<Report> medians = Medians(runs, failures);
    std::size_t row = 0;
    for (const Case& c : cases) {
        const Report& median = medians[row++];
        const std::size_t mib = c.cbor ? cborMiB : jsonMiB;
        std::printf("%-36s body %3zu MiB: peak grew %6ld MiB (%6.1fx the body), call %s, median of 5\n", c.name, mib,
                    median.grownKiB / 1024, static_cast<double>(median.grownKiB) / static_cast<double>(mib << 10),
                    median.success ? "succeeded" : "refused");
    }
    std::printf("Default limit, %zu empty elements in the list:\n", elements);
    for (const LibraryCase& l : libraries) {
        const Report& median = medians[row++];
        std::printf("  %-28s %-46s %s body %7.1f MiB: peak grew %6ld MiB, call %s, median of 5\n", l.library, l.list,
                    l.cbor ? "CBOR" : "JSON", static_cast<double>(BodyBytes(l, elements)) / (1 << 20), median.grownKiB / 1024, median.success ? "succeeded" : "refused");
    }
    return failures == 0 ? 0 : 1;
}
