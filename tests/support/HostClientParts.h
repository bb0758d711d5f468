/*
 * Builds a table of named checks, each of which hands one ill-behaved part to a core JSON client
 * and compares how the call ended with an expected code and message. Most rows go through Call or
 * CallOver, which build a client for that one call over a scripted transport; rows that need the
 * client itself, for its flags, its typed result or a part that calls back into it, build it in
 * place. The checks run when a row is run, not when the table is built, so their lambdas copy what
 * they need. ClientPartRows joins the groups into one section.
 */
#pragma once
// The parts a host hands to a client's core, each written the careless ways a host writes it: it
// throws a std::exception, throws something that is not one, throws std::bad_alloc, answers null
// or an empty object, or calls back into the same client. Whatever the part does, the process
// lives, nothing escapes the call, and the call ends with an error naming the part (running out of
// memory with the out-of-memory error); a part the host hands in is the one that runs.

#include <HostPartsTable.h>
#include <ProbeRequest.h>

#include <vexa/core/auth/VexaAuthSigner.h>
#include <vexa/core/auth/VexaAuthSignerProvider.h>
#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaBearerToken.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/CallScope.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/client/VexaJsonClient.h>
#include <vexa/core/telemetry/NoopTelemetryProvider.h>
#include <vexa/core/telemetry/TelemetryProvider.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace VexaTest {
namespace HostParts {

namespace ClientParts {

using Vexa::Client::CoreErrors;
using Vexa::Client::VexaError;
using Vexa::Http::HttpRequest;
using Vexa::Http::HttpResponse;

// Expected message of a std::bad_alloc ending, whichever part threw it; ThrowingRows pairs it with
// INTERNAL_FAILURE instead of the part's own code.
constexpr char kOutOfMemory[] = "Out of memory during the call";

// The three ways a careless part throws.
enum class Throw { STANDARD, NOT_AN_EXCEPTION, OUT_OF_MEMORY };

// Marked noreturn so that an override or lambda with a return type, such as GetSigner, can consist
// of this call alone. The last throw has no test of its own, so a value other than the first two
// also ends in std::bad_alloc.
[[noreturn]] inline void ThrowAs(Throw kind) {
    if (kind == Throw::STANDARD) throw std::runtime_error("a host part failed");
    if (kind == Throw::NOT_AN_EXCEPTION) throw 42;
    throw std::bad_alloc();
}

// A row for each way of throwing: the call ends with `code` and `message`, or with the
// out-of-memory error for std::bad_alloc.
inline std::vector<Row> ThrowingRows(const std::string& part, std::function<Ending(Throw)> call, CoreErrors code,
                                     const std::string& message) {
    // The row names come from here: the part "the HTTP client" gives "the HTTP client throwing 42"
    // for the second kind.
    const struct {
        Throw kind;
        const char* what;
    } kinds[] = {{Throw::STANDARD, "a std::exception"},
                 {Throw::NOT_AN_EXCEPTION, "42"},
                 {Throw::OUT_OF_MEMORY, "std::bad_alloc"}};
    std::vector<Row> rows;
    for (const auto& kind : kinds) {
        // Copied out because the row's check runs after this function has returned and its array
        // is gone; the call, code and message are captured by copy for the same reason.
        const Throw thrown = kind.kind;
        rows.push_back({part + " throwing " + kind.what, [call, thrown, code, message] {
                            const Ending ending = call(thrown);
                            // Running out of memory is reported alike for every part: a signer
                            // provider that throws a std::exception ends with
                            // CLIENT_SIGNING_FAILURE, but one that throws std::bad_alloc ends with
                            // INTERNAL_FAILURE.
                            if (thrown == Throw::OUT_OF_MEMORY)
                                return ExpectError(ending, CoreErrors::INTERNAL_FAILURE, kOutOfMemory);
                            return ExpectError(ending, code, message);
                        }});
    }
    return rows;
}

// Credentials with both halves filled in, so that signing succeeds and a row fails only for the
// part it tests. NeverRetriedRows leaves the secret empty to get a refusal instead.
inline std::shared_ptr<Vexa::Auth::VexaCredentialsProvider> WholePair() {
    return std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(
        Vexa::Auth::VexaCredentials("AKIDHOST", "host-secret"));
}

// The default argument is evaluated at each call, so signers made without an argument do not share
// a credentials provider.
inline std::shared_ptr<Vexa::Client::VexaAuthSigner> V4(
    const std::shared_ptr<Vexa::Auth::VexaCredentialsProvider>& credentials = WholePair()) {
    return std::make_shared<Vexa::Client::VexaAuthV4Signer>(credentials, "probe", "north-1");
}

// One call through a core client built from the configuration and the signer provider.
inline Ending Call(const Vexa::Client::ClientConfiguration& configuration,
                   const std::shared_ptr<Vexa::Auth::VexaAuthSignerProvider>& signers,
                   const ProbeRequest& request = ProbeRequest(), const char* signerName = Vexa::Auth::YENDRAL_SIGNER,
                   const std::shared_ptr<Vexa::Client::VexaErrorMarshaller>& marshaller =
                       std::make_shared<Vexa::Client::JsonErrorMarshaller>()) {
    // The client lives for this one call. Whatever a row wants to carry from one call to the next
    // has to sit in the transport or in the part that it shares between them.
    const Vexa::Client::VexaJsonClient client(configuration, signers, marshaller);
    return CallOn(client, "http://127.0.0.1:9/probe", request, signerName);
}

// The client asks this provider for a signer by name, so the name given to Call has to be the one
// the signer answers: YENDRAL_SIGNER for the V4 signer, NULL_SIGNER for a null signer.
inline std::shared_ptr<Vexa::Auth::VexaAuthSignerProvider> Signers(
    const std::shared_ptr<Vexa::Client::VexaAuthSigner>& signer = V4()) {
    return std::make_shared<Vexa::Auth::DefaultAuthSignerProvider>(signer);
}

// --- the HTTP client ---------------------------------------------------------------------------

inline Ending CallOver(const std::shared_ptr<ScriptedTransport>& transport, const ProbeRequest& request = ProbeRequest()) {
    // Two calls over the same transport use two clients, yet the transport goes on counting its
    // calls across both; the row with an earlier request's response relies on that.
    return Call(QuickRetries(transport), Signers(), request);
}

// Each misbehaviour is a hook given to ScriptedTransport, which receives the number of the call,
// the request and the answer to fill in. Rows that replace the answer return true from the hook.
inline std::vector<Row> TransportRows() {
    std::vector<Row> rows = ThrowingRows(
        "the HTTP client",
        [](Throw kind) {
            // The hook states its return type because its body only throws: with no return
            // statement the lambda would be deduced to return void, not bool.
            return CallOver(std::make_shared<ScriptedTransport>(
                std::vector<int>{200}, "{}",
                [kind](int, const std::shared_ptr<HttpRequest>&, std::shared_ptr<HttpResponse>&) -> bool { ThrowAs(kind); }));
        },
        CoreErrors::INTERNAL_FAILURE, "The HTTP client threw an exception");
    // A transport that looks at none of the client's flags is never handed a request while they
    // say no.
    const struct {
        const char* what;
        // A plain function pointer is enough, as the lambdas below capture nothing. The row copies
        // the whole entry, and its texts are string literals, so nothing in it refers to this
        // local array once the rows are returned.
        void (*flag)(Vexa::Client::VexaJsonClient&);
        const char* message;
    } flags[] = {{"disabled", [](Vexa::Client::VexaJsonClient& c) { c.DisableRequestProcessing(); },
                  "Request processing is disabled"},
                 {"cancelled", [](Vexa::Client::VexaJsonClient& c) { c.CancelTransfersInFlight(); },
                  "Request cancelled: the client is shutting down"}};
    for (const auto& flag : flags) {
        rows.push_back({std::string("the HTTP client ignoring the client's flags: not called once ") + flag.what,
                        [flag] {
                            const auto transport = std::make_shared<ScriptedTransport>(std::vector<int>{200});
                            Vexa::Client::VexaJsonClient client(QuickRetries(transport), Signers(),
                                                                std::make_shared<Vexa::Client::JsonErrorMarshaller>());
                            ProbeRequest request;
                            // Raising the flag from the signed handler puts the change inside the
                            // call, after signing and before sending. A check of the flags made
                            // only when the call begins would miss it, and the transport would be
                            // called.
                            request.SetRequestSignedHandler([&client, &flag](const HttpRequest&) { flag.flag(client); });
                            const Ending ending = CallOn(client, "http://127.0.0.1:9/probe", request);
                            // The error alone would not prove the point: a client could send the
                            // request and report the cancellation afterwards, so the transport
                            // must also have seen nothing.
                            return AllOf({ExpectError(ending, CoreErrors::USER_CANCELLED, flag.message),
                                          Expect(transport->Seen().empty(), "the transport was called")});
                        }});
    }
    // The control for the rows around it: with no hook the same set-up succeeds, and the count of
    // one shows that the answer came through the host's transport without a repeat.
    rows.push_back({"the HTTP client well behaved", [] {
                        const auto transport = std::make_shared<ScriptedTransport>(std::vector<int>{200});
                        return AllOf({ExpectSuccess(CallOver(transport)),
                                      Expect(transport->Seen().size() == 1, "expected one request sent")});
                    }});
    rows.push_back({"the HTTP client answering null", [] {
                        const auto transport = std::make_shared<ScriptedTransport>(
                            std::vector<int>{200}, "{}",
                            [](int, const std::shared_ptr<HttpRequest>&, std::shared_ptr<HttpResponse>& answer) {
                                // The hook reports that it has dealt with the request, yet leaves
                                // no response behind, so the client has to test the pointer before
                                // it reads a status from it.
                                answer = nullptr;
                                return true;
                            });
                        return ExpectError(CallOver(transport), CoreErrors::INTERNAL_FAILURE,
                                           "The HTTP client answered no response");
                    }});
    // A response made for no request, as an error answer and as a success to a request with a
    // response stream of its own.
    for (const int status : {500, 200}) {
        rows.push_back({"the HTTP client answering a " + std::to_string(status) + " made for no request", [status] {
                            const auto transport = std::make_shared<ScriptedTransport>(
                                std::vector<int>{status}, "{}",
                                [status](int, const std::shared_ptr<HttpRequest>&, std::shared_ptr<HttpResponse>& answer) {
                                    // A response built from a null request belongs to no call. The
                                    // client has to notice this before it uses the status or the
                                    // body, which otherwise look like an ordinary answer.
                                    answer = std::make_shared<HttpResponse>(nullptr);
                                    answer->SetResponseCode(status);
                                    answer->GetResponseBody() << "{}";
                                    return true;
                                });
                            ProbeRequest request;
                            // Gives the request a stream of its own, which the response above was
                            // not made with: its body went into a stream the caller did not
                            // supply.
                            request.SetResponseStreamFactory([] { return new std::stringstream(); });
                            return ExpectError(CallOver(transport, request), CoreErrors::INTERNAL_FAILURE,
                                               "The HTTP client answered with a response to another request");
                        }});
    }
    // The transport's hook refers to the local kept response by reference. That variable is
    // declared before the transport, so it outlives the hook.
    rows.push_back({"the HTTP client answering with the response of an earlier request", [] {
                        // The first call's response is kept and handed to the second call.
                        std::shared_ptr<HttpResponse> earlier;
                        const auto transport = std::make_shared<ScriptedTransport>(
                            std::vector<int>{200}, "{}",
                            [&earlier](int call, const std::shared_ptr<HttpRequest>& request,
                                       std::shared_ptr<HttpResponse>& answer) {
                                // Calls are counted from 1. Call 1 builds a response for its own
                                // request and succeeds; call 2 skips this block and is handed the
                                // same object, which still names the first request.
                                if (call == 1) {
                                    earlier = std::make_shared<HttpResponse>(request);
                                    earlier->SetResponseCode(200);
                                    earlier->GetResponseBody() << "{}";
                                }
                                answer = earlier;
                                return true;
                            });
                        ProbeRequest first;
                        // Only the first request has a stream factory, so the two calls also
                        // differ in where their bodies are meant to go.
                        first.SetResponseStreamFactory([] { return new std::stringstream(); });
                        // Has to run before the second call: it is what fills the kept response.
                        // Its success shows that the response was acceptable for the request it
                        // was made for.
                        const Ending firstEnding = CallOver(transport, first);
                        const Ending second = CallOver(transport);
                        return AllOf({ExpectSuccess(firstEnding),
                                      ExpectError(second, CoreErrors::INTERNAL_FAILURE,
                                                  "The HTTP client answered with a response to another request")});
                    }});
    rows.push_back({"the HTTP client making a call on the same client while it sends", [] {
                        // The transport asks the client it serves for something first.
                        std::atomic<bool> nested{false};
                        // Declared empty before the transport and filled in after it, because the
                        // hook needs the client and the client needs the transport. The hook holds
                        // it by reference, so the two do not own each other and both are destroyed
                        // at the end of the check.
                        std::shared_ptr<Vexa::Client::VexaJsonClient> client;
                        std::string inner;
                        const auto transport = std::make_shared<ScriptedTransport>(
                            std::vector<int>{200}, "{}",
                            [&](int, const std::shared_ptr<HttpRequest>&, std::shared_ptr<HttpResponse>&) {
                                // The exchange answers the old value, so only the first send makes
                                // the inner call. The inner call comes through this same hook,
                                // finds true and goes straight on; without the flag each send
                                // would start another without end.
                                if (!nested.exchange(true)) {
                                    inner = Describe(EndingOf(client->MakeRequest(
                                        Vexa::Http::URI("http://127.0.0.1:9/inner"), ProbeRequest(),
                                        Vexa::Http::HttpMethod::HTTP_GET, Vexa::Auth::YENDRAL_SIGNER)));
                                }
                                // Leaves the scripted 200 as the answer, for the inner send as
                                // well as for the outer one.
                                return false;
                            });
                        client = std::make_shared<Vexa::Client::VexaJsonClient>(
                            QuickRetries(transport), Signers(), std::make_shared<Vexa::Client::JsonErrorMarshaller>());
                        // The inner call starts and ends while the outer one is still inside the
                        // transport. A lock that the client held across its send would leave this
                        // line waiting for itself.
                        const Ending outer = CallOn(*client, "http://127.0.0.1:9/outer");
                        return AllOf({ExpectSuccess(outer), Expect(inner == "success", "the inner call: " + inner)});
                    }});
    return rows;
}

// --- signers and their providers ---------------------------------------------------------------

class ThrowingSignerProvider : public Vexa::Auth::VexaAuthSignerProvider {
public:
    explicit ThrowingSignerProvider(Throw kind) : m_kind(kind) {}
    // Fails in the lookup itself, before there is a signer to run, so the error has to name the
    // provider and not a signer.
    std::shared_ptr<Vexa::Client::VexaAuthSigner> GetSigner(const std::string&) const override { ThrowAs(m_kind); }

private:
    const Throw m_kind;
};

class NullSignerProvider : public Vexa::Auth::VexaAuthSignerProvider {
public:
    // Answers null whatever the name, the quiet counterpart of a throw: the client has to report
    // the name it asked for instead of using the pointer.
    std::shared_ptr<Vexa::Client::VexaAuthSigner> GetSigner(const std::string&) const override { return nullptr; }
};

// A host's anonymous signer, counting its runs.
class CountingNullSigner : public Vexa::Client::VexaNullSigner {
public:
    using VexaNullSigner::SignRequest;
    // Counts the run and leaves the work to the base. The using-declaration above keeps the base's
    // other SignRequest overloads visible, which this override would otherwise hide.
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        ++runs;
        return VexaNullSigner::SignRequest(request, region, service, signBody);
    }
    // Mutable because signing is a const operation, atomic so that the count also holds if
    // requests are signed on more than one thread.
    mutable std::atomic<int> runs{0};
};

// A signer whose name is null.
class Nameless : public Vexa::Client::VexaAuthSigner {
public:
    // The name is what a signer is looked up by, so the null has to be survived in the lookup; the
    // row expects the same error as for a name nobody registered.
    const char* GetName() const override { return nullptr; }
    using VexaAuthSigner::SignRequest;
    // Would sign without complaint if it were reached, so a signing failure in its row can come
    // only from the lookup.
    bool SignRequest(HttpRequest&, const char*, const char*, bool) const override { return true; }
};

// Asks the client it signs for for something before it signs (once: the call it makes is signed
// the plain way).
class CallingBackSigner : public Vexa::Client::VexaAuthV4Signer {
public:
    // Signs for real with a complete pair, which is why its row can look for an authorization
    // header on what was sent.
    CallingBackSigner() : VexaAuthV4Signer(WholePair(), "probe", "north-1") {}
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        // The exchange comes first, so the first signing uses up the one inner call even when the
        // client is not set yet: set the client before any call. The inner call is signed by this
        // same object, finds the flag up and does not recurse. The flag stays up afterwards, so
        // one signer makes at most one inner call.
        if (!calling.exchange(true) && client != nullptr) {
            inner = Describe(CallOn(*client, "http://127.0.0.1:9/inner"));
        }
        // The outer request is signed only after the inner call has ended, so the transport sees
        // the inner request first and the outer one second.
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
    mutable std::atomic<bool> calling{false};
    // Not owned, and set after construction, because the client is built from a provider that
    // already holds this signer. It has to point to a living client whenever a request is signed.
    const Vexa::Client::VexaJsonClient* client = nullptr;
    mutable std::string inner;
};

inline std::vector<Row> SignerProviderRows() {
    std::vector<Row> rows = ThrowingRows(
        "the signer provider",
        [](Throw kind) {
            return Call(QuickRetries(std::make_shared<ScriptedTransport>(std::vector<int>{200})),
                        std::make_shared<ThrowingSignerProvider>(kind));
        },
        CoreErrors::CLIENT_SIGNING_FAILURE, "The signer provider threw an exception");
    // The name in the expected message is the one Call asks for by default; the provider had no
    // part in choosing it.
    rows.push_back({"the signer provider answering null", [] {
                        return ExpectError(Call(QuickRetries(std::make_shared<ScriptedTransport>(std::vector<int>{200})),
                                                std::make_shared<NullSignerProvider>()),
                                           CoreErrors::CLIENT_SIGNING_FAILURE,
                                           "No signer is registered under the name: Yendral-V4");
                    }});
    rows.push_back({"a host's null signer handed to the client is the one that runs", [] {
                        const auto signer = std::make_shared<CountingNullSigner>();
                        // Has to ask for NULL_SIGNER by name, since the default name would look
                        // for a V4 signer and miss the one handed in.
                        const Ending ending =
                            Call(QuickRetries(std::make_shared<ScriptedTransport>(std::vector<int>{200})),
                                 Signers(signer), ProbeRequest(), Vexa::Auth::NULL_SIGNER);
                        // Success alone says little, because a null signer of the library's own
                        // would succeed just the same. The count tells which of the two ran.
                        return AllOf({ExpectSuccess(ending), Expect(signer->runs == 1, "the host's null signer did not run")});
                    }});
    rows.push_back({"a signer making a call on the same client while it signs", [] {
                        const auto signer = std::make_shared<CallingBackSigner>();
                        const auto transport = std::make_shared<ScriptedTransport>(std::vector<int>{200});
                        const Vexa::Client::VexaJsonClient client(QuickRetries(transport), Signers(signer),
                                                                  std::make_shared<Vexa::Client::JsonErrorMarshaller>());
                        // Has to come before the call below, or the signer would sign plainly and
                        // the inner ending would stay empty.
                        signer->client = &client;
                        const Ending outer = CallOn(client, "http://127.0.0.1:9/outer");
                        const auto seen = transport->Seen();
                        // The second request seen is the outer one, since the inner call was sent
                        // while the outer was being signed. Its header shows that the interrupted
                        // signing was still completed.
                        return AllOf({ExpectSuccess(outer), Expect(signer->inner == "success", "the inner call: " + signer->inner),
                                      Expect(seen.size() == 2 && !HeaderSeen(seen[1], "authorization").empty(),
                                             "expected both calls sent signed")});
                    }});
    // The signer is registered through the ordinary provider, so this checks that a null name
    // counts as no match and is not read as text.
    rows.push_back({"a signer answering a null name", [] {
                        return ExpectError(Call(QuickRetries(std::make_shared<ScriptedTransport>(std::vector<int>{200})),
                                                Signers(std::make_shared<Nameless>())),
                                           CoreErrors::CLIENT_SIGNING_FAILURE,
                                           "No signer is registered under the name: Yendral-V4");
                    }});
    return rows;
}

// --- credentials and bearer-token providers ----------------------------------------------------

class ThrowingCredentials : public Vexa::Auth::VexaCredentialsProvider {
public:
    explicit ThrowingCredentials(Throw kind) : m_kind(kind) {}
    // Thrown while the V4 signer asks for its credentials, so the exception passes through the
    // signer on its way out; the error still has to name the credentials provider.
    Vexa::Auth::VexaCredentials GetVexaCredentials() override { ThrowAs(m_kind); }

private:
    const Throw m_kind;
};

// Fetches its credentials with a call on the client they sign for: the call it makes while it
// fetches is answered with fixed credentials.
class CallingBackCredentials : public Vexa::Auth::VexaCredentialsProvider {
public:
    Vexa::Auth::VexaCredentials GetVexaCredentials() override {
        // True only for a fetch that is not already inside another. The inner call's own signing
        // comes back here, finds the flag up and takes the fixed credentials below. As the
        // exchange runs before the test of the pointer, a fetch made before the client is set
        // leaves the flag up for good.
        if (!fetching.exchange(true) && client != nullptr) {
            inner = Describe(CallOn(*client, "http://127.0.0.1:9/credentials"));
            // Lowered once the inner call has ended, so each later outermost fetch calls the
            // client again. A second fetch by the outer call would therefore show up as a third
            // request.
            fetching = false;
        }
        return Vexa::Auth::VexaCredentials("AKIDHOST", "host-secret");
    }
    std::atomic<bool> fetching{false};
    // Not owned; the row sets it once the client exists, before the first call.
    const Vexa::Client::VexaJsonClient* client = nullptr;
    std::string inner;
};

class ThrowingTokens : public Vexa::Auth::VexaBearerTokenProviderBase {
public:
    explicit ThrowingTokens(Throw kind) : m_kind(kind) {}
    // Reached while the bearer signer prepares the request, the counterpart for tokens of the
    // throwing credentials provider.
    Vexa::Auth::VexaBearerToken GetVexaBearerToken() override { ThrowAs(m_kind); }

private:
    const Throw m_kind;
};

// Asks for BEARER_SIGNER by name, which is how the request reaches the bearer signer and through
// it the given token provider.
inline Ending CallWithBearer(const std::shared_ptr<Vexa::Auth::VexaBearerTokenProviderBase>& tokens) {
    return Call(QuickRetries(std::make_shared<ScriptedTransport>(std::vector<int>{200})),
                std::make_shared<Vexa::Auth::BearerTokenAuthSignerProvider>(tokens), ProbeRequest(),
                Vexa::Auth::BEARER_SIGNER);
}

inline std::vector<Row> CredentialRows() {
    std::vector<Row> rows = ThrowingRows(
        "the credentials provider",
        [](Throw kind) {
            // Three layers lie between the call and the throw: the signer provider finds the V4
            // signer, the signer asks for credentials, and the credentials provider throws. The
            // first two work as usual, so the failure can be blamed on the third alone.
            return Call(QuickRetries(std::make_shared<ScriptedTransport>(std::vector<int>{200})),
                        Signers(V4(std::make_shared<ThrowingCredentials>(kind))));
        },
        CoreErrors::CLIENT_SIGNING_FAILURE, "The credentials provider threw an exception");
    rows.push_back({"the credentials provider making a call on the same client while it fetches", [] {
                        const auto credentials = std::make_shared<CallingBackCredentials>();
                        const auto transport = std::make_shared<ScriptedTransport>(std::vector<int>{200});
                        const Vexa::Client::VexaJsonClient client(QuickRetries(transport), Signers(V4(credentials)),
                                                                  std::make_shared<Vexa::Client::JsonErrorMarshaller>());
                        // Closes the circle from client to signer to credentials and back, so it
                        // can be done only now that the client is built.
                        credentials->client = &client;
                        const Ending outer = CallOn(client, "http://127.0.0.1:9/outer");
                        // Exactly two requests: the inner one, sent while the outer was still
                        // being signed, and the outer one itself. More would mean that the
                        // credentials were fetched again outside the inner call.
                        return AllOf({ExpectSuccess(outer),
                                      Expect(credentials->inner == "success", "the inner call: " + credentials->inner),
                                      Expect(transport->Seen().size() == 2, "expected both calls sent")});
                    }});
    // The loop takes each row by value so that it can be moved on into the list; the temporary
    // vector lives until the loop ends.
    for (auto row : ThrowingRows(
             "the bearer-token provider", [](Throw kind) { return CallWithBearer(std::make_shared<ThrowingTokens>(kind)); },
             CoreErrors::CLIENT_SIGNING_FAILURE, "The bearer token provider threw an exception")) {
        rows.push_back(std::move(row));
    }
    // A provider that fails without throwing: the default-constructed token holds no text, and the
    // call has to stop at signing instead of going out with nothing to prove who sent it.
    rows.push_back({"the bearer-token provider answering an empty token", [] {
                        return ExpectError(CallWithBearer(std::make_shared<Vexa::Auth::SimpleVexaBearerTokenProvider>(
                                               Vexa::Auth::VexaBearerToken())),
                                           CoreErrors::CLIENT_SIGNING_FAILURE, "The bearer token is empty");
                    }});
    return rows;
}

// --- the retry strategy ------------------------------------------------------------------------

// The standard strategy with quick retries, one of whose duties misbehaves.
class HostRetries : public Vexa::Client::StandardRetryStrategy {
public:
    // Picks the one override that throws. The other two pass to the standard strategy, so the call
    // gets as far as the chosen duty in the ordinary way.
    enum class Duty { SHOULD_RETRY, DELAY, BOOKKEEPING };
    // Quick is static because it is called to build the base, before this object's own members
    // exist.
    HostRetries(Duty duty, Throw kind) : StandardRetryStrategy(Quick()), m_duty(duty), m_kind(kind) {}
    using StandardRetryStrategy::RequestBookkeeping;

