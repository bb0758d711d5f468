#include <vexa/core/telemetry/TracingUtils.h>

#include <vexa/core/utils/logging/LogSystem.h>

#include <cstdlib>

namespace trellic {
namespace components {
namespace tracing {

namespace {
const char kTag[] = "TracingUtils";
}  // namespace

void TracingUtils::RecordExecutionDuration(std::chrono::steady_clock::time_point start,
                                           std::chrono::steady_clock::time_point end, std::string metricName,
                                           const Meter& meter, Attributes attributes, std::string description) noexcept {
    Guarded(metricName.c_str(), [&] {
        auto histogram = meter.CreateHistogram(metricName, TRELLIC_DURATION_UNITS, std::move(description));
        if (!histogram) return;
        const std::chrono::duration<double, std::milli> elapsed = end - start;
        histogram->Record(elapsed.count(), std::move(attributes));
    });
}

void TracingUtils::Record(std::chrono::steady_clock::time_point start, const std::string& metricName,
                          const Meter* meter, Attributes&& attributes, const std::string& description) noexcept {
    const auto end = std::chrono::steady_clock::now();
    if (meter == nullptr) return;
    Guarded(metricName.c_str(),
            [&] { RecordExecutionDuration(start, end, metricName, *meter, std::move(attributes), description); });
}

void TracingUtils::DropMeasurement(const char* metricName) noexcept {
    static constexpr const char* kDropped = "The meter threw an exception (or memory ran out): a measurement is dropped";
    try {
        Vexa::Utils::Logging::LogError(kTag, std::string(kDropped) + ": " + metricName);
    } catch (...) {  // no memory for the metric's name
        Vexa::Utils::Logging::LogError(kTag, kDropped);
    }
}

std::shared_ptr<TracingSpan> TracingUtils::OpenSpan(const Tracer& tracer, std::string name,
                                                    const Attributes& attributes, SpanKind kind) noexcept {
    try {
        return tracer.CreateSpan(std::move(name), attributes, kind);
    } catch (...) {
        Vexa::Utils::Logging::LogError(kTag, "The tracer threw an exception: the call has no span");
        return nullptr;
    }
}

void TracingUtils::AbortOnEmptyCallable() {
    Vexa::Utils::Logging::LogFatal(kTag, "MakeCallWithTiming was given an empty callable");
    std::abort();
}

}  // namespace tracing
}  // namespace components
}  // namespace trellic
