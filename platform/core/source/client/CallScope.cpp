#include <vexa/core/client/CallControl.h>
#include <vexa/core/client/CallScope.h>

#include <algorithm>
#include <string>
#include <utility>

namespace Vexa {
namespace Client {

thread_local const CallScope* t_currentCallScope = nullptr;

namespace {

std::shared_ptr<const CallControl> Merged(const std::shared_ptr<const CallControl>& outer,
                                          std::shared_ptr<const CallControl> own) {
    if (!outer || outer == own) return own;
    if (!own) return outer;
    auto merged = std::make_shared<CallControl>(*own);
    if (outer->deadline < merged->deadline) {
        merged->deadline = outer->deadline;
        merged->deadlineSetAt = outer->deadlineSetAt;
    }
    merged->cancellations.insert(merged->cancellations.end(), outer->cancellations.begin(), outer->cancellations.end());
    return merged;
}

std::shared_ptr<const CallControl> MakeControl(const CallCancellation* cancellation,
                                               std::shared_ptr<const std::atomic<bool>> flag,
                                               CallScope::Clock::time_point deadline) {
    auto control = std::make_shared<CallControl>();
    if (cancellation != nullptr) control->cancellations.push_back(std::move(flag));
    if (deadline != CallScope::Clock::time_point::max()) {
        control->deadline = deadline;
        control->deadlineSetAt = CallScope::Clock::now();
    }
    return control;
}

// A timeout too long for the clock is no deadline.
CallScope::Clock::time_point DeadlineIn(std::chrono::milliseconds timeout) {
    const auto now = CallScope::Clock::now();
    if (timeout.count() < 0) return now;
    if (timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(CallScope::Clock::time_point::max() - now))
        return CallScope::Clock::time_point::max();
    return now + timeout;
}

}  // namespace

CallCancellation::CallCancellation() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}

CallContext CallContext::Current() {
    CallContext context;
    if (t_currentCallScope != nullptr) context.m_control = t_currentCallScope->m_control;
    return context;
}

CallScope::CallScope(const CallCancellation& cancellation) : m_outer(t_currentCallScope) {
    Open(MakeControl(&cancellation, cancellation.m_flag, Clock::time_point::max()));
}

CallScope::CallScope(Clock::time_point deadline) : m_outer(t_currentCallScope) {
    Open(MakeControl(nullptr, nullptr, deadline));
}

CallScope::CallScope(std::chrono::milliseconds timeout) : m_outer(t_currentCallScope) {
    Open(MakeControl(nullptr, nullptr, DeadlineIn(timeout)));
}

CallScope::CallScope(const CallCancellation& cancellation, std::chrono::milliseconds timeout) : m_outer(t_currentCallScope) {
    Open(MakeControl(&cancellation, cancellation.m_flag, DeadlineIn(timeout)));
}

CallScope::CallScope(const CallContext& captured) : m_outer(t_currentCallScope) { Open(captured.m_control); }

CallScope::CallScope(const CallContext& captured, Clock::time_point submitted)
    : m_submitted(submitted), m_outer(t_currentCallScope) {
    Open(captured.m_control);
}

void CallScope::Open(std::shared_ptr<const CallControl> own) {
    m_control = Merged(m_outer != nullptr ? m_outer->m_control : nullptr, std::move(own));
    t_currentCallScope = this;
}

// A cancelled thread's unwind passes here too: the thread's scopes are given back in order.
CallScope::~CallScope() { t_currentCallScope = m_outer; }

VexaError<CoreErrors> CallControl::CancelledError() {
    return VexaError<CoreErrors>(CoreErrors::USER_CANCELLED, "", "The call was cancelled (CallCancellation)", false);
}

VexaError<CoreErrors> CallControl::DeadlineError(Clock::time_point now) const {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto late = duration_cast<milliseconds>(now - std::min(now, deadline)).count();
    const auto given = duration_cast<milliseconds>(deadline - std::min(deadline, deadlineSetAt)).count();
    return VexaError<CoreErrors>(CoreErrors::REQUEST_TIMEOUT, "",
                                 "The call's deadline passed " + std::to_string(late) + " ms ago (CallScope, " +
                                     std::to_string(given) +
                                     " ms from the opening of its scope): no attempt starts after it",
                                 false);
}

std::optional<VexaError<CoreErrors>> CallControl::Ended(Clock::duration margin) const {
    if (IsCancelled()) return CancelledError();
    if (!HasDeadline()) return std::nullopt;
    const auto now = Clock::now();
    if (now >= deadline || deadline - now < margin) return DeadlineError(now);
    return std::nullopt;
}

}  // namespace Client
}  // namespace Vexa
