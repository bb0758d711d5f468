// CBOR codec throughput on a list-response document of about 1 MB (a map holding an array of item
// maps), against libcbor's decoders on the same bytes.
#include <benchmark/benchmark.h>

#include <vexa/core/utils/cbor/CborValue.h>
#include <vexa/kivo/cbor/Cbor.h>

#include <cbor.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace Vexa::Kivo;
using namespace Vexa::Kivo::Cbor;

namespace {

// Sets both the length declared for the "items" array and the number of maps written into it, so
// the two cannot drift apart.
constexpr int kItemCount = 4500;

// Text members reach the encoder as C strings, as the model writers hand them over.
void Text(CborEncoder& e, const char* text) { e.WriteText(ByteCursorFromCString(text)); }

// The ids are formatted once, on the first call, and live until the program ends, so later encodes
// only read them and the C strings taken from them stay valid.
const std::vector<std::string>& ItemIds() {
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> all;
        char buffer[32];
        for (int i = 0; i < kItemCount; ++i) {
            // Zero padding gives every id the same length: i = 42 becomes "item-00000042", 13
            // characters plus the terminator, well within the buffer.
            std::snprintf(buffer, sizeof buffer, "item-%08d", i);
            all.emplace_back(buffer);
        }
        return all;
    }();
    return ids;
}

// Container sizes are declared before their contents, and a map's size counts key/value pairs.
// Adding or removing a member therefore means changing the matching count too, or the items that
// follow are read as part of the wrong container.
void WriteDocument(CborEncoder& e) {
    const auto& ids = ItemIds();
    e.WriteMapStart(2);
    Text(e, "items");
    e.WriteArrayStart(kItemCount);
    for (int i = 0; i < kItemCount; ++i) {
        // Nine pairs, from "id" to "attributes". The nested array and map each count as one value
        // here, whatever they hold.
        e.WriteMapStart(9);
        Text(e, "id");
        Text(e, ids[static_cast<std::size_t>(i)].c_str());
        Text(e, "name");
        Text(e, "A reasonably descriptive display name for the item");
        Text(e, "createdAt");
        // A tag is a prefix to the item after it, so tag and integer together form the single
        // value of "createdAt". In CBOR, tag 1 marks an epoch-based time.
        e.WriteTag(1);
        e.WriteUInt(1700000000u + static_cast<std::uint64_t>(i));
        Text(e, "sizeInBytes");
        e.WriteUInt(static_cast<std::uint64_t>(i) * 7919u);
        Text(e, "score");
        e.WriteFloat(i * 0.37);
        Text(e, "offset");
        // CBOR stores a negative integer as an unsigned n that stands for -1 - n, hence the
        // unsigned argument.
        e.WriteNegInt(static_cast<std::uint64_t>(i));
        Text(e, "enabled");
        e.WriteBool(i % 2 == 0);
        Text(e, "tags");
        e.WriteArrayStart(3);
        Text(e, "production");
        Text(e, "eu-central");
        Text(e, "team-observability");
        Text(e, "attributes");
        e.WriteMapStart(2);
        Text(e, "owner");
        Text(e, "platform-engineering");
        Text(e, "costCenter");
        Text(e, "cc-4711");
    }
    Text(e, "nextToken");
    Text(e, "dG9rZW4tZm9yLXRoZS1uZXh0LXBhZ2Utb2YtcmVzdWx0cy0wMDAwMDAwMDAwMDAwMDAx");
}

// Encoded once and then shared, so all decoders, libcbor's included, read identical bytes.
const std::vector<std::uint8_t>& Document() {
    static const std::vector<std::uint8_t> bytes = [] {
        CborEncoder e(ApiAllocator());
        WriteDocument(e);
        const ByteCursor out = e.GetEncodedData();
        // The cursor is only a pointer and a length, so the bytes are copied out before the
        // encoder goes out of scope.
        return std::vector<std::uint8_t>(out.ptr, out.ptr + out.len);
    }();
    return bytes;
}

