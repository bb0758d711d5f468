#pragma once

#include <vexa/core/telemetry/Attributes.h>

#include <string>
#include <utility>

namespace trellic {
namespace components {
namespace tracing {

// The role of a span in a call. Service operations open their spans as CLIENT (value 1).
enum class SpanKind {
    INTERNAL = 0,
    CLIENT = 1,
    SERVER = 2,
};

enum class SpanStatus {
    UNSET = 0,
    OK = 1,
    ERROR = 2,
};

// One timed unit of work. Implementations are safe to use from several threads.
class TracingSpan {
public:
    explicit TracingSpan(std::string name) : m_name(std::move(name)) {}
    virtual ~TracingSpan() = default;

    TracingSpan(const TracingSpan&) = delete;
    TracingSpan& operator=(const TracingSpan&) = delete;

    const std::string& GetName() const { return m_name; }

    // A point-in-time occurrence inside the span.
    virtual void EmitEvent(std::string name, const Attributes& attributes) = 0;
    virtual void SetAttribute(std::string key, std::string value) = 0;
    virtual void SetStatus(SpanStatus status) = 0;
    // Closes the span; later calls change nothing.
    virtual void End() = 0;

private:
    std::string m_name;
};

}  // namespace tracing
}  // namespace components
}  // namespace trellic
