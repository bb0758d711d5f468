// The event-bus publishing path: writing a request body with SerializePayload, against writing the
// same items straight with the kivo CBOR encoder from plain data (what any hand-written client has
// to do at the least). Before timing, each pair is checked to produce the same bytes.
//
// Requests:
// - PutEvents10k: a PutEventsRequest of 10,000 entries, each with source, detail type, a ~120-byte
//   detail text, one resource name, a time and system metadata with an event group id (~2.3 MB);
// - PutRawEvents1MiB: a PutRawEventsRequest of one entry holding 1 MiB of data, a metadata map of
//   two pairs and system metadata, with a schema registry and deduplication setting.
//
// Per request:
// - Bare: the kivo encoder over the plain data;
// - Serialize: the request's SerializePayload (the model writers, the body copied out as a string).
//
// Run: build/bench/bench/bench_corvanev2 --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//      --benchmark_report_aggregates_only=true   (medians of 5 interleaved repetitions)
#include <benchmark/benchmark.h>

#include <vexa/core/utils/DateTime.h>
#include <vexa/corvanev2/model/PutEventsRequest.h>
#include <vexa/corvanev2/model/PutRawEventsRequest.h>
#include <vexa/kivo/cbor/Cbor.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace Vexa::Kivo;
using namespace Vexa::Kivo::Cbor;
using namespace Vexa::CorvaneV2::Model;

