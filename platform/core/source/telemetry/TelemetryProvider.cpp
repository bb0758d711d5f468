#include <vexa/core/telemetry/TelemetryProvider.h>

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

std::shared_ptr<Tracer> TelemetryProvider::getTracer(std::string scope, const Attributes& attributes) const {
    return m_tracerProvider->GetTracer(std::move(scope), attributes);
}

std::shared_ptr<Meter> TelemetryProvider::getMeter(std::string scope, const Attributes& attributes) const {
    return m_meterProvider->GetMeter(std::move(scope), attributes);
}

void TelemetryProvider::Init() {
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    if (m_initialized) return;
    m_initialized = true;
    if (m_init) m_init();
}

void TelemetryProvider::Shutdown() {
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    if (!m_initialized || m_shutDown) return;
    m_shutDown = true;
    if (m_shutdown) m_shutdown();
}

}  // namespace tracing
}  // namespace components
}  // namespace trellic
