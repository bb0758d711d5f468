#pragma once
// The rows of the parts a host plugs into a service client, written the way a host writes them,
// against the public headers only (as HostPartsTable.h, whose rows these are):
// - side channels, the process log system and telemetry: whatever they do, a call ends as it
//   would have without them (a success the service answered stays a success, an error answer
//   stays that error);
// - the parts on a call's road, the endpoint provider and the executor factory: a call ends with
//   an error naming the part that failed.
// Every row also holds the SDK to "nothing escapes": an exception leaving a call (or a client's
// construction) fails the row with what escaped.
// The calls go through the velmora-runtime client (ListRoles, bearer-signed) and the core JSON
// client (signed by a V4 signer), over a ScriptedTransport.

#include "HostBodyParts.h"
#include "HostPartsTable.h"
#include "ProbeRequest.h"
#include "RecordingLogSystem.h"

#include <vexa/core/auth/VexaAuthSignerProvider.h>
#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaBearerToken.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/client/VexaJsonClient.h>
#include <vexa/core/telemetry/TelemetryProvider.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/threading/Executor.h>
#include <vexa/velmoraruntime/VelmoraRuntimeClient.h>
#include <vexa/velmoraruntime/model/ListRolesRequest.h>

#include <atomic>
#include <cstdarg>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace VexaTest {
namespace HostParts {
namespace ServiceParts {

using Vexa::Utils::Logging::LogLevel;
namespace Tracing = trellic::components::tracing;

// --- how a careless host's part misbehaves -----------------------------------------------------

enum class Fault { STD_EXCEPTION, NOT_AN_EXCEPTION, BAD_ALLOC, NULL_ANSWER };

struct Misbehaviour {
    const char* name;
    Fault fault;
};

inline const std::vector<Misbehaviour>& Throws() {
    static const std::vector<Misbehaviour> throws{{"throws a std::exception", Fault::STD_EXCEPTION},
                                                  {"throws 42", Fault::NOT_AN_EXCEPTION},
                                                  {"throws std::bad_alloc", Fault::BAD_ALLOC}};
    return throws;
}

// The throws, then answering null (or nothing) where the part answers a pointer or an object.
inline std::vector<Misbehaviour> ThrowsOrAnswersNull() {
    std::vector<Misbehaviour> all = Throws();
    all.push_back({"answers null", Fault::NULL_ANSWER});
    return all;
}

// Throws as the fault says; returns for NULL_ANSWER (the caller then answers null).
inline void Raise(Fault fault) {
    switch (fault) {
        case Fault::STD_EXCEPTION: throw std::runtime_error("the host's part failed");
        case Fault::NOT_AN_EXCEPTION: throw 42;
        case Fault::BAD_ALLOC: throw std::bad_alloc();
        case Fault::NULL_ANSWER: return;
    }
}

// Runs a row's check; an exception that leaves it is what the row saw.
inline std::string NothingEscapes(const std::function<std::string()>& check) {
    try {
        return check();
    } catch (const std::exception& escaped) {
        return std::string("an exception escaped: ") + escaped.what();
    } catch (...) {
        return "an exception that is not a std::exception escaped";
    }
}

// --- the calls ---------------------------------------------------------------------------------

struct Answer {
    int status;
    const char* body;
};
// What ListRoles accepts, and an error the service answers (not retried).
inline const Answer kServed{200, R"({"roles":[{"accountId":"a-1","roleKelm":"reader"}]})"};
inline const Answer kRefused{401, R"({"__type":"UnauthorizedException","message":"The token has expired"})"};

using Configure = std::function<void(Vexa::Client::ClientConfiguration&)>;
using EndpointProvider = Vexa::VelmoraRuntime::VelmoraRuntimeClient::EndpointProviderType;

// A velmora-runtime client over a ScriptedTransport answering `answer`, its endpoint override on an
// address the transport never dials.
struct ServiceClient {
    explicit ServiceClient(const Answer& answer, const Configure& configure = {},
                           std::shared_ptr<EndpointProvider> endpointProvider = nullptr)
        : transport(std::make_shared<ScriptedTransport>(std::vector<int>{answer.status}, answer.body)) {
        Vexa::Client::GenericClientConfiguration configuration(QuickRetries(transport));
        configuration.endpointOverride = "http://127.0.0.1:9";
        if (configure) configure(configuration);
        client = std::make_unique<Vexa::VelmoraRuntime::VelmoraRuntimeClient>(
            Vexa::Auth::BearerTokenAuthSignerProvider(std::make_shared<Vexa::Auth::SimpleVexaBearerTokenProvider>(
                Vexa::Auth::VexaBearerToken("host-token"))),
            std::move(endpointProvider), configuration);
    }

