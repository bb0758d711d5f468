#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <string>

namespace Vexa {

// Makes the stream a response body is written into; the stream returned (allocated with `new`)
// is owned, and eventually deleted, by whoever asked for it.
using IOStreamFactory = std::function<std::iostream*()>;

namespace Http {

// HTTP methods; the numbers are part of the libraries' interface.
enum class HttpMethod {
    HTTP_GET = 0,
    HTTP_POST = 1,
    HTTP_DELETE = 2,
    HTTP_PUT = 3,
    HTTP_HEAD = 4,
    HTTP_PATCH = 5
};

namespace HttpMethodMapper {
// The method's name as sent on the request line ("GET", "POST", ...).
const char* GetNameForHttpMethod(HttpMethod method);
}  // namespace HttpMethodMapper

// Status codes of an HTTP response, as results keep them. Any other status converts to this type
// unchanged; REQUEST_NOT_MADE stands for "no response".
enum class HttpResponseCode : int {
    REQUEST_NOT_MADE = -1,
    CONTINUE = 100,
    SWITCHING_PROTOCOLS = 101,
    OK = 200,
    CREATED = 201,
    ACCEPTED = 202,
    NON_AUTHORITATIVE_INFORMATION = 203,
    NO_CONTENT = 204,
    RESET_CONTENT = 205,
    PARTIAL_CONTENT = 206,
    MULTIPLE_CHOICES = 300,
    MOVED_PERMANENTLY = 301,
    FOUND = 302,
    SEE_OTHER = 303,
    NOT_MODIFIED = 304,
    TEMPORARY_REDIRECT = 307,
    PERMANENT_REDIRECT = 308,
    BAD_REQUEST = 400,
    UNAUTHORIZED = 401,
    FORBIDDEN = 403,
    NOT_FOUND = 404,
    METHOD_NOT_ALLOWED = 405,
    NOT_ACCEPTABLE = 406,
    REQUEST_TIMEOUT = 408,
    CONFLICT = 409,
    GONE = 410,
    LENGTH_REQUIRED = 411,
    PRECONDITION_FAILED = 412,
    REQUEST_ENTITY_TOO_LARGE = 413,
    UNSUPPORTED_MEDIA_TYPE = 415,
    TOO_MANY_REQUESTS = 429,
    INTERNAL_SERVER_ERROR = 500,
    NOT_IMPLEMENTED = 501,
    BAD_GATEWAY = 502,
    SERVICE_UNAVAILABLE = 503,
    GATEWAY_TIMEOUT = 504
};

// Header name to value. Request and response objects keep names in lower case.
using HeaderValueCollection = std::map<std::string, std::string>;

// Header names, in the lower case the wire objects use.
inline constexpr char ACCEPT_HEADER[] = "accept";
inline constexpr char AUTHORIZATION_HEADER[] = "authorization";
inline constexpr char CONTENT_LENGTH_HEADER[] = "content-length";
inline constexpr char CONTENT_TYPE_HEADER[] = "content-type";
inline constexpr char HOST_HEADER[] = "host";
inline constexpr char USER_AGENT_HEADER[] = "user-agent";
inline constexpr char API_VERSION_HEADER[] = "x-vexa-api-version";
inline constexpr char TRELLIC_PROTOCOL_HEADER[] = "x-vexa-protocol";
inline constexpr char X_VEXA_DATE_HEADER[] = "x-vexa-date";
inline constexpr char X_VEXA_CONTENT_SHA256_HEADER[] = "x-vexa-content-sha256";
inline constexpr char X_VEXA_SECURITY_TOKEN_HEADER[] = "x-vexa-security-token";
inline constexpr char X_ZELQ_REQUEST_ID_HEADER[] = "x-zelq-requestid";

// Content types of the bodies the libraries send and receive.
inline constexpr char JSON_CONTENT_TYPE[] = "application/json";
inline constexpr char CBOR_CONTENT_TYPE[] = "application/cbor";
inline constexpr char OCTET_STREAM_CONTENT_TYPE[] = "application/octet-stream";

}  // namespace Http
}  // namespace Vexa
