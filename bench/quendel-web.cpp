// QuendelWeb model reading and request writing against bare RapidJSON doing the same work.
//
// Reading: a ~1 MB GetWebFunctionEndpoint answer whose "regionalEndpoints" map holds 1500 regions
// (each a full RegionalEndpoint with revision weights and nested settings) is parsed and read
// into GetWebFunctionEndpointResult; the baseline parses the same text with RapidJSON and fills
// plain C++ structures with the same members (a std::map by region name, enumerations by name).
//
// Writing: UpdateWebFunctionEndpointRequest::SerializePayload with 20000 revision weights against
// RapidJSON's pretty writer writing the same members straight from the request's values.
//
// Run (Release): bench_quendel-web --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//                --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/quendelweb/model/GetWebFunctionEndpointResult.h>
#include <vexa/quendelweb/model/UpdateWebFunctionEndpointRequest.h>
#include <vexa/runtime/StreliaWebServiceResult.h>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using Vexa::Utils::Json::JsonValue;
using namespace Vexa::QuendelWeb::Model;

namespace {

// Both the size of the generated answer and the count ReadEndpointResult checks afterwards, so the
// two cannot drift apart.
constexpr int kRegions = 1500;
constexpr int kWeights = 20000;

// Builds one member of the "regionalEndpoints" map, without the separating comma, which the caller
// adds. The value depends on i alone, so every run reads identical text. For i = 7 the key is
// "region-0007", authType is "OzmetAuth" (odd), maxEnvironments 7, rateLimit 70, state "Deleting"
// (7 % 4 = 3) and updateStatus "Successful" (7 % 3 = 1).
std::string Region(int i) {
    static const char* const kState[] = {"Pending", "Active", "Failed", "Deleting"};
    static const char* const kUpdate[] = {"InProgress", "Successful", "Failed"};
    // A formatted entry must fit here with its terminator: snprintf cuts longer text silently,
    // which would leave the JSON unclosed. Check the size when adding members.
    char text[1024];
    // In these raw literals the backslashes around the last %d reach the JSON as they stand, so
    // each region holds a string with escaped quotes that the parser has to unescape.
    std::snprintf(text, sizeof(text),
                  R"("region-%04d":{"domainName":"ep-%d.region-%04d.example","authType":"%s",)"
                  R"("revisionWeights":[{"revisionId":"r-%d","weight":60},{"revisionId":"r-%d","weight":40}],)"
                  R"("scalingConfig":{"maxEnvironments":%d},"throttleConfig":{"rateLimit":%d},"state":"%s",)"
                  R"("stateReason":"reason %d","updateStatus":"%s","updateStatusReason":"update \"%d\""})",
                  i, i, i, i % 2 ? "OzmetAuth" : "ApplicationManaged", i, i + 1, i % 64, i * 10, kState[i % 4], i,
                  kUpdate[i % 3], i);
    return text;
}

// The text is built once, on the first call, and lives until the program ends, so the returned
// reference stays valid. Both reading benchmarks fetch it before their loop, which keeps the
// building out of the measured time.
const std::string& EndpointAnswer() {
    static const std::string text = [] {
        std::string out =
            R"({"functionKelm":"kelm:fn","endpointKelm":"kelm:ep","endpointName":"ep","description":"public",)"
            R"("endpointType":"MultiRegion","domainName":"ep.example","authType":"OzmetAuth",)"
            R"("autoDeploymentMode":"LatestRevision","state":"Active","updateStatus":"Successful","regionalEndpoints":{)";
        for (int i = kRegions - 1; i >= 0; --i) {  // reverse order: the map sorts them
            // The loop counts down, so the first entry written is kRegions - 1; every other one is
            // preceded by a comma.
            if (i != kRegions - 1) out += ",";
            out += Region(i);
        }
        // The first brace closes the regions map, the last one the whole answer.
        out += R"(},"createdAt":"2024-05-06T07:08:09Z","updatedAt":"2024-06-07T08:09:10Z"})";
        return out;
    }();
    return text;
}

// Call after the loop, when iterations() holds the final count: the library wants the total bytes,
// so the size of one iteration is multiplied here. The label rounds down, so 1535 bytes show as 1
// KiB.
void Bytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetLabel(std::to_string(bytes / 1024) + " KiB");
}

// ---- Reading ----