    Ending ListRoles() const {
        Vexa::VelmoraRuntime::Model::ListRolesRequest request;
        request.SetTenantId("tenant-1");
        return EndingOf(client->ListRoles(request));
    }

    std::shared_ptr<ScriptedTransport> transport;
    std::unique_ptr<Vexa::VelmoraRuntime::VelmoraRuntimeClient> client;
};

inline Ending ServiceCall(const Answer& answer, const Configure& configure = {}) {
    return ServiceClient(answer, configure).ListRoles();
}

// One call through the core JSON client, V4-signed, over a ScriptedTransport answering `answer`.
inline Ending CoreCall(const Answer& answer, const Configure& configure = {}) {
    auto transport = std::make_shared<ScriptedTransport>(std::vector<int>{answer.status}, answer.body);
    Vexa::Client::ClientConfiguration configuration = QuickRetries(transport);
    if (configure) configure(configuration);
    auto signer = std::make_shared<Vexa::Client::VexaAuthV4Signer>(
        std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(
            Vexa::Auth::VexaCredentials("AKIDHOST", "host-secret")),
        "probe", "north-1");
    Vexa::Client::VexaJsonClient client(configuration, signer, std::make_shared<Vexa::Client::JsonErrorMarshaller>());
    return CallOn(client, "http://127.0.0.1:9/probe");
}

// A call, as each side-channel row makes it with and without the host's faulty part.
struct SideCall {
    const char* name;
    bool served;  // answered 200
    std::function<Ending(const Configure&)> make;
};

inline const std::vector<SideCall>& SideCalls() {
    static const std::vector<SideCall> calls{
        {"ListRoles answered 200", true, [](const Configure& c) { return ServiceCall(kServed, c); }},
        {"ListRoles answered 401", false, [](const Configure& c) { return ServiceCall(kRefused, c); }},
        {"a core call answered 200", true, [](const Configure& c) { return CoreCall(kServed, c); }},
        {"a core call answered 401", false, [](const Configure& c) { return CoreCall(kRefused, c); }},
    };
    return calls;
}

// "" when `faulty` ended as `expected` did, and `expected` ended as its answer says (a 200 in a
// success, anything else in an error).
inline std::string Unchanged(const char* call, const Ending& expected, const Ending& faulty, bool served) {
    if (expected.success != served) return std::string(call) + ": without the fault already " + Describe(expected);
    if (Describe(faulty) == Describe(expected)) return "";
    return std::string(call) + ": expected " + Describe(expected) + ", got " + Describe(faulty);
}

// Every side call, with `baseline` and then with `faulty`, ends the same.
inline std::string EveryCallUnchanged(const Configure& baseline, const Configure& faulty) {
    std::string failures;
    for (const SideCall& call : SideCalls()) {
        const Ending expected = call.make(baseline);
        failures = AllOf({failures, Unchanged(call.name, expected, call.make(faulty), call.served)});
    }
    return failures;
}

inline std::string Logged(const RecordingLogSystem& log, const std::string& text) {
    return Expect(log.Contains(text), "nothing logged saying \"" + text + "\"");
}

// "" when the call ended with the error, not retried, and nothing was sent.
inline std::string Refused(const ServiceClient& service, const Ending& ending, Vexa::Client::CoreErrors code,
                           const std::string& message) {
    return AllOf({ExpectError(ending, code, message),
                  Expect(service.transport->Seen().empty(), "a request was sent")});
}

// --- the log system ----------------------------------------------------------------------------

enum class LogPart { LEVEL, WRITING, FLUSH };

// A host's log system at Trace whose level, writing or flushing fails.
class FaultyLogSystem : public Vexa::Utils::Logging::LogSystemInterface {
public:
    FaultyLogSystem(LogPart part, Fault fault) : m_part(part), m_fault(fault) {}

    LogLevel GetLogLevel() const override {
        if (m_part == LogPart::LEVEL) Raise(m_fault);
        return LogLevel::Trace;
    }
    void Log(LogLevel, const char*, const char*, ...) override { Write(); }
    void vaLog(LogLevel, const char*, const char*, va_list) override { Write(); }
    void LogStream(LogLevel, const char*, const std::ostringstream&) override { Write(); }
    void Flush() override {
        if (m_part == LogPart::FLUSH) Raise(m_fault);
    }

private:
    void Write() const {
        if (m_part == LogPart::WRITING) Raise(m_fault);
    }