    // Asked after a failed attempt, so a row for this duty needs an answer that fails first, such
    // as the 500 in {500, 200}.
    bool ShouldRetry(const VexaError<CoreErrors>& error, long attempted) const override {
        if (m_duty == Duty::SHOULD_RETRY) ThrowAs(m_kind);
        return StandardRetryStrategy::ShouldRetry(error, attempted);
    }
    // Comes into play only once ShouldRetry has said yes, so its rows need an error that the
    // standard strategy retries; a 400 would not bring the call here.
    long CalculateDelayBeforeNextRetry(const VexaError<CoreErrors>& error, long attempted) const override {
        if (m_duty == Duty::DELAY) ThrowAs(m_kind);
        return StandardRetryStrategy::CalculateDelayBeforeNextRetry(error, attempted);
    }
    // Throws even when the request went well, which is what the bookkeeping rows use: the answer
    // is already a success when this runs.
    void RequestBookkeeping(const Vexa::Client::HttpResponseOutcome& outcome) override {
        if (m_duty == Duty::BOOKKEEPING) ThrowAs(m_kind);
        StandardRetryStrategy::RequestBookkeeping(outcome);
    }

private:
    // Sets the base delay to 1 ms so that rows which really retry do not spend the standard wait.
    static Vexa::Client::StandardRetryOptions Quick() {
        Vexa::Client::StandardRetryOptions options;
        options.baseDelayMs = 1;
        return options;
    }
    const Duty m_duty;
    const Throw m_kind;
};

// Asks the client it serves for something before it answers whether to retry.
class CallingBackRetries : public Vexa::Client::StandardRetryStrategy {
public:
    bool ShouldRetry(const VexaError<CoreErrors>& error, long attempted) const override {
        // One inner call per strategy: the flag goes up before the call is made, so a failing
        // inner call that asks the same strategy again gets a plain decision instead of a further
        // call.
        if (!asked.exchange(true) && client != nullptr) {
            inner = Describe(CallOn(*client, "http://127.0.0.1:9/inner"));
        }
        // Allows a single retry: with 0 attempts behind it the standard strategy decides, with 1
        // the answer is no without asking it.
        return attempted < 1 && StandardRetryStrategy::ShouldRetry(error, attempted);
    }
    // Replaces the standard wait, so the row's one retry follows at once.
    long CalculateDelayBeforeNextRetry(const VexaError<CoreErrors>&, long) const override { return 1; }
    mutable std::atomic<bool> asked{false};
    const Vexa::Client::VexaJsonClient* client = nullptr;
    mutable std::string inner;
};

// The transport is made here for this one call, so the statuses are answered from the first on:
// {500, 200} fails once and succeeds if retried.
inline Ending CallWithRetries(const std::shared_ptr<Vexa::Client::RetryStrategy>& retries, std::vector<int> statuses) {
    auto configuration = QuickRetries(std::make_shared<ScriptedTransport>(std::move(statuses)));
    // Takes the place of whatever strategy QuickRetries left in the configuration.
    configuration.retryStrategy = retries;
    return Call(configuration, Signers());
}

// Asks for the longest wait there is before each retry.
class EndlessDelay : public Vexa::Client::StandardRetryStrategy {
public:
    // The awkward value is the largest one: where long has 64 bits, this many milliseconds do not
    // fit in a 64-bit count of nanoseconds. A careless sum with the current time would overflow
    // and could turn the longest wait into none at all.
    long CalculateDelayBeforeNextRetry(const VexaError<CoreErrors>&, long) const override {
        return std::numeric_limits<long>::max();
    }
};

// A call whose strategy asks for LONG_MAX ms before its retry waits (a shorter wait would send the
// retry, answered 200, at once) until its client stops sending, and answers the error it had.
inline std::string CheckEndlessDelay() {
    // The 500 makes the call ask for a retry, and the 200 behind it gives a wrong wait away: a
    // retry sent too early would end the call with success.
    const auto transport = std::make_shared<ScriptedTransport>(std::vector<int>{500, 200});
    auto configuration = QuickRetries(transport);
    configuration.retryStrategy = std::make_shared<EndlessDelay>();
    const auto client = std::make_shared<Vexa::Client::VexaJsonClient>(
        configuration, Signers(), std::make_shared<Vexa::Client::JsonErrorMarshaller>());
    // The calling thread keeps what it uses, should the call outlive this check.
    const auto ending = std::make_shared<std::promise<Ending>>();
    // Taken before the thread starts, and used instead of a join so that the check can give up on
    // a call that never ends.
    std::future<Ending> ended = ending->get_future();
    // Detached because joining a hung call would hang the check too. The thread holds its own
    // shares of the client and the promise, so returning early leaves it nothing dangling.
    std::thread([client, ending] { ending->set_value(CallOn(*client, "http://127.0.0.1:9/probe")); }).detach();
    // Bounds the wait for the first request. If none comes within 10 seconds the loop ends anyway,
    // and the count of requests below reports it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (transport->Seen().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the call now waits for its retry
    // Read before the client is stopped, to tell a retry sent too early (2 here) from one set off
    // by the stop itself (1 here, 2 in all).
    const std::size_t sentBeforeStop = transport->Seen().size();
    // The only thing that can end the wait within the check's time; it comes from another thread
    // than the one that waits.
    client->DisableRequestProcessing();
    // Ten seconds is far more than waking up takes, so running out of it means that the wait did
    // not react to the stop.
    if (ended.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        return "the call still waits after its client stopped sending";
    }
    const Ending last = ended.get();
    // The ending has to be the 500's own error, recognised by being retryable, and not one that
    // speaks of the stop. The second expectation shows that the stop woke the call without letting
    // the retry out.
    return AllOf({Expect(!last.success && last.retryable, "expected the first answer's error, got " + Describe(last)),
                  Expect(sentBeforeStop == 1 && transport->Seen().size() == 1,
                         std::to_string(sentBeforeStop) + " requests sent before the client stopped, " +
                             std::to_string(transport->Seen().size()) + " in all; expected 1")});
}

// A call whose error is never retried ends with that error, whatever the retry strategy would do
// (this one throws as soon as it is asked): a signer's refusal, a part that failed, and a status
// that is not retryable.
inline std::vector<Row> NeverRetriedRows() {
    const struct {
        const char* what;
        // Takes the strategy as an argument so that the same failing call can be made twice, once
        // with a strategy that refuses retries and once with the throwing one.
        std::function<Ending(const std::shared_ptr<Vexa::Client::RetryStrategy>&)> call;
    } cases[] = {
        {"a signer's refusal",
         [](const std::shared_ptr<Vexa::Client::RetryStrategy>& retries) {
             auto configuration = QuickRetries(std::make_shared<ScriptedTransport>(std::vector<int>{200}));
             configuration.retryStrategy = retries;
             // A key id without its secret: the signer runs and refuses, so nothing has thrown and
             // the request is not sent.
             return Call(configuration, Signers(V4(std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(
                                            Vexa::Auth::VexaCredentials("AKIDHOST", "")))));
         }},
        {"the HTTP client throwing",
         [](const std::shared_ptr<Vexa::Client::RetryStrategy>& retries) {
             auto configuration = QuickRetries(std::make_shared<ScriptedTransport>(
                 std::vector<int>{200}, "{}",
                 [](int, const std::shared_ptr<HttpRequest>&, std::shared_ptr<HttpResponse>&) -> bool {
                     ThrowAs(Throw::STANDARD);
                 }));
             configuration.retryStrategy = retries;
             return Call(configuration, Signers());
         }},
        {"a 400", [](const std::shared_ptr<Vexa::Client::RetryStrategy>& retries) {
             // The 200 is there to show a mistake: if the 400 were retried, the call would end
             // with success and differ from the reference.
             return CallWithRetries(retries, {400, 200});
         }},
    };
    std::vector<Row> rows;
    for (const auto& c : cases) {
        // Copies the function out of the table, which is gone by the time the row runs.
        const auto call = c.call;
        rows.push_back({std::string("the retry strategy's ShouldRetry throwing after ") + c.what +
                            ": the call keeps its error",
                        [call] {
                            // The reference ending, taken with a strategy that never retries and
                            // does not throw, so that it holds nothing but the call's own error.
                            const Ending alone = call(std::make_shared<Vexa::Client::NoRetryStrategy>());
                            const Ending ending =
                                call(std::make_shared<HostRetries>(HostRetries::Duty::SHOULD_RETRY, Throw::STANDARD));
                            // The first expectation checks the premise, that this error is one
                            // marked as not retryable. The second compares the two endings as
                            // text, so the strategy's exception may not show in any part that
                            // Describe prints.
                            return AllOf({Expect(!alone.success && !alone.retryable,
                                                 "expected an error never retried, got " + Describe(alone)),
                                          Expect(Describe(ending) == Describe(alone),
                                                 "expected " + Describe(alone) + ", got " + Describe(ending))});
                        }});
    }
    return rows;
}

inline std::vector<Row> RetryStrategyRows() {
    std::vector<Row> rows;
    const struct {
        HostRetries::Duty duty;
        const char* what;
    } duties[] = {{HostRetries::Duty::SHOULD_RETRY, "the retry strategy's ShouldRetry"},
                  {HostRetries::Duty::DELAY, "the retry strategy's delay"}};
    for (const auto& duty : duties) {
        const HostRetries::Duty asked = duty.duty;
        // Both duties use {500, 200}, since the 500 is what makes the client consult the strategy.
        // For DELAY the standard ShouldRetry first agrees to the retry, and only then does the
        // delay throw.
        for (auto row : ThrowingRows(
                 duty.what,
                 [asked](Throw kind) { return CallWithRetries(std::make_shared<HostRetries>(asked, kind), {500, 200}); },
                 CoreErrors::INTERNAL_FAILURE, "The retry strategy threw an exception")) {
            rows.push_back(std::move(row));
        }
    }
    for (auto row : NeverRetriedRows()) rows.push_back(std::move(row));
    rows.push_back({"the retry strategy asking for a wait of LONG_MAX ms", [] { return CheckEndlessDelay(); }});
    // The bookkeeping is a side channel: whatever it throws, running out of memory included, the
    // success stands.
    for (const Throw kind : {Throw::STANDARD, Throw::NOT_AN_EXCEPTION, Throw::OUT_OF_MEMORY}) {
        // The kind appears in the name as its enumerator's number, from 0 for STANDARD to 2 for
        // OUT_OF_MEMORY, which keeps the three names distinct.
        rows.push_back({"the retry strategy's bookkeeping throwing after a success (kind " +
                            std::to_string(static_cast<int>(kind)) + ")",
                        [kind] {
                            // A lone 200 leaves no failure for the strategy to judge, so the throw
                            // can come only from the bookkeeping.
                            return ExpectSuccess(CallWithRetries(
                                std::make_shared<HostRetries>(HostRetries::Duty::BOOKKEEPING, kind), {200}));
                        }});
    }
    rows.push_back({"the retry strategy making a call on the same client while it decides", [] {
                        const auto retries = std::make_shared<CallingBackRetries>();
                        auto configuration = QuickRetries(std::make_shared<ScriptedTransport>(std::vector<int>{500, 200}));
                        configuration.retryStrategy = retries;
                        const Vexa::Client::VexaJsonClient client(configuration, Signers(),
                                                                  std::make_shared<Vexa::Client::JsonErrorMarshaller>());
                        // Set before the outer call, since the strategy's first decision uses up
                        // its one chance to call back.
                        retries->client = &client;
                        const Ending outer = CallOn(client, "http://127.0.0.1:9/outer");
                        // The outer call's 500 is retried once; the inner call, made from the
                        // retry decision, got the next answer (200).
                        return AllOf({ExpectSuccess(outer),
                                      Expect(retries->inner == "success", "the inner call: " + retries->inner)});
                    }});
    return rows;
}

// --- the error marshaller, the response-stream factory and the request's handlers --------------

class HostMarshaller : public Vexa::Client::JsonErrorMarshaller {
public:
    // A null pointer selects the empty error, any other the way of throwing. The pointee is not
    // copied, so it has to live as long as the marshaller is used.
    explicit HostMarshaller(const Throw* kind) : m_kind(kind) {}
    using JsonErrorMarshaller::Marshall;
    VexaError<CoreErrors> Marshall(const HttpResponse&) const override {
        if (m_kind != nullptr) ThrowAs(*m_kind);
        return VexaError<CoreErrors>();  // an empty error
    }

private:
    const Throw* const m_kind;
};

// The 400 is what brings the marshaller in. Its body is well formed and carries a message of its
// own, so an ending that says "no" would mean that the library's marshaller ran instead of the
// host's. The marshaller lives only during the call, which is why a pointer to the caller's
// argument is enough.
inline Ending CallWithMarshaller(const Throw* kind) {
    return Call(QuickRetries(std::make_shared<ScriptedTransport>(std::vector<int>{400}, R"({"message":"no"})")),
                Signers(), ProbeRequest(), Vexa::Auth::YENDRAL_SIGNER, std::make_shared<HostMarshaller>(kind));
}

// A request with an embedded-error check of its own, as a host writes one for a service that
// answers some errors with a success status: it reads the whole body, keeps what it read and
// answers `embedded`.
class EmbeddedErrorProbe : public ProbeRequest {
public:
    explicit EmbeddedErrorProbe(bool embedded) : m_embedded(embedded) {}
    bool HasEmbeddedError(std::iostream& body, const Vexa::HeaderValueCollection&) const override {
        // Reads raw characters, white space included, and leaves the body's read position at its
        // end, so whoever reads the body next finds nothing unless it is rewound. The text
        // replaces that of an earlier check.
        read.assign(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
        return m_embedded;
    }
    // Mutable because the check is a const operation; the row compares it with the body that was
    // sent.
    mutable std::string read;

private:
    const bool m_embedded;
};

// After the check has read the body to its end, the call still reads it whole: as its result when
// the check found no error, as the error's body when it found one.
inline std::vector<Row> EmbeddedErrorRows() {
    std::vector<Row> rows;
    rows.push_back({"a request's embedded-error check reading the body, then finding no error", [] {
                        const std::string body = R"({"kept":"whole"})";
                        const EmbeddedErrorProbe request(false);
                        // Built in place instead of through CallOver, because the row needs the
                        // parsed result and an Ending does not hand that over here.
                        const Vexa::Client::VexaJsonClient client(
                            QuickRetries(std::make_shared<ScriptedTransport>(std::vector<int>{200}, body)), Signers(),
                            std::make_shared<Vexa::Client::JsonErrorMarshaller>());
                        const auto outcome = client.MakeRequest(Vexa::Http::URI("http://127.0.0.1:9/probe"), request,
                                                                Vexa::Http::HttpMethod::HTTP_GET, Vexa::Auth::YENDRAL_SIGNER);
                        // Has to come before the result is read below, which exists only when the
                        // call succeeded.
                        if (!outcome.IsSuccess()) return "expected success, got " + Describe(EndingOf(outcome));
                        const std::string kept = outcome.GetResult().GetPayload().View().GetString("kept");
                        // Both readers have to get the entire text: the check, which came first,
                        // and the parser after it. Had the body not been rewound, the first
                        // expectation would hold and the second would fail.
                        return AllOf({Expect(request.read == body, "the check read \"" + request.read + "\""),
                                      Expect(kept == "whole", "the result read \"" + kept + "\", not the whole body")});
                    }});
    rows.push_back({"a request's embedded-error check reading the body, then finding an error", [] {
                        const EmbeddedErrorProbe request(true);
                        // The status is 200, so only the request's own check makes this an error.
                        // The body has the shape the JSON error marshaller reads, and its message
                        // has to come out of it.
                        const Ending ending = CallOver(
                            std::make_shared<ScriptedTransport>(std::vector<int>{200},
                                                                R"({"__type":"ValidationException","message":"embedded"})"),
                            request);
                        // The message can be "embedded" only if the body was read again from its
                        // start after the check had used it up.
                        return AllOf({Expect(!ending.success && ending.message == "embedded",
                                             "expected the error the body holds, got " + Describe(ending))});
                    }});
    return rows;
}

inline std::vector<Row> AnswerRows() {
    // The address is that of the lambda's own parameter, which lives until the call it is used in
    // has returned.
    std::vector<Row> rows = ThrowingRows(
        "the error marshaller", [](Throw kind) { return CallWithMarshaller(&kind); }, CoreErrors::INTERNAL_FAILURE,
        "The error marshaller threw an exception");
    rows.push_back({"the error marshaller answering an empty error", [] {
                        const Ending ending = CallWithMarshaller(nullptr);
                        // The marshaller's empty error has no code or message to pass on, so the
                        // client has to supply both. The row fixes the message but accepts any
                        // code other than NOT_SET.
                        return AllOf({Expect(!ending.success && ending.code != CoreErrors::NOT_SET &&
                                                 ending.message == "The error marshaller answered no error",
                                             "got " + Describe(ending))});
                    }});
    for (auto row : ThrowingRows(
             "the response-stream factory",
             [](Throw kind) {
                 ProbeRequest request;
                 // The return type is stated because a body that only throws would give a lambda
                 // returning void, which does not fit a factory of streams.
                 request.SetResponseStreamFactory([kind]() -> std::iostream* { ThrowAs(kind); });
                 return CallOver(std::make_shared<ScriptedTransport>(std::vector<int>{200}), request);
             },
             CoreErrors::INTERNAL_FAILURE, "The response stream factory threw an exception")) {
        rows.push_back(std::move(row));
    }
    rows.push_back({"the response-stream factory answering null", [] {
                        ProbeRequest request;
                        // Unlike a null response from the HTTP client, a null stream is no error:
                        // the row expects the call to succeed without the host's stream.
                        request.SetResponseStreamFactory([]() -> std::iostream* { return nullptr; });
                        return ExpectSuccess(CallOver(std::make_shared<ScriptedTransport>(std::vector<int>{200}), request));
                    }});
    for (auto row : ThrowingRows(
             "the request's signed handler",
             [](Throw kind) {
                 ProbeRequest request;
                 // Runs once the request is signed and before it is sent, so this failure ends the
                 // call although signing itself went well.
                 request.SetRequestSignedHandler([kind](const HttpRequest&) { ThrowAs(kind); });
                 return CallOver(std::make_shared<ScriptedTransport>(std::vector<int>{200}), request);
             },
             CoreErrors::INTERNAL_FAILURE, "The request's signed handler threw an exception")) {
        rows.push_back(std::move(row));
    }
    for (auto row : ThrowingRows(
             "the request's retry handler",
             [](Throw kind) {
                 ProbeRequest request;
                 request.SetRequestRetryHandler([kind](const Vexa::StreliaWebServiceRequest&) { ThrowAs(kind); });
                 // The 500 is needed to reach the handler, which runs only when a retry is about
                 // to be made. The 200 would end the call with success if the exception were
                 // swallowed.
                 return CallOver(std::make_shared<ScriptedTransport>(std::vector<int>{500, 200}), request);
             },
             CoreErrors::INTERNAL_FAILURE, "The request's retry handler threw an exception")) {
        rows.push_back(std::move(row));
    }
    return rows;
}

// --- the configuration's factories --------------------------------------------------------------

// A factory that throws while the client is made: the HTTP client's failure is every call's (and
// nothing is sent elsewhere); a retry strategy's or telemetry provider's leaves the default.
inline std::vector<Row> FactoryRows() {
    std::vector<Row> rows;
    for (const Throw kind : {Throw::STANDARD, Throw::NOT_AN_EXCEPTION}) {
        const std::string what = kind == Throw::STANDARD ? "a std::exception" : "42";
        rows.push_back({"the HTTP client factory throwing " + what, [kind] {
                            Vexa::Client::ClientConfiguration configuration;
                            // With no ready-made client in the configuration, the factory is the
                            // only source left and has to be asked.
                            configuration.httpClient = nullptr;
                            configuration.configFactories.httpClientCreateFn =
                                [kind]() -> std::shared_ptr<Vexa::Http::HttpClient> { ThrowAs(kind); };
                            // The failure is expected as the ending of the call. Were it to escape
                            // while the client is constructed inside Call, the row would not get
                            // an ending to compare at all.
                            return ExpectError(Call(configuration, Signers()), CoreErrors::INTERNAL_FAILURE,
                                               "The HTTP client factory threw an exception");
                        }});
        rows.push_back({"the retry strategy and telemetry provider factories throwing " + what, [kind] {
                            // The 500 puts the fallback to the test: success is possible only if a
                            // working retry strategy took the place of the one whose factory
                            // threw.
                            auto configuration = QuickRetries(std::make_shared<ScriptedTransport>(std::vector<int>{500, 200}));
                            // Cleared, like the telemetry provider below, so that the factory is
                            // used; QuickRetries may have filled it in.
                            configuration.retryStrategy = nullptr;
                            configuration.configFactories.retryStrategyCreateFn =
                                [kind]() -> std::shared_ptr<Vexa::Client::RetryStrategy> { ThrowAs(kind); };
                            configuration.telemetryProvider = nullptr;
                            configuration.configFactories.telemetryProviderCreateFn =
                                [kind]() -> std::shared_ptr<trellic::components::tracing::TelemetryProvider> {
                                ThrowAs(kind);
                            };
                            // One success covers both factories: the call was retried by a default
                            // strategy and was not disturbed by the lost telemetry.
                            return ExpectSuccess(Call(configuration, Signers()));
                        }});
    }
    rows.push_back({"a telemetry provider whose DiscardsEverything throws", [] {
                        // Telemetry that records nothing, but cannot say so.
                        class Unsure : public trellic::components::tracing::NoopTelemetryProvider {
                        public:
                            // The throw replaces only this answer; everything else is the
                            // library's no-op provider, so a failing row can be traced to this
                            // question alone.
                            bool DiscardsEverything() const override { throw 42; }
                        };
                        auto configuration = QuickRetries(std::make_shared<ScriptedTransport>(std::vector<int>{200}));
                        configuration.telemetryProvider = std::make_shared<Unsure>();
                        return ExpectSuccess(Call(configuration, Signers()));
                    }});
    return rows;
}


// --- a call's scopes, opened and closed the ways a careless host does -------------------------

constexpr char kScopeCancelled[] = "The call was cancelled (CallCancellation)";

// Takes no scope as an argument: the client finds the one open on the calling thread, so the same
// line succeeds, times out or ends cancelled depending on where it stands.
inline Ending CallInScope() { return CallOver(std::make_shared<ScriptedTransport>(std::vector<int>{200})); }

// Runs `body` on a thread of a stack large enough for deep recursion; answers what it answers.
inline std::string OnLargeStack(const std::function<std::string()>& body) {
    // Lives in this function's frame and is shared with the new thread, which is sound because the
    // function joins the thread before it returns. The body must not let an exception out, as
    // nothing on that thread would catch it.
    struct Run {
        const std::function<std::string()>* body;
        std::string failure;
    } run{&body, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 512 MiB, or 536,870,912 bytes, set through pthread because std::thread has no way to choose
    // a stack size. Spread over the 10,001 frames of Nest(10000, ...) that is about 53 KB each.
    pthread_attr_setstacksize(&attributes, std::size_t{512} << 20);
    pthread_t thread;
    const int made = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            auto* self = static_cast<Run*>(argument);
            self->failure = (*self->body)();
            return nullptr;
        },
        &run);
    // The attributes are read when the thread is created, so they can be destroyed whether or not
    // the creation worked and while the thread runs.
    pthread_attr_destroy(&attributes);
    if (made != 0) return "no thread to be had";
    // Also makes the thread's result visible here: the failure text must not be read before the
    // join.
    pthread_join(thread, nullptr);
    return run.failure;
}

// Opens `left` more scopes, each with its own cancellation, makes a call inside each, and at the
// innermost cancels the outermost: the calls from there on end cancelled.
inline std::string Nest(int left, const Vexa::Client::CallCancellation& outermost) {
    // Declared before the scope that uses it, so the scope is closed first on the way out of each
    // level.
    const Vexa::Client::CallCancellation own;
    const Vexa::Client::CallScope scope(own);
    if (left == 0) {
        // Cancels the scope furthest out, while the cancellation of this level stays untouched.
        // The call below is cancelled only if it sees through all the levels in between.
        outermost.Cancel();
        return ExpectError(CallInScope(), CoreErrors::USER_CANCELLED, kScopeCancelled);
    }
    // Calls are made only at every thousandth level: starting from 10000 that is ten calls, at
    // 10000, 9000 and so on down to 1000. Each runs before the cancellation and has to succeed.
    if (left % 1000 == 0 && !CallInScope().success) return "a call at depth " + std::to_string(left) + " failed";
    // Each frame stays on the stack until the deeper ones return, as its scope has to be closed
    // afterwards. The scopes therefore close from the innermost outwards, and the depth of the
    // recursion is real.
    return Nest(left - 1, outermost);
}

inline std::vector<Row> CallScopeRows() {
    using Vexa::Client::CallCancellation;
    using Vexa::Client::CallScope;
    using Clock = CallScope::Clock;
    std::vector<Row> rows;
    rows.push_back({"a call scope closed on a thread other than the one that opened it", [] {
                        // The deadline is already 1 ms in the past, so a call inside times out
                        // without any waiting. The scope is on the heap so that another thread can
                        // destroy it.
                        auto scope = std::make_unique<CallScope>(Clock::now() - std::chrono::milliseconds(1));
                        const Ending inside = CallInScope();
                        // Joined at once, so that the scope is surely closed before this thread
                        // makes its next call.
                        std::thread([&scope] { scope.reset(); }).join();
                        // Succeeds only if closing the scope elsewhere also took it off the thread
                        // that opened it; otherwise the passed deadline, or a pointer to a
                        // destroyed scope, would stay behind.
                        const Ending after = CallInScope();
                        CallCancellation cancellation;
                        cancellation.Cancel();
                        Ending again;
                        {
                            // Opens a fresh scope on the same thread, to show that its record of
                            // scopes still works after the foreign close. The block ends it before
                            // the last call, made in the return statement, which has to succeed.
                            CallScope next(cancellation);
                            again = CallInScope();
                        }
                        return AllOf({Expect(!inside.success && inside.code == CoreErrors::REQUEST_TIMEOUT,
                                             "inside the scope: " + Describe(inside)),
                                      Expect(after.success, "once the other thread closed it: " + Describe(after)),
                                      ExpectError(again, CoreErrors::USER_CANCELLED, kScopeCancelled),
                                      ExpectSuccess(CallInScope())});
                    }});
    rows.push_back({"nested call scopes closed outer first", [] {
                        CallCancellation outerCancellation;
                        auto outer = std::make_unique<CallScope>(outerCancellation);
                        // The inner scope adds a deadline a minute away, which cannot run out in
                        // this row, so a cancelled ending inside can come only from the outer
                        // scope's cancellation.
                        auto inner = std::make_unique<CallScope>(std::chrono::seconds(60));
                        outer.reset();
                        // Cancelled only after the outer scope has been closed: its trigger has to
                        // reach the call through the inner scope, which took it over when it was
                        // opened.
                        outerCancellation.Cancel();
                        const Ending inside = CallInScope();  // the inner scope keeps the outer's bounds
                        // With both scopes closed the thread is unbounded again, so the call in
                        // the return statement succeeds although the cancellation is still set.
                        inner.reset();
                        return AllOf({ExpectError(inside, CoreErrors::USER_CANCELLED, kScopeCancelled),
                                      ExpectSuccess(CallInScope())});
                    }});
    rows.push_back({"a CallCancellation moved from", [] {
                        CallCancellation original;
                        CallCancellation moved(std::move(original));
                        // Cancels through the object that was moved from. Both objects are
                        // expected to share one trigger, so the move must not leave the original
                        // empty.
                        original.Cancel();
                        const CallScope scope(moved);
                        return AllOf({Expect(original.IsCancelled() && moved.IsCancelled(), "the trigger was not shared"),
                                      ExpectError(CallInScope(), CoreErrors::USER_CANCELLED, kScopeCancelled)});
                    }});
    rows.push_back({"a deadline of time_point::min(), with and without a cancellation", [] {
                        std::vector<std::string> failures;
                        for (const bool cancellable : {false, true}) {
                            const CallCancellation cancellation;
                            // Covers both ways to give a deadline, alone and with a cancellation.
                            // The cancellation here is not triggered, so the ending has to be the
                            // deadline's.
                            const auto scope = cancellable ? std::make_unique<CallScope>(cancellation, Clock::time_point::min())
                                                           : std::make_unique<CallScope>(Clock::time_point::min());
                            const Ending ending = CallInScope();
                            // The clock's smallest time lies so far back that now minus the
                            // deadline overflows when computed plainly, giving a negative
                            // lateness. The message therefore has to begin as usual, tested by
                            // rfind at position 0, and contain no " -" in front of a number.
                            failures.push_back(Expect(!ending.success && ending.code == CoreErrors::REQUEST_TIMEOUT &&
                                                          ending.message.rfind("The call's deadline passed ", 0) == 0 &&
                                                          ending.message.find(" -") == std::string::npos,
                                                      Describe(ending)));
                        }
                        return AllOf(failures);
                    }});
    rows.push_back({"10,000 nested call scopes, each with its own cancellation and calls inside", [] {
                        return OnLargeStack([] {
                            const CallCancellation outermost;
                            // Opened here, outside Nest, so that it is still open when Nest has
                            // returned and closed every scope of its own.
                            const CallScope scope(outermost);
                            const std::string failure = Nest(10000, outermost);
                            // The cancellation made at the innermost level outlasts the scopes
                            // there: back at the top, the call is still cancelled by the one scope
                            // left open.
                            return AllOf({failure, ExpectError(CallInScope(), CoreErrors::USER_CANCELLED, kScopeCancelled)});
                        });
                    }});
    return rows;
}

}  // namespace ClientParts

// Every part a host hands to a client's core.
inline Section ClientPartRows() {
    using namespace ClientParts;
    Section section{"host parts of the client", {}};
    // Works with plain function names because the functions listed all have the same signature,
    // which lets the loop variable be one pointer type. Their order here is the order of the rows
    // in the section.
    for (auto* rowsOf : {TransportRows, SignerProviderRows, CredentialRows, RetryStrategyRows, AnswerRows,
                         EmbeddedErrorRows, FactoryRows, CallScopeRows}) {
        // Bound by reference to the temporary list, which lives until this loop ends, so that each
        // row can be moved out of it instead of copied.
        for (Row& row : rowsOf()) section.rows.push_back(std::move(row));
    }
    return section;
}

}  // namespace HostParts
}  // namespace VexaTest
