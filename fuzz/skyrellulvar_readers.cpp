// Arbitrary bytes through the SkyrellUlvar model readers: as a response body (CborValue and the
// protocol result) into a few result classes, as a modelled error body, and on decoders built
// directly on the raw bytes (no whole-document check first) into structures, the recursive Field
// among them. Besides "no crash, no hang, no sanitizer report", it checks that what a reader read
// writes out as one well-formed item, and that reading that item again writes the same bytes.
#include <vexa/core/Globals.h>
#include <vexa/core/utils/cbor/CborValue.h>
#include <vexa/kivo/cbor/Cbor.h>
#include <vexa/runtime/CborModeledError.h>
#include <vexa/runtime/CborShapeCodec.h>
#include <vexa/core/client/StreliaWebServiceResult.h>
#include <vexa/skyrellulvar/model/AccessGrant.h>
#include <vexa/skyrellulvar/model/Alert.h>
#include <vexa/skyrellulvar/model/ConflictException.h>
#include <vexa/skyrellulvar/model/CreateAccessGrantResult.h>
#include <vexa/skyrellulvar/model/CreateAlertResult.h>
#include <vexa/skyrellulvar/model/CreateIntegrationResult.h>
#include <vexa/skyrellulvar/model/CreateUlvarDashboardResult.h>
#include <vexa/skyrellulvar/model/CreateViewResult.h>
#include <vexa/skyrellulvar/model/DeleteViewResult.h>
#include <vexa/skyrellulvar/model/Edge.h>
#include <vexa/skyrellulvar/model/Field.h>
#include <vexa/skyrellulvar/model/OrganizationDomain.h>
#include <vexa/skyrellulvar/model/ScopedActions.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using namespace Vexa::SkyrellUlvar::Model;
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

    RoundTrip(ReadResult<CreateAlertResult>(body).GetAlert());
    RoundTrip(ReadResult<CreateAccessGrantResult>(body).GetAccessGrant());
    RoundTrip(ReadResult<CreateIntegrationResult>(body).GetIntegration());
    RoundTrip(ReadResult<CreateUlvarDashboardResult>(body).GetUlvarDashboard());
    ReadResult<CreateViewResult>(body);
    ReadResult<DeleteViewResult>(body);
    RoundTrip(Vexa::Client::DecodeCborModeledError<ConflictException>(body));

    ReadRaw<Field>(data, size);
    ReadRaw<AccessGrant>(data, size);
    ReadRaw<ScopedActions>(data, size);
    ReadRaw<Alert>(data, size);
    ReadRaw<Edge>(data, size);
    ReadRaw<OrganizationDomain>(data, size);
    ReadRaw<ConflictException>(data, size);
    return 0;
}