void ReadEndpointResult(benchmark::State& state) {
    const std::string& text = EndpointAnswer();
    for (auto _ : state) {
        // JsonValue(text) is constructed inside the loop, so each iteration pays for parsing as
        // well as for filling the result, and for destroying both.
        GetWebFunctionEndpointResult result(
            Vexa::StreliaWebServiceResult<JsonValue>(JsonValue(text), {{"x-zelq-requestid", "req-1"}}, 200));
        // Keeps the compiler from treating the otherwise unread result as dead.
        benchmark::DoNotOptimize(&result);
    }
    // One more read outside the timed loop, so that a reader that drops or merges regions is
    // reported as an error and not as a fast time.
    const GetWebFunctionEndpointResult check(Vexa::StreliaWebServiceResult<JsonValue>(JsonValue(text), {}, 200));
    if (check.GetRegionalEndpoints().size() != static_cast<std::size_t>(kRegions)) state.SkipWithError("wrong count");
    Bytes(state, text.size());
}
BENCHMARK(ReadEndpointResult)->Unit(benchmark::kMillisecond);

// The same members in plain structures, filled from a RapidJSON document.
struct BareWeight {
    std::string revisionId;
    int weight = 0;
};
// Enumerations are kept as the int NameIndex returns, where 0 means no known name.
struct BareRegional {
    std::string domainName, stateReason, updateStatusReason;
    int authType = 0, state = 0, updateStatus = 0, maxEnvironments = 0, rateLimit = 0;
    std::vector<BareWeight> weights;
};
struct BareEndpoint {
    std::string functionKelm, endpointKelm, endpointName, description, domainName, createdAt, updatedAt;
    int endpointType = 0, authType = 0, autoDeploymentMode = 0, state = 0, updateStatus = 0;
    std::map<std::string, BareRegional> regional;
};

// Answers the 1-based position of v's text in names, or 0 when none matches: "Active" in
// {"Pending", "Active", "Failed", "Deleting"} gives 2. v must be a string, as GetString requires
// it.
int NameIndex(const rapidjson::Value& v, std::initializer_list<const char*> names) {
    int i = 1;
    for (const char* name : names) {
        if (std::strcmp(v.GetString(), name) == 0) return i;
        ++i;
    }
    return 0;
}

// A missing or non-string member reads as an empty string. The stored length is used, so a NUL
// inside the text does not cut it short.
std::string Text(const rapidjson::Value& object, const char* key) {
    const auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString(), it->value.GetStringLength())
                                                            : std::string();
}

void ReadBareRapidJson(benchmark::State& state) {
    const std::string& text = EndpointAnswer();
    for (auto _ : state) {
        // A fresh document each time, so its allocations and their release are measured too.
        rapidjson::Document d;
        // This form of Parse leaves its input unchanged, so the shared text can be parsed again in
        // the next iteration.
        d.Parse(text.data(), text.size());
        BareEndpoint e;
        e.functionKelm = Text(d, "functionKelm");
        e.endpointKelm = Text(d, "endpointKelm");
        e.endpointName = Text(d, "endpointName");
        e.description = Text(d, "description");
        e.domainName = Text(d, "domainName");
        // Unlike Text, operator[] needs the member to be present; EndpointAnswer and Region write
        // every one read this way.
        e.endpointType = NameIndex(d["endpointType"], {"HomeRegion", "MultiRegion", "PerRegion"});
        e.authType = NameIndex(d["authType"], {"ApplicationManaged", "OzmetAuth"});
        e.autoDeploymentMode = NameIndex(d["autoDeploymentMode"], {"LatestRevision", "Disabled"});
        e.state = NameIndex(d["state"], {"Pending", "Active", "Failed", "Deleting"});
        e.updateStatus = NameIndex(d["updateStatus"], {"InProgress", "Successful", "Failed"});
        for (const auto& m : d["regionalEndpoints"].GetObject()) {
            // Creates the entry on first sight of the name. Region names are unique here; a
            // repeated one would reuse the entry and append its weights to those already there.
            BareRegional& r = e.regional[std::string(m.name.GetString(), m.name.GetStringLength())];
            const auto& o = m.value;
            r.domainName = Text(o, "domainName");
            r.authType = NameIndex(o["authType"], {"ApplicationManaged", "OzmetAuth"});
            for (const auto& w : o["revisionWeights"].GetArray()) r.weights.push_back({Text(w, "revisionId"), w["weight"].GetInt()});
            r.maxEnvironments = o["scalingConfig"]["maxEnvironments"].GetInt();
            r.rateLimit = o["throttleConfig"]["rateLimit"].GetInt();
            r.state = NameIndex(o["state"], {"Pending", "Active", "Failed", "Deleting"});
            r.stateReason = Text(o, "stateReason");
            r.updateStatus = NameIndex(o["updateStatus"], {"InProgress", "Successful", "Failed"});
            r.updateStatusReason = Text(o, "updateStatusReason");
        }
        e.createdAt = Text(d, "createdAt");
        e.updatedAt = Text(d, "updatedAt");
        benchmark::DoNotOptimize(&e);
    }
    Bytes(state, text.size());
}
BENCHMARK(ReadBareRapidJson)->Unit(benchmark::kMillisecond);

