#pragma once
// What an operation-table row reads back from its call, whatever the protocol: success, and for a
// result its request id and status; the row's own members are checked by the row.

#include <gtest/gtest.h>

#include <vexa/core/utils/Outcome.h>
#include <vexa/runtime/Outcome.h>
#include <vexa/runtime/NoResult.h>

#include <string>
#include <type_traits>

namespace VexaTest {

// What every row reads back besides its own members.
struct Reply {
    bool ok = false;
    bool hasResult = false;  // false for rows that only check what was sent
    std::string requestId;
    bool requestIdSet = false;
    int httpCode = 0;
};

// A successful result: its own members go through `check`, then its status and request id are read.
template <typename R, typename E, typename Check>
Reply Read(const Vexa::Utils::Outcome<R, E>& outcome, Check check) {
    if (!outcome.IsSuccess()) {
        ADD_FAILURE() << outcome.GetError();
        return {};
    }
    const R& result = outcome.GetResult();
    check(result);
    return {true, true, result.GetRequestId(), result.RequestIdHasBeenSet(), result.GetHttpResponseCode()};
}

template <typename R, typename E>
Reply Read(const Vexa::Utils::Outcome<R, E>& outcome) {
    return Read(outcome, [](const R&) {});
}

// An operation without output: success only, no status and no request id.
template <typename E>
Reply Read(const Vexa::Utils::Outcome<Vexa::NoResult, E>& outcome) {
    if (!outcome.IsSuccess()) {
        ADD_FAILURE() << outcome.GetError();
        return {};
    }
    return {true, false, "", false, 0};
}

// The same reads under the names the event-bus tables use.
template <typename R, typename E, typename Check>
Reply ReadReply(const Vexa::Utils::Outcome<R, E>& outcome, Check check) {
    return Read(outcome, check);
}

template <typename R, typename E>
Reply ReadReply(const Vexa::Utils::Outcome<R, E>& outcome) {
    return Read(outcome);
}

// A row that only checks what was sent.
template <typename Outcome>
Reply Sent(const Outcome& outcome) {
    if (!outcome.IsSuccess()) ADD_FAILURE() << outcome.GetError();
    return {outcome.IsSuccess(), false, "", false, 0};
}

// The error of an outcome that must have failed (a default error when it did not).
template <typename Outcome>
auto ErrorOf(const Outcome& outcome) -> std::decay_t<decltype(outcome.GetError())> {
    EXPECT_FALSE(outcome.IsSuccess());
    return outcome.IsSuccess() ? std::decay_t<decltype(outcome.GetError())>() : outcome.GetError();
}

}  // namespace VexaTest
