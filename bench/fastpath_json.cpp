// Typed JSON read of a ~1.3 MB list answer, side by side with the bare library on the same text:
// - TypedRead: what an operation does with the body (JsonValue parse, then ListCodeFindingsResult
//   filled from it);
// - BareParse: a RapidJSON DOM parse of the text and nothing else;
// - HandReader: a RapidJSON parse plus a hand-written fill of plain structs with the same members
//   (texts, enumerations as enum values, timestamps as time values), the lean reader the typed
//   read is measured against.
// Every run also reports the allocations per read (counted by this program's own malloc).
//
// The JSON write row (a large request against RapidJSON's writer) is bench_kestrin's
// WriteUpdateEnvironmentPayload / WriteUpdateEnvironmentRapidJson.

#include "fastpath_allocations.h"

#include <vexa/core/client/StreliaWebServiceResult.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/kestrin/model/ListCodeFindingsResult.h>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using Vexa::Utils::Json::JsonValue;

namespace {

// Number of items in the list; the typed and hand-reader rows check their result against it.
constexpr int kFindings = 2600;

// The text depends on i alone, so every run reads identical bytes.
std::string Finding(int i) {
    static const char* const kStatus[] = {"SUBMITTED", "VALIDATING", "CONFIRMED", "DISCARDED"};
    static const char* const kSeverity[] = {"LOW", "MEDIUM", "HIGH", "CRITICAL", "INFORMATIONAL"};
    // A formatted finding stays well below this size. snprintf would cut a longer one short, and
    // the list would no longer be valid JSON, so enlarge the buffer when adding long members.
    char text[2048];
    // The arguments match the conversions by position, so a new member needs its argument at the
    // same place. For i = 29 the environment is env-029, the day 29 % 28 + 1 = 02, the status
    // VALIDATING (29 % 4 = 1), the severity INFORMATIONAL (29 % 5 = 4) and the duplicate iss-14.
    // The day stays within 1 to 28, valid in every month. The backslashes in statusMessage reach
    // the JSON as escapes, which gives the parsers some unescaping to do.
    std::snprintf(
        text, sizeof(text),
        R"({"findingId":"fnd-%06d","findingKelm":"kelm:kestrin:north-1:123456789012:finding/%06d",)"
        R"("environmentId":"env-%03d","source":"scanner","sourceFindingId":"src-%d",)"
        R"("reportedAt":"2024-05-%02dT07:08:09Z","status":"%s","statusUpdatedAt":"2024-05-%02dT08:00:00Z",)"
        R"("createdAt":"2024-05-%02dT07:08:10Z","scanRunId":"scan-%04d","statusMessage":"\"ok\" in %d ms",)"
        R"("discardReason":"OUT_OF_SCOPE","discardReasoning":"out of scope",)"
        R"("duplicateOfIssueId":"iss-%d","createdIssueId":"iss-%d","completedAt":"2024-05-%02dT09:10:11Z",)"
        R"("type":"CUSTOMER_CODE_VULN","title":"Input reaches a query %d","severity":"%s",)"
        R"("category":"injection","filePath":"src/h%d.cpp",)"
        R"("origin":{"tool":{"name":"s","version":"4.%d"},"tags":["a","b"]}})",
        i, i, i % 100, i, i % 28 + 1, kStatus[i % 4], i % 28 + 1, i % 28 + 1, i % 10000, i % 997, i / 2, i,
        i % 28 + 1, i, kSeverity[i % 5], i, i % 50);
    return text;
}

const std::string& Answer() {
    static const std::string text = [] {
        std::string out = R"({"items":[)";
        for (int i = 0; i < kFindings; ++i) {
            // The comma goes before every item but the first, as JSON allows none after the last.
            if (i != 0) out += ",";
            out += Finding(i);
        }
        out += R"(],"nextToken":"eyJvZmZzZXQiOjI2MDB9"})";
        return out;
    }();
    return text;
}

// Built before the runs, so that no row (nor an instruction count of one) pays for it.
const bool kAnswerBuilt = !Answer().empty();

// ---- the hand-written reader: plain structs, the same members ----

enum class Status { NotSet, Submitted, Validating, Confirmed, Discarded };
// As with the other enumerations here, the order follows the name table in Fill(), because Enum()
// returns index + 1. Other comes after the named reasons, so a new reason belongs before it and at
// the end of the table.
enum class DiscardReason { NotSet, OutOfScope, Other };
enum class Type { NotSet, KestrinCodeVuln, CustomerCodeVuln };
enum class Severity { NotSet, Unknown, Informational, Low, Medium, High, Critical, Fatal, Other };

