#pragma once

#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/client/VexaError.h>

namespace Vexa {
namespace Client {

// The core's table of generic error names, shared by every service: service error tables answer
// their own names and leave every other name to this one.
namespace CoreErrorsMapper {

// The core error for an error name, compared exactly (letter case included). The answer carries
// only the code and its retry word (throttling names RETRYABLE_THROTTLING, unavailable services,
// internal failures and timeouts RETRYABLE); a name the table lacks gives UNKNOWN, not retryable.
VexaError<CoreErrors> GetErrorForName(const char* errorName);

// The core's guess for a failed response that names no error, from its HTTP status alone:
// 400 VALIDATION, 401 UNRECOGNIZED_CLIENT, 403 ACCESS_DENIED, 404 RESOURCE_NOT_FOUND,
// 408 REQUEST_TIMEOUT, 409 RESOURCE_CONFLICT, 413 REQUEST_ENTITY_TOO_LARGE, 429 THROTTLING,
// 500 INTERNAL_FAILURE, any other 5xx SERVICE_UNAVAILABLE, anything else UNKNOWN. The retry
// word follows IsRetryableHttpResponseCode, with 429 marked as throttling.
VexaError<CoreErrors> GetErrorForHttpResponseCode(int responseCode);

// Statuses worth another attempt: 408, 419, 429, 440, 500, 502, 503, 504, 509, 598 and 599.
bool IsRetryableHttpResponseCode(int responseCode);

}  // namespace CoreErrorsMapper
}  // namespace Client
}  // namespace Vexa
