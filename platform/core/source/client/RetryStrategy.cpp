/*
 * Decides whether a failed call is tried again, how long to wait first, and whether the shared
 * token quota can pay for it. A caller asks ShouldRetry, then takes tokens with AcquireRetryQuota,
 * then asks for the delay; a success reported through RequestBookkeeping puts tokens back. The
 * token count is the only state that changes, and m_quotaMutex guards it.
 */
#include <vexa/core/client/RetryStrategy.h>

#include <algorithm>
#include <random>
#include <type_traits>

namespace Vexa {
namespace Client {

namespace RetryStrategyDetail {

bool IsThrottlingError(const VexaError<CoreErrors>& error) {
    return error.ShouldThrottle() || error.GetResponseCode() == 429;
}

bool IsTimeoutOrConnectionError(const VexaError<CoreErrors>& error) {
    return error.GetErrorType() == CoreErrors::NETWORK_CONNECTION || error.GetErrorType() == CoreErrors::REQUEST_TIMEOUT;
}

// Uniform in [0, ceiling]; one generator per thread, so the strategy needs no lock for jitter.
// A thread-local with a destructor would register it at the thread's first use, which allocates
// and ends the process when memory is short.
static_assert(std::is_trivially_destructible<std::mt19937_64>::value, "the generator needs no destructor");
long RandomUpTo(long ceiling) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_int_distribution<long>(0, ceiling)(generator);
}

}  // namespace RetryStrategyDetail

StandardRetryStrategy::StandardRetryStrategy(const StandardRetryOptions& options)
    : m_options(options), m_availableTokens(options.retryQuota) {}

// The first attempt counts towards maxAttempts: with 3, attemptedRetries of 0 and 1 allow a retry
// and 2 does not. No tokens are taken here.
bool StandardRetryStrategy::ShouldRetry(const VexaError<CoreErrors>& error, long attemptedRetries) const {
    return error.ShouldRetry() && attemptedRetries + 1 < m_options.maxAttempts;
}

long StandardRetryStrategy::CalculateDelayBeforeNextRetry(const VexaError<CoreErrors>& error,
                                                          long attemptedRetries) const {
    const long base = RetryStrategyDetail::IsThrottlingError(error) ? m_options.throttlingBaseDelayMs
                                                                     : m_options.baseDelayMs;
    // Doubling stops once the cap is reached, so large retry counts cannot overflow.
    long ceiling = std::min(std::max(base, 0L), m_options.maxBackoffMs);
    // With a base of 100, a cap of 1000 and 4 retries made, the ceiling goes 200, 400, 800, 1000;
    // the delay is then drawn from 0 to 1000.
    for (long n = 0; n < attemptedRetries && ceiling < m_options.maxBackoffMs; ++n) {
        ceiling = std::min(ceiling * 2, m_options.maxBackoffMs);
    }
    return ceiling > 0 ? RetryStrategyDetail::RandomUpTo(ceiling) : 0;
}

long StandardRetryStrategy::GetRetryQuota() const {
    std::lock_guard<std::mutex> lock(m_quotaMutex);
    return m_availableTokens;
}

bool StandardRetryStrategy::AcquireRetryQuota(const VexaError<CoreErrors>& error) {
    const long cost = RetryCostOf(error);
    std::lock_guard<std::mutex> lock(m_quotaMutex);
    // Check and subtraction share one lock, so two threads cannot spend the same tokens. A refusal
    // takes nothing.
    if (m_availableTokens < cost) return false;
    m_availableTokens -= cost;
    return true;
}

void StandardRetryStrategy::RequestBookkeeping(const HttpResponseOutcome& outcome) {
    if (outcome.IsSuccess()) Refund(m_options.noRetryIncrement);
}

void StandardRetryStrategy::RequestBookkeeping(const HttpResponseOutcome& outcome,
                                               const VexaError<CoreErrors>& lastError) {
    // Only the last retry's cost comes back; what earlier retries of the call took stays spent.
    if (outcome.IsSuccess()) Refund(RetryCostOf(lastError));
}

long StandardRetryStrategy::RetryCostOf(const VexaError<CoreErrors>& error) const {
    return RetryStrategyDetail::IsTimeoutOrConnectionError(error) ? m_options.timeoutRetryCost : m_options.retryCost;
}

void StandardRetryStrategy::Refund(long tokens) {
    std::lock_guard<std::mutex> lock(m_quotaMutex);
    // Capped at the starting quota, so a run of successes cannot save up extra retries.
    m_availableTokens = std::min(m_availableTokens + tokens, m_options.retryQuota);
}

}  // namespace Client
}  // namespace Vexa
