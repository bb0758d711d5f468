#pragma once

// What the built-in transport and the client share about a response's body and a refused
// transfer; not part of the installed headers.

#include <vexa/core/http/HttpResponse.h>

#include <vexa/core/utils/HostPartGuard.h>
#include <vexa/core/utils/stream/BodyStream.h>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <new>
#include <string>

namespace Vexa {
namespace Http {
namespace TransportShared {

// The message of a transfer ended by its client's shutdown or its call's cancellation.
inline constexpr char CANCELLED_MESSAGE[] = "Request cancelled: the client is shutting down";

// The message of a request refused while its HTTP client's processing is disabled.
inline constexpr char DISABLED_MESSAGE[] = "Request processing is disabled";

// The message of a call ended by an exception out of one of the caller's handlers or streams.
inline constexpr char HANDLER_THREW_MESSAGE[] = "A handler or stream of the request threw an exception";

// The message of a call that ran out of memory anywhere in the transport (curl's own allocations
// included): the same as the client's for running out of memory elsewhere in the call.
inline constexpr char OUT_OF_MEMORY_MESSAGE[] = "Out of memory during the call";

// The message of a transfer whose response stream refused the body (the caller's, as a rule).
inline constexpr char STREAM_WRITE_FAILED_MESSAGE[] = "The response stream failed while the body was written to it";

// Writes body bytes into the response's stream: false when the stream refuses them, by failing or
// by throwing (a caller's stream may have its exceptions on); running out of memory is thrown on.
// The response counts them and keeps where the body began (HttpResponse::AppendToResponseBody).
inline bool WriteBody(HttpResponse& response, const char* data, std::size_t length) {
    return response.AppendToResponseBody(data, length);
}

// The message of a call whose response body is longer than the sending client's limit.
inline std::string ResponseBodyTooLargeMessage(std::uint64_t limit) {
    return "The response body is larger than the limit of " + std::to_string(limit) +
           " bytes (maxResponseBodyBytes)";
}

// The buffer of the response's body while it is kept in memory (the SDK's own stream), else null.
inline Utils::Stream::BodyBuffer* InMemoryBody(const HttpResponse& response) {
    if (!response.ResponseBodyInMemory()) return nullptr;
    return &static_cast<Utils::Stream::BodyStream&>(response.GetResponseBody()).Buffer();
}

}  // namespace TransportShared
}  // namespace Http
}  // namespace Vexa
