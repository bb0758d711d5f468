// Arbitrary bytes through the SkyrellUlvar model readers: as a response body (CborValue and the
// protocol result) into result classes (the context graph, telemetry query and listing results with
// their maps of lists of maps, lists of maps and recursive fields among them), as a modelled error body, and on decoders built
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
#include <vexa/skyrellulvar/model/GetContextGraphResult.h>
#include <vexa/skyrellulvar/model/GetSpaceCredentialsForOrganizationResult.h>
#include <vexa/skyrellulvar/model/GetTelemetryQueryResultsResult.h>
#include <vexa/skyrellulvar/model/ListDomainAccessGrantsForOrganizationResult.h>
#include <vexa/skyrellulvar/model/ListSpacesResult.h>
#include <vexa/skyrellulvar/model/ListTelemetryFieldsResult.h>
#include <vexa/skyrellulvar/model/ListTelemetryQuerySessionsResult.h>
#include <vexa/skyrellulvar/model/ListUlvarDashboardsResult.h>
#include <vexa/skyrellulvar/model/ListViewsResult.h>
#include <vexa/skyrellulvar/model/Node.h>
#include <vexa/skyrellulvar/model/NodeFilters.h>
#include <vexa/skyrellulvar/model/NodeProperties.h>
#include <vexa/skyrellulvar/model/OrganizationAccessGrantSummary.h>
#include <vexa/skyrellulvar/model/OrganizationDomain.h>
#include <vexa/skyrellulvar/model/PartialResults.h>
#include <vexa/skyrellulvar/model/PrincipalSearchResult.h>
#include <vexa/skyrellulvar/model/QueryStatistics.h>
#include <vexa/skyrellulvar/model/ScopedActions.h>
#include <vexa/skyrellulvar/model/SearchPrincipalsResult.h>
#include <vexa/skyrellulvar/model/SessionSummary.h>
#include <vexa/skyrellulvar/model/SpaceCredentialRequestContext.h>
#include <vexa/skyrellulvar/model/SpaceSummary.h>
#include <vexa/skyrellulvar/model/UlvarDashboardSummary.h>
#include <vexa/skyrellulvar/model/ViewSummary.h>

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

// Every element of a list read from a result writes and reads back on its own.
template <typename LIST>
void RoundTripEach(const LIST& values) {
    for (const auto& value : values) RoundTrip(value);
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

    RoundTripEach(ReadResult<GetContextGraphResult>(body).GetNodes());
    {
        const auto query = ReadResult<GetTelemetryQueryResultsResult>(body);
        RoundTrip(query.GetStatistics());
        Require(query.GetRows().size() <= size);
    }
    RoundTripEach(ReadResult<ListTelemetryFieldsResult>(body).GetFields());
    RoundTripEach(ReadResult<ListTelemetryQuerySessionsResult>(body).GetSessions());
    RoundTripEach(ReadResult<ListDomainAccessGrantsForOrganizationResult>(body).GetItems());
    RoundTripEach(ReadResult<ListSpacesResult>(body).GetItems());
    RoundTripEach(ReadResult<ListUlvarDashboardsResult>(body).GetItems());
    RoundTripEach(ReadResult<ListViewsResult>(body).GetItems());
    RoundTripEach(ReadResult<SearchPrincipalsResult>(body).GetResults());
    RoundTrip(ReadResult<GetSpaceCredentialsForOrganizationResult>(body).GetCredentials());

    ReadRaw<Field>(data, size);
    ReadRaw<AccessGrant>(data, size);
    ReadRaw<ScopedActions>(data, size);
    ReadRaw<Alert>(data, size);
    ReadRaw<Edge>(data, size);
    ReadRaw<OrganizationDomain>(data, size);
    ReadRaw<ConflictException>(data, size);
    ReadRaw<Node>(data, size);
    ReadRaw<NodeFilters>(data, size);
    ReadRaw<NodeProperties>(data, size);
    ReadRaw<QueryStatistics>(data, size);
    ReadRaw<PartialResults>(data, size);
    ReadRaw<SessionSummary>(data, size);
    ReadRaw<SpaceSummary>(data, size);
    ReadRaw<UlvarDashboardSummary>(data, size);
    ReadRaw<OrganizationAccessGrantSummary>(data, size);
    ReadRaw<PrincipalSearchResult>(data, size);
    ReadRaw<ViewSummary>(data, size);
    ReadRaw<SpaceCredentialRequestContext>(data, size);
    return 0;
}