// ---- Writing ----

UpdateWebFunctionEndpointRequest LargeUpdate(int weights) {
    // Depends only on the count, so both writing benchmarks serialize equal requests.
    UpdateWebFunctionEndpointRequest request;
    request.SetFunctionName("fn");
    request.SetEndpointName("ep");
    // The quotes make the writers escape something.
    request.SetDescription("rolling \"canary\" update");
    request.SetAuthType(AuthType::OzmetAuth);
    request.SetAutoDeploymentMode(AutoDeploymentMode::Disabled);
    for (int i = 0; i < weights; ++i) {
        // Ids are distinct and weights cycle through 0 to 99: i = 257 gives "revision-257" with
        // weight 57.
        request.AddRevisionWeights(RevisionWeight().WithRevisionId("revision-" + std::to_string(i)).WithWeight(i % 100));
    }
    request.SetScalingConfig(ScalingConfig().WithMaxEnvironments(8));
    request.SetThrottleConfig(ThrottleConfig().WithRateLimit(1000));
    return request;
}

void WriteUpdatePayload(benchmark::State& state) {
    // Built before the loop, so only serialization is timed.
    const UpdateWebFunctionEndpointRequest request = LargeUpdate(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string body = request.SerializePayload();
        // The request never changes, so the size from the last iteration holds for all of them.
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    Bytes(state, bytes);
}
BENCHMARK(WriteUpdatePayload)->Arg(2000)->Arg(5000)->Arg(10000)->Arg(kWeights)->Unit(benchmark::kMillisecond);

void WriteUpdateRapidJson(benchmark::State& state) {
    const UpdateWebFunctionEndpointRequest request = LargeUpdate(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
        w.SetIndent(' ', 2);  // the core's readable layout
        // The function and endpoint names set by LargeUpdate are left out of this body. Each Start
        // call below needs its matching End.
        w.StartObject();
        w.Key("description");
        w.String(request.GetDescription().c_str(), static_cast<rapidjson::SizeType>(request.GetDescription().size()));
        w.Key("authType");
        w.String(AuthTypeMapper::GetNameForAuthType(request.GetAuthType()).c_str());
        w.Key("autoDeploymentMode");
        w.String(AutoDeploymentModeMapper::GetNameForAutoDeploymentMode(request.GetAutoDeploymentMode()).c_str());
        w.Key("revisionWeights");
        w.StartArray();
        for (const auto& weight : request.GetRevisionWeights()) {
            w.StartObject();
            w.Key("revisionId");
            w.String(weight.GetRevisionId().c_str(), static_cast<rapidjson::SizeType>(weight.GetRevisionId().size()));
            w.Key("weight");
            w.Int(weight.GetWeight());
            w.EndObject();
        }
        w.EndArray();
        w.Key("scalingConfig");
        w.StartObject();
        w.Key("maxEnvironments");
        w.Int(request.GetScalingConfig().GetMaxEnvironments());
        w.EndObject();
        w.Key("throttleConfig");
        w.StartObject();
        w.Key("rateLimit");
        w.Int(request.GetThrottleConfig().GetRateLimit());
        w.EndObject();
        w.EndObject();
        // Counts the bytes written, without a terminator.
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    Bytes(state, bytes);
}
BENCHMARK(WriteUpdateRapidJson)->Arg(2000)->Arg(5000)->Arg(10000)->Arg(kWeights)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which reads the --benchmark_ flags and runs the functions registered by the
// BENCHMARK lines above.
BENCHMARK_MAIN();
