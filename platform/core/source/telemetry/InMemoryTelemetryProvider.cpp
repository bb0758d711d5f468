/*
 * Keeps spans and metric points in memory so that they can be read back as copies. The provider,
 * its tracers, meters, spans and instruments hold one Store by shared pointer, so a span or
 * instrument still works after the provider is gone. A tracer adds a span's record to the Store at
 * creation and the span then edits that record in place, while an instrument appends a finished
 * point for each measurement. The Store's one mutex guards both lists and the contents of the
 * records.
 */
#include <vexa/core/telemetry/InMemoryTelemetryProvider.h>

#include <mutex>
#include <utility>

namespace trellic {
namespace components {
namespace tracing {

struct InMemoryTelemetryProvider::Store {
    // Also guards the fields of the records, including those that Clear() has dropped from the
    // list but a live span still updates.
    mutable std::mutex mutex;
    // Spans are shared with the span objects that update them, so a span that outlives Clear()
    // only changes its own detached record.
    std::vector<std::shared_ptr<RecordedSpan>> spans;
    std::vector<MetricPoint> points;
};

namespace InMemoryTelemetryDetail {

using Store = InMemoryTelemetryProvider::Store;

class InMemorySpan final : public TracingSpan {
public:
    // The base class is initialized before the members, so the name is read from the record before
    // the pointer is moved away.
    InMemorySpan(std::shared_ptr<Store> store, std::shared_ptr<RecordedSpan> record)
        : TracingSpan(record->name), m_store(std::move(store)), m_record(std::move(record)) {}

    // An event that comes after End() is dropped, since the record is frozen once ended. The check
    // is made under the lock so that it cannot race with End() on another thread.
    void EmitEvent(std::string name, const Attributes& attributes) override {
        std::lock_guard<std::mutex> lock(m_store->mutex);
        if (!m_record->ended) m_record->events.push_back({std::move(name), attributes});
    }
    void SetAttribute(std::string key, std::string value) override {
        // Setting a key again before the end replaces its value.
        std::lock_guard<std::mutex> lock(m_store->mutex);
        if (!m_record->ended) m_record->attributes[std::move(key)] = std::move(value);
    }
    void SetStatus(SpanStatus status) override {
        std::lock_guard<std::mutex> lock(m_store->mutex);
        if (!m_record->ended) m_record->status = status;
    }
    void End() override {
        // Ending twice changes nothing more. The record stays in the Store, where Spans() reports
        // it with ended set.
        std::lock_guard<std::mutex> lock(m_store->mutex);
        m_record->ended = true;
    }

private:
    std::shared_ptr<Store> m_store;
    std::shared_ptr<RecordedSpan> m_record;
};

class InMemoryTracer final : public Tracer {
public:
    InMemoryTracer(std::shared_ptr<Store> store, std::string scope)
        : m_store(std::move(store)), m_scope(std::move(scope)) {}

    std::shared_ptr<TracingSpan> CreateSpan(std::string name, const Attributes& attributes,
                                            SpanKind kind) const override {
        // The record is filled in before it is published, so no lock is needed until it joins the
        // list, and a reader never sees it half built.
        auto record = std::make_shared<RecordedSpan>();
        record->scope = m_scope;
        record->name = std::move(name);
        record->attributes = attributes;
        record->kind = kind;
        {
            std::lock_guard<std::mutex> lock(m_store->mutex);
            // Copies the pointer, so that the Store and the span share one record. The span is
            // therefore listed from its creation, not from its end.
            m_store->spans.push_back(record);
        }
        return std::make_shared<InMemorySpan>(m_store, std::move(record));
    }

private:
    std::shared_ptr<Store> m_store;
    std::string m_scope;
};

class InMemoryTracerProvider final : public TracerProvider {
public:
    explicit InMemoryTracerProvider(std::shared_ptr<Store> store) : m_store(std::move(store)) {}
    // The scope is kept and stamped on the spans; the attributes of the scope are not stored.
    std::shared_ptr<Tracer> GetTracer(std::string scope, const Attributes&) override {
        return std::make_shared<InMemoryTracer>(m_store, std::move(scope));
    }

private:
    std::shared_ptr<Store> m_store;
};

class InMemoryInstrument final : public MonitoringInstrument {
public:
    // The prototype holds what is the same for all points of this instrument: scope, name, kind,
    // units and description.
    InMemoryInstrument(std::shared_ptr<Store> store, MetricPoint prototype)
        : m_store(std::move(store)), m_prototype(std::move(prototype)) {}