    const LogPart m_part;
    const Fault m_fault;
};

// Runs `check` with the log system installed for the whole process, removed again afterwards.
inline std::string WithLogSystem(const std::shared_ptr<Vexa::Utils::Logging::LogSystemInterface>& logSystem,
                                 const std::function<std::string()>& check) {
    Vexa::Utils::Logging::InitializeLogging(logSystem);
    const std::string failure = NothingEscapes(check);
    const std::string removal = NothingEscapes([] {
        Vexa::Utils::Logging::ShutdownLogging();
        return std::string();
    });
    return AllOf({failure, removal.empty() ? "" : "removing the log system: " + removal});
}

inline void AddLogSystemRows(std::vector<Row>& rows) {
    const struct {
        const char* name;
        LogPart part;
    } parts[] = {{"its GetLogLevel", LogPart::LEVEL}, {"its Log and LogStream", LogPart::WRITING}, {"its Flush", LogPart::FLUSH}};
    for (const auto& part : parts) {
        for (const Misbehaviour& how : Throws()) {
            rows.push_back({std::string("log system: ") + part.name + " " + how.name, [part, how] {
                                const Ending served = ServiceCall(kServed);
                                const Ending refused = ServiceCall(kRefused);
                                return WithLogSystem(std::make_shared<FaultyLogSystem>(part.part, how.fault), [&] {
                                    return AllOf({Unchanged("ListRoles answered 200", served, ServiceCall(kServed), true),
                                                  Unchanged("ListRoles answered 401", refused, ServiceCall(kRefused), false)});
                                });
                            }});
        }
    }
    // The V4 signer writes the request it signs at Debug.
    for (const Misbehaviour& how : Throws()) {
        rows.push_back({std::string("log system at Trace: its Log ") + how.name + ", a V4-signed call", [how] {
                            const Ending served = CoreCall(kServed);
                            return WithLogSystem(std::make_shared<FaultyLogSystem>(LogPart::WRITING, how.fault), [&] {
                                return Unchanged("a core call answered 200", served, CoreCall(kServed), true);
                            });
                        }});
    }
}

// --- telemetry ---------------------------------------------------------------------------------

enum class TelemetryPart { NONE, TRACER_PROVIDER, TRACER, SPAN, METER_PROVIDER, METER, HISTOGRAM, SET_UP, TEAR_DOWN };

// Where a host's telemetry misbehaves, and how; counts the measurements its histograms take.
struct TelemetryFault {
    TelemetryPart part = TelemetryPart::NONE;
    Fault fault = Fault::NULL_ANSWER;
    std::shared_ptr<std::atomic<int>> measurements = std::make_shared<std::atomic<int>>(0);

