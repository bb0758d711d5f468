// Arbitrary bytes through the Quarrix JSON model readers: as a response body into the results that
// carry the recursive logical expression, the enumeration-keyed maps, the administrator scopes and
// the deployment lists, and as a JSON document straight into those structures. Besides "no crash,
// no hang, no sanitizer report", it checks that what a reader read writes out as JSON that reads
// back to the same text: one pass of reading and writing is a fixed point.
#include <vexa/core/Globals.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/quarrix/model/AdminAccountDetails.h>
#include <vexa/quarrix/model/GetAdminAccountResult.h>
#include <vexa/quarrix/model/GetDeploymentResult.h>
#include <vexa/quarrix/model/GetPolicyResult.h>
#include <vexa/quarrix/model/GetScopeResult.h>
#include <vexa/quarrix/model/ListResourceSynchronizationStatusesResult.h>
#include <vexa/quarrix/model/OutOfSyncReasonsView.h>
#include <vexa/quarrix/model/RemediationIssuesView.h>
#include <vexa/quarrix/model/ResourceLogicalExpression.h>
#include <vexa/quarrix/model/ScopeConfiguration.h>
#include <vexa/quarrix/model/ValidationException.h>
#include <vexa/runtime/StreliaWebServiceResult.h>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Vexa::Quarrix::Model;
using Vexa::Utils::Json::JsonValue;
using Protocol = Vexa::StreliaWebServiceResult<JsonValue>;

namespace {

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

// Written once, read back and written again: the same text.
template <typename T>
void RoundTrip(const T& value) {
    const std::string first = value.Jsonize().View().WriteCompact();
    JsonValue parsed(first);
    Require(parsed.WasParseSuccessful());
    const T again(parsed.View());
    Require(again.Jsonize().View().WriteCompact() == first);
}

template <typename R>
R ReadResult(const JsonValue& body) {
    const Protocol protocol(body, {{"x-zelq-requestid", "r"}}, 200);
    R result(protocol);
    Require(result.GetHttpResponseCode() == 200);
    Require(result.RequestIdHasBeenSet() && result.GetRequestId() == "r");
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Names outside the model are kept process-wide; start every input from an empty store.
    Vexa::RemoveEnumOverflowContainer();
    Vexa::InstallEnumOverflowContainer();

    const JsonValue body(std::string(reinterpret_cast<const char*>(data), size));
    if (!body.WasParseSuccessful()) return 0;  // the client refuses such a body before any reader runs
    const auto view = body.View();

    const auto scope = ReadResult<GetScopeResult>(body);
    RoundTrip(scope.GetScopeConfiguration());
    const auto sync = ReadResult<ListResourceSynchronizationStatusesResult>(body);
    for (const auto& statuses : sync.GetResourceSynchronizationStatuses()) {
        RoundTrip(statuses.GetOutOfSyncReasons());
        RoundTrip(statuses.GetRemediationIssues());
    }
    RoundTrip(ReadResult<GetAdminAccountResult>(body).GetAdminAccountDetails());
    ReadResult<GetDeploymentResult>(body);
    ReadResult<GetPolicyResult>(body);

    // The same bytes as the structures themselves.
    RoundTrip(ResourceLogicalExpression(view));
    RoundTrip(ScopeConfiguration(view));
    RoundTrip(OutOfSyncReasonsView(view));
    RoundTrip(RemediationIssuesView(view));
    RoundTrip(AdminAccountDetails(view));
    RoundTrip(ValidationException(view));
    return 0;
}
