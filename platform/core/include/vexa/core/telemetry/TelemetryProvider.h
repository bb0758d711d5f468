#pragma once

#include <vexa/core/telemetry/Attributes.h>
#include <vexa/core/telemetry/Meter.h>
#include <vexa/core/telemetry/Tracer.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace trellic {
namespace components {
namespace tracing {

// What a service client reports its calls to: a tracer provider for spans and a meter provider
// for metrics, plus the set-up and tear-down of whatever backend stands behind them.
//
// The providers, callables and DiscardsEverything() override are the host's. Telemetry never
// changes a call's outcome but for one thing: an operation needs a meter, and is refused with
// NOT_INITIALIZED "Unexpected nullptr: meter" when there is no meter provider or it answers none.
// Whatever the parts throw is logged and swallowed here: getTracer then answers null (a call
// without a tracer has no span), getMeter a meter that measures nothing (the call runs without
// metrics).
class TelemetryProvider {
public:
    // Either callable may be empty, and either provider null: a null tracer provider gives no
    // tracer, a null meter provider no meter.
    TelemetryProvider(std::shared_ptr<TracerProvider> tracerProvider, std::shared_ptr<MeterProvider> meterProvider,
                      std::function<void()> init, std::function<void()> shutdown);
    // Runs Shutdown().
    virtual ~TelemetryProvider();

    TelemetryProvider(const TelemetryProvider&) = delete;
    TelemetryProvider& operator=(const TelemetryProvider&) = delete;

    // Null when the tracer provider answers none or throws.
    std::shared_ptr<Tracer> getTracer(std::string scope, const Attributes& attributes) const;
    // Null when there is no meter provider or it collects nothing for the scope (answers null); a
    // meter that measures nothing when it throws.
    std::shared_ptr<Meter> getMeter(std::string scope, const Attributes& attributes) const;

    // True when every span and measurement is dropped unseen: a call then asks for its meter only
    // (it still needs one) and builds no tracer, span, attributes or instruments.
    virtual bool DiscardsEverything() const { return false; }

    // Runs the set-up callable once; later calls do nothing. A callable that throws is logged.
    void Init();
    // Runs the tear-down callable once, and only after Init(); later calls do nothing. A callable
    // that throws is logged.
    void Shutdown();

private:
    std::shared_ptr<TracerProvider> m_tracerProvider;
    std::shared_ptr<MeterProvider> m_meterProvider;
    std::function<void()> m_init;
    std::function<void()> m_shutdown;
    std::mutex m_lifecycleMutex;
    bool m_initialized = false;
    bool m_shutDown = false;
};

}  // namespace tracing
}  // namespace components
}  // namespace trellic
