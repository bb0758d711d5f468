// Decoding SkyrellUlvar response bodies of about 1 MB into their typed results, against a bare walk
// of the same bytes with the decoder (PeekType and one pop per item, nothing kept).
//
// Documents:
// - GrantList: a GetAccessGrantResult body whose access grant holds a list of ~2300 ScopedActions,
//   each with lists, a nested list of resource scopes (tags map, enumeration list, list of lists of
//   row scopes) and a map of lists;
// - Dashboard: a CreateUlvarDashboardResult body whose dashboard holds a ~1 MB body text and a
//   small tags map;
// - ContextGraph: a GetContextGraphResult body of 3000 nodes (~2.7 MB), each with properties, tags,
//   a map of lists of detail records, enumeration lists, signal metadata and two edges.
//
// Per document:
// - Walk: the bare decoder walk over the bytes;
// - CborValue: what the protocol layer does before any model reader runs (copy and whole-document
//   check);
// - TypedResult: CborValue, protocol result and the result class, as an operation does;
// - TypedFromDecoder: the result's top structure read straight from a decoder over the bytes (not
//   for ContextGraph, whose result holds a list).
#include <benchmark/benchmark.h>

#include <vexa/core/utils/cbor/CborValue.h>
#include <vexa/kivo/cbor/Cbor.h>
#include <vexa/core/client/StreliaWebServiceResult.h>
#include <vexa/skyrellulvar/model/AccessGrant.h>
#include <vexa/skyrellulvar/model/CreateUlvarDashboardResult.h>
#include <vexa/skyrellulvar/model/GetContextGraphResult.h>
#include <vexa/skyrellulvar/model/GetAccessGrantResult.h>
#include <vexa/skyrellulvar/model/UlvarDashboard.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

using namespace Vexa::Kivo;
using namespace Vexa::Kivo::Cbor;
using namespace Vexa::SkyrellUlvar::Model;
using Protocol = Vexa::StreliaWebServiceResult<Vexa::Utils::Cbor::CborValue>;

