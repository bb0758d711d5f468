// The reference page's "Telemetry" section says what a call reports: the span, its scope and
// attributes, and every metric, each as the calls record them (the section is generated alike for
// every library, with the library's service client name).

#include <gtest/gtest.h>

#include <vexa/core/telemetry/InMemoryTelemetryProvider.h>
#include <vexa/kitchensinkjson/KitchenSinkJsonClient.h>
#include <vexa/kitchensinkjson/model/PutEverythingRequest.h>

#include "LocalClient.h"
#include "LocalHttpServer.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

using namespace Vexa::KitchenSinkJson;
using namespace trellic::components::tracing;

namespace {

// What the page's section says: the service client name (from "`Name.<Operation>`"), the value of
// the system attribute and the names of the metrics' table.
struct Said {
    std::string name;
    std::string system;
    std::set<std::string> metrics;
};

Said ReadSection() {
    const auto page = std::filesystem::path(VEXA_TESTDATA_DIR) / ".." / ".." / "generator" / "tests" / "golden" /
                      "kitchensink-json" / "reference.md";
    std::ifstream in(page);
    std::string section;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "## Telemetry") inside = true;
        else if (inside && line.rfind("## ", 0) == 0) break;
        if (inside) section += line + "\n";
    }
    // The prose on one line: a name in `code` may have been carried over a line break.
    std::string prose;
    for (const char c : section) prose += c == '\n' ? ' ' : c;
    // The `code` before `marker` and the `code` after it.
    const auto codeBefore = [&prose](const std::string& marker) {
        const std::size_t at = prose.find(marker);
        if (at == std::string::npos || at == 0) return std::string();
        const std::size_t open = prose.rfind('`', at - 1);
        return open == std::string::npos ? std::string() : prose.substr(open + 1, at - open - 1);
    };
    const auto codeAfter = [&prose](const std::string& marker) {
        const std::size_t at = prose.find(marker);
        if (at == std::string::npos) return std::string();
        const std::size_t open = at + marker.size();
        return prose.substr(open, prose.find('`', open) - open);
    };
    Said said;
    said.name = codeBefore(".<Operation>`");
    said.system = codeAfter("`rpc.system` (`");
    std::istringstream lines(section);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| `", 0) == 0) said.metrics.insert(line.substr(3, line.find('`', 3) - 3));
    }
    return said;
}

}  // namespace

TEST(KitchenSinkJsonTelemetry, TheReferencePageNamesWhatACallReports) {
    const Said said = ReadSection();
    ASSERT_EQ(said.name, "KitchenSinkJson");
    ASSERT_EQ(said.metrics.size(), 5u);

    VexaTest::LocalHttpServer server;
    Vexa::Client::GenericClientConfiguration config = KitchenSinkJsonTest::LocalConfig(server);
    const auto telemetry = std::make_shared<InMemoryTelemetryProvider>();
    config.telemetryProvider = telemetry;
    const auto client = KitchenSinkJsonTest::LocalClient(config);

    const struct {
        int status;
        SpanStatus ending;
    } calls[] = {{200, SpanStatus::OK}, {400, SpanStatus::ERROR}};
    for (const auto& call : calls) {
        SCOPED_TRACE(call.status);
        telemetry->Clear();
        server.Enqueue(VexaTest::Response::Json(call.status, R"({"total":1})"));
        EXPECT_EQ(client->PutEverything(Model::PutEverythingRequest().WithId("id")).IsSuccess(), call.status == 200);

        const Attributes metricAttributes{{"rpc.method", "PutEverything"}, {"rpc.service", said.name}};
        Attributes spanAttributes = metricAttributes;
        spanAttributes["rpc.system"] = said.system;
        const auto spans = telemetry->Spans();
        ASSERT_EQ(spans.size(), 1u);
        EXPECT_EQ(spans[0].scope, said.name);
        EXPECT_EQ(spans[0].name, said.name + ".PutEverything");
        EXPECT_EQ(spans[0].kind, SpanKind::CLIENT);
        EXPECT_EQ(spans[0].attributes, spanAttributes);
        EXPECT_EQ(spans[0].status, call.ending);
        EXPECT_TRUE(spans[0].ended);

        std::set<std::string> recorded;
        for (const MetricPoint& point : telemetry->MetricPoints()) {
            EXPECT_EQ(point.scope, said.name) << point.name;
            EXPECT_EQ(point.kind, InstrumentKind::HISTOGRAM) << point.name;
            EXPECT_EQ(point.units, "ms") << point.name;
            EXPECT_EQ(point.attributes, metricAttributes) << point.name;
            EXPECT_TRUE(recorded.insert(point.name).second) << point.name << " recorded twice in one attempt";
        }
        EXPECT_EQ(recorded, said.metrics);
    }
}
