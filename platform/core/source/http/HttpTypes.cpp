/*
 * Turns an HttpMethod into its upper-case name, as a string literal the caller must not free.
 */
#include <vexa/core/http/HttpTypes.h>

namespace Vexa {
namespace Http {
namespace HttpMethodMapper {

const char* GetNameForHttpMethod(HttpMethod method) {
    switch (method) {
        case HttpMethod::HTTP_GET:
            return "GET";
        case HttpMethod::HTTP_POST:
            return "POST";
        case HttpMethod::HTTP_DELETE:
            return "DELETE";
        case HttpMethod::HTTP_PUT:
            return "PUT";
        case HttpMethod::HTTP_HEAD:
            return "HEAD";
        case HttpMethod::HTTP_PATCH:
            return "PATCH";
    }
    // Reached by a value outside the cases above: the result is empty, never null.
    return "";
}

}  // namespace HttpMethodMapper
}  // namespace Http
}  // namespace Vexa
