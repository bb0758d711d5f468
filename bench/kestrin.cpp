// Kestrin model reading and request writing against bare JSON work on the same text.
//
// Reading: a ~1 MB ListCodeFindings answer (2000 finding summaries with every member set, plus a
// nested object per finding that the model does not name) is read into ListCodeFindingsResult from
// an already parsed StreliaWebServiceResult<JsonValue>; the baselines are a bare RapidJSON parse of
// the text and a JsonValue parse alone. "ParseAndRead" is the whole deserialisation (parse + read).
//
// Writing: CreateCodeFindingRequest::SerializePayload with a ~1 MB OCSF document and
// UpdateEnvironmentRequest::SerializePayload with a large configuration, against RapidJSON's
// pretty writer and JsonValue::WriteReadable on the same document.

#include <benchmark/benchmark.h>

#include <vexa/core/utils/Document.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/kestrin/model/CreateCodeFindingRequest.h>
#include <vexa/kestrin/model/ListCodeFindingsResult.h>
#include <vexa/core/client/StreliaWebServiceResult.h>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "UpdateEnvironmentWriting.h"

#include <cstdio>
#include <string>

using Vexa::Utils::Json::JsonValue;
using namespace Vexa::Kestrin::Model;
using VexaBench::LargeUpdate;

namespace {

// Times how fast generated JSON text is turned into model objects and how fast requests are turned
// back into text, next to plain library work on the same input. Two generators each build their
// text once and keep it in a function-local static, so every benchmark that asks for one gets the
// same bytes. A benchmark prepares its input before the timed loop, repeats one operation inside
// it, then passes a byte count to Bytes for the throughput. The item count below both sizes the
// answer and serves as the expected value when the reading is checked.
constexpr int kFindings = 2000;

// Builds one finding as a JSON object whose values follow from i alone, so repeated runs read
// identical text. For i = 30 the day is 30 % 28 + 1 = 3, the status is CONFIRMED (30 % 4 = 2), the
// severity is LOW (30 % 5 = 0) and the environment is env-030. The arguments must stay in the
// order of the format's placeholders.
std::string Finding(int i) {
    static const char* const kStatus[] = {"SUBMITTED", "VALIDATING", "CONFIRMED", "DISCARDED"};
    static const char* const kSeverity[] = {"LOW", "MEDIUM", "HIGH", "CRITICAL", "INFORMATIONAL"};
    // snprintf cuts the text off at this size instead of overflowing, and a cut object would no
    // longer be valid JSON, so the buffer has to grow if many members are added.
    char text[2048];
    std::snprintf(
        text, sizeof(text),
        R"({"findingId":"fnd-%06d","findingKelm":"kelm:f/%06d",)"
        R"("environmentId":"env-%03d","source":"scanner","sourceFindingId":"src-%d",)"
        R"("reportedAt":"2024-05-%02dT07:08:09Z","status":"%s","statusUpdatedAt":"2024-05-%02dT08:00:00Z",)"
        R"("createdAt":"2024-05-%02dT07:08:10Z","scanRunId":"scan-%04d","statusMessage":"\"ok\" in %d ms",)"
        R"("discardReason":"OUT_OF_SCOPE","discardReasoning":"out of scope",)"
        R"("duplicateOfIssueId":"iss-%d","createdIssueId":"iss-%d","completedAt":"2024-05-%02dT09:10:11Z",)"
        R"("type":"CUSTOMER_CODE_VULN","title":"Input reaches a query %d","severity":"%s",)"
        R"("category":"injection","filePath":"src/h%d.cpp",)"
        R"("origin":{"tool":{"name":"s","version":"4.%d"},"tags":["a","b"]}})",
        i, i, i % 100, i, i % 28 + 1, kStatus[i % 4], i % 28 + 1, i % 28 + 1, i % 10000, i % 997, i / 2, i, i % 28 + 1,
        i, kSeverity[i % 5], i, i % 50);
    return text;
}

