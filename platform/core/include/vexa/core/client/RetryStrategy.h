#pragma once

#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/utils/Outcome.h>
#include <vexa/core/client/VexaError.h>

#include <memory>
#include <mutex>

namespace Vexa {
namespace Http {
class HttpResponse;
}  // namespace Http

namespace Client {

// What one attempt of an exchange answers: the response, or the core error of the attempt.
using HttpResponseOutcome = Utils::Outcome<std::shared_ptr<Http::HttpResponse>, VexaError<CoreErrors>>;
}  // namespace Client
namespace Utils {
extern template class Outcome<std::shared_ptr<Http::HttpResponse>, Client::VexaError<Client::CoreErrors>>;
}  // namespace Utils
namespace Client {

// The longest wait before a retry, whatever a strategy asks for: a day, in milliseconds. A call
// waiting for its retry still ends at once when its client is shut down or its calls cancelled.
inline constexpr long MAX_RETRY_DELAY_MS = 24L * 60 * 60 * 1000;

// Decides whether and when a failed call is sent again. One strategy serves every call of a
// client (and may be shared between clients), from any thread.
//
// The client asks, after each failed attempt whose error is retryable (no other error is put to
// the strategy, so nothing it does can replace such an error): ShouldRetry, then
// AcquireRetryQuota (a strategy with a retry budget refuses once it is spent), then
// CalculateDelayBeforeNextRetry; when the call ends it reports the final outcome to
// RequestBookkeeping. A host's strategy that throws from one of the first three ends the call
// with INTERNAL_FAILURE ("The retry strategy threw an exception"), not retried; one that throws from
// RequestBookkeeping is logged and the call's outcome stands. A negative delay retries at once; a
// delay over MAX_RETRY_DELAY_MS waits that long.
class RetryStrategy {
public:
    virtual ~RetryStrategy() = default;

    // Whether a call that failed with `error` after `attemptedRetries` retries may be retried.
    virtual bool ShouldRetry(const VexaError<CoreErrors>& error, long attemptedRetries) const = 0;
    // Milliseconds to wait before retry number attemptedRetries + 1.
    virtual long CalculateDelayBeforeNextRetry(const VexaError<CoreErrors>& error, long attemptedRetries) const = 0;
    // Most attempts of one call, the first one included.
    virtual long GetMaxAttempts() const = 0;

    // Tokens left in the retry budget; a strategy without a budget answers -1.
    virtual long GetRetryQuota() const { return -1; }
    // Takes the cost of retrying after `error` from the budget. False, with the budget unchanged,
    // stops the call's retries. A strategy without a budget always answers true.
    virtual bool AcquireRetryQuota(const VexaError<CoreErrors>& /*error*/) { return true; }
    // The call ended with `outcome` without being retried.
    virtual void RequestBookkeeping(const HttpResponseOutcome& /*outcome*/) {}
    // The call ended with `outcome` after retries; `lastError` is the error of the last retry.
    virtual void RequestBookkeeping(const HttpResponseOutcome& /*outcome*/, const VexaError<CoreErrors>& /*lastError*/) {}
};

// Settings of StandardRetryStrategy; the defaults are the ones a client gets.
struct StandardRetryOptions {
    // Attempts of one call, the first included.
    long maxAttempts = 3;
    // Backoff base for ordinary retryable errors, in milliseconds.
    long baseDelayMs = 50;
    // Backoff base after a throttling error, in milliseconds.
    long throttlingBaseDelayMs = 500;
    // No wait is longer than this, in milliseconds.
    long maxBackoffMs = 20000;
    // The retry budget: tokens in a full bucket.
    long retryQuota = 500;
    // Tokens a retry costs, and a retry after a timeout or a failed connection.
    long retryCost = 5;
    long timeoutRetryCost = 10;
    // Tokens a call that succeeds at its first attempt gives back.
    long noRetryIncrement = 1;
};

// Exponential backoff with full jitter and a token-bucket retry budget.
//
// A retryable error is retried while fewer than maxAttempts attempts were made. The wait before
// retry n (n from 1) is a uniformly random duration between 0 and
// min(maxBackoffMs, base * 2^(n-1)), where base is throttlingBaseDelayMs for throttling errors
// and baseDelayMs otherwise. Every retry takes retryCost tokens (timeoutRetryCost after a
// timeout or a connection failure) from a bucket of retryQuota tokens; when the bucket cannot pay,
// the call stops retrying, so a failing service is not flooded by retries from every caller. A
// call that succeeds after retries gives back what its last retry cost, one that succeeds at
// once gives back noRetryIncrement, never beyond a full bucket.
class StandardRetryStrategy : public RetryStrategy {
public:
    StandardRetryStrategy() : StandardRetryStrategy(StandardRetryOptions()) {}
    explicit StandardRetryStrategy(const StandardRetryOptions& options);

    bool ShouldRetry(const VexaError<CoreErrors>& error, long attemptedRetries) const override;
    long CalculateDelayBeforeNextRetry(const VexaError<CoreErrors>& error, long attemptedRetries) const override;
    long GetMaxAttempts() const override { return m_options.maxAttempts; }

    long GetRetryQuota() const override;
    bool AcquireRetryQuota(const VexaError<CoreErrors>& error) override;
    void RequestBookkeeping(const HttpResponseOutcome& outcome) override;
    void RequestBookkeeping(const HttpResponseOutcome& outcome, const VexaError<CoreErrors>& lastError) override;

    const StandardRetryOptions& GetOptions() const { return m_options; }

private:
    long RetryCostOf(const VexaError<CoreErrors>& error) const;
    void Refund(long tokens);

    StandardRetryOptions m_options;
    mutable std::mutex m_quotaMutex;
    long m_availableTokens;
};

// Sends every call once.
class NoRetryStrategy : public RetryStrategy {
public:
    bool ShouldRetry(const VexaError<CoreErrors>&, long) const override { return false; }
    long CalculateDelayBeforeNextRetry(const VexaError<CoreErrors>&, long) const override { return 0; }
    long GetMaxAttempts() const override { return 1; }
};

}  // namespace Client
}  // namespace Vexa