void BM_Encode(benchmark::State& state) {
    for (auto _ : state) {
        // A new encoder per iteration keeps its setup and buffer growth in the measured time.
        CborEncoder e(ApiAllocator());
        WriteDocument(e);
        benchmark::DoNotOptimize(e.GetEncodedData().ptr);
    }
    // Document() comes from the same WriteDocument, so its size equals what each iteration
    // produced. It is called after the loop, outside the timing.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Document().size()));
}
BENCHMARK(BM_Encode);

// Every item popped by its kind, as a model reader does.
void BM_DecodeEveryItem(benchmark::State& state) {
    const auto& doc = Document();
    for (auto _ : state) {
        CborDecoder d(ByteCursorFromArray(doc.data(), doc.size()));
        // Containers need no recursion: popping a start leaves the children to come up as the next
        // items.
        while (auto kind = d.PeekType()) {
            switch (*kind) {
                case CborType::UInt: benchmark::DoNotOptimize(d.PopNextUnsignedIntVal()); break;
                case CborType::NegInt: benchmark::DoNotOptimize(d.PopNextNegativeIntVal()); break;
                case CborType::Float: benchmark::DoNotOptimize(d.PopNextFloatVal()); break;
                case CborType::Text: benchmark::DoNotOptimize(d.PopNextTextVal()); break;
                case CborType::Bytes: benchmark::DoNotOptimize(d.PopNextBytesVal()); break;
                case CborType::ArrayStart: benchmark::DoNotOptimize(d.PopNextArrayStart()); break;
                case CborType::MapStart: benchmark::DoNotOptimize(d.PopNextMapStart()); break;
                case CborType::Tag: benchmark::DoNotOptimize(d.PopNextTagVal()); break;
                case CborType::Bool: benchmark::DoNotOptimize(d.PopNextBooleanVal()); break;
                // WriteDocument emits no kind that lands here, but an item without its own case
                // must still be consumed for the loop to advance.
                default: d.ConsumeNextSingleElement(); break;
            }
        }
        // The loop also ends when no type can be peeked, so leftover bytes are what tells a failed
        // decode from a finished one.
        if (d.GetRemainingLength() != 0) state.SkipWithError("document not fully decoded");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_DecodeEveryItem);

// The well-formedness walk that a CborValue runs over a body.
void BM_ConsumeWholeItem(benchmark::State& state) {
    const auto& doc = Document();
    for (auto _ : state) {
        CborDecoder d(ByteCursorFromArray(doc.data(), doc.size()));
        // The outer map is one data item, so a single call covers the whole document.
        if (!d.ConsumeNextWholeDataItem()) state.SkipWithError("document refused");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ConsumeWholeItem);

// A response body from its bytes: copy into the value, then the well-formedness walk.
void BM_CborValueFromBody(benchmark::State& state) {
    const auto& doc = Document();
    // Converted to a string before the loop, so only the work of CborValue itself is timed.
    const std::string body(doc.begin(), doc.end());
    for (auto _ : state) {
        Vexa::Utils::Cbor::CborValue value(body);
        if (!value.WasParseSuccessful()) state.SkipWithError("document refused");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_CborValueFromBody);

// libcbor's streaming decoder with callbacks that do nothing: one call per item.
void BM_LibcborStreamDecode(benchmark::State& state) {
    const auto& doc = Document();
    for (auto _ : state) {
        std::size_t offset = 0;
        while (offset < doc.size()) {
            const cbor_decoder_result result =
                cbor_stream_decode(doc.data() + offset, doc.size() - offset, &cbor_empty_callbacks, nullptr);
            if (result.status != CBOR_DECODER_FINISHED) {
                state.SkipWithError("libcbor refused the document");
                break;
            }
            // For a container, read covers just its head; for a text, head and characters. The
            // opening map head takes 1 byte and "items" takes 6, so offset goes 0, 1, 7.
            offset += result.read;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_LibcborStreamDecode);

// libcbor building its item tree.
void BM_LibcborLoad(benchmark::State& state) {
    const auto& doc = Document();
    for (auto _ : state) {
        cbor_load_result result;
        cbor_item_t* item = cbor_load(doc.data(), doc.size(), &result);
        if (!item) state.SkipWithError("libcbor refused the document");
        else cbor_decref(&item);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_LibcborLoad);

}  // namespace

BENCHMARK_MAIN();