// The lambda runs on the first call only, and later calls return a reference to the same string.
// Callers fetch it before their loop, which keeps the building out of the measured time.
const std::string& FindingsAnswer() {
    static const std::string text = [] {
        std::string out = R"({"items":[)";
        for (int i = 0; i < kFindings; ++i) {
            // The comma goes before each item except the first, because JSON allows no trailing
            // comma.
            if (i != 0) out += ",";
            out += Finding(i);
        }
        out += R"(],"nextToken":"eyJvZmZzZXQiOjIwMDB9"})";
        return out;
    }();
    return text;
}

// A large free-form OCSF-like document (~1 MB): an object with arrays of nested objects.
const std::string& OcsfDocument() {
    // Built once like the findings answer, but bounded by size instead of by a number of items.
    static const std::string text = [] {
        std::string out = R"({"class_uid":2002,"metadata":{"version":"1.1.0","product":{"name":"scanner"}},"vulnerabilities":[)";
        // The size is tested before an item is added, so the text ends just past 1,000,000 bytes,
        // by less than one item plus the closing brackets.
        for (int i = 0; out.size() < 1000000; ++i) {
            if (i != 0) out += ",";
            char item[512];
            std::snprintf(item, sizeof(item),
                          R"({"title":"Finding %d","cwe":{"uid":"CWE-%d","caption":"Improper neutralisation"},)"
                          R"("cvss":[{"base_score":%d.5,"version":"3.1"}],"affected_code":[{"file":{"path":"src/m%d.c"},)"
                          R"("start_line":%d,"end_line":%d}],"is_fix_available":%s,"desc":"line one\nline \"two\""})",
                          i, 79 + i % 50, i % 10, i, i, i + 3, i % 2 ? "true" : "false");
            out += item;
        }
        out += "]}";
        return out;
    }();
    return text;
}

// Must be called after the timed loop, because the total is the finished iterations times the
// bytes of one. The label uses whole KiB rounded down, so 1,000,000 bytes show as 976 KiB.
void Bytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetLabel(std::to_string(bytes / 1024) + " KiB");
}

// ---- Reading ----

void ReadRapidJsonParse(benchmark::State& state) {
    const std::string& text = FindingsAnswer();
    for (auto _ : state) {
        // The document is created inside the loop, so its allocations and its destruction count in
        // each iteration, as they do for the other parse benchmarks.
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        // Using a result of the parse keeps the optimiser from dropping the work.
        benchmark::DoNotOptimize(document.HasParseError());
    }
    Bytes(state, text.size());
}
// The macro registers the function during static initialisation, before main runs; times are shown
// in milliseconds.
BENCHMARK(ReadRapidJsonParse)->Unit(benchmark::kMillisecond);

void ReadJsonValueParse(benchmark::State& state) {
    const std::string& text = FindingsAnswer();
    for (auto _ : state) {
        JsonValue value(text);
        benchmark::DoNotOptimize(value.WasParseSuccessful());
    }
    Bytes(state, text.size());
}
BENCHMARK(ReadJsonValueParse)->Unit(benchmark::kMillisecond);

void ReadListCodeFindingsResult(benchmark::State& state) {
    const std::string& text = FindingsAnswer();
    // Parsing happens here, outside the loop, so the iterations measure only the step from parsed
    // JSON to model objects.
    const Vexa::StreliaWebServiceResult<JsonValue> protocol(JsonValue(text), {{"x-zelq-requestid", "req-1"}}, 200);
    for (auto _ : state) {
        ListCodeFindingsResult result(protocol);
        benchmark::DoNotOptimize(result.GetItems().data());
    }
    // One more reading, outside the timing, confirms that all 2000 items arrive. Without it, a
    // reader that produced too few items would simply look fast.
    const ListCodeFindingsResult check(protocol);
    if (check.GetItems().size() != static_cast<std::size_t>(kFindings)) state.SkipWithError("wrong item count");
    Bytes(state, text.size());
}
BENCHMARK(ReadListCodeFindingsResult)->Unit(benchmark::kMillisecond);

