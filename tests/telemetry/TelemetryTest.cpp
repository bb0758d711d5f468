/*
 * Tests the telemetry helpers from three sides: timing a call through a meter, the in-memory and
 * no-op providers, and the life cycle of a provider built from a host's own parts. The timing
 * tests run a small lambda and then look at its outcome and at the recorded points or log entries.
 * Several tests put in parts that throw or return null, since telemetry must not change the
 * outcome of the call it watches. Each test builds its own provider or meter, so no measurements
 * pass from one to the next.
 */
#include <gtest/gtest.h>

#include <vexa/core/telemetry/InMemoryTelemetryProvider.h>
#include <vexa/core/telemetry/NoopTelemetryProvider.h>
#include <vexa/core/telemetry/TracingUtils.h>

#include <vexa/core/utils/logging/LogSystem.h>

#include "RecordingLogSystem.h"

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

using namespace trellic::components::tracing;

namespace {

// MakeCallWithTiming takes the finished map, while TimeCall is handed this function itself.
Attributes CallAttributes() {
    return {{TracingUtils::TRELLIC_METHOD_DIMENSION, "ListThings"},
            {TracingUtils::TRELLIC_SERVICE_DIMENSION, "Things"}};
}

}  // namespace

TEST(TracingUtils, MakeCallWithTimingRecordsOneDurationWithTheGivenAttributes) {
    InMemoryTelemetryProvider telemetry;
    auto meter = telemetry.getMeter("Things", {});
    ASSERT_NE(meter, nullptr);

    int calls = 0;
    const std::string result = TracingUtils::MakeCallWithTiming<std::string>(
        [&] {
            ++calls;
            return std::string("answer");
        },
        TracingUtils::TRELLIC_CLIENT_DURATION_METRIC, *meter, CallAttributes(), "whole call");

    EXPECT_EQ(result, "answer");
    EXPECT_EQ(calls, 1);
    const auto points = telemetry.MetricPoints();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].scope, "Things");
    EXPECT_EQ(points[0].name, TracingUtils::TRELLIC_CLIENT_DURATION_METRIC);
    EXPECT_EQ(points[0].kind, InstrumentKind::HISTOGRAM);
    EXPECT_EQ(points[0].units, "ms");
    EXPECT_EQ(points[0].description, "whole call");
    // Zero is allowed, as a call this short may take less time than the clock can tell.
    EXPECT_GE(points[0].value, 0.0);
    EXPECT_EQ(points[0].attributes, CallAttributes());
}

// A null meter must skip the measurement but still run the call and return its answer. The first
// call leaves one point, and the two calls without a meter must leave that count at one.
TEST(TracingUtils, SharedMeterOverloadRecordsAndNullMeterRecordsNothing) {
    InMemoryTelemetryProvider telemetry;
    const std::shared_ptr<Meter> meter = telemetry.getMeter("Things", {});
    int calls = 0;
    std::function<void()> call = [&] { ++calls; };

    TracingUtils::MakeCallWithTiming(call, TracingUtils::TRELLIC_CLIENT_ENDPOINT_RESOLUTION_METRIC, meter,
                                     CallAttributes());
    ASSERT_EQ(telemetry.MetricPoints().size(), 1u);
    EXPECT_EQ(telemetry.MetricPoints()[0].name, TracingUtils::TRELLIC_CLIENT_ENDPOINT_RESOLUTION_METRIC);

    const std::shared_ptr<Meter> noMeter;
    EXPECT_EQ(TracingUtils::MakeCallWithTiming<int>([] { return 7; }, "metric", noMeter, CallAttributes()), 7);
    TracingUtils::MakeCallWithTiming(call, "metric", noMeter, CallAttributes());
    // One run with the meter and one without; the lambda that returns 7 does not touch this
    // counter.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(telemetry.MetricPoints().size(), 1u);
}

// A host's meter that throws where it creates a histogram, or where the histogram records.
class ThrowingMeter : public Meter {
public:
    // With false the meter throws when asked for an instrument; with true it hands one out, and
    // that one throws when it records.
    explicit ThrowingMeter(bool onRecord) : m_onRecord(onRecord) {}
    std::unique_ptr<MonitoringInstrument> CreateCounter(std::string, std::string, std::string) const override {
        return Create();
    }
    std::unique_ptr<MonitoringInstrument> CreateGauge(std::string, std::string, std::string) const override {
        return Create();
    }
    std::unique_ptr<MonitoringInstrument> CreateHistogram(std::string, std::string, std::string) const override {
        return Create();
    }

private:
    struct Throwing : MonitoringInstrument {
        void Record(double, Attributes) override { throw std::bad_alloc(); }
    };
    std::unique_ptr<MonitoringInstrument> Create() const {
        // An int is no std::exception, unlike the bad_alloc above, so the two modes together need
        // a handler for both kinds of throw.
        if (!m_onRecord) throw 42;
        return std::make_unique<Throwing>();
    }
    const bool m_onRecord;
};

