#include <vexa/core/telemetry/TelemetryProvider.h>

#include <vexa/core/utils/BaseCallMark.h>
#include <vexa/core/utils/HostPartGuard.h>

#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/logging/SdkLogging.h>

#include <memory>
#include <new>
#include <string>
#include <utility>

namespace trellic {
namespace components {
namespace tracing {

TelemetryProvider::TelemetryProvider(std::shared_ptr<TracerProvider> tracerProvider,
                                     std::shared_ptr<MeterProvider> meterProvider, std::function<void()> init,
                                     std::function<void()> shutdown)
    : m_tracerProvider(std::move(tracerProvider)),
      m_meterProvider(std::move(meterProvider)),
      m_init(std::move(init)),
      m_shutdown(std::move(shutdown)) {}

TelemetryProvider::~TelemetryProvider() { Shutdown(); }

namespace {

const char kLogTag[] = "TelemetryProvider";

// Runs a part of the host's telemetry, a side channel: what it throws is logged as `failure` and
// `fallback` answered.
template <typename Part, typename Answer>
Answer Guarded(Part&& part, Answer fallback, const char* failure) {
    Answer answer = fallback;
    if (!Vexa::Utils::HostPartGuard::RunSideChannel([&] { answer = part(); },
                                                    [failure] { Vexa::Utils::Logging::LogError(kLogTag, failure); })) {
        return fallback;
    }
    return answer;
}

}  // namespace

std::shared_ptr<Tracer> TelemetryProvider::getTracer(std::string scope, const Attributes& attributes) const {
    if (!m_tracerProvider) return nullptr;
    return Guarded([&] { return m_tracerProvider->GetTracer(std::move(scope), attributes); }, std::shared_ptr<Tracer>(),
                   "The tracer provider threw an exception: the call has no spans");
}

namespace {

// The meter of a call whose meter provider threw: it makes no instruments, so nothing is measured.
class NoMetricsMeter final : public Meter {
public:
    std::unique_ptr<MonitoringInstrument> CreateCounter(std::string, std::string, std::string) const override {
        return nullptr;
    }
    std::unique_ptr<MonitoringInstrument> CreateGauge(std::string, std::string, std::string) const override {
        return nullptr;
    }
    std::unique_ptr<MonitoringInstrument> CreateHistogram(std::string, std::string, std::string) const override {
        return nullptr;
    }
};

// One for the process, made without allocating (memory may be what ran out) and never destroyed,
// so that a call running while the process exits can still use it; handed out unowned.
std::shared_ptr<Meter> NoMetrics() {
    alignas(NoMetricsMeter) static unsigned char storage[sizeof(NoMetricsMeter)];
    static Meter* const meter = new (storage) NoMetricsMeter();
    return std::shared_ptr<Meter>(std::shared_ptr<Meter>(), meter);
}

}  // namespace

std::shared_ptr<Meter> TelemetryProvider::getMeter(std::string scope, const Attributes& attributes) const {
    if (!m_meterProvider) return nullptr;
    // A provider that answers no meter collects no metrics, and the caller decides what that means;
    // one that throws is a side channel that failed (a metrics backend restarting, say): the call
    // goes on without metrics.
    std::shared_ptr<Meter> meter;
    if (!Vexa::Utils::HostPartGuard::RunSideChannel(
            [&] { meter = m_meterProvider->GetMeter(std::move(scope), attributes); },
            [] { Vexa::Utils::Logging::LogError(kLogTag, "The meter provider threw an exception: the call has no metrics"); })) {
        return NoMetrics();
    }
    return meter;
}

namespace {
// Set while this thread runs the provider's set-up or tear-down callable.
const char kLifecycleCallable = 0;

// A set-up or tear-down callable that calls Init() or Shutdown() of its own provider would wait for
// the lifecycle lock its own thread holds: the call is refused with a logged error instead.
bool RefusedFromItsOwnCallable(const TelemetryProvider* provider, const char* what) {
    if (!Vexa::Utils::BaseCallMark::StandingAcrossParts(provider, &kLifecycleCallable)) return false;
    Vexa::Utils::Logging::LogError(kLogTag, std::string("The telemetry provider's set-up or tear-down called ") + what +
                                                " of its own provider: ignored");
    return true;
}
}  // namespace

// The lock is held while a callable runs: a tear-down must not start while the set-up still runs
// on another thread, nor either run twice.
void TelemetryProvider::Init() {
    if (RefusedFromItsOwnCallable(this, "Init()")) return;
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    if (m_initialized) return;
    m_initialized = true;
    const Vexa::Utils::BaseCallMark mark(this, &kLifecycleCallable);
    if (m_init) Guarded([this] { return (m_init(), true); }, false, "The telemetry provider's set-up threw an exception");
}

void TelemetryProvider::Shutdown() {
    if (RefusedFromItsOwnCallable(this, "Shutdown()")) return;
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    if (!m_initialized || m_shutDown) return;
    m_shutDown = true;
    const Vexa::Utils::BaseCallMark mark(this, &kLifecycleCallable);
    if (m_shutdown) {
        Guarded([this] { return (m_shutdown(), true); }, false, "The telemetry provider's tear-down threw an exception");
    }
}

}  // namespace tracing
}  // namespace components
}  // namespace trellic
