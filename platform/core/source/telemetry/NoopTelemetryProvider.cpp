/*
 * Provides telemetry that accepts all calls and records nothing. The providers hand out one shared
 * tracer and one shared meter, which carry no state, and these make real but inert objects, so
 * callers meet no null pointers here.
 */
#include <vexa/core/telemetry/NoopTelemetryProvider.h>

#include <memory>

namespace trellic {
namespace components {
namespace tracing {

namespace NoopTelemetryDetail {

// Keeps its name through the inherited constructor; events, attributes, status and end are
// discarded.
class NoopSpan final : public TracingSpan {
public:
    using TracingSpan::TracingSpan;
    void EmitEvent(std::string, const Attributes&) override {}
    void SetAttribute(std::string, std::string) override {}
    void SetStatus(SpanStatus) override {}
    void End() override {}
};

class NoopTracer final : public Tracer {
public:
    std::shared_ptr<TracingSpan> CreateSpan(std::string name, const Attributes&, SpanKind) const override {
        // A new span for each call, because each carries its own name.
        return std::make_shared<NoopSpan>(std::move(name));
    }
};

class NoopTracerProvider final : public TracerProvider {
public:
    std::shared_ptr<Tracer> GetTracer(std::string, const Attributes&) override { return m_tracer; }

private:
    // Made once with the provider and shared by all scopes.
    std::shared_ptr<Tracer> m_tracer = std::make_shared<NoopTracer>();
};

class NoopInstrument final : public MonitoringInstrument {
public:
    void Record(double, Attributes) override {}
};

class NoopMeter final : public Meter {
public:
    // Returns an instrument rather than null, so code that tests for null goes on to call
    // Record(), which does nothing. The caller owns it, hence a new one each time.
    std::unique_ptr<MonitoringInstrument> CreateCounter(std::string, std::string, std::string) const override {
        return std::make_unique<NoopInstrument>();
    }
    std::unique_ptr<MonitoringInstrument> CreateGauge(std::string, std::string, std::string) const override {
        return std::make_unique<NoopInstrument>();
    }
    std::unique_ptr<MonitoringInstrument> CreateHistogram(std::string, std::string, std::string) const override {
        return std::make_unique<NoopInstrument>();
    }
};

class NoopMeterProvider final : public MeterProvider {
public:
    std::shared_ptr<Meter> GetMeter(std::string, const Attributes&) override { return m_meter; }

private:
    std::shared_ptr<Meter> m_meter = std::make_shared<NoopMeter>();
};

}  // namespace NoopTelemetryDetail

// The null callables leave Init() and Shutdown() with nothing to run.
NoopTelemetryProvider::NoopTelemetryProvider()
    : TelemetryProvider(std::make_shared<NoopTelemetryDetail::NoopTracerProvider>(),
                        std::make_shared<NoopTelemetryDetail::NoopMeterProvider>(), nullptr, nullptr) {}

}  // namespace tracing
}  // namespace components
}  // namespace trellic
