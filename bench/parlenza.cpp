// Parlenza model reading against bare RapidJSON doing the same work on the same text.
//
// Jobs: a ~1.7 MB ListJobs answer (5000 jobs, every member set, epoch-second times with
// milliseconds, two resources each) read into ListJobsResult (parse + read, as a call does), against
// a RapidJSON parse that fills plain structures with the same members (strings, times as
// milliseconds, the enumeration names compared to find their values).
//
// Attachments: a CreateBrandProfileAttributes body with 8 attributes of 128 KiB each; reading each
// "attachmentBody" into a BrandProfileAttributeInput (base64 into a zeroing buffer) against a RapidJSON
// parse that decodes each text with the core's base64 decoder into a plain buffer.
//
// Run: build/bench/bench/bench_parlenza --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//      --benchmark_report_aggregates_only=true   (compare the medians)

#include <benchmark/benchmark.h>

#include <vexa/core/utils/ByteBuffer.h>
#include <vexa/core/utils/HashingUtils.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/parlenza/model/BrandProfileAttributeInput.h>
#include <vexa/parlenza/model/CreateBrandProfileAttributesRequest.h>
#include <vexa/parlenza/model/ListJobsResult.h>
#include <vexa/runtime/StreliaWebServiceResult.h>

#include <rapidjson/document.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using Vexa::Utils::Json::JsonValue;
using namespace Vexa::Parlenza::Model;

namespace {

// Measures two reading jobs, each done once by hand on a RapidJSON document and once through the
// model classes. The input texts are built on first use and shared by both sides of a pair. Small
// helpers let the hand-written side do comparable work: copy strings, map names to numbers and
// convert times. Each timed iteration covers parsing, filling the structures, checking the count
// and freeing everything, so the two figures of a pair can be compared directly.
constexpr int kJobs = 5000;

// Builds the answer on the first call and returns the same string afterwards. Both jobs benchmarks
// fetch it before their loop, so the building is not timed.
const std::string& JobsAnswer() {
    static const std::string text = [] {
        static const char* const kStatus[] = {"SUCCESS", "PROCESSING", "FAILED"};
        std::string out = R"({"jobs":[)";
        char job[1024];
        for (int i = 0; i < kJobs; ++i) {
            // The leading placeholder holds the comma and is empty for the first job. For i = 4
            // the job is job-000004 with status PROCESSING (4 % 3 = 1), brand profile bp-0004 and
            // error code E4. The fractions .125 and .5 are exact in binary, so the expected
            // milliseconds are unambiguous. The largest time, 1700005099, still fits a 32-bit int.
            std::snprintf(job, sizeof(job),
                          R"(%s{"jobId":"job-%06d","status":"%s","operationType":"CREATE_REGISTRATIONS",)"
                          R"("createdAt":%d.125,"updatedAt":%d.5,"brandProfileId":"bp-%04d","errorCode":"E%d",)"
                          R"("errorMessage":"step %d did not finish in time","resources":[)"
                          R"({"resourceType":"BRAND_PROFILE","resourceId":"bp-%04d","resourceKelm":"kelm:parlenza:north-1:1:bp-%04d"},)"
                          R"({"resourceType":"REGISTRATION","resourceId":"reg-%06d","resourceKelm":"kelm:parlenza:north-1:1:reg-%06d"}]})",
                          i == 0 ? "" : ",", i, kStatus[i % 3], 1700000000 + i, 1700000100 + i, i % 1000, i % 7, i,
                          i % 1000, i % 1000, i, i);
            out += job;
        }
        out += R"(],"nextToken":"eyJvZmZzZXQiOjUwMDB9"})";
        return out;
    }();
    return text;
}

// Filled by brace initialisation in JobsBareRapidJson, so the order type, id, kelm must match the
// order of the values there.
struct BareResource {
    int type = 0;
    std::string id, kelm;
};
// Owns copies of its strings, so nothing in it points into the parsed document. A status of 0
// means the name was not recognised, and times are in milliseconds, 0 when absent.
struct BareJob {
    std::string jobId, operationType, brandProfileId, errorCode, errorMessage;
    int status = 0;
    std::int64_t createdAtMs = 0, updatedAtMs = 0;
    std::vector<BareResource> resources;
};

// Returns a copy of the member's text, or an empty string if the member is missing or is not a
// string. The explicit length keeps embedded null characters. The value passed in must be a JSON
// object, since FindMember requires one.
std::string Str(const rapidjson::Value& object, const char* key) {
    const auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString(), it->value.GetStringLength())
                                                            : std::string();
}

