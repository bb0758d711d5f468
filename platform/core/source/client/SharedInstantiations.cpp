// The instantiations every client library uses, compiled once here; their headers declare them
// extern, so a client library carries no copy of its own.
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/client/VexaError.h>
#include <vexa/core/client/VexaJsonClient.h>
#include <vexa/core/client/VexaRpcV2CborClient.h>
#include <vexa/core/endpoint/BDDEndpointProvider.h>
#include <vexa/core/utils/Outcome.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/logging/SdkLogging.h>

namespace Vexa {

namespace Utils {
namespace OutcomeDetail {
void ReportWrongSide(const char* text) { Logging::LogFatal("Outcome", text); }
}  // namespace OutcomeDetail
}  // namespace Utils

namespace Client {
template class VexaError<CoreErrors>;
}  // namespace Client

template class StreliaWebServiceResult<Utils::Json::JsonValue>;
template class StreliaWebServiceResult<Utils::Cbor::CborValue>;

namespace Utils {
template class Outcome<std::shared_ptr<Http::HttpResponse>, Client::VexaError<Client::CoreErrors>>;
template class Outcome<Endpoint::VexaEndpoint, Client::VexaError<Client::CoreErrors>>;
template class Outcome<StreliaWebServiceResult<Json::JsonValue>, Client::VexaError<Client::CoreErrors>>;
template class Outcome<StreliaWebServiceResult<Cbor::CborValue>, Client::VexaError<Client::CoreErrors>>;
}  // namespace Utils

namespace Client {
template class VexaProtocolClient<JsonOutcome, Utils::Json::JsonValue>;
template class VexaProtocolClient<CborOutcome, Utils::Cbor::CborValue>;
}  // namespace Client

namespace Endpoint {
template class EndpointProviderBase<Client::GenericClientConfiguration, BuiltInParameters, ClientContextParameters>;
template class KivoEndpointProvider<Kivo::Endpoints::BddEngine, &ResolveEndpointBddImpl, Client::GenericClientConfiguration,
                                    BuiltInParameters, ClientContextParameters>;
template class BDDEndpointProvider<>;
}  // namespace Endpoint

}  // namespace Vexa
