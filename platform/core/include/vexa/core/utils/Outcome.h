#pragma once

#include <vexa/core/utils/logging/LogSystem.h>

#include <cstdint>
#include <type_traits>
#include <utility>

namespace Vexa {
namespace Utils {

namespace OutcomeDetail {
// Wrong-side access is a broken invariant: write a fatal message when the level admits it, and
// flush whenever a log system is installed.
void ReportWrongSide(const char* text);
constexpr const char* kFailedResult = "GetResult called on a failed outcome! Result is not initialized!";
constexpr const char* kSuccessError = "GetError called on a success outcome! Error is not initialized!";
}  // namespace OutcomeDetail

// Either a result R or an error E; only IsSuccess() tells which half is meaningful.
template <typename R, typename E>
class Outcome {
public:
    Outcome() : m_success(false) {}
    Outcome(const R& result) : m_result(result), m_success(true) {}
    Outcome(R&& result) : m_result(std::move(result)), m_success(true) {}
    Outcome(const E& error) : m_error(error), m_success(false) {}
    Outcome(E&& error) : m_error(std::move(error)), m_success(false) {}

    // Carries the error (and success flag) of an outcome whose result does not convert into R,
    // for example a failed transport outcome into a protocol outcome.
    template <typename R2, typename E2,
              typename = std::enable_if_t<!std::is_convertible<R2, R>::value && std::is_convertible<E2, E>::value>>
    Outcome(Outcome<R2, E2>&& other) : m_error(std::move(other.GetErrorForMove())), m_success(other.IsSuccess()) {}

    Outcome(const Outcome&) = default;
    Outcome(Outcome&&) = default;
    Outcome& operator=(const Outcome&) = default;
    Outcome& operator=(Outcome&&) = default;

    bool IsSuccess() const { return m_success; }

    const R& GetResult() const {
        if (!m_success) OutcomeDetail::ReportWrongSide(OutcomeDetail::kFailedResult);
        return m_result;
    }
    R& GetResult() {
        if (!m_success) OutcomeDetail::ReportWrongSide(OutcomeDetail::kFailedResult);
        return m_result;
    }
    R& GetResultWithOwnership() {
        if (!m_success) OutcomeDetail::ReportWrongSide(OutcomeDetail::kFailedResult);
        return m_result;
    }
    const E& GetError() const {
        if (m_success) OutcomeDetail::ReportWrongSide(OutcomeDetail::kSuccessError);
        return m_error;
    }

    // The error, to be moved out (by the converting constructor, or by an operation handing a
    // failed call's error on): no wrong-side report.
    E& GetErrorForMove() { return m_error; }

private:
    R m_result{};
    E m_error{};
    bool m_success;
    std::uint32_t m_retryCount = 0;
};

}  // namespace Utils
}  // namespace Vexa
