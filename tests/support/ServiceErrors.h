#pragma once
// Table checks of a service's error mapping: error names answered in error bodies (JSON, or what the
// caller writes) by the local server, and names put straight to the service's error mapper.

#include <gtest/gtest.h>

#include <vexa/core/client/CoreErrors.h>

#include "LocalHttpServer.h"
#include "SigningServer.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace VexaTest {

// An error name, the status it comes with, and the code and retry word the client must report.
struct ErrorBodyCase {
    const char* name;
    int status;
    int code;
    Vexa::Client::RetryableType retry;
};

namespace Detail {

// The next answer of a plain server (queued), or of a signing server (given to a request that
// passes the signature check).
inline void AnswerNext(LocalHttpServer& server, Response answer) { server.Enqueue(std::move(answer)); }
inline void AnswerNext(SigningServer& signing, Response answer) { signing.Answer(std::move(answer)); }

}  // namespace Detail

// For each row the server (a LocalHttpServer or a SigningServer) answers `answer(row)` with the
// request id "req-error", and `call` sends one request; the error must carry the row's code, retry
// word, name and status, the message "it failed", and pass `more`.
template <typename SERVER, typename ANSWER, typename CALL, typename MORE>
void ExpectErrorAnswers(SERVER& server, const std::vector<ErrorBodyCase>& cases, ANSWER answer, CALL call, MORE more) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Detail::AnswerNext(server, answer(c).WithHeader("x-zelq-requestid", "req-error"));
        auto outcome = call();
        ASSERT_FALSE(outcome.IsSuccess());
        const auto& error = outcome.GetError();
        EXPECT_EQ(static_cast<int>(error.GetErrorType()), c.code);
        EXPECT_EQ(error.GetRetryableType(), c.retry);
        EXPECT_EQ(error.GetExceptionName(), c.name);
        EXPECT_EQ(error.GetMessage(), "it failed");
        EXPECT_EQ(error.GetResponseCode(), c.status);
        more(error, c);
    }
}

// The same with JSON error bodies: {"__type": name, "message": "it failed"}.
template <typename CALL, typename MORE>
void ExpectErrorBodies(LocalHttpServer& server, const std::vector<ErrorBodyCase>& cases, CALL call, MORE more) {
    ExpectErrorAnswers(
        server, cases,
        [](const ErrorBodyCase& c) {
            return Response::Json(c.status, std::string(R"({"__type":")") + c.name + R"(","message":"it failed"})");
        },
        call, more);
}

// A name put to the error mapper and the code and retry word it must answer.
struct MappedNameCase {
    const char* name;
    int code;
    Vexa::Client::RetryableType retry;
};

// The mapper answers only the type and the retry word: no name, message or status; `more` checks
// the rest of each answer.
template <typename MAP, typename MORE>
void ExpectMappedNames(MAP getErrorForName, const std::vector<MappedNameCase>& cases, MORE more) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = getErrorForName(c.name);
        EXPECT_EQ(static_cast<int>(error.GetErrorType()), c.code);
        EXPECT_EQ(error.GetRetryableType(), c.retry);
        EXPECT_EQ(error.GetExceptionName(), "");
        EXPECT_EQ(error.GetMessage(), "");
        more(error);
        EXPECT_EQ(error.GetResponseCode(), -1);
    }
}

template <typename MAP>
void ExpectMappedNames(MAP getErrorForName, const std::vector<MappedNameCase>& cases) {
    ExpectMappedNames(getErrorForName, cases, [](const auto&) {});
}

}  // namespace VexaTest
