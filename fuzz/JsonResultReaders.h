#pragma once
// Arbitrary bytes as the JSON body of a response, read by every listed operation result of one
// REST-JSON service. Besides "no crash, no hang, no sanitizer report", each result must keep the
// status and the request id of the response whatever the body holds.
#include <vexa/core/Globals.h>
#include <vexa/core/http/HttpTypes.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/runtime/StreliaWebServiceResult.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace FuzzJsonResults {

inline void Require(bool condition) {
    if (!condition) __builtin_trap();
}

template <typename RESULT>
void ReadAs(const Vexa::StreliaWebServiceResult<Vexa::Utils::Json::JsonValue>& response) {
    const RESULT result(response);
    Require(result.GetHttpResponseCode() == response.GetResponseCode());
    Require(result.RequestIdHasBeenSet() && result.GetRequestId() == "r-1");
}

// Reads the bytes with each of RESULTS; bytes that are not JSON never reach a reader (the
// client refuses such a body first).
template <typename... RESULTS>
int ReadWithEach(const std::uint8_t* data, std::size_t size) {
    // Names outside the model are kept process-wide; start every input from an empty store.
    Vexa::RemoveEnumOverflowContainer();
    Vexa::InstallEnumOverflowContainer();

    Vexa::Utils::Json::JsonValue body(std::string(reinterpret_cast<const char*>(data), size));
    if (!body.WasParseSuccessful()) return 0;
    const Vexa::StreliaWebServiceResult<Vexa::Utils::Json::JsonValue> response(
        std::move(body), {{Vexa::Http::X_ZELQ_REQUEST_ID_HEADER, "r-1"}}, 200);
    (ReadAs<RESULTS>(response), ...);
    return 0;
}

}  // namespace FuzzJsonResults