    // True when the part `here` answers null; throws when it throws.
    bool Strikes(TelemetryPart here) const {
        if (part != here) return false;
        Raise(fault);
        return true;
    }
};

class HostSpan : public Tracing::TracingSpan {
public:
    HostSpan(std::string name, TelemetryFault fault) : TracingSpan(std::move(name)), m_fault(std::move(fault)) {}
    void EmitEvent(std::string, const Tracing::Attributes&) override { m_fault.Strikes(TelemetryPart::SPAN); }
    void SetAttribute(std::string, std::string) override { m_fault.Strikes(TelemetryPart::SPAN); }
    void SetStatus(Tracing::SpanStatus) override { m_fault.Strikes(TelemetryPart::SPAN); }
    void End() override { m_fault.Strikes(TelemetryPart::SPAN); }

private:
    const TelemetryFault m_fault;
};

class HostTracer : public Tracing::Tracer {
public:
    explicit HostTracer(TelemetryFault fault) : m_fault(std::move(fault)) {}
    std::shared_ptr<Tracing::TracingSpan> CreateSpan(std::string name, const Tracing::Attributes&,
                                                     Tracing::SpanKind) const override {
        if (m_fault.Strikes(TelemetryPart::TRACER)) return nullptr;
        return std::make_shared<HostSpan>(std::move(name), m_fault);
    }

private:
    const TelemetryFault m_fault;
};

class HostTracerProvider : public Tracing::TracerProvider {
public:
    explicit HostTracerProvider(TelemetryFault fault) : m_fault(std::move(fault)) {}
    std::shared_ptr<Tracing::Tracer> GetTracer(std::string, const Tracing::Attributes&) override {
        if (m_fault.Strikes(TelemetryPart::TRACER_PROVIDER)) return nullptr;
        return std::make_shared<HostTracer>(m_fault);
    }

private:
    const TelemetryFault m_fault;
};

class HostHistogram : public Tracing::MonitoringInstrument {
public:
    explicit HostHistogram(TelemetryFault fault) : m_fault(std::move(fault)) {}
    void Record(double, Tracing::Attributes) override {
        m_fault.Strikes(TelemetryPart::HISTOGRAM);
        ++*m_fault.measurements;
    }

private:
    const TelemetryFault m_fault;
};

class HostMeter : public Tracing::Meter {
public:
    explicit HostMeter(TelemetryFault fault) : m_fault(std::move(fault)) {}
    std::unique_ptr<Tracing::MonitoringInstrument> CreateCounter(std::string, std::string, std::string) const override {
        return Create();
    }
    std::unique_ptr<Tracing::MonitoringInstrument> CreateGauge(std::string, std::string, std::string) const override {
        return Create();
    }
    std::unique_ptr<Tracing::MonitoringInstrument> CreateHistogram(std::string, std::string,
                                                                   std::string) const override {
        return Create();
    }

private:
    std::unique_ptr<Tracing::MonitoringInstrument> Create() const {
        if (m_fault.Strikes(TelemetryPart::METER)) return nullptr;
        return std::make_unique<HostHistogram>(m_fault);
    }

    const TelemetryFault m_fault;
};

class HostMeterProvider : public Tracing::MeterProvider {
public:
    explicit HostMeterProvider(TelemetryFault fault) : m_fault(std::move(fault)) {}
    std::shared_ptr<Tracing::Meter> GetMeter(std::string, const Tracing::Attributes&) override {
        if (m_fault.Strikes(TelemetryPart::METER_PROVIDER)) return nullptr;
        return std::make_shared<HostMeter>(m_fault);
    }

private:
    const TelemetryFault m_fault;
};

// Puts a new host telemetry misbehaving as `fault` says in the configuration: each call has its
// own, set up by the client's construction and torn down when the client and configuration go.
inline Configure HostTelemetry(const TelemetryFault& fault) {
    return [fault](Vexa::Client::ClientConfiguration& configuration) {
        configuration.telemetryProvider = std::make_shared<Tracing::TelemetryProvider>(
            std::make_shared<HostTracerProvider>(fault), std::make_shared<HostMeterProvider>(fault),
            [fault] { fault.Strikes(TelemetryPart::SET_UP); }, [fault] { fault.Strikes(TelemetryPart::TEAR_DOWN); });
    };
}

inline void AddTelemetryRows(std::vector<Row>& rows) {
    // `asked`: the SDK asks the part on every call, so that a throw of it is logged.
    const struct {
        const char* name;
        TelemetryPart part;
        bool canAnswerNull;
        bool asked;
    } parts[] = {
        {"tracer provider", TelemetryPart::TRACER_PROVIDER, true, true},
        {"tracer's CreateSpan", TelemetryPart::TRACER, true, true},
        {"span's methods", TelemetryPart::SPAN, false, true},
        {"meter provider", TelemetryPart::METER_PROVIDER, false, true},
        {"meter's CreateHistogram", TelemetryPart::METER, true, true},
        {"histogram's Record", TelemetryPart::HISTOGRAM, false, true},
        {"set-up callable", TelemetryPart::SET_UP, false, true},
        {"tear-down callable", TelemetryPart::TEAR_DOWN, false, true},
    };
    for (const auto& part : parts) {
        for (const Misbehaviour& how : part.canAnswerNull ? ThrowsOrAnswersNull() : Throws()) {
            rows.push_back({std::string("telemetry: its ") + part.name + " " + how.name, [part, how] {
                                const TelemetryFault working;
                                const TelemetryFault faulty{part.part, how.fault};
                                const ScopedRecordingLog log(LogLevel::Error);
                                const std::string unchanged =
                                    NothingEscapes([&] { return EveryCallUnchanged(HostTelemetry(working), HostTelemetry(faulty)); });
                                const bool logs = part.asked && how.fault != Fault::NULL_ANSWER;
                                return AllOf({unchanged,
                                              Expect(working.measurements->load() > 0,
                                                     "the working telemetry took no measurement"),
                                              logs ? Logged(*log, "threw an exception") : ""});
                            }});
        }
    }
    // An operation needs a meter: without one (the meter provider answers none) it is refused, and
    // nothing is sent; a core call, which is no operation, is unchanged. (A meter provider that
    // throws is a side channel failing, in the table above: the call runs without metrics.)
    {
        const Misbehaviour how{"answers null", Fault::NULL_ANSWER};
        rows.push_back({std::string("telemetry: its meter provider ") + how.name, [how] {
                            const TelemetryFault faulty{TelemetryPart::METER_PROVIDER, how.fault};
                            return NothingEscapes([&] {
                                const ScopedRecordingLog log(LogLevel::Fatal);
                                const ServiceClient service(kServed, HostTelemetry(faulty));
                                const Ending served = CoreCall(kServed);
                                return AllOf({Refused(service, service.ListRoles(), Vexa::Client::CoreErrors::NOT_INITIALIZED,
                                                      "Unexpected nullptr: meter"),
                                              Logged(*log, "Unexpected nullptr: meter"),
                                              Unchanged("a core call answered 200", served,
                                                        CoreCall(kServed, HostTelemetry(faulty)), true)});
                            });
                        }});
    }
}

// --- the endpoint provider ---------------------------------------------------------------------

// A host's endpoint provider: the service's own, but for what `resolve` answers in its place
// (when set) and an InitBuiltInParameters that throws when `initThrows`.
class HostEndpointProvider : public Vexa::VelmoraRuntime::Endpoint::VelmoraRuntimeEndpointProvider {
public:
    using Resolve = std::function<Vexa::Endpoint::ResolveEndpointOutcome(const Vexa::Endpoint::EndpointParameters&)>;