// Compares the name with each candidate in turn and returns its place counted from 1, leaving 0
// for no match. With SUCCESS, PROCESSING, FAILED, the name FAILED gives 3 and an empty name gives
// 0. Reordering the list changes the numbers.
int Position(const std::string& name, std::initializer_list<const char*> names) {
    int i = 1;
    for (const char* n : names) {
        if (name == n) return i;
        ++i;
    }
    return 0;
}

// Turns seconds with a fraction into whole milliseconds: 1700000000.125 becomes 1700000000125.
// Rounding matters because a product can land just below the whole number, where truncation would
// lose a millisecond. A missing or non-numeric member gives 0.
std::int64_t Millis(const rapidjson::Value& object, const char* key) {
    const auto it = object.FindMember(key);
    return it != object.MemberEnd() && it->value.IsNumber() ? std::llround(it->value.GetDouble() * 1000.0) : 0;
}

// Called after the loop, when the iteration count is final; the total is that count times the size
// of the input text.
void Bytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void JobsBareRapidJson(benchmark::State& state) {
    const std::string& text = JobsAnswer();
    for (auto _ : state) {
        // Parsing and freeing this document belong to the measured work, as the JsonValue does on
        // the model's side.
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        std::vector<BareJob> jobs;
        std::string nextToken;
        const auto list = document.FindMember("jobs");
        // An absent or mistyped list leaves jobs empty, which the count check below then reports.
        if (list != document.MemberEnd() && list->value.IsArray()) {
            for (const auto& j : list->value.GetArray()) {
                BareJob job;
                job.jobId = Str(j, "jobId");
                job.status = Position(Str(j, "status"), {"SUCCESS", "PROCESSING", "FAILED"});
                job.operationType = Str(j, "operationType");
                job.createdAtMs = Millis(j, "createdAt");
                job.updatedAtMs = Millis(j, "updatedAt");
                job.brandProfileId = Str(j, "brandProfileId");
                job.errorCode = Str(j, "errorCode");
                job.errorMessage = Str(j, "errorMessage");
                const auto resources = j.FindMember("resources");
                if (resources != j.MemberEnd() && resources->value.IsArray()) {
                    for (const auto& r : resources->value.GetArray()) {
                        // REGISTRATION comes first in this list, so it becomes 1 and the
                        // BRAND_PROFILE of each job's first resource becomes 2.
                        job.resources.push_back(
                            {Position(Str(r, "resourceType"), {"REGISTRATION", "BRAND_PROFILE"}), Str(r, "resourceId"),
                             Str(r, "resourceKelm")});
                    }
                }
                // Moving hands over the strings and the resource list without copying them; job is
                // not used afterwards.
                jobs.push_back(std::move(job));
            }
        }
        nextToken = Str(document, "nextToken");
        // The model benchmark makes the same check in its loop, so the cost falls on both sides.
        if (jobs.size() != static_cast<std::size_t>(kJobs)) state.SkipWithError("wrong job count");
        benchmark::DoNotOptimize(jobs.data());
    }
    Bytes(state, text.size());
}
BENCHMARK(JobsBareRapidJson)->Unit(benchmark::kMillisecond);

