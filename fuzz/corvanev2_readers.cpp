// Arbitrary bytes through the CorvaneV2 model readers: as a response body (CborValue and the protocol
// result) into the result classes with the deepest shapes, and on decoders built directly on the raw
// bytes (no whole-document check first) into structures, the byte-string entry among them. Besides
// "no crash, no hang, no sanitizer report", it checks that what a reader read writes out as one
// well-formed item, and that reading that item again writes the same bytes.
#include <vexa/core/Globals.h>
#include <vexa/core/utils/cbor/CborValue.h>
#include <vexa/corvanev2/model/DeleteEventBusResult.h>
#include <vexa/corvanev2/model/DescribeEventBusResult.h>
#include <vexa/corvanev2/model/DescribeEventSourceResult.h>
#include <vexa/corvanev2/model/DescribeSubscriberResult.h>
#include <vexa/corvanev2/model/FilterConfiguration.h>
#include <vexa/corvanev2/model/InvokeConfiguration.h>
#include <vexa/corvanev2/model/ListSubscribersResult.h>
#include <vexa/corvanev2/model/ListTagsForResourceResult.h>
#include <vexa/corvanev2/model/PlintuParameters.h>
#include <vexa/corvanev2/model/PutEventsRequestEntry.h>
#include <vexa/corvanev2/model/PutEventsResult.h>
#include <vexa/corvanev2/model/PutRawEventsRequestEntry.h>
#include <vexa/corvanev2/model/PutRawEventsResult.h>
#include <vexa/kivo/cbor/Cbor.h>
#include <vexa/runtime/CborShapeCodec.h>
#include <vexa/runtime/StreliaWebServiceResult.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace Vexa::CorvaneV2::Model;
using Protocol = Vexa::StreliaWebServiceResult<Vexa::Utils::Cbor::CborValue>;

namespace {

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

template <typename T>
std::string Encode(const T& value) {
    Vexa::Kivo::Cbor::CborEncoder encoder(nullptr);
    value.CborEncode(encoder);
    return Vexa::Cbor::EncodedBytes(encoder);
}

// What a reader read writes one whole item, and reading it back writes the same bytes again.
template <typename T>
void RoundTrip(const T& value) {
    const std::string first = Encode(value);
    Vexa::Kivo::Cbor::CborDecoder check(first);
    Require(check.CheckSingleDataItem());
    const T again(std::make_shared<Vexa::Kivo::Cbor::CborDecoder>(first));
    Require(Encode(again) == first);
}

template <typename T>
void RoundTripAll(const std::vector<T>& values) {
    for (const auto& value : values) RoundTrip(value);
}

// A structure read straight from the raw bytes.
template <typename T>
void ReadRaw(const std::uint8_t* data, std::size_t size) {
    const auto decoder = std::make_shared<Vexa::Kivo::Cbor::CborDecoder>(Vexa::Kivo::ByteCursorFromArray(data, size));
    const T value(decoder);
    Require(decoder->GetRemainingLength() <= size);
    RoundTrip(value);
}

// A result read from the bytes as a response body.
template <typename R>
R ReadResult(const std::string& body) {
    const Protocol protocol(Vexa::Utils::Cbor::CborValue(body), {{"x-zelq-requestid", "r"}}, 201);
    R result(protocol);
    Require(result.GetHttpResponseCode() == 201);
    Require(result.RequestIdHasBeenSet() && result.GetRequestId() == "r");
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Names outside the model are kept process-wide; start every input from an empty store.
    Vexa::RemoveEnumOverflowContainer();
    Vexa::InstallEnumOverflowContainer();

    const std::string body(reinterpret_cast<const char*>(data), size);

    const auto subscriber = ReadResult<DescribeSubscriberResult>(body);
    RoundTrip(subscriber.GetInvokeConfiguration());
    RoundTrip(subscriber.GetFilterConfiguration());
    RoundTrip(subscriber.GetPointInTimeConfiguration());
    RoundTrip(subscriber.GetRetryPolicy());
    RoundTrip(subscriber.GetTransformer());
    RoundTrip(ReadResult<DescribeEventSourceResult>(body).GetConfiguration());
    RoundTrip(ReadResult<DescribeEventBusResult>(body).GetStorageConfiguration());
    RoundTripAll(ReadResult<ListSubscribersResult>(body).GetSubscribers());
    RoundTripAll(ReadResult<PutEventsResult>(body).GetEntries());
    RoundTripAll(ReadResult<PutRawEventsResult>(body).GetEntries());
    ReadResult<ListTagsForResourceResult>(body);
    ReadResult<DeleteEventBusResult>(body);

    ReadRaw<PutRawEventsRequestEntry>(data, size);
    ReadRaw<PutEventsRequestEntry>(data, size);
    ReadRaw<InvokeConfiguration>(data, size);
    ReadRaw<PlintuParameters>(data, size);
    ReadRaw<FilterConfiguration>(data, size);
    return 0;
}
