#pragma once
// A host's tracer that keeps what the SDK did with each span it opened (its status calls, its End
// calls and their order), and the check that every road of an operation ends its span exactly
// once with a status set before End: OK for a success, ERROR for anything else. The same roads run
// again with a span whose SetStatus and End throw: the outcome is unchanged and the throw logged.

#include "RecordingLogSystem.h"

#include <vexa/core/telemetry/Meter.h>
#include <vexa/core/telemetry/TelemetryProvider.h>
#include <vexa/core/telemetry/Tracer.h>
#include <vexa/core/telemetry/TracingSpan.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace VexaTest {

namespace Tracing = trellic::components::tracing;

// What happened to one span.
struct SpanTrace {
    std::string name;
    int statusCalls = 0;
    Tracing::SpanStatus status = Tracing::SpanStatus::UNSET;
    int endCalls = 0;
    bool statusBeforeEnd = false;
};

class SpanLedger {
public:
    explicit SpanLedger(bool throwing) : m_throwing(throwing) {}

    std::vector<SpanTrace> Spans() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<SpanTrace> spans;
        for (const auto& span : m_spans) spans.push_back(*span);
        return spans;
    }

    std::shared_ptr<Tracing::TracingSpan> Open(std::string name);

private:
    class Span;
    const bool m_throwing;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<SpanTrace>> m_spans;
};

class SpanLedger::Span : public Tracing::TracingSpan {
public:
    Span(SpanLedger& ledger, std::shared_ptr<SpanTrace> trace)
        : TracingSpan(trace->name), m_ledger(ledger), m_trace(std::move(trace)) {}
    void EmitEvent(std::string, const Tracing::Attributes&) override {}
    void SetAttribute(std::string, std::string) override {}
    void SetStatus(Tracing::SpanStatus status) override {
        {
            std::lock_guard<std::mutex> lock(m_ledger.m_mutex);
            ++m_trace->statusCalls;
            m_trace->status = status;
            m_trace->statusBeforeEnd = m_trace->endCalls == 0;
        }
        if (m_ledger.m_throwing) throw std::runtime_error("the tracing backend is gone");
    }
    void End() override {
        {
            std::lock_guard<std::mutex> lock(m_ledger.m_mutex);
            ++m_trace->endCalls;
        }
        if (m_ledger.m_throwing) throw std::runtime_error("the tracing backend is gone");
    }

private:
    SpanLedger& m_ledger;
    const std::shared_ptr<SpanTrace> m_trace;
};

inline std::shared_ptr<Tracing::TracingSpan> SpanLedger::Open(std::string name) {
    auto trace = std::make_shared<SpanTrace>();
    trace->name = std::move(name);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_spans.push_back(trace);
    }
    return std::make_shared<Span>(*this, std::move(trace));
}

// Telemetry whose tracer writes into `ledger` and whose meter measures nothing.
inline std::shared_ptr<Tracing::TelemetryProvider> LedgerTelemetry(const std::shared_ptr<SpanLedger>& ledger) {
    class Tracer : public Tracing::Tracer {
    public:
        explicit Tracer(std::shared_ptr<SpanLedger> ledger) : m_ledger(std::move(ledger)) {}
        std::shared_ptr<Tracing::TracingSpan> CreateSpan(std::string name, const Tracing::Attributes&,
                                                         Tracing::SpanKind) const override {
            return m_ledger->Open(std::move(name));
        }

    private:
        const std::shared_ptr<SpanLedger> m_ledger;
    };
    class TracerProvider : public Tracing::TracerProvider {
    public:
        explicit TracerProvider(std::shared_ptr<SpanLedger> ledger) : m_ledger(std::move(ledger)) {}
        std::shared_ptr<Tracing::Tracer> GetTracer(std::string, const Tracing::Attributes&) override {
            return std::make_shared<Tracer>(m_ledger);
        }

    private:
        const std::shared_ptr<SpanLedger> m_ledger;
    };
    class Meter : public Tracing::Meter {
    public:
        std::unique_ptr<Tracing::MonitoringInstrument> CreateCounter(std::string, std::string, std::string) const override {
            return nullptr;
        }
        std::unique_ptr<Tracing::MonitoringInstrument> CreateGauge(std::string, std::string, std::string) const override {
            return nullptr;
        }
        std::unique_ptr<Tracing::MonitoringInstrument> CreateHistogram(std::string, std::string,
                                                                       std::string) const override {
            return nullptr;
        }
    };
    class MeterProvider : public Tracing::MeterProvider {
    public:
        std::shared_ptr<Tracing::Meter> GetMeter(std::string, const Tracing::Attributes&) override {
            return std::make_shared<Meter>();
        }
    };
    return std::make_shared<Tracing::TelemetryProvider>(std::make_shared<TracerProvider>(ledger),
                                                        std::make_shared<MeterProvider>(), nullptr, nullptr);
}

