/*
 * Times calls and drives spans without letting a failure in the host's telemetry reach the call
 * being measured. The recording functions take the end time first, then create a histogram and
 * record the elapsed time inside a guard that logs and drops what fails. The span functions put
 * the same guard around the tracer and the span.
 */
#include <vexa/core/telemetry/TracingUtils.h>

#include <vexa/core/utils/HostPartGuard.h>

#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/logging/SdkLogging.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace trellic {
namespace components {
namespace tracing {

namespace {
const char kTag[] = "TracingUtils";

using Vexa::Utils::HostPartGuard::RunSideChannel;

// The meter is the host's, a side channel: a measurement it throws on (or that memory running out
// stops) is dropped, logged.
template <typename Recording>
void Measure(const char* metricName, Recording&& recording) {
    RunSideChannel(std::forward<Recording>(recording), [metricName] {
        static constexpr const char* kDropped =
            "The meter threw an exception (or memory ran out): a measurement is dropped";
        // Joining the text with the metric's name allocates and may throw as well, so it has a
        // guard of its own, with the constant text as the fallback.
        if (!RunSideChannel([&] { Vexa::Utils::Logging::LogError(kTag, std::string(kDropped) + ": " + metricName); })) {
            Vexa::Utils::Logging::LogError(kTag, kDropped);  // no memory for the metric's name
        }
    });
}
}  // namespace

void TracingUtils::RecordExecutionDuration(std::chrono::steady_clock::time_point start,
                                           std::chrono::steady_clock::time_point end, std::string metricName,
                                           const Meter& meter, Attributes attributes, std::string description) {
    Measure(metricName.c_str(), [&] {
        // metricName is copied, not moved, because Measure still holds its c_str() for the failure
        // message.
        auto histogram = meter.CreateHistogram(metricName, TRELLIC_DURATION_UNITS, std::move(description));
        // A meter may answer no instrument; the measurement is then skipped without a log entry.
        if (!histogram) return;
        // Fractions are kept: 1500 microseconds are recorded as 1.5.
        const std::chrono::duration<double, std::milli> elapsed = end - start;
        histogram->Record(elapsed.count(), std::move(attributes));
    });
}

void TracingUtils::Record(std::chrono::steady_clock::time_point start, const std::string& metricName,
                          const Meter* meter, Attributes&& attributes, const std::string& description) {
    // The clock is read before anything else so that the work of recording is not counted.
    const auto end = std::chrono::steady_clock::now();
    if (meter == nullptr) return;
    // RecordExecutionDuration guards itself, but copying its string arguments happens before its
    // guard starts; this outer one covers those copies.
    Measure(metricName.c_str(),
            [&] { RecordExecutionDuration(start, end, metricName, *meter, std::move(attributes), description); });
}

void TracingUtils::RecordCall(std::chrono::steady_clock::time_point start, const char* metricName, const Meter& meter,
                              Attributes (*build)(const void* make), const void* make) {
    const auto end = std::chrono::steady_clock::now();
    // build runs inside the guard and after the end time is taken, so attributes that fail to
    // build lose the measurement and not the call.
    Measure(metricName, [&] { RecordExecutionDuration(start, end, metricName, meter, build(make), ""); });
}

std::shared_ptr<TracingSpan> TracingUtils::OpenSpan(const Tracer& tracer, std::string name,
                                                    const Attributes& attributes, SpanKind kind) {
    // Stays null when the tracer throws, so the caller must test the result.
    std::shared_ptr<TracingSpan> span;
    RunSideChannel([&] { span = tracer.CreateSpan(std::move(name), attributes, kind); }, [] {
        Vexa::Utils::Logging::LogError(kTag, "The tracer threw an exception: the call has no span");
    });
    return span;
}

// Two separate guards, so that End() still runs when SetStatus() throws. The status goes first
// because a span may ignore changes once ended, as the in-memory one does.
void TracingUtils::EndSpan(TracingSpan& span, SpanStatus status) {
    RunSideChannel([&] { span.SetStatus(status); }, [] {
        Vexa::Utils::Logging::LogError(kTag, "The tracing span's SetStatus threw an exception: the span has no status");
    });
    RunSideChannel([&] { span.End(); },
                   [] { Vexa::Utils::Logging::LogError(kTag, "The tracing span's End threw an exception"); });
}

void TracingUtils::AbortOnEmptyCallable() {
    Vexa::Utils::Logging::LogFatal(kTag, "MakeCallWithTiming was given an empty callable");
    std::abort();
}

}  // namespace tracing
}  // namespace components
}  // namespace trellic
