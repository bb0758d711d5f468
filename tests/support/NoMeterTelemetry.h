#pragma once
// Telemetry that gives an operation no meter, each way a host's telemetry can, and the check that
// a service client's operation is refused for it: a fatal message tagged with the operation name,
// "Unexpected nullptr: meter", the log flushed, the error NOT_INITIALIZED with the same message
// (not retried, no response code), and nothing sent. A meter provider that throws gives no such
// refusal: the call runs without metrics.

#include "RecordingLogSystem.h"

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/telemetry/InMemoryTelemetryProvider.h>
#include <vexa/core/telemetry/TelemetryProvider.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace VexaTest {

class ThrowingMeterProvider : public trellic::components::tracing::MeterProvider {
public:
    std::shared_ptr<trellic::components::tracing::Meter> GetMeter(
        std::string, const trellic::components::tracing::Attributes&) override {
        throw std::runtime_error("no metrics backend");
    }
};

// Telemetry that asks for nothing to be recorded (a host's no-op telemetry) and whose meter provider
// answers no meter: the call is still refused, as without a meter whatever DiscardsEverything says.
class DiscardingTelemetryWithoutMeter : public trellic::components::tracing::InMemoryTelemetryProvider {
public:
    DiscardingTelemetryWithoutMeter() : InMemoryTelemetryProvider(false) {}
    bool DiscardsEverything() const override { return true; }
};

struct TelemetryWithoutMeter {
    const char* name;
    std::function<std::shared_ptr<trellic::components::tracing::TelemetryProvider>()> make;
};

inline std::vector<TelemetryWithoutMeter> TelemetriesWithoutMeter() {
    using trellic::components::tracing::TelemetryProvider;
    return {
        {"a meter provider answering none",
         [] { return std::make_shared<trellic::components::tracing::InMemoryTelemetryProvider>(false); }},
        {"null tracer and meter providers",
         [] { return std::make_shared<TelemetryProvider>(nullptr, nullptr, nullptr, nullptr); }},
        {"a provider that discards everything, its meter provider answering none",
         [] { return std::make_shared<DiscardingTelemetryWithoutMeter>(); }},
    };
}

// `call(configuration)` builds a client on the configuration and makes one call of `operation`
// with it; `sent()` counts the requests that reached the server.
template <typename Call>
void ExpectRefusedWithoutMeter(Vexa::Client::GenericClientConfiguration configuration, const std::string& operation,
                               Call&& call, const std::function<std::size_t()>& sent) {
    for (const TelemetryWithoutMeter& telemetry : TelemetriesWithoutMeter()) {
        SCOPED_TRACE(telemetry.name);
        ScopedRecordingLog log;
        configuration.telemetryProvider = telemetry.make();
        const std::size_t sentBefore = sent();
        const auto outcome = call(configuration);
        ASSERT_FALSE(outcome.IsSuccess());
        const auto& error = outcome.GetError();
        EXPECT_EQ(static_cast<int>(error.GetErrorType()), 25);
        EXPECT_EQ(error.GetExceptionName(), "CoreErrors::NOT_INITIALIZED");
        EXPECT_EQ(error.GetMessage(), "Unexpected nullptr: meter");
        EXPECT_FALSE(error.ShouldRetry());
        EXPECT_EQ(static_cast<int>(error.GetResponseCode()), -1);
        const auto entries = log->Entries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().level, Vexa::Utils::Logging::LogLevel::Fatal);
        EXPECT_EQ(entries.back().tag, operation);
        EXPECT_EQ(entries.back().message, "Unexpected nullptr: meter");
        EXPECT_GT(log->Flushes(), 0);
        EXPECT_EQ(sent(), sentBefore);
    }
    // A meter provider that throws is a failing side channel, not a missing meter: the call is
    // sent and ends as the server answers, without metrics, and the failure is logged.
    SCOPED_TRACE("a meter provider that throws");
    ScopedRecordingLog log;
    configuration.telemetryProvider = std::make_shared<trellic::components::tracing::TelemetryProvider>(
        nullptr, std::make_shared<ThrowingMeterProvider>(), nullptr, nullptr);
    const std::size_t sentBefore = sent();
    const auto outcome = call(configuration);
    if (!outcome.IsSuccess()) {
        EXPECT_NE(outcome.GetError().GetMessage(), "Unexpected nullptr: meter");
    }
    EXPECT_GT(sent(), sentBefore);
    EXPECT_TRUE(log->Contains("The meter provider threw an exception: the call has no metrics"));
    for (const auto& entry : log->Entries()) EXPECT_NE(entry.message, "Unexpected nullptr: meter");
}

}  // namespace VexaTest
