/*
 * Gives callers a curl-backed client through the HttpClient interface, so they need not name the
 * concrete type.
 */
#include <vexa/core/http/HttpClientFactory.h>

#include <vexa/core/http/CurlHttpClient.h>

namespace Vexa {
namespace Http {

std::shared_ptr<HttpClient> CreateHttpClient(const Client::ClientConfiguration& clientConfiguration) {
    return std::make_shared<CurlHttpClient>(clientConfiguration);
}

}  // namespace Http
}  // namespace Vexa
