/*
 * Builds two lists of named checks, whose results are an empty string on success and the failure
 * text otherwise. The null rows make a client with one part missing, run a call and compare the
 * ending with the error or success expected. The cancelled rows put a Gate inside one part, and
 * CancelInside uses that same Gate to know when the calling thread is held there before cancelling
 * it. Order matters in those: cancel, join, call again from a second thread, then destroy the
 * client. Only the cancelled rows are wrapped in a child process here; the null rows run their
 * checks directly.
 */
#pragma once
// Two more kinds of rows of the host-parts table (HostPartsTable.h), written as a host writes them
// against the public headers only:
// - null parts: every shared pointer a constructor or the configuration takes may be null; the call
//   then ends as the SDK documents it (a default part, or an error naming the missing part), and
//   the process lives;
// - cancelled threads: a thread cancelled (pthread_cancel) while it runs inside a host part unwinds
//   through the SDK, nothing aborts, the client's locks and in-flight count are released, another
//   thread's call on the same client still works and the client can be destroyed.
// Each cancelled-thread row runs in a child process of its own, with an alarm, so that an abort or a
// hang fails the row alone.

#include "HostServiceParts.h"

#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaBearerToken.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/telemetry/TelemetryProvider.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <unistd.h>


namespace VexaTest {
namespace HostParts {
namespace NullAndCancelled {

using Vexa::Client::CoreErrors;
using ServiceParts::Answer;
using ServiceParts::kRefused;
using ServiceParts::kServed;
using ServiceParts::ServiceClient;

// --- null parts ----------------------------------------------------------------------------------

inline std::shared_ptr<Vexa::Auth::VexaCredentialsProvider> HostCredentials() {
    return std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(Vexa::Auth::VexaCredentials("AKIDHOST", "host-secret"));
}

// One V4-signed call through a core client made of the parts given, over a ScriptedTransport
// answering `answer` (the configuration's transport unless `configure` replaces it).
inline Ending CoreCallWith(const Answer& answer, const std::function<void(Vexa::Client::ClientConfiguration&)>& configure,
                           std::shared_ptr<Vexa::Auth::VexaCredentialsProvider> credentials = HostCredentials(),
                           std::shared_ptr<Vexa::Client::VexaErrorMarshaller> marshaller =
                               std::make_shared<Vexa::Client::JsonErrorMarshaller>()) {
    // The scripted transport goes in first and configure runs after it, so a row can replace the
    // transport, as the retry and HTTP client rows do.
    auto configuration = QuickRetries(std::make_shared<ScriptedTransport>(std::vector<int>{answer.status}, answer.body));
    // Rows that change nothing pass {}, and calling an empty std::function would throw
    // std::bad_function_call.
    if (configure) configure(configuration);
    const Vexa::Client::VexaJsonClient client(
        configuration, std::make_shared<Vexa::Client::VexaAuthV4Signer>(std::move(credentials), "probe", "north-1"),
        std::move(marshaller));
    // The address only matters when configure takes the scripted transport away; otherwise the
    // script answers and no connection is opened.
    return CallOn(client, "http://127.0.0.1:9/probe");
}

// The code must match exactly but the message only by its beginning, so "No signer is registered
// under the name" also accepts a message that goes on with the name itself. An empty expected
// message would match any error with the right code.
inline std::string ExpectCode(const Ending& ending, CoreErrors code, const std::string& message) {
    if (!ending.success && ending.code == code && ending.message.find(message) == 0) return "";
    return "expected error " + std::to_string(static_cast<int>(code)) + " \"" + message + "...\", got " + Describe(ending);
}

// "" when a ListRoles of a service client on the configuration ends with the error, nothing sent.
inline std::string RefusedServiceCall(const ServiceParts::Configure& configure, CoreErrors code, const std::string& message) {
    // The transport is scripted with a good answer, so a client that wrongly lets the call through
    // ends in success and fails the row instead of showing some unrelated error.
    const ServiceClient service(kServed, configure);
    return ServiceParts::Refused(service, service.ListRoles(), code, message);
}

// A null is placed either in the client's own parts or one level down, inside a part that does
// exist, since the two are noticed at different points of a call.
inline std::vector<Row> NullPartRows() {
    using Configuration = Vexa::Client::ClientConfiguration;
    std::vector<Row> rows;
    const auto add = [&rows](std::string name, std::function<std::string()> check) {
        // The check is captured by value because the row is run after this function has returned
        // and its locals are gone.
        rows.push_back({"null " + name, [check] { return ServiceParts::NothingEscapes(check); }});
    };
    // The client's signer, or signer provider, is a null pointer of either type.
    const auto signedBy = [](const auto& signerOrProvider) {
        // The generic parameter keeps the static type of the null pointer, and that type picks the
        // client constructor. A bare nullptr would not say whether a signer or a signer provider
        // is meant.
        const Vexa::Client::VexaJsonClient client(QuickRetries(std::make_shared<ScriptedTransport>(std::vector<int>{200})),
                                                  signerOrProvider, std::make_shared<Vexa::Client::JsonErrorMarshaller>());
        // Both constructors must lead to the same ending: the client is made without complaint and
        // the missing signer shows only when a call has to be signed.
        return ExpectCode(CallOn(client, "http://127.0.0.1:9/probe"), CoreErrors::CLIENT_SIGNING_FAILURE,
                          "No signer is registered under the name");
    };
    add("signer", [signedBy] { return signedBy(std::shared_ptr<Vexa::Client::VexaAuthSigner>()); });
    add("signer provider", [signedBy] { return signedBy(std::shared_ptr<Vexa::Auth::VexaAuthSignerProvider>()); });
    add("credentials provider of a V4 signer", [] {
        // Here the signer exists and only its credentials provider is null, so the message differs
        // from that of a missing signer.
        return ExpectError(CoreCallWith(kServed, {}, nullptr), CoreErrors::CLIENT_SIGNING_FAILURE,
                           "The signer has no credentials provider");
    });
    add("bearer-token provider of a service client", [] {
        Vexa::Client::GenericClientConfiguration configuration(
            QuickRetries(std::make_shared<ScriptedTransport>(std::vector<int>{200}, kServed.body)));
        configuration.endpointOverride = "http://127.0.0.1:9";
        // The signer provider is a real object that holds a null token provider, so the failure
        // has to come from the signing of ListRoles and not from the making of the client.
        const Vexa::VelmoraRuntime::VelmoraRuntimeClient client(
            Vexa::Auth::BearerTokenAuthSignerProvider(nullptr), nullptr, configuration);
        Vexa::VelmoraRuntime::Model::ListRolesRequest request;
        request.SetTenantId("tenant-1");
        return ExpectError(EndingOf(client.ListRoles(request)), CoreErrors::CLIENT_SIGNING_FAILURE,
                           "The signer has no bearer token provider");
    });
    add("error marshaller, an error answer with a body", [] {
        const Ending ending = CoreCallWith(kRefused, {}, HostCredentials(), nullptr);
        // The message is compared whole, while the code may be anything but NOT_SET: without a
        // marshaller the body cannot be turned into a specific error, yet the failure must still
        // carry a code.
        return AllOf({Expect(!ending.success && ending.code != CoreErrors::NOT_SET &&
                                 ending.message == "The client has no error marshaller",
                             "got " + Describe(ending))});
    });
    add("retry strategy (the default strategy retries a 500)", [] {
        return ExpectSuccess(CoreCallWith(kServed, [](Configuration& c) {
            // The script is 500 and then 200. With no retry the call would end on the 500 and the
            // row would fail, so success proves that a strategy was put in place of the null one.
            // Only the body of kServed is used here, as its status goes with the replaced
            // transport.
            c.httpClient = std::make_shared<ScriptedTransport>(std::vector<int>{500, 200}, kServed.body);
            c.retryStrategy = nullptr;
        }));
    });
    add("HTTP client (the built-in one sends the call)", [] {
        // Port 9 of the loopback address refuses the connection.
        const Ending ending = CoreCallWith(kServed, [](Configuration& c) {
            c.httpClient = nullptr;
            // The refused connection ends the call at the first attempt instead of being tried
            // again with waits between.
            c.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
        });
        // The scripted transport would have answered with success, so a connection error shows
        // that a real HTTP client took its place and tried the address.
        return Expect(!ending.success && ending.code == CoreErrors::NETWORK_CONNECTION, "got " + Describe(ending));
    });
    const auto noTelemetry = [](Configuration& c) {
        c.telemetryProvider = nullptr;
        // The factory is cleared along with the pointer, so that nothing is left in the
        // configuration to make a provider in place of the null one.
        c.configFactories.telemetryProviderCreateFn = nullptr;
    };
    add("telemetry provider (an operation is refused, a core call records nothing)", [noTelemetry] {
        // The same configuration gives two endings: the service client needs telemetry for an
        // operation and refuses it, while the core client goes on without.
        return AllOf({RefusedServiceCall(noTelemetry, CoreErrors::NOT_INITIALIZED, "Unexpected nullptr: m_telemetryProvider"),
                      ExpectSuccess(CoreCallWith(kServed, noTelemetry))});
    });
    add("tracer provider (the call has no span)", [] {
        // Kept outside the configuration lambda so that the row can read the counter of
        // measurements once the call is over.
        const ServiceParts::TelemetryFault working;
        const auto meters = std::make_shared<ServiceParts::HostMeterProvider>(working);
        const ServiceClient service(kServed, [meters](Configuration& c) {
            c.telemetryProvider =
                std::make_shared<trellic::components::tracing::TelemetryProvider>(nullptr, meters, nullptr, nullptr);
        });
        // The elements of a braced list are evaluated from left to right, so ListRoles has
        // finished before the measurements are read. Swapping the two would read the counter
        // before the call.
        return AllOf({ExpectSuccess(service.ListRoles()),
                      Expect(working.measurements->load() > 0, "the meter took no measurement")});
    });
    add("meter provider (an operation is refused, a core call is not)", [] {
        const auto noMeters = [](Configuration& c) {
            // The tracer provider is null here as well, but the row above shows that this alone
            // refuses nothing; the message expected below names the meter.
            c.telemetryProvider = std::make_shared<trellic::components::tracing::TelemetryProvider>(nullptr, nullptr, nullptr,
                                                                                                    nullptr);
        };
        return AllOf({RefusedServiceCall(noMeters, CoreErrors::NOT_INITIALIZED, "Unexpected nullptr: meter"),
                      ExpectSuccess(CoreCallWith(kServed, noMeters))});
    });
    add("executor and executor factory", [] {
        return RefusedServiceCall(
            [](Configuration& c) {
                c.executor = nullptr;
                // As with telemetry, both the executor and its factory have to go, or the factory
                // could still supply one.
                c.configFactories.executorCreateFn = nullptr;
            },
            CoreErrors::NOT_INITIALIZED, "Client is not initialized or already terminated");
    });
    add("endpoint provider (the client makes its own)", [] {
        // The temporary client lives to the end of the full expression, so it outlasts its call.
        return ExpectSuccess(ServiceClient(kServed, {}, nullptr).ListRoles());
    });
    return rows;
}

// --- cancelled threads ---------------------------------------------------------------------------

// What a row drives: a call on a client that runs the gated part, and the client's destruction.
struct Subject {
    // Called from two threads, one after the other, and on the same client both times. It must not
    // be called after destroy, which leaves the shared slot empty.
    std::function<Ending()> call;
    // Ends the client at a moment the row chooses, even though the closures that refer to it still
    // exist. No call may be running on another thread by then.
    std::function<void()> destroy;
};

// The check of a cancelled-thread row: a thread's call blocks in the gated part and is cancelled;
// then another thread's call succeeds and the client is destroyed.
inline std::string CancelInside(const std::shared_ptr<Gate>& gate, const Subject& subject,
                                const std::function<std::string(const Ending&)>& expectAfter = ExpectSuccess) {
    pthread_t caller;
    // On the heap and not on this stack, so that the thread's argument stays valid if this
    // function returns early while the thread is still running.
    auto* call = new std::function<Ending()>(subject.call);
    // A lambda without captures converts to the plain function pointer pthread_create takes; the
    // call itself therefore travels through the void pointer.
    const auto body = [](void* argument) -> void* {
        auto* own = static_cast<std::function<Ending()>*>(argument);
        (*own)();
        // A call that runs to its end gives null, which the check after the join tells apart from
        // PTHREAD_CANCELED.
        return nullptr;
    };
    if (pthread_create(&caller, nullptr, body, call) != 0) return "no thread";
    // Cancelling before the thread is inside the part could stop it somewhere else in the call,
    // and the row would then test another place than the one it names.
    if (!gate->WaitForEntry()) return "the call never reached the part";
    // This only requests the cancellation. With the default deferred type it takes effect at a
    // cancellation point, so the wait that holds the thread in the gate has to be one.
    pthread_cancel(caller);
    void* result = nullptr;
    // Returns only once the thread has finished unwinding, so the next call meets the client as
    // the cancelled one left it.
    pthread_join(caller, &result);
    // Only after the join, because the function object is in use for as long as the thread runs,
    // and a cancelled body never gets to a line that could free it.
    delete call;
    if (result != PTHREAD_CANCELED) return "the thread was not cancelled";
    Ending after;
    // This call goes through the same client and can enter the same part, so the gate has to let
    // later entries pass. A lock still held by the cancelled call would hang it here until the
    // alarm. The ending is written by the thread and read after the join, so it needs no lock.
    std::thread other([&] { after = subject.call(); });
    other.join();
    const std::string afterFailure = expectAfter(after);
    // Runs even when the second call ended wrongly. A client that waits for a call still counted
    // as in flight would hang here, and the alarm would then fail the row.
    subject.destroy();
    return afterFailure.empty() ? "" : "another thread's call: " + afterFailure;
}

// A row that runs its check in a child process, killed by an alarm after 20 s.
inline Row Isolated(std::string name, std::function<std::string()> check) {
    return {std::move(name), [check] {
                // The alarm is set inside the child because it belongs to the process that asks
                // for it: by default SIGALRM ends that process, and the table's own must live on.
                return CheckInChild({"", [check] {
                                         ::alarm(20);
                                         return ServiceParts::NothingEscapes(check);
                                     }});
            }};
}

// A service client over a ScriptedTransport, kept until the row destroys it.
inline Subject ServiceSubject(const Answer& answer, const ServiceParts::Configure& configure = {},
                              std::shared_ptr<ServiceParts::EndpointProvider> endpointProvider = nullptr) {
    // Two levels of pointer: both closures share one slot, and the slot owns the client. With a
    // plain shared pointer, the copy held by the call closure would keep the client alive past
    // destroy. The client is made on the row's own thread, so a gated part must not be entered
    // during construction, or the row itself would block.
    auto service = std::make_shared<std::unique_ptr<ServiceClient>>(
        std::make_unique<ServiceClient>(answer, configure, std::move(endpointProvider)));
    return {[service] { return (*service)->ListRoles(); }, [service] { service->reset(); }};
}

// A V4-signed core client, kept until the row destroys it.
inline Subject CoreSubject(std::shared_ptr<Vexa::Client::VexaAuthSigner> signer) {
    // The same shared slot as in ServiceSubject, so that resetting it destroys the client while
    // the call closure still exists.
    auto client = std::make_shared<std::unique_ptr<Vexa::Client::VexaJsonClient>>(
        std::make_unique<Vexa::Client::VexaJsonClient>(QuickRetries(std::make_shared<ScriptedTransport>(std::vector<int>{200})),
                                                       std::move(signer),
                                                       std::make_shared<Vexa::Client::JsonErrorMarshaller>()));
    return {[client] { return CallOn(**client, "http://127.0.0.1:9/probe"); }, [client] { client->reset(); }};
}

// Holds the thread before any signing is done, then signs as the base does, so that the later call
// goes out properly signed. The using declaration keeps the base's other SignRequest overloads
// visible, which the override would otherwise hide.
class GatedSigner : public Vexa::Client::VexaAuthV4Signer {
public:
    explicit GatedSigner(std::shared_ptr<Gate> gate)
        : VexaAuthV4Signer(HostCredentials(), "probe", "north-1"), m_gate(std::move(gate)) {}
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(Vexa::Http::HttpRequest& request, const char* region, const char* service,
                     bool signBody) const override {
        m_gate->Pass();
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }

private:
    const std::shared_ptr<Gate> m_gate;
};

// Holds the thread one level deeper than GatedSigner: a real V4 signer is at work and has asked
// for its keys, so the unwinding also passes through the signer's own code.
class GatedCredentials : public Vexa::Auth::VexaCredentialsProvider {
public:
    explicit GatedCredentials(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
    Vexa::Auth::VexaCredentials GetVexaCredentials() override {
        m_gate->Pass();
        return Vexa::Auth::VexaCredentials("AKIDHOST", "host-secret");
    }

private:
    const std::shared_ptr<Gate> m_gate;
};

// Holds the thread between two attempts of a call, after an answer has come back and before the
// decision to try again. The decision itself is left to the standard strategy.
class GatedRetries : public Vexa::Client::StandardRetryStrategy {
public:
    explicit GatedRetries(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
    bool ShouldRetry(const Vexa::Client::VexaError<CoreErrors>& error, long attempted) const override {
        m_gate->Pass();
        return StandardRetryStrategy::ShouldRetry(error, attempted);
    }
    // A fixed short delay in place of the strategy's own, so that a retry does not eat into the
    // row's time.
    long CalculateDelayBeforeNextRetry(const Vexa::Client::VexaError<CoreErrors>&, long) const override { return 1; }

private:
    const std::shared_ptr<Gate> m_gate;
};

// Holds the thread while the client asks for a meter. Past the gate it must return a real meter,
// because an operation without one is refused, as the null meter provider row shows.
class GatedMeterProvider : public trellic::components::tracing::MeterProvider {
public:
    explicit GatedMeterProvider(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
    std::shared_ptr<trellic::components::tracing::Meter> GetMeter(std::string,
                                                                  const trellic::components::tracing::Attributes&) override {
        m_gate->Pass();
        return std::make_shared<ServiceParts::HostMeter>(ServiceParts::TelemetryFault());
    }

private:
    const std::shared_ptr<Gate> m_gate;
};

// Holds the thread inside a log call, so the cancellation unwinds through whatever code of the SDK
// was logging. The level is Error because that is the level the refused answer is logged at.
class GatedLogSystem : public RecordingLogSystem {
public:
    explicit GatedLogSystem(std::shared_ptr<Gate> gate)
        : RecordingLogSystem(Vexa::Utils::Logging::LogLevel::Error), m_gate(std::move(gate)) {}
    void LogStream(Vexa::Utils::Logging::LogLevel level, const char* tag, const std::ostringstream& text) override {
        m_gate->Pass();
        RecordingLogSystem::LogStream(level, tag, text);
    }

private:
    const std::shared_ptr<Gate> m_gate;
};

inline std::vector<Row> CancelledThreadRowList() {
    using Configuration = Vexa::Client::ClientConfiguration;
    std::vector<Row> rows;
    const auto add = [&rows](const std::string& part, std::function<std::string(const std::shared_ptr<Gate>&)> check) {
        // The gate is made when the check runs, inside the child, so no row meets a gate that
        // another has already used.
        rows.push_back(Isolated("a thread cancelled inside the " + part, [check] { return check(std::make_shared<Gate>()); }));
    };
    add("signer", [](const std::shared_ptr<Gate>& gate) {
        // The part and CancelInside must be given the same gate; with two, the wait for entry
        // would watch one that nobody enters.
        return CancelInside(gate, CoreSubject(std::make_shared<GatedSigner>(gate)));
    });
    add("credentials provider", [](const std::shared_ptr<Gate>& gate) {
        // The signer is the real one and only its credentials provider is gated.
        return CancelInside(gate, CoreSubject(std::make_shared<Vexa::Client::VexaAuthV4Signer>(
                                      std::make_shared<GatedCredentials>(gate), "probe", "north-1")));
    });
    add("HTTP client", [](const std::shared_ptr<Gate>& gate) {
        return CancelInside(gate, ServiceSubject(kServed, [gate](Configuration& c) {
                                c.httpClient = std::make_shared<ScriptedTransport>(
                                    std::vector<int>{kServed.status}, kServed.body,
                                    [gate](int, const std::shared_ptr<Vexa::Http::HttpRequest>&,
                                           std::shared_ptr<Vexa::Http::HttpResponse>&) {
                                        gate->Pass();
                                        // The hook sets no response of its own, so the success
                                        // wanted of the second call has to come from the scripted
                                        // status.
                                        return false;
                                    });
                            }));
    });
    add("retry strategy", [](const std::shared_ptr<Gate>& gate) {
        return CancelInside(gate, ServiceSubject(kServed, [gate](Configuration& c) {
                                // The 500 is what brings the first call to ShouldRetry, where it
                                // is cancelled; the 200 is left for the next call, which then
                                // succeeds.
                                c.httpClient = std::make_shared<ScriptedTransport>(std::vector<int>{500, 200}, kServed.body);
                                c.retryStrategy = std::make_shared<GatedRetries>(gate);
                            }));
    });
    add("telemetry's meter provider", [](const std::shared_ptr<Gate>& gate) {
        return CancelInside(gate, ServiceSubject(kServed, [gate](Configuration& c) {
                                c.telemetryProvider = std::make_shared<trellic::components::tracing::TelemetryProvider>(
                                    nullptr, std::make_shared<GatedMeterProvider>(gate), nullptr, nullptr);
                            }));
    });
    add("endpoint provider", [](const std::shared_ptr<Gate>& gate) {
        return CancelInside(gate, ServiceSubject(kServed, {}, std::make_shared<ServiceParts::HostEndpointProvider>([gate](const auto&) {
                                                     // The thread is held before an address is known, so
                                                     // nothing has been sent when it is cancelled.
                                                     gate->Pass();
                                                     return ServiceParts::EndpointAt("http://127.0.0.1:9");
                                                 })));
    });
    add("log system", [](const std::shared_ptr<Gate>& gate) {
        // A 401 answer is logged at error level: the first call blocks there; the next one ends
        // with the 401's error as a call without the log system does.
        const std::string expected = Describe(ServiceParts::ServiceCall(kRefused));
        // Installed only after the expected text has been taken from a call without it: that call
        // logs an error too, and would otherwise be the one held at the gate, on the row's own
        // thread. Logging is set for the whole process, which here is the row's child.
        Vexa::Utils::Logging::InitializeLogging(std::make_shared<GatedLogSystem>(gate));
        const std::string failure = CancelInside(gate, ServiceSubject(kRefused), [expected](const Ending& after) {
            // The second call cannot be judged by success, since the refused answer is an error
            // for it as well. It must end exactly as the reference call did.
            return Expect(Describe(after) == expected, "expected " + expected + ", got " + Describe(after));
        });
        // CancelInside has already destroyed the client when it gets through its steps, so the
        // client's last messages still find a log system.
        Vexa::Utils::Logging::ShutdownLogging();
        return failure;
    });
    return rows;
}

}  // namespace NullAndCancelled

inline Section NullPartSection() { return {"null parts", NullAndCancelled::NullPartRows()}; }

inline Section CancelledThreadRows() {
    return {"a thread cancelled inside a host part", NullAndCancelled::CancelledThreadRowList()};
}

}  // namespace HostParts
}  // namespace VexaTest
