#pragma once

namespace Vexa {
namespace Client {

// Error codes of the core library. Service error enumerations share this numbering and add
// their own names from SERVICE_EXTENSION_START_RANGE upwards.
enum class CoreErrors {
    NOT_SET = 0,
    REQUEST_CONTINUES_ASYNC = 1,
    INCOMPLETE_SIGNATURE = 2,
    INTERNAL_FAILURE = 3,
    INVALID_ACTION = 4,
    INVALID_CLIENT_TOKEN_ID = 5,
    INVALID_PARAMETER_COMBINATION = 6,
    INVALID_QUERY_PARAMETER = 7,
    INVALID_PARAMETER_VALUE = 8,
    MISSING_PARAMETER = 9,
    MISSING_ACTION = 10,
    MISSING_AUTHENTICATION_TOKEN = 11,
    OPT_IN_REQUIRED = 12,
    REQUEST_EXPIRED = 13,
    SERVICE_UNAVAILABLE = 14,
    THROTTLING = 15,
    VALIDATION = 16,
    ACCESS_DENIED = 17,
    RESOURCE_NOT_FOUND = 18,
    UNRECOGNIZED_CLIENT = 19,
    MALFORMED_QUERY_STRING = 20,
    SLOW_DOWN = 21,
    REQUEST_TIME_TOO_SKEWED = 22,
    INVALID_SIGNATURE = 23,
    SIGNATURE_DOES_NOT_MATCH = 24,
    NOT_INITIALIZED = 25,
    REQUEST_TIMEOUT = 26,
    CONFLICT = 27,
    QUOTA_EXCEEDED = 28,
    INVALID_RESPONSE = 29,
    REQUEST_ENTITY_TOO_LARGE = 30,

    NETWORK_CONNECTION = 99,
    UNKNOWN = 100,
    CLIENT_SIGNING_FAILURE = 101,
    USER_CANCELLED = 102,
    ENDPOINT_RESOLUTION_FAILURE = 103,
    INVALID_REQUEST = 104,

    SERVICE_EXTENSION_START_RANGE = 129
};

// How an error may be retried: 0 not retryable, 1 retryable, 2 retryable after throttling.
enum class RetryableType {
    NOT_RETRYABLE = 0,
    RETRYABLE = 1,
    RETRYABLE_THROTTLING = 2
};

}  // namespace Client
}  // namespace Vexa
