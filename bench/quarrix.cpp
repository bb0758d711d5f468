// Quarrix model reading and request writing against bare RapidJSON doing the same work.
//
// Reading: a ~1 MB ListResourceSynchronizationStatuses answer (summaries whose two views hold maps
// keyed by firewall-type names, with nested configuration-issue lists) and a ~1 MB GetScope answer
// (resource scopes keyed by resource-type names, each with a wide logical expression tree) are read
// from an already parsed StreliaWebServiceResult<JsonValue>. Baselines: a RapidJSON parse of the
// same text, and a RapidJSON parse followed by a walk that touches every value ("ParseAndWalk").
// "ParseAndRead" is the whole deserialisation through the model (parse + read).
//
// Writing: UpdateScopeRequest::SerializePayload with a large scope configuration against
// RapidJSON's pretty writer on the same document.

#include <benchmark/benchmark.h>

#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/quarrix/model/GetScopeResult.h>
#include <vexa/quarrix/model/ListResourceSynchronizationStatusesResult.h>
#include <vexa/quarrix/model/UpdateScopeRequest.h>
#include <vexa/runtime/StreliaWebServiceResult.h>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cstdio>
#include <string>

using Vexa::Utils::Json::JsonValue;
using namespace Vexa::Quarrix::Model;

namespace {

// Compares the model classes with plain RapidJSON on two generated answers and one generated scope
// configuration. The texts are produced once by nested string builders and kept in function-local
// statics. Shared loop functions take the text, and for the model the result type, so the
// synchronisation and scope answers go through identical timing code. The writing benchmarks start
// from the same configuration and time the stages separately: building the JSON tree, writing a
// tree as text, and both through a request.
const char* const kResourceTypes[] = {"Vexa::Portivo::Stage", "Vexa::Daverin::Distribution", "Vexa::Holvin::Tulmar",
                                      "Vexa::GantrelV2::LoadBalancer::application", "Vexa::Gantrel::LoadBalancer"};

// One configuration issue as a JSON object; Issue(5) names rule-5 and count-5. The buffer leaves
// ample room for any int.
std::string Issue(int i) {
    char text[160];
    std::snprintf(text, sizeof(text), R"({"configurationName":"rule-%d","expectedValue":"block","actualValue":"count-%d"})", i, i);
    return text;
}

// Built on the first call and reused by all four synchronisation benchmarks.
const std::string& SyncAnswer() {
    static const std::string text = [] {
        std::string out = R"({"resourceSynchronizationStatuses":[)";
        // The limit is tested before an item is added, so the text runs past 1,000,000 bytes by at
        // most one item and the tail.
        for (int i = 0; out.size() < 1000000; ++i) {
            if (i != 0) out += ",";
            char head[400];
            // The head ends with the item, outOfSyncReasons and reasons still open, and the text
            // appended next closes them, so the two pieces must be changed together. For i = 7 the
            // account is 000000000007, padded to twelve digits.
            std::snprintf(head, sizeof(head),
                          R"({"synchronizationStatus":"OUT_OF_SYNC","accountId":"%012d","resourceKelm":"kelm:res/%d",)"
                          R"("deploymentKelm":"kelm:dep/%d","resourceType":"Vexa::Merrow::Protection",)"
                          R"("updatedAt":"2024-05-06T07:08:09Z","outOfSyncReasons":{"reasons":{)",
                          i, i, i % 40);
            out += head;
            // Neighbouring items share issue numbers: item 4 holds rule-4 and rule-5 in the first
            // list and rule-6 in the second. The braces after "shield" close the firewall entry,
            // reasons and outOfSyncReasons.
            out += R"("ZEPH":{"missingFirewall":"web acl","invalidFirewall":{"incorrectSingleValueConfigurations":[)" +
                   Issue(i) + "," + Issue(i + 1) + R"(],"missingAppendableConfigurationValues":[)" + Issue(i + 2) +
                   R"(]}},"MERROW_ADVANCED":{"missingFirewall":"shield"}}},"remediationIssues":{"issues":{)" +
                   R"("MERROW_ADVANCED":{"issueType":"T","message":"m","correctiveAction":"fix"}},"notVisible":{}},)" +
                   R"("evaluatedAt":"2024-06-07T08:09:10Z"})";
        }
        out += R"(],"nextToken":"n"})";
        return out;
    }();
    return text;
}

// A logical expression `depth` levels deep whose "and" lists hold `width` criteria each.
std::string Expression(int depth, int width, int seed) {
    // The seed only changes the team tag, which sets nested expressions apart from their parent.
    std::string out = R"({"criteria":{"tags":{"env":"prod","team":"t-)" + std::to_string(seed) + R"("}},"and":[)";
    for (int i = 0; i < width; ++i) {
        if (i != 0) out += ",";
        // Keys start at k0 in each list; a width of 0 would leave an empty but valid array.
        out += R"({"criteria":{"tags":{"k)" + std::to_string(i) + R"(":"v"},"yarbConfig":{"scheme":"internal","ipAddressType":"dualstack"}}})";
    }
    out += "]";
    // Each level above 0 adds two children, so depth d gives 2^(d+1) - 1 expressions: 255 for
    // depth 7 and 127 for depth 6. The child under "not" gets width 1, and so does everything
    // below it. Expression(1, 2, 0) has team t-0 with k0 and k1, an "or" child t-1 with k0 and k1,
    // and a "not" child t-2 with k0 alone. Depth 0 adds neither and ends the recursion.
    if (depth > 0) out += R"(,"or":[)" + Expression(depth - 1, width, seed + 1) + R"(],"not":)" + Expression(depth - 1, 1, seed + 2);
    return out + "}";
}

// Used by the writing benchmarks directly and embedded in the scope answer, so reading and writing
// work on the same configuration.
const std::string& ScopeConfigurationJson() {
    static const std::string text = [] {
        std::string out = R"({"accountFilter":{"includeAll":{},"include":{"accountIds":["111","222"]}},"resourceScopes":{)";
        // The bound must equal the number of names in kResourceTypes. With (7, 6) for include and
        // (6, 4) for exclude, each type carries 255 + 127 = 382 expressions, 1910 in all; raising
        // a depth by one roughly doubles its share.
        for (int t = 0; t < 5; ++t) {
            if (t != 0) out += ",";
            // The explicit std::string is needed because two C string pointers cannot be joined
            // with +.
            out += std::string("\"") + kResourceTypes[t] + R"(":{"includeAll":false,"include":{"explicitKelms":["a","b"],)" +
                   R"("expression":)" + Expression(7, 6, t) + R"(},"exclude":{"expression":)" + Expression(6, 4, t) + "}}";
        }
        return out + "}}";
    }();
    return text;
}

const std::string& ScopeAnswer() {
    // The configuration is itself a function-local static, so it is complete before this text is
    // put together, whichever function is called first.
    static const std::string text = R"({"scopeId":"s-1","scopeKelm":"kelm:s-1","scopeName":"edge","scopeConfiguration":)" +
                                    ScopeConfigurationJson() + R"(,"status":"ACTIVE","updatedAt":"2024-05-06T07:08:09Z"})";
    return text;
}

// Needs the final iteration count, so it is called after the loop. The label is the size of one
// text in whole KiB, rounded down.
void Bytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetLabel(std::to_string(bytes / 1024) + " KiB");
}

// Touches every value of a parsed document: what a reader must at least do.
std::size_t Walk(const rapidjson::Value& value) {
    // Each value counts 1, plus the length of its text if it is a string and of the member names
    // if it is an object. {"a":"bc","n":7} gives 1 + (1 + 3) + (1 + 1) = 7. The total only serves
    // to make the walk's work observable.
    std::size_t seen = 1;
    if (value.IsObject()) {
        for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) seen += it->name.GetStringLength() + Walk(it->value);
    } else if (value.IsArray()) {
        for (const auto& element : value.GetArray()) seen += Walk(element);
    } else if (value.IsString()) {
        // Makes a real std::string instead of just reading the length, so that the walk pays for
        // copying text as a reader filling string members would.
        seen += std::string(value.GetString(), value.GetStringLength()).size();
    }
    return seen;
}