// One road of an operation: `call(configuration)` builds a client on the configuration (which it
// may change: an endpoint override, say), makes the server answer as the road needs, makes one
// call and answers whether it succeeded.
template <typename CONFIG>
struct SpanRoad {
    const char* name;
    bool succeeds;
    std::function<bool(CONFIG)> call;
};

// The four roads of an operation: the server answers a success (`answerSuccess` sets it up), an
// error (`answerError`), or drops the connection (`dropConnection`); or the call is refused after
// its span opened (an endpoint override whose scheme the request refuses). `call(configuration)`
// builds a client on the configuration, makes one call and answers whether it succeeded.
template <typename CONFIG>
std::vector<SpanRoad<CONFIG>> OperationRoads(const std::function<bool(const CONFIG&)>& call,
                                             const std::function<void()>& answerSuccess,
                                             const std::function<void()>& answerError,
                                             const std::function<void()>& dropConnection) {
    const auto after = [call](const std::function<void()>& setUp) {
        return [call, setUp](CONFIG configuration) {
            setUp();
            return call(configuration);
        };
    };
    return {{"a success", true, after(answerSuccess)},
            {"a service error", false, after(answerError)},
            {"a transport error", false, after(dropConnection)},
            {"a refusal after the span opened (an endpoint the request refuses)", false, [call](CONFIG configuration) {
                 configuration.endpointOverride = "ftp://127.0.0.1:9";
                 return call(configuration);
             }}};
}

template <typename CONFIG>
void ExpectEverySpanEndsOnce(const CONFIG& base, const std::string& spanName, const std::vector<SpanRoad<CONFIG>>& roads) {
    for (const SpanRoad<CONFIG>& road : roads) {
        for (const bool throwing : {false, true}) {
            SCOPED_TRACE(std::string(road.name) + (throwing ? ", the span's SetStatus and End throw" : ""));
            ScopedRecordingLog log;
            const auto ledger = std::make_shared<SpanLedger>(throwing);
            CONFIG configuration = base;
            configuration.telemetryProvider = LedgerTelemetry(ledger);
            EXPECT_EQ(road.call(configuration), road.succeeds);
            const auto spans = ledger->Spans();
            ASSERT_EQ(spans.size(), 1u);
            EXPECT_EQ(spans[0].name, spanName);
            EXPECT_EQ(spans[0].statusCalls, 1);
            EXPECT_EQ(spans[0].status, road.succeeds ? Tracing::SpanStatus::OK : Tracing::SpanStatus::ERROR);
            EXPECT_EQ(spans[0].endCalls, 1);
            EXPECT_TRUE(spans[0].statusBeforeEnd);
            if (throwing) {
                EXPECT_TRUE(log->Contains("The tracing span's SetStatus threw an exception: the span has no status"));
                EXPECT_TRUE(log->Contains("The tracing span's End threw an exception"));
            }
        }
    }
}

}  // namespace VexaTest