TEST(TracingUtils, AMeterThatThrowsLosesTheMeasurementNotTheCallsAnswerOrException) {
    VexaTest::ScopedRecordingLog log(Vexa::Utils::Logging::LogLevel::Error);
    // Each pass makes four calls, two that return and two that throw, for both timing functions.
    for (const bool onRecord : {false, true}) {
        const ThrowingMeter meter(onRecord);
        EXPECT_EQ(TracingUtils::TimeCall([] { return 7; }, "timed", &meter, CallAttributes), 7);
        EXPECT_EQ(TracingUtils::MakeCallWithTiming<int>([] { return 8; }, "timed", meter, CallAttributes()), 8);
        // The call throws a type that the meter never throws, so this also shows that the meter's
        // exception did not replace the call's own.
        EXPECT_THROW(TracingUtils::TimeCall([]() -> int { throw std::out_of_range("the call's own"); }, "timed",
                                            &meter, CallAttributes),
                     std::out_of_range);
        EXPECT_THROW(TracingUtils::MakeCallWithTiming<void>([] { throw std::out_of_range("the call's own"); },
                                                            "timed", meter, CallAttributes()),
                     std::out_of_range);
    }
    // The two passes make eight calls, of which four return an answer, so the count fits one entry
    // for each of those.
    EXPECT_EQ(log->Entries().size(), 4u);  // one a lost measurement
    EXPECT_TRUE(log->Contains("a measurement is dropped: timed"));
}

TEST(TracingUtilsDeathTest, EmptyCallableEndsTheProcessAfterAFatalLog) {
    // In this style the child process runs the test binary afresh instead of going on from a fork,
    // which suits a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto meter = std::make_shared<NoopTelemetryProvider>()->getMeter("Things", {});
    // The block runs in the child, so the log system installed there does not reach the other
    // tests. The expected text is matched against the child's stderr, hence a console log that
    // lets fatal messages through.
    EXPECT_DEATH(
        {
            Vexa::Utils::Logging::InitializeLogging(
                std::make_shared<Vexa::Utils::Logging::ConsoleLogSystem>(Vexa::Utils::Logging::LogLevel::Fatal));
            TracingUtils::MakeCallWithTiming(std::function<int()>(), "metric", *meter, {});
        },
        "empty callable");
}

TEST(InMemoryTelemetryProvider, RecordsSpansWithNameAttributesKindAndLaterChanges) {
    InMemoryTelemetryProvider telemetry;
    auto tracer = telemetry.getTracer("Things", {});
    ASSERT_NE(tracer, nullptr);

    Attributes attributes = CallAttributes();
    attributes[TracingUtils::TRELLIC_SYSTEM_DIMENSION] = TracingUtils::TRELLIC_METHOD_VEXA_VALUE;
    auto span = tracer->CreateSpan("Things.ListThings", attributes, SpanKind::CLIENT);
    EXPECT_EQ(span->GetName(), "Things.ListThings");
    // Spans() is asked again after each change here, as the test compares the state before and
    // after the span ends.
    ASSERT_EQ(telemetry.Spans().size(), 1u);  // visible while still open
    EXPECT_FALSE(telemetry.Spans()[0].ended);

    span->SetAttribute("http.status", "200");
    span->EmitEvent("retry", {{"attempt", "2"}});
    span->SetStatus(SpanStatus::OK);
    span->End();
    span->SetStatus(SpanStatus::ERROR);  // an ended span no longer changes

    const auto spans = telemetry.Spans();
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].scope, "Things");
    EXPECT_EQ(spans[0].name, "Things.ListThings");
    EXPECT_EQ(spans[0].kind, SpanKind::CLIENT);
    // Pins the number behind the enumerator, so reordering the enum fails here even though the
    // comparison by name still passes.
    EXPECT_EQ(static_cast<int>(spans[0].kind), 1);
    // The expected map gains the attribute set after opening, so the equality also shows that the
    // starting attributes were kept.
    attributes["http.status"] = "200";
    EXPECT_EQ(spans[0].attributes, attributes);
    ASSERT_EQ(spans[0].events.size(), 1u);
    EXPECT_EQ(spans[0].events[0].name, "retry");
    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(spans[0].events[0].attributes, (Attributes{{"attempt", "2"}}));
    EXPECT_EQ(spans[0].status, SpanStatus::OK);
    EXPECT_TRUE(spans[0].ended);

    telemetry.Clear();
    EXPECT_TRUE(telemetry.Spans().empty());
    span->End();  // a span that outlives Clear() is harmless
}

