#pragma once

#include <gtest/gtest.h>

#include <vexa/runtime/Outcome.h>

#include <string>

namespace VexaTest {

// What an operation-table row reads back from every successful result besides its own members.
struct Reply {
    bool ok = false;
    std::string requestId;
    bool requestIdSet = false;
    int httpCode = 0;
};

// The reply of an outcome after `check` has looked at its result; a failed outcome is a test
// failure and a default reply.
template <typename R, typename E, typename Check>
Reply ReadReply(const Vexa::Utils::Outcome<R, E>& outcome, Check check) {
    if (!outcome.IsSuccess()) {
        ADD_FAILURE() << outcome.GetError();
        return {};
    }
    const R& result = outcome.GetResult();
    check(result);
    return {true, result.GetRequestId(), result.RequestIdHasBeenSet(), result.GetHttpResponseCode()};
}

// Results without output members: nothing but the status and the request id.
template <typename R, typename E>
Reply ReadReply(const Vexa::Utils::Outcome<R, E>& outcome) {
    return ReadReply(outcome, [](const R&) {});
}

}  // namespace VexaTest
