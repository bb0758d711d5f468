/*
 * Turns an error name or an HTTP status into a core error together with how it may be retried.
 * Names are searched for in a constant table; statuses take a switch for the code and a separate
 * decision for the retry type, so a status may be retryable and still have no code of its own.
 * Both paths leave the error's name and message empty. Nothing here keeps mutable state, so the
 * calls need no order and no lock.
 */
#include <vexa/core/client/CoreErrorsMapper.h>

#include <cstring>

namespace Vexa {
namespace Client {

namespace CoreErrorsMapperDetail {

// One row of the name table. The retry type belongs to the row, not to the code, so rows that
// spell the same error differently must be kept in agreement by hand.
struct NamedError {
    const char* name;
    CoreErrors code;
    RetryableType retry;
};

constexpr RetryableType kNo = RetryableType::NOT_RETRYABLE;
constexpr RetryableType kYes = RetryableType::RETRYABLE;
constexpr RetryableType kThrottled = RetryableType::RETRYABLE_THROTTLING;

// Generic error names that services send, with several spellings in use for some of them.
constexpr NamedError kNamedErrors[] = {
    {"IncompleteSignature", CoreErrors::INCOMPLETE_SIGNATURE, kNo},
    {"IncompleteSignatureException", CoreErrors::INCOMPLETE_SIGNATURE, kNo},
    {"InternalFailure", CoreErrors::INTERNAL_FAILURE, kYes},
    {"InternalFailureException", CoreErrors::INTERNAL_FAILURE, kYes},
    {"InternalError", CoreErrors::INTERNAL_FAILURE, kYes},
    {"InvalidAction", CoreErrors::INVALID_ACTION, kNo},
    {"InvalidClientTokenId", CoreErrors::INVALID_CLIENT_TOKEN_ID, kNo},
    {"InvalidClientTokenIdException", CoreErrors::INVALID_CLIENT_TOKEN_ID, kNo},
    {"InvalidParameterCombination", CoreErrors::INVALID_PARAMETER_COMBINATION, kNo},
    {"InvalidQueryParameter", CoreErrors::INVALID_QUERY_PARAMETER, kNo},
    {"InvalidParameterValue", CoreErrors::INVALID_PARAMETER_VALUE, kNo},
    {"MissingParameter", CoreErrors::MISSING_PARAMETER, kNo},
    {"MissingAction", CoreErrors::MISSING_ACTION, kNo},
    {"MissingAuthenticationToken", CoreErrors::MISSING_AUTHENTICATION_TOKEN, kNo},
    {"MissingAuthenticationTokenException", CoreErrors::MISSING_AUTHENTICATION_TOKEN, kNo},
    {"OptInRequired", CoreErrors::OPT_IN_REQUIRED, kNo},
    {"RequestExpired", CoreErrors::REQUEST_EXPIRED, kNo},
    {"ExpiredToken", CoreErrors::REQUEST_EXPIRED, kNo},
    {"ExpiredTokenException", CoreErrors::REQUEST_EXPIRED, kNo},
    {"ServiceUnavailable", CoreErrors::SERVICE_UNAVAILABLE, kYes},
    {"ServiceUnavailableException", CoreErrors::SERVICE_UNAVAILABLE, kYes},
    {"Throttling", CoreErrors::THROTTLING, kThrottled},
    {"ThrottlingException", CoreErrors::THROTTLING, kThrottled},
    {"ThrottledException", CoreErrors::THROTTLING, kThrottled},
    {"TooManyRequestsException", CoreErrors::THROTTLING, kThrottled},
    {"RequestThrottled", CoreErrors::THROTTLING, kThrottled},
    {"RequestThrottledException", CoreErrors::THROTTLING, kThrottled},
    {"SlowDown", CoreErrors::SLOW_DOWN, kThrottled},
    {"RequestLimitExceeded", CoreErrors::REQUEST_LIMIT_EXCEEDED, kThrottled},
    {"ValidationError", CoreErrors::VALIDATION, kNo},
    {"ValidationException", CoreErrors::VALIDATION, kNo},
    {"AccessDenied", CoreErrors::ACCESS_DENIED, kNo},
    {"AccessDeniedException", CoreErrors::ACCESS_DENIED, kNo},
    {"ResourceNotFound", CoreErrors::RESOURCE_NOT_FOUND, kNo},
    {"ResourceNotFoundException", CoreErrors::RESOURCE_NOT_FOUND, kNo},
    {"UnrecognizedClient", CoreErrors::UNRECOGNIZED_CLIENT, kNo},
    {"UnrecognizedClientException", CoreErrors::UNRECOGNIZED_CLIENT, kNo},
    {"MalformedQueryString", CoreErrors::MALFORMED_QUERY_STRING, kNo},
    {"RequestTimeTooSkewed", CoreErrors::REQUEST_TIME_TOO_SKEWED, kNo},
    {"InvalidSignature", CoreErrors::INVALID_SIGNATURE, kNo},
    {"InvalidSignatureException", CoreErrors::INVALID_SIGNATURE, kNo},
    {"SignatureDoesNotMatch", CoreErrors::SIGNATURE_DOES_NOT_MATCH, kNo},
    {"RequestTimeout", CoreErrors::REQUEST_TIMEOUT, kYes},
    {"RequestTimeoutException", CoreErrors::REQUEST_TIMEOUT, kYes},
    {"ResourceConflict", CoreErrors::RESOURCE_CONFLICT, kNo},
    {"RequestEntityTooLarge", CoreErrors::REQUEST_ENTITY_TOO_LARGE, kNo},
    {"RequestEntityTooLargeException", CoreErrors::REQUEST_ENTITY_TOO_LARGE, kNo},
};

}  // namespace CoreErrorsMapperDetail

namespace CoreErrorsMapper {

// Compares the whole name, case included, and strips no suffix: "ThrottlingException" is found
// only because it has a row besides "Throttling". A null name skips the search, since strcmp must
// not be given one.
VexaError<CoreErrors> GetErrorForName(const char* errorName) {
    if (errorName != nullptr) {
        for (const auto& entry : CoreErrorsMapperDetail::kNamedErrors) {
            if (std::strcmp(entry.name, errorName) == 0) return {entry.code, "", "", entry.retry};
        }
    }
    // Null, empty and unlisted names all end here, as UNKNOWN and not retryable.
    return {CoreErrors::UNKNOWN, "", "", false};
}

// The statuses are listed one by one, not as a range: 503 answers true, while 501 and 505 answer
// false. 429 is among them, so a caller that tells throttling apart has to test for it first.
bool IsRetryableHttpResponseCode(int responseCode) {
    switch (responseCode) {
        case 408:
        case 419:
        case 429:
        case 440:
        case 500:
        case 502:
        case 503:
        case 504:
        case 509:
        case 598:
        case 599:
            return true;
        default:
            return false;
    }
}

// Picks the code first and the retry type after it. For example, 503 gives SERVICE_UNAVAILABLE and
// retryable, 501 gives the same code but not retryable, and 419 stays UNKNOWN yet is retryable.
VexaError<CoreErrors> GetErrorForHttpResponseCode(int responseCode) {
    CoreErrors code = CoreErrors::UNKNOWN;
    switch (responseCode) {
        case 400: code = CoreErrors::VALIDATION; break;
        case 401: code = CoreErrors::UNRECOGNIZED_CLIENT; break;
        case 403: code = CoreErrors::ACCESS_DENIED; break;
        case 404: code = CoreErrors::RESOURCE_NOT_FOUND; break;
        case 408: code = CoreErrors::REQUEST_TIMEOUT; break;
        case 409: code = CoreErrors::RESOURCE_CONFLICT; break;
        case 413: code = CoreErrors::REQUEST_ENTITY_TOO_LARGE; break;
        case 429: code = CoreErrors::THROTTLING; break;
        case 500: code = CoreErrors::INTERNAL_FAILURE; break;
        default:
            // 500 has its own case above, so this covers 501 to 599; 600 and up keep UNKNOWN.
            if (responseCode > 500 && responseCode < 600) code = CoreErrors::SERVICE_UNAVAILABLE;
            break;
    }
    RetryableType retry = RetryableType::NOT_RETRYABLE;
    // Tested before the general list, which also holds 429 and would make it a plain retryable
    // error.
    if (responseCode == 429) {
        retry = RetryableType::RETRYABLE_THROTTLING;
    } else if (IsRetryableHttpResponseCode(responseCode)) {
        retry = RetryableType::RETRYABLE;
    }
    return {code, "", "", retry};
}

}  // namespace CoreErrorsMapper
}  // namespace Client
}  // namespace Vexa
