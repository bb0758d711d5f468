#pragma once

#include <vexa/core/telemetry/Attributes.h>
#include <vexa/core/telemetry/TelemetryProvider.h>
#include <vexa/core/telemetry/TracingSpan.h>

#include <memory>
#include <string>
#include <vector>

namespace trellic {
namespace components {
namespace tracing {

enum class InstrumentKind {
    COUNTER = 0,
    GAUGE = 1,
    HISTOGRAM = 2,
};

struct RecordedEvent {
    std::string name;
    Attributes attributes;
};

struct RecordedSpan {
    std::string scope;  // the tracer's scope
    std::string name;
    Attributes attributes;  // those given at creation, then those set later
    SpanKind kind = SpanKind::INTERNAL;
    SpanStatus status = SpanStatus::UNSET;
    std::vector<RecordedEvent> events;
    bool ended = false;
};

struct MetricPoint {
    std::string scope;  // the meter's scope
    std::string name;   // the instrument's name
    InstrumentKind kind = InstrumentKind::COUNTER;
    std::string units;
    std::string description;
    double value = 0;
    Attributes attributes;
};

// Keeps every span and every measurement in memory, in the order they were made, so that a test
// or a diagnostic host can inspect what the clients reported. Safe to use from several threads.
class InMemoryTelemetryProvider : public TelemetryProvider {
public:
    // With provideMeter false, getMeter() answers null (a backend that collects no metrics).
    explicit InMemoryTelemetryProvider(bool provideMeter = true);

    // Snapshots; spans appear when they are opened and show later changes.
    std::vector<RecordedSpan> Spans() const;
    std::vector<MetricPoint> MetricPoints() const;
    void Clear();

    struct Store;

private:
    InMemoryTelemetryProvider(std::shared_ptr<Store> store, bool provideMeter);

    std::shared_ptr<Store> m_store;
};

}  // namespace tracing
}  // namespace components
}  // namespace trellic