// Shared by both answers; the document is created and freed in each iteration.
void RapidJsonParse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(document.HasParseError());
    }
    Bytes(state, text.size());
}

void RapidJsonParseAndWalk(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        // The sum depends on each visited value, so passing it on keeps the walk from being
        // optimised away.
        benchmark::DoNotOptimize(Walk(document));
    }
    Bytes(state, text.size());
}

// RESULT can be any result class constructible from a parsed service result. The JSON is parsed
// once ahead of the loop, leaving only the reading in the timing.
template <typename RESULT>
void ModelRead(benchmark::State& state, const std::string& text) {
    const Vexa::StreliaWebServiceResult<JsonValue> protocol(JsonValue(text), {{"x-zelq-requestid", "req-1"}}, 200);
    for (auto _ : state) {
        RESULT result(protocol);
        // The address is used because the template knows no member of RESULT to call; it makes the
        // object count as used.
        benchmark::DoNotOptimize(&result);
    }
    Bytes(state, text.size());
}

// Does the same reading but parses the text in each iteration, so it is the figure to set against
// RapidJsonParseAndWalk, which also starts from text.
template <typename RESULT>
void ModelParseAndRead(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        RESULT result(Vexa::StreliaWebServiceResult<JsonValue>(JsonValue(text), {}, 200));
        benchmark::DoNotOptimize(&result);
    }
    Bytes(state, text.size());
}