namespace {

// The 10k in the benchmark names is plain text, so changing this count leaves those names as they
// are. Both ways of writing loop over Events() and scale with it.
constexpr int kEntryCount = 10000;
constexpr std::size_t kRawSize = 1 << 20;
constexpr std::uint64_t kTime = 1700000000;
// An array and not a pointer, so that sizeof(kBus) - 1 gives the length without the terminating
// null.
const char kBus[] = "kelm:vexa:events:north-1:111122223333:event-bus/orders";

// One event as plain data.
struct PlainEvent {
    std::string source, detailType, detail, resource, groupId;
};

// Built on the first call and returned by reference afterwards. The bare writer and the model
// request both read it, so the two bodies start from identical values. The equality check before
// each benchmark calls it first, which keeps the snprintf work out of the timed loop.
const std::vector<PlainEvent>& Events() {
    static const std::vector<PlainEvent> events = [] {
        std::vector<PlainEvent> out;
        out.reserve(kEntryCount);
        // Reused for three texts per event. The longest, the detail, has at most 93 characters
        // with these formats and this count, so nothing is cut off.
        char text[160];
        for (int i = 0; i < kEntryCount; ++i) {
            PlainEvent e;
            e.source = "com.example.orders";
            e.detailType = "OrderPlaced";
            // The values follow from the index alone, so every run encodes the same bytes. For i =
            // 1234 the order is ord-00001234, the customer cust-001234, the total 237.34 (1234 %
            // 997 and 1234 % 100) and the item count 2 (1 + 1234 % 9).
            std::snprintf(text, sizeof text,
                          "{\"orderId\":\"ord-%08d\",\"customer\":\"cust-%06d\",\"total\":%d.%02d,\"currency\":\"EUR\","
                          "\"items\":%d}",
                          i, i % 100000, i % 997, i % 100, 1 + i % 9);
            e.detail = text;
            std::snprintf(text, sizeof text, "kelm:vexa:orders:north-1:111122223333:order/ord-%08d", i);
            e.resource = text;
            // Group ids repeat after 128 events: i = 1234 gives group-082.
            std::snprintf(text, sizeof text, "group-%03d", i % 128);
            e.groupId = text;
            out.push_back(std::move(e));
        }
        return out;
    }();
    return events;
}

// One MiB of pseudo-random bytes from a fixed seed, made once. Null bytes can occur anywhere in
// it, so users must pass the size and never treat it as a C string.
const std::string& RawData() {
    static const std::string data = [] {
        std::string bytes(kRawSize, '\0');
        // The state must not start at zero: shifts and xors of zero give zero, and every byte
        // would then be the same.
        std::uint32_t x = 2463534242u;
        for (auto& b : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // Only the low eight bits of the 32-bit state become data; the whole state carries on
            // to the next step.
            b = static_cast<char>(x);
        }
        return bytes;
    }();
    return data;
}

// A std::map iterates in key order, so "format" comes before "schemaVersion". The bare writer
// emits the pairs in that order, and the byte comparison depends on it.
const std::map<std::string, std::string>& RawMetadata() {
    static const std::map<std::string, std::string> metadata{{"format", "avro"}, {"schemaVersion", "7"}};
    return metadata;
}

void Text(CborEncoder& e, const char* text, std::size_t size) { e.WriteText(ByteCursorFromArray(text, size)); }
void Text(CborEncoder& e, const std::string& text) { Text(e, text.data(), text.size()); }
// N counts the literal's terminating null, so N - 1 is written: "Source" has N = 7 and gives six
// characters. It takes character arrays only; run-time strings go through Text.
template <std::size_t N>
void Key(CborEncoder& e, const char (&key)[N]) {
    Text(e, key, N - 1);
}

// Copies the encoded bytes into a string that owns them, because the encoder in the calling
// function is destroyed when that function returns.
std::string Bytes(const CborEncoder& e) {
    const ByteCursor out = e.GetEncodedData();
    return std::string(reinterpret_cast<const char*>(out.ptr), out.len);
}

// Each map or array start states its item count before the items, so a count must be changed
// together with the members below it. The order of the keys matters as well: the same members in
// another order would be valid CBOR but would fail the byte comparison.
std::string BarePutEvents() {
    CborEncoder e(ApiAllocator());
    e.WriteMapStart(2);
    Key(e, "EventBusKelm");
    Text(e, kBus, sizeof(kBus) - 1);
    Key(e, "Entries");
    const auto& events = Events();
    e.WriteArrayStart(events.size());
    for (const auto& event : events) {
        e.WriteMapStart(6);
        Key(e, "Source");
        Text(e, event.source);
        Key(e, "DetailType");
        Text(e, event.detailType);
        Key(e, "Detail");
        Text(e, event.detail);
        Key(e, "Resources");
        e.WriteArrayStart(1);
        Text(e, event.resource);
        Key(e, "Time");
        // CBOR tag 1 marks the next item as seconds since the epoch, so the integer must follow it
        // directly.
        e.WriteTag(1);
        e.WriteUInt(kTime);
        Key(e, "SystemMetadata");
        e.WriteMapStart(1);
        Key(e, "EventGroupId");
        Text(e, event.groupId);
    }
    return Bytes(e);
}

// The request is filled once and kept, so the timed loop in Serialize pays for SerializePayload
// and not for copying 10,000 entries into the model.
const PutEventsRequest& ModelPutEvents() {
    static const PutEventsRequest request = [] {
        PutEventsRequest r;
        r.SetEventBusKelm(kBus);
        std::vector<PutEventsRequestEntry> entries;
        entries.reserve(kEntryCount);
        for (const auto& event : Events()) {
            entries.push_back(PutEventsRequestEntry()
                                  .WithSource(event.source)
                                  .WithDetailType(event.detailType)
                                  .WithDetail(event.detail)
                                  .AddResources(event.resource)
                                  .WithTime(Vexa::Utils::DateTime::FromEpochSeconds(kTime))
                                  .WithSystemMetadata(PutEventsSystemMetadata().WithEventGroupId(event.groupId)));
        }
        r.SetEntries(std::move(entries));
        return r;
    }();
    return request;
}

std::string BarePutRawEvents() {
    CborEncoder e(ApiAllocator());
    e.WriteMapStart(4);
    Key(e, "EventBusKelm");
    Text(e, kBus, sizeof(kBus) - 1);
    Key(e, "Entries");
    e.WriteArrayStart(1);
    e.WriteMapStart(3);
    Key(e, "Data");
    // Written as a CBOR byte string, since a text string must be valid UTF-8 and this data is
    // arbitrary.
    e.WriteBytes(ByteCursorFromArray(RawData().data(), RawData().size()));
    Key(e, "Metadata");
    // The count comes from the map itself, so adding a metadata pair needs no change here.
    e.WriteMapStart(RawMetadata().size());
    for (const auto& pair : RawMetadata()) {
        Text(e, pair.first);
        Text(e, pair.second);
    }
    Key(e, "SystemMetadata");
    e.WriteMapStart(2);
    Key(e, "ContentType");
    // Key writes any literal as text, so it also serves for fixed values such as this one.
    Key(e, "application/avro");
    Key(e, "EventGroupId");
    Key(e, "group-1");
    Key(e, "SchemaRegistryConfiguration");
    e.WriteMapStart(1);
    Key(e, "RegistryUri");
    Key(e, "https://registry.example/schemas");
    Key(e, "DeduplicationConfiguration");
    e.WriteMapStart(1);
    Key(e, "DeduplicationType");
    // The enumeration value travels as its name in text, matching DeduplicationType::CONTENT_BASED
    // in the model request.
    Key(e, "CONTENT_BASED");
    return Bytes(e);
}

// Must carry the same values as BarePutRawEvents. The content type, group id and registry address
// are repeated there as literals, so a change to one needs the same change in the other.
const PutRawEventsRequest& ModelPutRawEvents() {
    static const PutRawEventsRequest request = [] {
        PutRawEventsRequest r;
        r.SetEventBusKelm(kBus);
        r.AddEntries(PutRawEventsRequestEntry()
                         .WithData(Vexa::Utils::CryptoBuffer(reinterpret_cast<const unsigned char*>(RawData().data()),
                                                             RawData().size()))
                         .WithMetadata(RawMetadata())
                         .WithSystemMetadata(
                             PutRawEventsSystemMetadata().WithContentType("application/avro").WithEventGroupId("group-1")));
        r.SetSchemaRegistryConfiguration(SchemaRegistryConfiguration().WithRegistryUri("https://registry.example/schemas"));
        r.SetDeduplicationConfiguration(DeduplicationConfiguration().WithDeduplicationType(DeduplicationType::CONTENT_BASED));
        return r;
    }();
    return request;
}

// Skips the benchmark unless the model's body equals the bare one.
bool SameBytes(benchmark::State& state, const std::string& bare, const std::string& model) {
    if (bare == model) return true;
    // Callers enter the timed loop only when this function returns true, so a mismatch yields an
    // error and no figures.
    state.SkipWithError("the request body differs from the bare encoding");
    return false;
}

// The body is created and released inside the loop, so its allocation and release are timed too,
// just as in Serialize. DoNotOptimize keeps the compiler from dropping a result that nobody reads.
template <typename BARE>
void Bare(benchmark::State& state, BARE write) {
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string body = write();
        size = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    // The size of the last body stands for all of them, which holds because each iteration writes
    // the same request.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

template <typename R>
void Serialize(benchmark::State& state, const R& request) {
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string body = request.SerializePayload();
        size = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The check runs outside the state loop and is not timed, though it is repeated each time the
// library calls this function. It also fills the static data before the first timed iteration.
void BM_PutEvents10k_Bare(benchmark::State& state) {
    if (SameBytes(state, BarePutEvents(), ModelPutEvents().SerializePayload())) Bare(state, BarePutEvents);
}
void BM_PutEvents10k_Serialize(benchmark::State& state) {
    if (SameBytes(state, BarePutEvents(), ModelPutEvents().SerializePayload())) Serialize(state, ModelPutEvents());
}
void BM_PutRawEvents1MiB_Bare(benchmark::State& state) {
    if (SameBytes(state, BarePutRawEvents(), ModelPutRawEvents().SerializePayload())) Bare(state, BarePutRawEvents);
}
void BM_PutRawEvents1MiB_Serialize(benchmark::State& state) {
    if (SameBytes(state, BarePutRawEvents(), ModelPutRawEvents().SerializePayload())) Serialize(state, ModelPutRawEvents());
}

}  // namespace

BENCHMARK(BM_PutEvents10k_Bare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutEvents10k_Serialize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutRawEvents1MiB_Bare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutRawEvents1MiB_Serialize)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
