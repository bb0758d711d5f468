#pragma once

#include <vexa/core/telemetry/Attributes.h>

#include <memory>
#include <string>

namespace trellic {
namespace components {
namespace tracing {

// A named metric that takes measurements: a counter adds them up, a gauge keeps the latest and
// a histogram keeps their distribution.
class MonitoringInstrument {
public:
    virtual ~MonitoringInstrument() = default;
    virtual void Record(double value, Attributes attributes) = 0;
};

// Creates the instruments of one instrumentation scope. Implementations are safe to use from
// several threads.
class Meter {
public:
    virtual ~Meter() = default;
    virtual std::unique_ptr<MonitoringInstrument> CreateCounter(std::string name, std::string units,
                                                                std::string description) const = 0;
    virtual std::unique_ptr<MonitoringInstrument> CreateGauge(std::string name, std::string units,
                                                              std::string description) const = 0;
    virtual std::unique_ptr<MonitoringInstrument> CreateHistogram(std::string name, std::string units,
                                                                  std::string description) const = 0;
};

// Hands out the meter of a scope; may answer null when metrics are not collected.
class MeterProvider {
public:
    virtual ~MeterProvider() = default;
    virtual std::shared_ptr<Meter> GetMeter(std::string scope, const Attributes& attributes) = 0;
};

}  // namespace tracing
}  // namespace components
}  // namespace trellic