    void Record(double value, Attributes attributes) override {
        // The copy is made before the lock is taken, which keeps the time under the shared mutex
        // down to one push_back.
        MetricPoint point = m_prototype;
        point.value = value;
        point.attributes = std::move(attributes);
        std::lock_guard<std::mutex> lock(m_store->mutex);
        m_store->points.push_back(std::move(point));
    }

private:
    std::shared_ptr<Store> m_store;
    MetricPoint m_prototype;
};

class InMemoryMeter final : public Meter {
public:
    InMemoryMeter(std::shared_ptr<Store> store, std::string scope)
        : m_store(std::move(store)), m_scope(std::move(scope)) {}

    std::unique_ptr<MonitoringInstrument> CreateCounter(std::string name, std::string units,
                                                        std::string description) const override {
        return Create(InstrumentKind::COUNTER, std::move(name), std::move(units), std::move(description));
    }
    std::unique_ptr<MonitoringInstrument> CreateGauge(std::string name, std::string units,
                                                      std::string description) const override {
        return Create(InstrumentKind::GAUGE, std::move(name), std::move(units), std::move(description));
    }
    std::unique_ptr<MonitoringInstrument> CreateHistogram(std::string name, std::string units,
                                                          std::string description) const override {
        return Create(InstrumentKind::HISTOGRAM, std::move(name), std::move(units), std::move(description));
    }

private:
    // The three public factories differ in the kind they pass here. Creating an instrument adds
    // nothing to the Store; a point appears with the first Record().
    std::unique_ptr<MonitoringInstrument> Create(InstrumentKind kind, std::string name, std::string units,
                                                 std::string description) const {
        MetricPoint prototype;
        prototype.scope = m_scope;
        prototype.name = std::move(name);
        prototype.kind = kind;
        prototype.units = std::move(units);
        prototype.description = std::move(description);
        return std::make_unique<InMemoryInstrument>(m_store, std::move(prototype));
    }

    std::shared_ptr<Store> m_store;
    std::string m_scope;
};

class InMemoryMeterProvider final : public MeterProvider {
public:
    InMemoryMeterProvider(std::shared_ptr<Store> store, bool provideMeter)
        : m_store(std::move(store)), m_provideMeter(provideMeter) {}
    std::shared_ptr<Meter> GetMeter(std::string scope, const Attributes&) override {
        if (!m_provideMeter) return nullptr;
        return std::make_shared<InMemoryMeter>(m_store, std::move(scope));
    }

private:
    std::shared_ptr<Store> m_store;
    bool m_provideMeter;
};

}  // namespace InMemoryTelemetryDetail

// Makes the Store first and delegates, because the base class needs providers that already share
// it.
InMemoryTelemetryProvider::InMemoryTelemetryProvider(bool provideMeter)
    : InMemoryTelemetryProvider(std::make_shared<Store>(), provideMeter) {}

// The base is constructed before m_store, so both providers have copied the pointer by the time it
// is moved. The two null callables mean that Init() and Shutdown() have nothing to run.
InMemoryTelemetryProvider::InMemoryTelemetryProvider(std::shared_ptr<Store> store, bool provideMeter)
    : TelemetryProvider(std::make_shared<InMemoryTelemetryDetail::InMemoryTracerProvider>(store),
                        std::make_shared<InMemoryTelemetryDetail::InMemoryMeterProvider>(store, provideMeter),
                        nullptr, nullptr),
      m_store(std::move(store)) {}

// Copies the records themselves, not the pointers, so later changes to an open span do not reach
// the caller's result.
std::vector<RecordedSpan> InMemoryTelemetryProvider::Spans() const {
    std::lock_guard<std::mutex> lock(m_store->mutex);
    std::vector<RecordedSpan> spans;
    spans.reserve(m_store->spans.size());
    for (const auto& span : m_store->spans) spans.push_back(*span);
    return spans;
}

std::vector<MetricPoint> InMemoryTelemetryProvider::MetricPoints() const {
    std::lock_guard<std::mutex> lock(m_store->mutex);
    return m_store->points;
}

// Spans still open go on writing to their own records but are not listed again, while existing
// instruments keep adding points to the same Store.
void InMemoryTelemetryProvider::Clear() {
    std::lock_guard<std::mutex> lock(m_store->mutex);
    m_store->spans.clear();
    m_store->points.clear();
}

}  // namespace tracing
}  // namespace components
}  // namespace trellic