    explicit HostEndpointProvider(Resolve resolve, bool initThrows = false)
        : m_resolve(std::move(resolve)), m_initThrows(initThrows) {}

    using VelmoraRuntimeEndpointProvider::InitBuiltInParameters;
    void InitBuiltInParameters(const Vexa::Client::GenericClientConfiguration& configuration,
                               const std::string& serviceName) override {
        if (m_initThrows) throw std::runtime_error("the host's endpoint provider failed");
        VelmoraRuntimeEndpointProvider::InitBuiltInParameters(configuration, serviceName);
    }

    Vexa::Endpoint::ResolveEndpointOutcome ResolveEndpoint(
        const Vexa::Endpoint::EndpointParameters& parameters) const override {
        if (!m_resolve) return VelmoraRuntimeEndpointProvider::ResolveEndpoint(parameters);
        return m_resolve(parameters);
    }

private:
    const Resolve m_resolve;
    const bool m_initThrows;
};

// How a host's override of one InitBuiltInParameters form fills the built-ins through the library's
// provider: by the base's same form, or by the base's other form, qualified.
enum class InitBase { NOT_OVERRIDDEN, SAME_FORM, OTHER_FORM };

// A host's endpoint provider overriding either InitBuiltInParameters form, or both, as a host
// writes it when it keeps its built-ins to the configuration: an override points the built-ins at
// an endpoint of its own, then fills them through the base. It counts the runs of each override and
// keeps the authority of the last endpoint it resolved.
class InitOverrideProvider : public Vexa::VelmoraRuntime::Endpoint::VelmoraRuntimeEndpointProvider {
public:
    using Base = Vexa::VelmoraRuntime::Endpoint::VelmoraRuntimeEndpointProvider;
    static constexpr const char* kHost = "127.0.0.8";

    InitOverrideProvider(InitBase oneArgument, InitBase twoArguments)
        : m_oneArgument(oneArgument), m_twoArguments(twoArguments) {}

    void InitBuiltInParameters(const Vexa::Client::GenericClientConfiguration& configuration) override {
        if (m_oneArgument == InitBase::NOT_OVERRIDDEN) return Base::InitBuiltInParameters(configuration);
        ++oneArgumentCalls;
        const Vexa::Client::GenericClientConfiguration own = Own(configuration);
        if (m_oneArgument == InitBase::OTHER_FORM) {
            Base::InitBuiltInParameters(own, "velmora-runtime");
        } else {
            Base::InitBuiltInParameters(own);
        }
    }