void JobsParlenzaParseAndRead(benchmark::State& state) {
    const std::string& text = JobsAnswer();
    for (auto _ : state) {
        // Parsing takes place inside the loop here, to match the bare version, which also starts
        // from text.
        const Vexa::StreliaWebServiceResult<JsonValue> protocol(JsonValue(text), {{"x-zelq-requestid", "req-1"}}, 200);
        const ListJobsResult result(protocol);
        if (result.GetJobs().size() != static_cast<std::size_t>(kJobs)) state.SkipWithError("wrong job count");
        benchmark::DoNotOptimize(result.GetJobs().data());
    }
    Bytes(state, text.size());
}
BENCHMARK(JobsParlenzaParseAndRead)->Unit(benchmark::kMillisecond);

// ---- Attachments ----

constexpr int kAttributes = 8;
// 131072 bytes become 4 * 43691 = 174764 base64 characters, so the eight attachments make up about
// 1.4 million characters of the body.
constexpr std::size_t kAttachmentBytes = 128 * 1024;

// The text comes from the request's own SerializePayload, so both attachment benchmarks read the
// form the model writes. It is made once, on the first call.
const std::string& AttributesBody() {
    static const std::string text = [] {
        CreateBrandProfileAttributesRequest request;
        request.SetBrandProfileId("bp-1");
        for (int i = 0; i < kAttributes; ++i) {
            Vexa::Utils::CryptoBuffer bytes(kAttachmentBytes);
            // The pattern is repeatable and runs through all 256 byte values; the cast keeps the
            // low eight bits. For b = 10 and i = 3 the sum is 313, stored as 57. Adding i makes
            // the attachments differ.
            for (std::size_t b = 0; b < kAttachmentBytes; ++b) bytes[b] = static_cast<unsigned char>(b * 31 + i);
            // The buffer is moved into the attribute, which is why each turn of the loop makes a
            // new one.
            request.AddAttributes(BrandProfileAttributeInput()
                                      .WithAttributeName("logo-" + std::to_string(i))
                                      .WithAttributeType(BrandProfileAttributeType::IMAGE)
                                      .WithAttachmentBody(std::move(bytes)));
        }
        return request.SerializePayload();
    }();
    return text;
}

void AttachmentsBareRapidJson(benchmark::State& state) {
    const std::string& text = AttributesBody();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        std::vector<Vexa::Utils::ByteBuffer> attachments;
        // Indexing by name and GetArray require the member to exist with the right type, which
        // holds because AttributesBody adds the attributes itself.
        for (const auto& a : document["attributes"].GetArray()) {
            const auto& body = a["attachmentBody"];
            attachments.push_back(
                Vexa::Utils::HashingUtils::Base64Decode(std::string(body.GetString(), body.GetStringLength())));
        }
        // The count is tested first, so attachments[0] is never touched on an empty vector.
        if (attachments.size() != kAttributes || attachments[0].GetLength() != kAttachmentBytes)
            state.SkipWithError("wrong attachments");
        benchmark::DoNotOptimize(attachments.data());
    }
    Bytes(state, text.size());
}
BENCHMARK(AttachmentsBareRapidJson)->Unit(benchmark::kMillisecond);

void AttachmentsParlenzaParseAndRead(benchmark::State& state) {
    const std::string& text = AttributesBody();
    for (auto _ : state) {
        // The parsed value stays alive for the whole iteration, because array and its elements are
        // reached through its view.
        const JsonValue value(text);
        std::vector<BrandProfileAttributeInput> attachments;
        const auto array = value.View().GetArray("attributes");
        // Each input is constructed in place from its JSON object, and that constructor does the
        // base64 decoding being measured.
        for (std::size_t i = 0; i < array.GetLength(); ++i) attachments.emplace_back(array[i].AsObject());
        if (attachments.size() != kAttributes || attachments[0].GetAttachmentBody().GetLength() != kAttachmentBytes)
            state.SkipWithError("wrong attachments");
        benchmark::DoNotOptimize(attachments.data());
    }
    Bytes(state, text.size());
}
BENCHMARK(AttachmentsParlenzaParseAndRead)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which also handles flags such as the repetitions named at the top.
BENCHMARK_MAIN();
