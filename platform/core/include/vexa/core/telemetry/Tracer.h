#pragma once

#include <vexa/core/telemetry/Attributes.h>
#include <vexa/core/telemetry/TracingSpan.h>

#include <memory>
#include <string>

namespace trellic {
namespace components {
namespace tracing {

// Opens spans for one instrumentation scope (a service client name).
class Tracer {
public:
    virtual ~Tracer() = default;
    virtual std::shared_ptr<TracingSpan> CreateSpan(std::string name, const Attributes& attributes,
                                                    SpanKind kind) const = 0;
};

// Hands out the tracer of a scope.
class TracerProvider {
public:
    virtual ~TracerProvider() = default;
    virtual std::shared_ptr<Tracer> GetTracer(std::string scope, const Attributes& attributes) = 0;
};

}  // namespace tracing
}  // namespace components
}  // namespace trellic