// The times are milliseconds since the epoch, and 0 also stands for a time that was absent or not
// usable.
struct PlainFinding {
    std::string findingId, findingKelm, environmentId, source, sourceFindingId, scanRunId, statusMessage,
        discardReasoning, duplicateOfIssueId, createdIssueId, title, category, filePath;
    std::int64_t reportedAt = 0, statusUpdatedAt = 0, createdAt = 0, completedAt = 0;
    Status status = Status::NotSet;
    DiscardReason discardReason = DiscardReason::NotSet;
    Type type = Type::NotSet;
    Severity severity = Severity::NotSet;
};

struct PlainList {
    std::vector<PlainFinding> items;
    std::string nextToken;
};

// The value must be a string. Member names always are, and Enum() checks its value before calling
// this. Comparing lengths first keeps memcmp inside both texts.
bool Is(const rapidjson::Value& name, const char* key) {
    const std::size_t length = std::strlen(key);
    return name.GetStringLength() == length && std::memcmp(name.GetString(), key, length) == 0;
}

// "YYYY-MM-DDThh:mm:ssZ" as milliseconds since the epoch (0 when not of that form).
std::int64_t Iso8601Millis(const rapidjson::Value& value) {
    // With at least 20 characters, every position read below exists; the last digit used is at
    // index 18.
    if (!value.IsString() || value.GetStringLength() < 20) return 0;
    const char* t = value.GetString();
    auto digits = [t](int at, int count) {
        int n = 0;
        for (int i = 0; i < count; ++i) n = n * 10 + (t[at + i] - '0');
        return n;
    };
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0, so 2024-05 becomes 124 and 4.
    parts.tm_year = digits(0, 4) - 1900;
    parts.tm_mon = digits(5, 2) - 1;
    parts.tm_mday = digits(8, 2);
    parts.tm_hour = digits(11, 2);
    parts.tm_min = digits(14, 2);
    parts.tm_sec = digits(17, 2);
    // timegm takes the parts as UTC, where mktime would apply the machine's time zone.
    // 2024-05-01T07:08:09Z gives 1714547289 seconds, returned as 1714547289000. The cast comes
    // before the multiplication so that it is done in 64 bits.
    return static_cast<std::int64_t>(timegm(&parts)) * 1000;
}

// The explicit length keeps a text with an embedded NUL whole. A value that is not a string, null
// included, gives an empty text.
std::string Text(const rapidjson::Value& value) {
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength()) : std::string();
}

// "HIGH" is at index 4 of kSeverity in Fill(), so it becomes 5, Severity::High. A text not in the
// table gives the caller's choice of other, while a value that is not a string gives NotSet.
template <typename E, std::size_t N>
E Enum(const rapidjson::Value& value, const char* const (&names)[N], E other) {
    if (!value.IsString()) return E::NotSet;
    for (std::size_t i = 0; i < N; ++i)
        if (Is(value, names[i])) return static_cast<E>(i + 1);
    return other;
}

// Walks the members once and picks the field by name, so their order does not matter and a
// repeated name keeps its last value. A name with no field here, such as origin, is simply passed
// over: the parse has already dealt with its value, so there is nothing to skip. The caller must
// pass an object.
void Fill(const rapidjson::Value& object, PlainFinding& f) {
    static const char* const kStatus[] = {"SUBMITTED", "VALIDATING", "CONFIRMED", "DISCARDED"};
    static const char* const kType[] = {"KESTRIN_CODE_VULN", "CUSTOMER_CODE_VULN"};
    static const char* const kSeverity[] = {"UNKNOWN", "INFORMATIONAL", "LOW", "MEDIUM",
                                            "HIGH", "CRITICAL", "FATAL", "OTHER"};
    static const char* const kDiscard[] = {"OUT_OF_SCOPE"};
    for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m) {
        const rapidjson::Value& k = m->name;
        const rapidjson::Value& v = m->value;
        if (Is(k, "findingId")) f.findingId = Text(v);
        else if (Is(k, "findingKelm")) f.findingKelm = Text(v);
        else if (Is(k, "environmentId")) f.environmentId = Text(v);
        else if (Is(k, "source")) f.source = Text(v);
        else if (Is(k, "sourceFindingId")) f.sourceFindingId = Text(v);
        else if (Is(k, "reportedAt")) f.reportedAt = Iso8601Millis(v);
        else if (Is(k, "status")) f.status = Enum(v, kStatus, Status::NotSet);
        else if (Is(k, "statusUpdatedAt")) f.statusUpdatedAt = Iso8601Millis(v);
        else if (Is(k, "createdAt")) f.createdAt = Iso8601Millis(v);
        else if (Is(k, "scanRunId")) f.scanRunId = Text(v);
        else if (Is(k, "statusMessage")) f.statusMessage = Text(v);
        else if (Is(k, "discardReason")) f.discardReason = Enum(v, kDiscard, DiscardReason::Other);
        else if (Is(k, "discardReasoning")) f.discardReasoning = Text(v);
        else if (Is(k, "duplicateOfIssueId")) f.duplicateOfIssueId = Text(v);
        else if (Is(k, "createdIssueId")) f.createdIssueId = Text(v);
        else if (Is(k, "completedAt")) f.completedAt = Iso8601Millis(v);
        else if (Is(k, "type")) f.type = Enum(v, kType, Type::NotSet);
        else if (Is(k, "title")) f.title = Text(v);
        else if (Is(k, "severity")) f.severity = Enum(v, kSeverity, Severity::NotSet);
        else if (Is(k, "category")) f.category = Text(v);
        else if (Is(k, "filePath")) f.filePath = Text(v);
    }
}