    void InitBuiltInParameters(const Vexa::Client::GenericClientConfiguration& configuration,
                               const std::string& serviceName) override {
        if (m_twoArguments == InitBase::NOT_OVERRIDDEN) return Base::InitBuiltInParameters(configuration, serviceName);
        ++twoArgumentCalls;
        const Vexa::Client::GenericClientConfiguration own = Own(configuration);
        if (m_twoArguments == InitBase::OTHER_FORM) {
            Base::InitBuiltInParameters(own);
        } else {
            Base::InitBuiltInParameters(own, serviceName);
        }
    }

    Vexa::Endpoint::ResolveEndpointOutcome ResolveEndpoint(
        const Vexa::Endpoint::EndpointParameters& parameters) const override {
        Vexa::Endpoint::ResolveEndpointOutcome outcome = Base::ResolveEndpoint(parameters);
        if (outcome.IsSuccess()) resolvedAuthority = outcome.GetResult().GetURI().GetAuthority();
        return outcome;
    }

    int oneArgumentCalls = 0;
    int twoArgumentCalls = 0;
    mutable std::string resolvedAuthority;

private:
    static Vexa::Client::GenericClientConfiguration Own(const Vexa::Client::GenericClientConfiguration& configuration) {
        Vexa::Client::GenericClientConfiguration own = configuration;
        own.endpointOverride = std::string("http://") + kHost + ":9";
        return own;
    }

    const InitBase m_oneArgument;
    const InitBase m_twoArguments;
};

// A host's endpoint provider of its own, over the interface alone: it fills nothing but the
// one-argument InitBuiltInParameters, which keeps the configured endpoint and counts its runs, and
// resolves every request to that endpoint.
class OwnEndpointProvider : public Vexa::Endpoint::EndpointProviderBase<> {
public:
    void InitBuiltInParameters(const Vexa::Client::GenericClientConfiguration& configuration) override {
        ++initCalls;
        endpoint = configuration.endpointOverride;
    }
    void OverrideEndpoint(const std::string& url) override { endpoint = url; }
    Vexa::Endpoint::ClientContextParameters& AccessClientContextParameters() override { return m_context; }
    const Vexa::Endpoint::ClientContextParameters& GetClientContextParameters() const override { return m_context; }
    Vexa::Endpoint::ResolveEndpointOutcome ResolveEndpoint(const Vexa::Endpoint::EndpointParameters&) const override {
        return Vexa::Endpoint::VexaEndpoint(Vexa::Http::URI(endpoint));
    }