void ReadParseAndListCodeFindingsResult(benchmark::State& state) {
    const std::string& text = FindingsAnswer();
    for (auto _ : state) {
        // Text to JsonValue to service result to model, all within the iteration; the difference
        // from ReadListCodeFindingsResult is roughly the cost of parsing and of freeing the parsed
        // tree.
        ListCodeFindingsResult result(Vexa::StreliaWebServiceResult<JsonValue>(JsonValue(text), {}, 200));
        benchmark::DoNotOptimize(result.GetItems().data());
    }
    Bytes(state, text.size());
}
BENCHMARK(ReadParseAndListCodeFindingsResult)->Unit(benchmark::kMillisecond);

// ---- Writing ----

void WriteRapidJsonPretty(benchmark::State& state) {
    rapidjson::Document document;
    // Parsed once before the loop, so only the writing is timed.
    document.Parse(OcsfDocument().c_str());
    std::size_t bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writer.SetIndent(' ', 2);  // the core's readable layout
        document.Accept(writer);
        // The count is of the indented output, which is longer than the input text; throughput in
        // the writing benchmarks therefore refers to bytes written, not bytes read.
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    Bytes(state, bytes);
}
BENCHMARK(WriteRapidJsonPretty)->Unit(benchmark::kMillisecond);

void WriteJsonValueReadable(benchmark::State& state) {
    // The value is parsed once and each iteration writes it afresh through a view.
    const JsonValue value(OcsfDocument());
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = value.View().WriteReadable();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    Bytes(state, bytes);
}
BENCHMARK(WriteJsonValueReadable)->Unit(benchmark::kMillisecond);

// Times request.SerializePayload(); the bytes reported are those of the body it writes.
template <typename REQUEST>
void WritePayload(benchmark::State& state, const REQUEST& request) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The body is created and freed in each iteration, so allocating the output string is part
        // of the cost.
        const std::string body = request.SerializePayload();
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    Bytes(state, bytes);
}

void WriteCreateCodeFindingPayload(benchmark::State& state) {
    // The request is filled once, before WritePayload starts its loop, so parsing the document
    // into it is not measured.
    CreateCodeFindingRequest request;
    request.SetEnvironmentId("env-1");
    request.SetClientToken("token-1");
    request.SetOcsfDocument(Vexa::Utils::Document(OcsfDocument()));
    WritePayload(state, request);
}
BENCHMARK(WriteCreateCodeFindingPayload)->Unit(benchmark::kMillisecond);

// LargeUpdate is evaluated once as the argument, ahead of the loop in WritePayload.
void WriteUpdateEnvironmentPayload(benchmark::State& state) { WritePayload(state, LargeUpdate()); }
BENCHMARK(WriteUpdateEnvironmentPayload)->Unit(benchmark::kMillisecond);

// The same configuration written with RapidJSON's pretty writer straight from the values.
void WriteUpdateEnvironmentRapidJson(benchmark::State& state) {
    // Both the bare writer and the comparison after the loop use this one request, so a difference
    // in text can only come from the writers.
    const UpdateEnvironmentRequest request = LargeUpdate();
    std::size_t bytes = 0;
    std::string text;  // of the first iteration
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        VexaBench::WriteUpdateEnvironmentBare(request, buffer);
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
        // The buffer dies with its iteration, so a copy is kept for the comparison. Once it is
        // filled, later iterations pay only for the test.
        if (text.empty()) text.assign(buffer.GetString(), buffer.GetSize());
    }
    // Both sides write the same bytes.
    if (text != request.SerializePayload()) state.SkipWithError("the texts differ");
    Bytes(state, bytes);
}
BENCHMARK(WriteUpdateEnvironmentRapidJson)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which reads the benchmark command-line flags and runs what was registered above.
BENCHMARK_MAIN();