// The document lives only as long as this call, so whatever goes into out is copied from it.
bool HandRead(const std::string& text, PlainList& out) {
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError() || !document.IsObject()) return false;
    for (auto m = document.MemberBegin(); m != document.MemberEnd(); ++m) {
        if (Is(m->name, "items") && m->value.IsArray()) {
            // Sized once for the whole array, then filled from the front. An element that is not
            // an object takes no slot, because i advances only when one is filled: an object, a
            // number and an object give size 3, then i = 2, and the final resize drops the unused
            // slot.
            out.items.resize(m->value.Size());
            std::size_t i = 0;
            for (const auto& item : m->value.GetArray())
                if (item.IsObject()) Fill(item, out.items[i++]);
            out.items.resize(i);
        } else if (Is(m->name, "nextToken")) {
            out.nextToken = Text(m->value);
        }
    }
    // A missing or empty list still counts as success here; the benchmark row checks the number of
    // items itself.
    return true;
}

// ---- the rows ----

void Finish(benchmark::State& state, const VexaBench::AllocationCount& allocations) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Answer().size()));
    state.counters["allocs"] = allocations.PerIteration(state);
}

void BM_Json_TypedRead(benchmark::State& state) {
    const std::string& text = Answer();
    VexaBench::AllocationCount allocations;
    for (auto _ : state) {
        // Parsing the text into the JsonValue happens inside the loop, so the row covers both the
        // parse and the typed fill.
        Vexa::Kestrin::Model::ListCodeFindingsResult result(
            Vexa::StreliaWebServiceResult<JsonValue>(JsonValue(text), {}, 200));
        if (result.GetItems().size() != static_cast<std::size_t>(kFindings)) state.SkipWithError("wrong item count");
        benchmark::DoNotOptimize(result.GetItems().data());
    }
    // Finish() only reads the count in this program, so each row has to stop it beforehand;
    // without this call the row would report 0 allocations.
    allocations.Stop();
    Finish(state, allocations);
}

// HandRead() runs this same parse before its fill, so the difference between the two rows is
// roughly what filling the structs costs.
void BM_Json_BareParse(benchmark::State& state) {
    const std::string& text = Answer();
    VexaBench::AllocationCount allocations;
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(document.HasParseError());
    }
    allocations.Stop();
    Finish(state, allocations);
}

void BM_Json_HandReader(benchmark::State& state) {
    const std::string& text = Answer();
    VexaBench::AllocationCount allocations;
    for (auto _ : state) {
        // A new list for each iteration, so no read profits from memory the previous one left
        // behind.
        PlainList list;
        if (!HandRead(text, list) || list.items.size() != static_cast<std::size_t>(kFindings))
            state.SkipWithError("hand reader failed");
        benchmark::DoNotOptimize(list.items.data());
    }
    allocations.Stop();
    Finish(state, allocations);
}

BENCHMARK(BM_Json_TypedRead)->Unit(benchmark::kMillisecond)->Apply(VexaBench::FixedIterations);
BENCHMARK(BM_Json_BareParse)->Unit(benchmark::kMillisecond)->Apply(VexaBench::FixedIterations);
BENCHMARK(BM_Json_HandReader)->Unit(benchmark::kMillisecond)->Apply(VexaBench::FixedIterations);

}  // namespace

// Answer() has already been built by the initialization of kAnswerBuilt, before main runs.
BENCHMARK_MAIN();
