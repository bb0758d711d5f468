#include <vexa/core/telemetry/TracingUtils.h>

#include <vexa/core/utils/logging/LogSystem.h>

#include <cstdlib>

namespace trellic {
namespace components {
namespace tracing {

void TracingUtils::RecordExecutionDuration(std::chrono::steady_clock::time_point start,
                                           std::chrono::steady_clock::time_point end, std::string metricName,
                                           const Meter& meter, Attributes attributes, std::string description) {
    auto histogram = meter.CreateHistogram(std::move(metricName), TRELLIC_DURATION_UNITS, std::move(description));
    if (!histogram) return;
    const std::chrono::duration<double, std::milli> elapsed = end - start;
    histogram->Record(elapsed.count(), std::move(attributes));
}

void TracingUtils::Record(std::chrono::steady_clock::time_point start, const std::string& metricName,
                          const Meter* meter, Attributes&& attributes, const std::string& description) {
    const auto end = std::chrono::steady_clock::now();
    if (meter) RecordExecutionDuration(start, end, metricName, *meter, std::move(attributes), description);
}

void TracingUtils::AbortOnEmptyCallable() {
    Vexa::Utils::Logging::LogFatal("TracingUtils", "MakeCallWithTiming was given an empty callable");
    std::abort();
}

}  // namespace tracing
}  // namespace components
}  // namespace trellic
