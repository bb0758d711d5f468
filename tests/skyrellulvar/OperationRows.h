#pragma once
// The row shape of the end-to-end operation tables: a request built and sent through the client,
// the body the server must receive, a canned CBOR answer and the result members the row reads back.
// The rows of the creating and deleting operations and those of the reading, listing, updating and
// query operations live in two files; one test runs both tables.

#include "SkyrellFixture.h"

#include <vexa/skyrellulvar/SkyrellUlvarClient.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace SkyrellTest {

constexpr long long kT1 = 1700000000;
constexpr long long kT2 = 1700000090;
using Strings = std::vector<std::string>;
using StringMap = std::map<std::string, std::string>;

// What every row reads back besides its own members.
struct Reply {
    bool ok = false;
    std::string requestId;
    bool requestIdSet = false;
    int httpCode = 0;
};

template <typename R, typename Check>
Reply Read(const Vexa::Utils::Outcome<R, Vexa::SkyrellUlvar::SkyrellUlvarError>& outcome, Check check) {
    if (!outcome.IsSuccess()) {
        ADD_FAILURE() << outcome.GetError();
        return {};
    }
    const R& result = outcome.GetResult();
    check(result);
    return {true, result.GetRequestId(), result.RequestIdHasBeenSet(), result.GetHttpResponseCode()};
}

// Results of the operations without output members: nothing but the status and the request id.
template <typename R>
Reply Read(const Vexa::Utils::Outcome<R, Vexa::SkyrellUlvar::SkyrellUlvarError>& outcome) {
    return Read(outcome, [](const R&) {});
}

struct OperationCase {
    const char* operation;
    // The body the server must receive: hex when byteExact, else CBOR notation (compared decoded).
    std::string body;
    bool byteExact;
    int status;
    std::string answer;  // CBOR notation of the response body
    std::function<Reply(const Vexa::SkyrellUlvar::SkyrellUlvarClient&)> call;
};

// The creating and deleting operations and GetAccessGrant.
std::vector<OperationCase> CreateAndDeleteOperations();
// The other reading operations, the listings, the updates and the telemetry queries.
std::vector<OperationCase> ReadListUpdateAndQueryOperations();

}  // namespace SkyrellTest