// ---- Reading ----
void SyncRapidJsonParse(benchmark::State& state) { RapidJsonParse(state, SyncAnswer()); }
void SyncRapidJsonParseAndWalk(benchmark::State& state) { RapidJsonParseAndWalk(state, SyncAnswer()); }
// The explicit template argument selects the model class, since it cannot be deduced from the
// text.
void SyncModelRead(benchmark::State& state) { ModelRead<ListResourceSynchronizationStatusesResult>(state, SyncAnswer()); }
void SyncModelParseAndRead(benchmark::State& state) {
    ModelParseAndRead<ListResourceSynchronizationStatusesResult>(state, SyncAnswer());
}
BENCHMARK(SyncRapidJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(SyncRapidJsonParseAndWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(SyncModelRead)->Unit(benchmark::kMillisecond);
BENCHMARK(SyncModelParseAndRead)->Unit(benchmark::kMillisecond);

// The same four measurements for the scope answer, where deep nesting dominates instead of many
// similar items.
void ScopeRapidJsonParse(benchmark::State& state) { RapidJsonParse(state, ScopeAnswer()); }
void ScopeRapidJsonParseAndWalk(benchmark::State& state) { RapidJsonParseAndWalk(state, ScopeAnswer()); }
void ScopeModelRead(benchmark::State& state) { ModelRead<GetScopeResult>(state, ScopeAnswer()); }
void ScopeModelParseAndRead(benchmark::State& state) { ModelParseAndRead<GetScopeResult>(state, ScopeAnswer()); }
BENCHMARK(ScopeRapidJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(ScopeRapidJsonParseAndWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(ScopeModelRead)->Unit(benchmark::kMillisecond);
BENCHMARK(ScopeModelParseAndRead)->Unit(benchmark::kMillisecond);

// ---- Writing ----
void WriteRapidJsonPretty(benchmark::State& state) {
    rapidjson::Document document;
    // Parsing stays outside the loop, so only the layout and output of the document are timed.
    document.Parse(ScopeConfigurationJson().c_str());
    std::size_t bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writer.SetIndent(' ', 2);  // the core's readable layout
        document.Accept(writer);
        // Each iteration writes the same text, so the last size holds for all; it includes the
        // indentation.
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    Bytes(state, bytes);
}
BENCHMARK(WriteRapidJsonPretty)->Unit(benchmark::kMillisecond);

// The same document written by the core's readable writer: parsed from text, and built by the
// model's writers (Jsonize) as SerializePayload builds it.
void WriteJsonValueReadable(benchmark::State& state) {
    const JsonValue value(ScopeConfigurationJson());
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = value.View().WriteReadable();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    Bytes(state, bytes);
}
BENCHMARK(WriteJsonValueReadable)->Unit(benchmark::kMillisecond);

void WriteJsonizedReadable(benchmark::State& state) {
    const JsonValue parsed(ScopeConfigurationJson());
    // The parsed JSON goes through the typed model and back, so the tree written below is one made
    // by Jsonize. Set against WriteJsonValueReadable, this shows whether the origin of the tree
    // affects the speed of writing.
    const JsonValue built = ScopeConfiguration(parsed.View()).Jsonize();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = built.View().WriteReadable();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    Bytes(state, bytes);
}
BENCHMARK(WriteJsonizedReadable)->Unit(benchmark::kMillisecond);

void WriteScopeConfigurationJsonize(benchmark::State& state) {
    const JsonValue parsed(ScopeConfigurationJson());
    // The typed configuration is read once; the loop repeats only its conversion to a JSON tree.
    const ScopeConfiguration settings(parsed.View());
    for (auto _ : state) {
        // No text is written here, so there is no byte count to report and the result is a time
        // only.
        const JsonValue built = settings.Jsonize();
        benchmark::DoNotOptimize(&built);
    }
}
BENCHMARK(WriteScopeConfigurationJsonize)->Unit(benchmark::kMillisecond);

void WriteUpdateScopeRequest(benchmark::State& state) {
    const JsonValue parsed(ScopeConfigurationJson());
    UpdateScopeRequest request;
    request.SetScopeIdentifier("s-1");
    // The configuration is stored in the request before the loop, so reading it from JSON is not
    // part of the figure.
    request.SetScopeConfiguration(ScopeConfiguration(parsed.View()));
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Covers the whole way from typed members to finished body, so it can be held against the
        // separate figures for Jsonize and for readable writing.
        const std::string body = request.SerializePayload();
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    Bytes(state, bytes);
}
BENCHMARK(WriteUpdateScopeRequest)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs the registered benchmarks, or those picked by a command-line filter.
BENCHMARK_MAIN();