// The false makes getMeter return null while tracers still exist, a case that code using a
// provider has to handle.
TEST(InMemoryTelemetryProvider, CanWithholdTheMeterWhileStillTracing) {
    InMemoryTelemetryProvider telemetry(false);
    EXPECT_EQ(telemetry.getMeter("Things", {}), nullptr);
    ASSERT_NE(telemetry.getTracer("Things", {}), nullptr);
}

TEST(NoopTelemetryProvider, TracerAndMeterAlwaysExistAndAcceptEverything) {
    NoopTelemetryProvider telemetry;
    auto tracer = telemetry.getTracer("Things", {{"k", "v"}});
    auto meter = telemetry.getMeter("Things", {});
    ASSERT_NE(tracer, nullptr);
    ASSERT_NE(meter, nullptr);
    auto span = tracer->CreateSpan("Things.Op", {}, SpanKind::CLIENT);
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(span->GetName(), "Things.Op");
    span->End();
    auto counter = meter->CreateCounter("c", "1", "");
    auto gauge = meter->CreateGauge("g", "1", "");
    auto histogram = meter->CreateHistogram("h", "ms", "");
    // The instruments must be real objects and not null, so that the Record calls below need no
    // check.
    ASSERT_TRUE(counter && gauge && histogram);
    counter->Record(1.5, {});
    gauge->Record(1.5, {});
    histogram->Record(1.5, {});
}

TEST(TelemetryProvider, InitAndShutdownRunOnceAndShutdownOnlyAfterInit) {
    struct NoTracers : TracerProvider {
        std::shared_ptr<Tracer> GetTracer(std::string, const Attributes&) override { return nullptr; }
    };
    struct NoMeters : MeterProvider {
        std::shared_ptr<Meter> GetMeter(std::string, const Attributes&) override { return nullptr; }
    };
    // The callbacks built by make() hold references to these counters, and a provider's destructor
    // may run one, so the counters are declared before the providers.
    int inits = 0;
    int shutdowns = 0;
    auto make = [&] {
        return std::make_unique<TelemetryProvider>(std::make_shared<NoTracers>(), std::make_shared<NoMeters>(),
                                                   [&] { ++inits; }, [&] { ++shutdowns; });
    };

    // Neither Shutdown nor the destructor may run the callback when Init was never called.
    auto neverStarted = make();
    neverStarted->Shutdown();
    neverStarted.reset();
    EXPECT_EQ(shutdowns, 0);

    auto provider = make();
    provider->Init();
    provider->Init();
    EXPECT_EQ(inits, 1);
    provider->Shutdown();
    provider.reset();  // the destructor does not shut down a second time
    EXPECT_EQ(shutdowns, 1);

    // The count goes from 1 to 2 here, as this provider is started but never shut down by hand.
    auto dropped = make();
    dropped->Init();
    dropped.reset();  // the destructor shuts down a started provider
    EXPECT_EQ(shutdowns, 2);
}

TEST(TelemetryProvider, WhatTheHostsPartsThrowIsLoggedAndTakenAsNothingMeasured) {
    // One object serves as both providers, so it is passed twice below. It throws a std::exception
    // from one method and an int from the other, to cover both kinds.
    struct Throwing : TracerProvider, MeterProvider {
        std::shared_ptr<Tracer> GetTracer(std::string, const Attributes&) override { throw std::runtime_error("host"); }
        std::shared_ptr<Meter> GetMeter(std::string, const Attributes&) override { throw 42; }
    };
    struct HostProvider : TelemetryProvider {
        using TelemetryProvider::TelemetryProvider;
    };
    VexaTest::ScopedRecordingLog log(Vexa::Utils::Logging::LogLevel::Error);
    const auto parts = std::make_shared<Throwing>();
    auto provider = std::make_unique<HostProvider>(parts, parts, [] { throw 42; }, [] { throw std::bad_alloc(); });
    EXPECT_NO_THROW(provider->Init());
    // The two getters differ after a throw: the tracer comes back null, while the meter is an
    // object whose instruments are null.
    EXPECT_EQ(provider->getTracer("Things", {}), nullptr);
    // A meter provider that throws gives a meter that makes no instruments: the call runs, unmeasured.
    const auto meter = provider->getMeter("Things", {});
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(meter->CreateHistogram("vexa.client.call.duration", "ms", ""), nullptr);
    EXPECT_EQ(meter->CreateCounter("c", "", ""), nullptr);
    EXPECT_EQ(meter->CreateGauge("g", "", ""), nullptr);
    EXPECT_NO_THROW(provider.reset());  // the tear-down runs in the destructor
    // Four throws give four entries: the start callback, the tracer, the meter and the tear-down
    // callback. Asking the substitute meter for instruments adds none.
    EXPECT_EQ(log->Entries().size(), 4u);
    for (const auto& entry : log->Entries()) EXPECT_NE(entry.message.find("threw an exception"), std::string::npos);
}
