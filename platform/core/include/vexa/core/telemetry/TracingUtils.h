#pragma once

#include <vexa/core/telemetry/Attributes.h>
#include <vexa/core/telemetry/Meter.h>
#include <vexa/core/telemetry/Tracer.h>
#include <vexa/core/telemetry/TracingSpan.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace trellic {
namespace components {
namespace tracing {

// Metric and attribute names shared by every service client, and the timing of call steps.
class TracingUtils {
public:
    // Metrics (histograms of durations in milliseconds).
    static constexpr const char* TRELLIC_CLIENT_DURATION_METRIC = "vexa.client.call.duration";
    static constexpr const char* TRELLIC_CLIENT_ENDPOINT_RESOLUTION_METRIC = "vexa.client.endpoint_resolution.duration";
    static constexpr const char* TRELLIC_CLIENT_DESERIALIZATION_METRIC = "vexa.client.deserialization.duration";
    static constexpr const char* TRELLIC_CLIENT_SIGNING_METRIC = "vexa.client.signing.duration";
    static constexpr const char* TRELLIC_CLIENT_SERVICE_CALL_METRIC = "vexa.client.http.duration";
    static constexpr const char* TRELLIC_DURATION_UNITS = "ms";

    // Attribute keys and values of spans and metric points.
    static constexpr const char* TRELLIC_METHOD_DIMENSION = "rpc.method";
    static constexpr const char* TRELLIC_SERVICE_DIMENSION = "rpc.service";
    static constexpr const char* TRELLIC_SYSTEM_DIMENSION = "rpc.system";
    static constexpr const char* TRELLIC_METHOD_VEXA_VALUE = "vexa-api";

    // Records end - start, in milliseconds, on a histogram named metricName of the meter. The meter
    // is the host's: a meter or histogram that throws loses the measurement (logged), nothing more.
    static void RecordExecutionDuration(std::chrono::steady_clock::time_point start,
                                        std::chrono::steady_clock::time_point end, std::string metricName,
                                        const Meter& meter, Attributes attributes, std::string description);

    // Runs the callable once, records its duration under metricName and returns its result.
    // An empty callable is a broken invariant: it is logged as fatal and the process ends.
    // What the callable throws goes to the caller unchanged, and nothing is recorded; the recording
    // itself never throws.
    template <typename T>
    static T MakeCallWithTiming(std::function<T()> callable, const std::string& metricName, const Meter& meter,
                                Attributes attributes, const std::string& description = "") {
        return TimedCall<T>(callable, metricName, &meter, std::move(attributes), description);
    }

    // The same with a shared meter; a null meter runs the callable and records nothing.
    template <typename T>
    static T MakeCallWithTiming(std::function<T()> callable, const std::string& metricName,
                                const std::shared_ptr<Meter>& meter, Attributes attributes,
                                const std::string& description = "") {
        return TimedCall<T>(callable, metricName, meter.get(), std::move(attributes), description);
    }

    // Runs `call` once and returns its result; with a meter, records its duration under metricName
    // with the attributes `makeAttributes()` builds (built only when there is a meter to take them).
    // As above, what `call` throws goes to the caller unchanged and the recording never throws.
    template <typename Call, typename MakeAttributes>
    static auto TimeCall(Call&& call, const char* metricName, const Meter* meter, MakeAttributes&& makeAttributes)
        -> decltype(call()) {
        if (meter == nullptr) return call();
        const auto start = std::chrono::steady_clock::now();
        auto result = call();
        const auto make = [&makeAttributes] { return Attributes(makeAttributes()); };
        RecordCall(start, metricName, *meter, &BuildAttributes<decltype(make)>, &make);
        return result;
    }

    // The tracer's new span, or null when it answers none or throws (the tracer is the host's:
    // the call then goes on without a span, logged).
    static std::shared_ptr<TracingSpan> OpenSpan(const Tracer& tracer, std::string name, const Attributes& attributes,
                                                 SpanKind kind);

    // Sets the span's status, then ends it. The span is the host's, a side channel: a SetStatus or
    // End that throws (or memory running out) is logged and changes nothing else.
    static void EndSpan(TracingSpan& span, SpanStatus status);

private:
    [[noreturn]] static void AbortOnEmptyCallable();

    // Records the time since start of a call on the meter, with the attributes build(make) gives;
    // a throw (the host's meter, or memory running out while the measurement is built) drops it,
    // logged.
    static void RecordCall(std::chrono::steady_clock::time_point start, const char* metricName, const Meter& meter,
                           Attributes (*build)(const void* make), const void* make);
    template <typename Make>
    static Attributes BuildAttributes(const void* make) {
        return (*static_cast<const Make*>(make))();
    }

    template <typename T>
    static T TimedCall(const std::function<T()>& callable, const std::string& metricName, const Meter* meter,
                       Attributes&& attributes, const std::string& description) {
        if (!callable) AbortOnEmptyCallable();
        const auto start = std::chrono::steady_clock::now();
        if constexpr (std::is_void<T>::value) {
            callable();
            Record(start, metricName, meter, std::move(attributes), description);
        } else {
            T result = callable();
            Record(start, metricName, meter, std::move(attributes), description);
            return result;
        }
    }

    static void Record(std::chrono::steady_clock::time_point start, const std::string& metricName,
                       const Meter* meter, Attributes&& attributes, const std::string& description);
};

}  // namespace tracing
}  // namespace components
}  // namespace trellic
