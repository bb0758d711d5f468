// The core error's constructors that take the code and retry kind first, as the error-name tables
// of the service libraries build their errors.
#include <gtest/gtest.h>

#include <vexa/core/client/VexaError.h>

#include <string>
#include <utility>

namespace {

using Vexa::Client::CoreErrors;
using Vexa::Client::RetryableType;
using CoreError = Vexa::Client::VexaError<CoreErrors>;

// Everything but the code, the texts and the retry word is at its default.
void ExpectDefaultsBesideCodeTextsAndRetry(const CoreError& error) {
    EXPECT_TRUE(error.GetRemoteHostIpAddress().empty());
    EXPECT_TRUE(error.GetRequestId().empty());
    EXPECT_TRUE(error.GetResponseHeaders().empty());
    // A status of -1 stands for no response at all, which keeps an error built on the client side
    // apart from one that a server answered with.
    EXPECT_EQ(-1, error.GetResponseCode());
    EXPECT_EQ(0u, error.GetErrorPayloadType());
    EXPECT_TRUE(error.GetCborPayload().empty());
    EXPECT_TRUE(error.GetJsonPayload().View().GetAllObjects().empty());
}

TEST(VexaError, CodeRetryKindNameMessageMovesTheTextsAndKeepsTheRetryWord) {
    // Service codes travel in the core enum by way of a cast, so the constructor has to keep the
    // number as it is even where the core enum has no name for it.
    const auto service = static_cast<CoreErrors>(135);
    // Named strings and not literals, so that they can be inspected after the move. The standard
    // leaves a moved-from string valid but unspecified; this test asks for more, namely that both
    // end up empty.
    std::string name = "LimitExceededException";
    std::string message = "too many buses in this account";
    const CoreError error(service, RetryableType::RETRYABLE_THROTTLING, std::move(name), std::move(message));
    EXPECT_EQ(service, error.GetErrorType());
    EXPECT_EQ("LimitExceededException", error.GetExceptionName());
    EXPECT_EQ("too many buses in this account", error.GetMessage());
    EXPECT_EQ(RetryableType::RETRYABLE_THROTTLING, error.GetRetryableType());
    EXPECT_TRUE(error.ShouldRetry());
    EXPECT_TRUE(error.ShouldThrottle());
    EXPECT_TRUE(name.empty());
    EXPECT_TRUE(message.empty());
    ExpectDefaultsBesideCodeTextsAndRetry(error);

    // The throttling kind was covered above; these are the other two. The empty texts show that
    // the kind is stored independently of them.
    for (const RetryableType kind : {RetryableType::NOT_RETRYABLE, RetryableType::RETRYABLE}) {
        const CoreError plain(static_cast<CoreErrors>(129), kind, "", "");
        EXPECT_EQ(kind, plain.GetRetryableType());
        EXPECT_TRUE(plain.GetExceptionName().empty());
        EXPECT_TRUE(plain.GetMessage().empty());
        ExpectDefaultsBesideCodeTextsAndRetry(plain);
    }
}

// A flag can express only two of the three kinds: true gives RETRYABLE and false gives
// NOT_RETRYABLE. A throttling error therefore needs the constructor that takes the kind.
TEST(VexaError, CodeAndFlagGiveRetryWordOneOrZeroAndNoTexts) {
    const CoreError internal(static_cast<CoreErrors>(132), true);
    EXPECT_EQ(static_cast<CoreErrors>(132), internal.GetErrorType());
    EXPECT_EQ(RetryableType::RETRYABLE, internal.GetRetryableType());
    EXPECT_TRUE(internal.GetExceptionName().empty());
    EXPECT_TRUE(internal.GetMessage().empty());
    ExpectDefaultsBesideCodeTextsAndRetry(internal);

    const CoreError unknown(CoreErrors::UNKNOWN, false);
    EXPECT_EQ(CoreErrors::UNKNOWN, unknown.GetErrorType());
    EXPECT_EQ(RetryableType::NOT_RETRYABLE, unknown.GetRetryableType());
    EXPECT_FALSE(unknown.ShouldRetry());
    ExpectDefaultsBesideCodeTextsAndRetry(unknown);
}

TEST(VexaError, NameAndMessageFirstFormsStillBuild) {
    // The flag alone sets the kind. Even with the type THROTTLING the result is plain RETRYABLE,
    // while the form below names the throttling kind outright.
    const CoreError byFlag(CoreErrors::THROTTLING, "Throttling", "slow down", true);
    EXPECT_EQ(RetryableType::RETRYABLE, byFlag.GetRetryableType());
    EXPECT_EQ("Throttling", byFlag.GetExceptionName());
    EXPECT_EQ("slow down", byFlag.GetMessage());
    const CoreError byKind(CoreErrors::SLOW_DOWN, "SlowDown", "", RetryableType::RETRYABLE_THROTTLING);
    EXPECT_EQ(RetryableType::RETRYABLE_THROTTLING, byKind.GetRetryableType());
    EXPECT_EQ("SlowDown", byKind.GetExceptionName());
}

}  // namespace