namespace {

// These counts go both into the encoded documents and into the completeness checks of the
// TypedResult benchmarks, so changing one here keeps the two in step.
constexpr int kScopeCount = 2300;
constexpr std::size_t kDashboardBodySize = 1 << 20;
constexpr int kNodeCount = 3000;

// Passes the encoder a pointer and a length, not a string it could own. Callers hand in
// temporaries and reuse one buffer for several texts, so this relies on WriteText having taken the
// bytes by the time it returns.
void Text(CborEncoder& e, const std::string& text) { e.WriteText(ByteCursorFromArray(text.data(), text.size())); }

// Copies the encoded bytes out, because the encoder is a local of the calling function and is gone
// once that function returns.
std::string Bytes(const CborEncoder& e) {
    const ByteCursor out = e.GetEncodedData();
    return std::string(reinterpret_cast<const char*>(out.ptr), out.len);
}

// Array and map headers carry their length up front, and a map's length counts key/value pairs,
// not items. Whoever adds or removes a field must change the number in the enclosing start call
// too, or the decoder takes what follows for part of the wrong container. Here the 3 stands for
// actions, resources and contextConditions.
void WriteScope(CborEncoder& e, int i) {
    char kelm[96];
    e.WriteMapStart(3);
    Text(e, "actions");
    e.WriteArrayStart(3);
    Text(e, "logs:Read");
    Text(e, "logs:Write");
    Text(e, "metrics:Read");
    Text(e, "resources");
    e.WriteArrayStart(1);
    e.WriteMapStart(5);
    Text(e, "resourceType");
    Text(e, "log-group");
    Text(e, "resourceKelms");
    e.WriteArrayStart(2);
    std::snprintf(kelm, sizeof kelm, "kelm:skyrell:north-1:123456789012:log-group/app-%06d", i);
    Text(e, kelm);
    std::snprintf(kelm, sizeof kelm, "kelm:skyrell:north-1:123456789012:log-group/audit-%06d", i);
    Text(e, kelm);
    Text(e, "tags");
    e.WriteMapStart(2);
    Text(e, "env");
    Text(e, "production");
    Text(e, "team");
    Text(e, "observability");
    Text(e, "signalTypes");
    e.WriteArrayStart(2);
    Text(e, "LOGS");
    Text(e, "TRACES");
    Text(e, "rowScopeGroups");
    // Two array headers in a row form the list of lists: one group that holds one row scope, which
    // is the map that follows.
    e.WriteArrayStart(1);
    e.WriteArrayStart(1);
    e.WriteMapStart(3);
    Text(e, "field");
    Text(e, "service");
    Text(e, "operator");
    Text(e, "IN");
    Text(e, "values");
    e.WriteArrayStart(2);
    Text(e, "checkout");
    Text(e, "payments");
    Text(e, "contextConditions");
    e.WriteMapStart(1);
    Text(e, "sourceIp");
    e.WriteArrayStart(2);
    Text(e, "10.0.0.0/8");
    Text(e, "192.168.0.0/16");
}

// The access grant itself (what TypedFromDecoder reads).
std::string GrantBytes() {
    CborEncoder e(ApiAllocator());
    e.WriteMapStart(9);
    Text(e, "grantId");
    Text(e, "grant-0001");
    Text(e, "grantKelm");
    Text(e, "kelm:skyrell:north-1:123456789012:grant/grant-0001");
    Text(e, "name");
    Text(e, "observability readers");
    Text(e, "domainId");
    Text(e, "dom-123456");
    Text(e, "permission");
    Text(e, "CUSTOM");
    Text(e, "grantType");
    Text(e, "CUSTOMER_MANAGED");
    Text(e, "createdAt");
    // In CBOR, tag 1 marks the next number as seconds since the epoch. Tag and number together are
    // one value, so createdAt still counts as a single pair of the nine.
    e.WriteTag(1);
    e.WriteUInt(1700000000);
    Text(e, "spaceId");
    Text(e, "spc-123456");
    Text(e, "scopedActions");
    // The header promises kScopeCount elements and the loop must write exactly that many, since
    // nothing marks the end of the list.
    e.WriteArrayStart(kScopeCount);
    for (int i = 0; i < kScopeCount; ++i) WriteScope(e, i);
    return Bytes(e);
}

std::string DashboardBytes() {
    CborEncoder e(ApiAllocator());
    e.WriteMapStart(8);
    Text(e, "dashboardId");
    Text(e, "db-0001");
    Text(e, "kelm");
    Text(e, "kelm:skyrell:north-1:123456789012:dashboard/db-0001");
    Text(e, "name");
    Text(e, "service overview");
    Text(e, "body");
    std::string body(kDashboardBodySize, ' ');
    // The pattern is 19 characters long, so i % 19 repeats it without reaching the terminating
    // null. 1048576 is 55188 full copies plus 4 characters, so the last copy is cut short; the
    // field is carried as plain text, and the checks here look only at its length.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = "{\"widgets\":[1,2,3]}"[i % 19];
    Text(e, body);
    Text(e, "description");
    Text(e, "latency, errors and saturation per service");
    Text(e, "tags");
    e.WriteMapStart(2);
    Text(e, "env");
    Text(e, "production");
    Text(e, "team");
    Text(e, "observability");
    Text(e, "createdAt");
    e.WriteTag(1);
    e.WriteUInt(1700000000);
    Text(e, "updatedAt");
    e.WriteTag(1);
    e.WriteUInt(1700000090);
    return Bytes(e);
}

// Takes the map length from the list itself, so header and entries cannot disagree, unlike the
// maps whose count is written by hand.
void TextMap(CborEncoder& e, std::initializer_list<std::pair<const char*, const char*>> entries) {
    e.WriteMapStart(entries.size());
    for (const auto& entry : entries) {
        Text(e, entry.first);
        Text(e, entry.second);
    }
}

void Timestamp(CborEncoder& e, std::uint64_t seconds) {
    e.WriteTag(1);
    e.WriteUInt(seconds);
}

// The seven pairs mix the value kinds: edgeProperties holds a text, a boolean and a nested map of
// integers side by side, so its reader has to tell the kinds apart item by item.
void WriteEdge(CborEncoder& e, const std::string& from, const std::string& to) {
    e.WriteMapStart(7);
    Text(e, "edgeId");
    Text(e, from + "->" + to);
    Text(e, "from");
    Text(e, from);
    Text(e, "to");
    Text(e, to);
    Text(e, "edgeType");
    Text(e, "CALLS");
    Text(e, "operations");
    e.WriteArrayStart(2);
    Text(e, "GET /cart");
    Text(e, "POST /pay");
    Text(e, "edgeProperties");
    e.WriteMapStart(3);
    Text(e, "protocol");
    Text(e, "http");
    Text(e, "blocked");
    e.WriteBool(false);
    Text(e, "trafficStats");
    e.WriteMapStart(2);
    Text(e, "bytes");
    e.WriteUInt(1048576);
    Text(e, "flows");
    e.WriteUInt(42);
    Text(e, "firstObservedAt");
    Timestamp(e, 1700000000);
}

// The 14 in the map header covers the fields from nodeId to edges; nested maps and lists carry
// their own counts and add nothing to it.
void WriteNode(CborEncoder& e, int i) {
    char id[32];
    std::snprintf(id, sizeof id, "node-%06d", i);
    const std::string self = id;
    // The remainder closes the nodes into a ring: node 2999 names node-000000 as its neighbour, so
    // each edge refers to a node in the document. The buffer is reused, which is why the first id
    // is copied into self beforehand.
    std::snprintf(id, sizeof id, "node-%06d", (i + 1) % kNodeCount);
    const std::string next = id;
    e.WriteMapStart(14);
    Text(e, "nodeId");
    Text(e, self);
    Text(e, "nodeType");
    Text(e, "SERVICE");
    Text(e, "name");
    Text(e, "checkout-" + self);
    Text(e, "alternateNames");
    e.WriteArrayStart(2);
    Text(e, "checkout");
    Text(e, "shop-frontend");
    Text(e, "tags");
    TextMap(e, {{"env", "production"}, {"team", "payments"}});
    Text(e, "nodeProperties");
    e.WriteMapStart(6);
    Text(e, "region");
    Text(e, "north-1");
    Text(e, "cloudProvider");
    Text(e, "vexa");
    Text(e, "sourceAccountId");
    Text(e, "123456789012");
    Text(e, "namespace");
    Text(e, "shop");
    Text(e, "category");
    Text(e, "COMPUTE");
    Text(e, "stage");
    Text(e, "prod");
    Text(e, "telemetryAttributes");
    TextMap(e, {{"service.name", "checkout"}, {"service.version", "1.4.2"}, {"host.arch", "x86_64"}});
    Text(e, "operationDetails");
    // Each operation maps to a list of two small text maps. The completeness check of the typed
    // benchmark looks up the second operation in the last node and expects both of its records.
    e.WriteMapStart(2);
    Text(e, "GET /cart");
    e.WriteArrayStart(2);
    TextMap(e, {{"p50", "12"}, {"p99", "80"}});
    TextMap(e, {{"errors", "0"}, {"calls", "1200"}});
    Text(e, "POST /pay");
    e.WriteArrayStart(2);
    TextMap(e, {{"p50", "30"}, {"p99", "210"}});
    TextMap(e, {{"errors", "3"}, {"calls", "400"}});
    Text(e, "signalTypes");
    e.WriteArrayStart(3);
    Text(e, "LOGS");
    Text(e, "METRICS");
    Text(e, "TRACES");
    Text(e, "sources");
    e.WriteArrayStart(2);
    Text(e, "TELEMETRY");
    Text(e, "CONFIG");
    Text(e, "metadata");
    e.WriteMapStart(2);
    Text(e, "metrics");
    e.WriteArrayStart(1);
    e.WriteMapStart(5);
    Text(e, "name");
    Text(e, "latency");
    Text(e, "preferredStat");
    Text(e, "p99");
    Text(e, "attributes");
    TextMap(e, {{"unit", "ms"}});
    Text(e, "aggregationTemporality");
    Text(e, "delta");
    Text(e, "monotonicity");
    Text(e, "non_monotonic");
    Text(e, "semantics");
    TextMap(e, {{"purpose", "checkout"}, {"language", "go"}, {"kind", "api"}});
    Text(e, "firstObservedAt");
    Timestamp(e, 1700000000);
    Text(e, "lastObservedAt");
    Timestamp(e, 1700000090);
    Text(e, "edges");
    e.WriteArrayStart(2);
    // The two edges join the same pair of nodes in opposite directions, so their edgeId values
    // differ: node-000000->node-000001 and the reverse.
    WriteEdge(e, self, next);
    WriteEdge(e, next, self);
}

std::string ContextGraphBytes() {
    CborEncoder e(ApiAllocator());
    e.WriteMapStart(2);
    Text(e, "nodes");
    e.WriteArrayStart(kNodeCount);
    for (int i = 0; i < kNodeCount; ++i) WriteNode(e, i);
    // Written after the long node list on purpose of position: a reader reaches this token only if
    // it has consumed all the nodes correctly.
    Text(e, "nextToken");
    Text(e, "page-2");
    return Bytes(e);
}

// A document of the benchmarks: the top structure of the result (what TypedFromDecoder reads) and
// the response body, a map whose one member holds that structure.
struct Document {
    std::string structure;
    std::string body;
};

// The encoder writes just the map header and the key, and the finished structure is appended as
// raw bytes to serve as the value. This works because an encoded CBOR item does not depend on
// where it stands. For accessGrant the prefix is 13 bytes: one for the map, one for the text
// header and 11 for the name.
Document MakeDocument(const char* member, std::string structure) {
    CborEncoder e(ApiAllocator());
    e.WriteMapStart(1);
    Text(e, member);
    // Must come before the return statement, which moves structure away.
    std::string body = Bytes(e) + structure;
    return {std::move(structure), std::move(body)};
}

// The document is built on the first call and then shared, so the repeated runs of a benchmark and
// its sibling benchmarks read the same bytes. Callers fetch it before their timed loop, which
// keeps the encoding out of the measurements.
const Document& GrantList() {
    static const Document document = MakeDocument("accessGrant", GrantBytes());
    return document;
}

const Document& Dashboard() {
    static const Document document = MakeDocument("ulvarDashboard", DashboardBytes());
    return document;
}

const std::string& ContextGraph() {
    static const std::string body = ContextGraphBytes();
    return body;
}

// Visits every item once: PeekType, then the pop of that kind; returns the number of items.
std::uint64_t Walk(const std::string& bytes) {
    CborDecoder d(ByteCursorFromArray(bytes.data(), bytes.size()));
    std::uint64_t items = 0;
    std::uint64_t sink = 0;
    // No nesting has to be tracked: popping an array or map start takes only its header, and the
    // contents come up as the next items. A map with one text key and one integer is therefore
    // three items, and a timestamp is two, its tag and its number.
    while (d.GetRemainingLength() != 0) {
        const auto kind = d.PeekType();
        if (!kind) break;
        ++items;
        // The pops are dereferenced unchecked, so the bytes must be a well-formed document such as
        // the ones built above. Adding each value or length to sink gives every pop a use.
        switch (*kind) {
            case CborType::UInt: sink += *d.PopNextUnsignedIntVal(); break;
            case CborType::NegInt: sink += *d.PopNextNegativeIntVal(); break;
            case CborType::Float: sink += static_cast<std::uint64_t>(*d.PopNextFloatVal()); break;
            case CborType::Bytes: sink += d.PopNextBytesVal()->len; break;
            case CborType::Text: sink += d.PopNextTextVal()->len; break;
            case CborType::ArrayStart: sink += *d.PopNextArrayStart(); break;
            case CborType::MapStart: sink += *d.PopNextMapStart(); break;
            case CborType::Tag: sink += *d.PopNextTagVal(); break;
            case CborType::Bool: sink += *d.PopNextBooleanVal() ? 1 : 0; break;
            // Kinds without a case of their own still have to be consumed, or the loop would peek
            // at the same item again.
            default: d.ConsumeNextSingleElement(); break;
        }
    }
    benchmark::DoNotOptimize(sink);
    return items;
}

void Walk(benchmark::State& state, const std::string& bytes) {
    std::uint64_t items = 0;
    for (auto _ : state) {
        items = Walk(bytes);
        benchmark::DoNotOptimize(items);
    }
    // A plain counter, shown as the item count of one pass. The grant list gives 98922: 43 items
    // for each of the 2300 scopes and 22 around them. The dashboard gives only 25 for about the
    // same number of bytes, so comparing the two separates the cost per item from the cost per
    // byte.
    state.counters["items"] = static_cast<double>(items);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void CborValueOnly(benchmark::State& state, const std::string& bytes) {
    for (auto _ : state) {
        // The value is created and destroyed within the pass, so releasing its memory is part of
        // the measured time.
        Vexa::Utils::Cbor::CborValue value(bytes);
        benchmark::DoNotOptimize(value.GetDecoder().get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Reads the body into R once, outside the timing, and skips the benchmark with `failure` unless
// isComplete holds for that result.
template <typename R, typename CHECK>
void TypedResult(benchmark::State& state, const std::string& bytes, CHECK isComplete, const char* failure) {
    // Without this trial read, a reader that stopped early or returned an empty result would show
    // up as a fast one. Returning before the loop leaves no timing to report.
    const R check(Protocol(Vexa::Utils::Cbor::CborValue(bytes), {}, 200));
    if (!isComplete(check)) {
        state.SkipWithError(failure);
        return;
    }
    for (auto _ : state) {
        // Everything an operation would build is made anew in each pass, including the response
        // header map. Result and protocol object are also destroyed inside the loop, so freeing
        // the decoded model counts too.
        const Protocol protocol(Vexa::Utils::Cbor::CborValue(bytes), {{"x-zelq-requestid", "req-1"}}, 200);
        R result(protocol);
        benchmark::DoNotOptimize(&result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// T must be constructible from a shared decoder that stands at the start of its map, so the bytes
// passed in are the bare structure, not the response body with its enclosing member.
template <typename T>
void TypedFromDecoder(benchmark::State& state, const std::string& bytes) {
    for (auto _ : state) {
        // Reading uses the decoder up, so each pass needs a new one. It only points into bytes,
        // which must outlive the loop; the static documents do.
        const auto decoder = std::make_shared<CborDecoder>(ByteCursorFromArray(bytes.data(), bytes.size()));
        T value(decoder);
        benchmark::DoNotOptimize(&value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The first three benchmarks of a document run over the same body, so their byte rates compare
// directly. The one that reads from a decoder uses the structure, which is shorter by the few
// bytes of the wrapping map and key.
void BM_GrantList_Walk(benchmark::State& state) { Walk(state, GrantList().body); }
void BM_GrantList_CborValue(benchmark::State& state) { CborValueOnly(state, GrantList().body); }
void BM_GrantList_TypedResult(benchmark::State& state) {
    const auto complete = [](const GetAccessGrantResult& result) {
        return result.GetAccessGrant().GetScopedActions().size() == kScopeCount;
    };
    TypedResult<GetAccessGrantResult>(state, GrantList().body, complete, "the grant list does not decode");
}
void BM_GrantList_TypedFromDecoder(benchmark::State& state) {
    TypedFromDecoder<AccessGrant>(state, GrantList().structure);
}
void BM_Dashboard_Walk(benchmark::State& state) { Walk(state, Dashboard().body); }
void BM_Dashboard_CborValue(benchmark::State& state) { CborValueOnly(state, Dashboard().body); }
void BM_Dashboard_TypedResult(benchmark::State& state) {
    // Comparing the text length with the generated one catches a body that was cut off or dropped.
    const auto complete = [](const CreateUlvarDashboardResult& result) {
        return result.GetUlvarDashboard().GetBody().size() == kDashboardBodySize;
    };
    TypedResult<CreateUlvarDashboardResult>(state, Dashboard().body, complete, "the dashboard does not decode");
}
void BM_Dashboard_TypedFromDecoder(benchmark::State& state) {
    TypedFromDecoder<UlvarDashboard>(state, Dashboard().structure);
}

void BM_ContextGraph_Walk(benchmark::State& state) { Walk(state, ContextGraph()); }
void BM_ContextGraph_CborValue(benchmark::State& state) { CborValueOnly(state, ContextGraph()); }
void BM_ContextGraph_TypedResult(benchmark::State& state) {
    const auto complete = [](const GetContextGraphResult& result) {
        // The order of the conditions matters: the size is compared first, so back() is reached
        // only when the list holds its 3000 nodes. Looking at the last node and at the token
        // behind the list shows that decoding got to the end.
        return result.GetNodes().size() == kNodeCount && result.GetNextToken() == "page-2" &&
               result.GetNodes().back().GetEdges().size() == 2 &&
               result.GetNodes().back().GetOperationDetails().at("POST /pay").size() == 2;
    };
    TypedResult<GetContextGraphResult>(state, ContextGraph(), complete, "the context graph does not decode");
}

}  // namespace

// Benchmarks run in the order they are registered, so the lines for one document stay together in
// the report, from the bare walk to the typed reads.
BENCHMARK(BM_ContextGraph_Walk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContextGraph_CborValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContextGraph_TypedResult)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrantList_Walk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrantList_CborValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrantList_TypedResult)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrantList_TypedFromDecoder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Dashboard_Walk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Dashboard_CborValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Dashboard_TypedResult)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Dashboard_TypedFromDecoder)->Unit(benchmark::kMicrosecond);

// Documents are built on first use, so a run filtered to one document does not pay for encoding
// the others.
BENCHMARK_MAIN();