    int initCalls = 0;
    std::string endpoint;

private:
    Vexa::Endpoint::ClientContextParameters m_context;
};

inline Vexa::Endpoint::ResolveEndpointOutcome EndpointAt(const char* url) {
    return Vexa::Endpoint::VexaEndpoint(Vexa::Http::URI(url));
}

inline void AddEndpointProviderRows(std::vector<Row>& rows) {
    using Vexa::Client::CoreErrors;
    for (const Misbehaviour& how : Throws()) {
        rows.push_back({std::string("endpoint provider: its ResolveEndpoint ") + how.name, [how] {
                            return NothingEscapes([&] {
                                const ServiceClient service(kServed, {}, std::make_shared<HostEndpointProvider>(
                                                                             [how](const auto&) {
                                                                                 Raise(how.fault);
                                                                                 return Vexa::Endpoint::ResolveEndpointOutcome();
                                                                             }));
                                const bool outOfMemory = how.fault == Fault::BAD_ALLOC;
                                return Refused(service, service.ListRoles(), CoreErrors::INTERNAL_FAILURE,
                                               outOfMemory ? "Out of memory during the call"
                                                           : "The endpoint provider threw an exception");
                            });
                        }});
    }
    const struct {
        const char* name;
        Vexa::Endpoint::ResolveEndpointOutcome (*answer)();
        CoreErrors code;
        const char* message;
    } answers[] = {
        {"answers no endpoint", [] { return Vexa::Endpoint::ResolveEndpointOutcome(); },
         CoreErrors::ENDPOINT_RESOLUTION_FAILURE, "The endpoint provider answered no endpoint"},
        {"answers an error with a message",
         [] {
             return Vexa::Endpoint::ResolveEndpointOutcome(Vexa::Client::VexaError<CoreErrors>(
                 CoreErrors::INVALID_PARAMETER_VALUE, "", "The host's provider has no endpoint in this region", false));
         },
         CoreErrors::ENDPOINT_RESOLUTION_FAILURE, "The host's provider has no endpoint in this region"},
        {"answers an endpoint with an empty URL", [] { return EndpointAt(""); },
         CoreErrors::ENDPOINT_RESOLUTION_FAILURE, "The endpoint provider answered a URL without a host"},
        {"answers an endpoint with an unusable URL", [] { return EndpointAt("ftp://127.0.0.1:9"); },
         CoreErrors::INVALID_PARAMETER_VALUE, "Invalid URI: the scheme is neither http nor https"},
    };
    for (const auto& answer : answers) {
        rows.push_back({std::string("endpoint provider: its ResolveEndpoint ") + answer.name, [answer] {
                            return NothingEscapes([&] {
                                const ServiceClient service(
                                    kServed, {},
                                    std::make_shared<HostEndpointProvider>([answer](const auto&) { return answer.answer(); }));
                                return Refused(service, service.ListRoles(), answer.code, answer.message);
                            });
                        }});
    }
    rows.push_back({"endpoint provider: its ResolveEndpoint calls the same client back", [] {
                        return NothingEscapes([] {
                            // The provider's first resolution makes a call of its own through the client.
                            std::function<Ending()> callBack;
                            Ending inner;
                            std::atomic<int> resolutions{0};
                            const ServiceClient service(
                                kServed, {}, std::make_shared<HostEndpointProvider>([&](const auto&) {
                                    if (resolutions++ == 0) inner = callBack();
                                    return EndpointAt("http://127.0.0.1:9");
                                }));
                            callBack = [&] { return service.ListRoles(); };
                            const Ending outer = service.ListRoles();
                            const std::string innerFailure = ExpectSuccess(inner);
                            return AllOf({ExpectSuccess(outer), innerFailure.empty() ? "" : "the call back: " + innerFailure,
                                          Expect(service.transport->Seen().size() == 2, "not two requests sent")});
                        });
                    }});
    rows.push_back({"endpoint provider: its InitBuiltInParameters throws a std::exception", [] {
                        return NothingEscapes([] {
                            const ScopedRecordingLog log(LogLevel::Error);
                            const ServiceClient service(kServed, {},
                                                        std::make_shared<HostEndpointProvider>(nullptr, true));
                            return AllOf({Refused(service, service.ListRoles(), CoreErrors::NOT_INITIALIZED,
                                                  "Client is not initialized or already terminated"),
                                          Logged(*log, "the endpoint provider threw an exception")});
                        });
                    }});
    // The interface's two-argument form hands the client's call to the one-argument form.
    rows.push_back({"endpoint provider: a provider of its own fills only the one-argument InitBuiltInParameters", [] {
                        return NothingEscapes([] {
                            const auto provider = std::make_shared<OwnEndpointProvider>();
                            const ServiceClient service(kServed, {}, provider);
                            return AllOf({Expect(provider->initCalls == 1, "the client's init did not reach it once"),
                                          Expect(provider->endpoint == "http://127.0.0.1:9",
                                                 "it was not given the client's configuration"),
                                          ExpectSuccess(service.ListRoles())});
                        });
                    }});
    // The client calls the two-argument form, the one to override; an override of the one-argument
    // form runs when the host calls it. Either override, calling the base's same form or its other
    // form, runs once per call (the base's forms never go through each other), and the endpoint it
    // fills in is where the call goes.
    const struct {
        const char* name;
        InitBase oneArgument;
        InitBase twoArguments;
    } initOverrides[] = {
        {"overrides the two-argument form, calling the base", InitBase::NOT_OVERRIDDEN, InitBase::SAME_FORM},
        {"overrides the two-argument form, calling the base's one-argument form", InitBase::NOT_OVERRIDDEN,
         InitBase::OTHER_FORM},
        {"overrides the one-argument form, calling the base", InitBase::SAME_FORM, InitBase::NOT_OVERRIDDEN},
        {"overrides the one-argument form, calling the base's two-argument form", InitBase::OTHER_FORM,
         InitBase::NOT_OVERRIDDEN},
        {"overrides both forms, each calling the base", InitBase::SAME_FORM, InitBase::SAME_FORM},
        {"overrides both forms, each calling the base's other form", InitBase::OTHER_FORM, InitBase::OTHER_FORM},
    };
    for (const auto& shape : initOverrides) {
        rows.push_back({std::string("endpoint provider: its InitBuiltInParameters ") + shape.name, [shape] {
                            return NothingEscapes([&] {
                                const auto provider = std::make_shared<InitOverrideProvider>(shape.oneArgument,
                                                                                             shape.twoArguments);
                                const ServiceClient service(kServed, {}, provider);
                                const int twoExpected = shape.twoArguments == InitBase::NOT_OVERRIDDEN ? 0 : 1;
                                const std::string atInit =
                                    Expect(provider->oneArgumentCalls == 0 && provider->twoArgumentCalls == twoExpected,
                                           "the client's init did not run the two-argument override alone, once");
                                std::string atHostCall;
                                if (shape.oneArgument != InitBase::NOT_OVERRIDDEN) {
                                    // The host fills the built-ins again through the form it overrode.
                                    Vexa::Client::GenericClientConfiguration again;
                                    again.region = "north-1";
                                    provider->InitBuiltInParameters(again);
                                    atHostCall = Expect(provider->oneArgumentCalls == 1 &&
                                                            provider->twoArgumentCalls == twoExpected,
                                                        "the host's one-argument call did not run its override alone, once");
                                }
                                return AllOf({atInit, atHostCall, ExpectSuccess(service.ListRoles()),
                                              Expect(provider->resolvedAuthority == InitOverrideProvider::kHost,
                                                     "the call went to \"" + provider->resolvedAuthority +
                                                         "\", not to the endpoint the override set")});
                            });
                        }});
    }
}

// --- the executor factory ----------------------------------------------------------------------

inline void AddExecutorFactoryRows(std::vector<Row>& rows) {
    for (const Misbehaviour& how : ThrowsOrAnswersNull()) {
        rows.push_back({std::string("executor factory: ") + how.name, [how] {
                            return NothingEscapes([&] {
                                const ScopedRecordingLog log(LogLevel::Error);
                                const ServiceClient service(kServed, [how](Vexa::Client::ClientConfiguration& c) {
                                    c.executor = nullptr;
                                    c.configFactories.executorCreateFn = [how] {
                                        Raise(how.fault);
                                        return std::shared_ptr<Vexa::Utils::Threading::Executor>();
                                    };
                                });
                                const bool threw = how.fault != Fault::NULL_ANSWER;
                                return AllOf({Refused(service, service.ListRoles(), Vexa::Client::CoreErrors::NOT_INITIALIZED,
                                                      "Client is not initialized or already terminated"),
                                              Logged(*log, threw ? "the executor factory threw an exception"
                                                                 : "config is missing Executor or executorCreateFn")});
                            });
                        }});
    }
}

// --- the response-stream factory ---------------------------------------------------------------

inline void AddResponseStreamRows(std::vector<Row>& rows) {
    const BodyParts::FileStreamCall listRoles = [](const std::shared_ptr<Vexa::Http::HttpClient>& transport,
                                                   const Vexa::IOStreamFactory& factory) {
        const ServiceClient service(kServed, [transport](Vexa::Client::ClientConfiguration& c) { c.httpClient = transport; });
        Vexa::VelmoraRuntime::Model::ListRolesRequest request;
        request.SetTenantId("tenant-1");
        request.SetResponseStreamFactory(factory);
        const auto outcome = service.client->ListRoles(request);
        if (!outcome.IsSuccess()) return "expected success, got " + Describe(EndingOf(outcome));
        const auto& roles = outcome.GetResult().GetRoles();
        return Expect(roles.size() == 1 && roles[0].GetRoleKelm() == "reader", "the roles were not read");
    };
    for (const bool copying : {false, true}) {
        rows.push_back(BodyParts::FileStreamRow("ListRoles", kServed.body, listRoles, copying));
    }
}

}  // namespace ServiceParts

// The process log system and telemetry, each shape a careless host writes: the calls end as they
// would have without them.
inline Section SideChannelRows() {
    Section section{"side channels (log system, telemetry)", {}};
    ServiceParts::AddLogSystemRows(section.rows);
    ServiceParts::AddTelemetryRows(section.rows);
    return section;
}

// The endpoint provider and the executor factory, each shape a careless host writes: the calls end
// with an error naming the part. And a response-stream factory answering a file stream: the call
// reads its result from the file.
inline Section ServiceRoadRows() {
    Section section{"parts on a service call's road (endpoint provider, executor factory, response-stream factory)", {}};
    ServiceParts::AddEndpointProviderRows(section.rows);
    ServiceParts::AddExecutorFactoryRows(section.rows);
    ServiceParts::AddResponseStreamRows(section.rows);
    return section;
}

}  // namespace HostParts
}  // namespace VexaTest
