#pragma once

#include <vexa/core/telemetry/TelemetryProvider.h>

namespace trellic {
namespace components {
namespace tracing {

// The default telemetry of a client: its tracer and meter always exist and discard everything.
class NoopTelemetryProvider : public TelemetryProvider {
public:
    NoopTelemetryProvider();

    bool DiscardsEverything() const override { return true; }
};

}  // namespace tracing
}  // namespace components
}  // namespace trellic
