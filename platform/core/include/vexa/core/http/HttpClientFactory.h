#pragma once

#include <memory>

namespace Vexa {
namespace Client {
class ClientConfiguration;
}  // namespace Client

namespace Http {

class HttpClient;

// The core's HTTP client (libcurl) for the given settings.
std::shared_ptr<HttpClient> CreateHttpClient(const Client::ClientConfiguration& clientConfiguration);

}  // namespace Http
}  // namespace Vexa
