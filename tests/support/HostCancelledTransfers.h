#pragma once
// Rows of the host-parts table (HostPartsTable.h) for a thread cancelled (pthread_cancel) in the
// middle of a call's transfer, written as a host writes them against the public headers only. Each
// row cancels one caller's thread at one point of a call (curl's wait for the peer, each of the
// request's handlers, the request body stream, the response stream and its factory, the retry
// delay), with the built-in transport against a server on 127.0.0.1 and with a host's transport.
// After the cancelled thread has ended, the next call of the same client and a call of a second
// client sharing the HTTP client succeed (the HTTP client has one connection: a handle the
// cancelled transfer kept, or left broken, fails them), and both clients and the HTTP client are
// destroyed. Each row runs in a child process of its own with an alarm, so that a hang or an abort
// fails the row alone; under the address sanitizer the child then looks for leaks.

#include "HostPartsTable.h"
#include "LocalHttpServer.h"

#include <vexa/core/auth/VexaAuthSigner.h>
#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/client/VexaJsonClient.h>
#include <vexa/core/http/CurlHttpClient.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace VexaTest {
namespace HostParts {
namespace CancelledTransfers {

// A stream buffer over a text whose first read or write waits at the gate.
class GatedBuffer : public std::stringbuf {
public:
    GatedBuffer(std::shared_ptr<Gate> gate, const std::string& text) : std::stringbuf(text), m_gate(std::move(gate)) {}

protected:
    std::streamsize xsgetn(char* data, std::streamsize count) override {
        m_gate->Pass();
        return std::stringbuf::xsgetn(data, count);
    }
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        m_gate->Pass();
        return std::stringbuf::xsputn(data, count);
    }

private:
    const std::shared_ptr<Gate> m_gate;
};

class GatedStream : public std::iostream {
public:
    GatedStream(std::shared_ptr<Gate> gate, const std::string& text) : std::iostream(nullptr), m_buffer(std::move(gate), text) {
        rdbuf(&m_buffer);
    }

private:
    GatedBuffer m_buffer;
};

// A JSON request whose body is the host's stream ("{}", the gated one when given).
class BodyRequest : public Vexa::StreliaWebServiceRequest {
public:
    explicit BodyRequest(std::shared_ptr<Gate> bodyGate = nullptr) : m_bodyGate(std::move(bodyGate)) {}
    const char* GetServiceRequestName() const override { return "Probe"; }
    Vexa::HeaderValueCollection GetHeaders() const override {
        return {{Vexa::Http::CONTENT_TYPE_HEADER, Vexa::Http::JSON_CONTENT_TYPE}};
    }
    std::shared_ptr<std::iostream> GetBody() const override {
        if (!m_bodyGate) return std::make_shared<std::stringstream>("{}");
        return std::make_shared<GatedStream>(m_bodyGate, "{}");
    }

private:
    const std::shared_ptr<Gate> m_bodyGate;
};

// Retries with a delay long past the row's alarm: a call that is not cancelled in the wait hangs.
class SlowRetries : public Vexa::Client::StandardRetryStrategy {
public:
    explicit SlowRetries(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
    long CalculateDelayBeforeNextRetry(const Vexa::Client::VexaError<Vexa::Client::CoreErrors>&, long) const override {
        m_gate->Enter();
        return 600000;
    }

private:
    const std::shared_ptr<Gate> m_gate;
};

// Two core clients sharing one HTTP client of one connection.
struct Clients {
    std::shared_ptr<Vexa::Http::HttpClient> transport;
    std::unique_ptr<Vexa::Client::VexaJsonClient> first;
    std::unique_ptr<Vexa::Client::VexaJsonClient> second;
};

inline std::unique_ptr<Vexa::Client::VexaJsonClient> ClientOver(const std::shared_ptr<Vexa::Http::HttpClient>& transport,
                                                               std::shared_ptr<Vexa::Client::RetryStrategy> retries) {
    Vexa::Client::ClientConfiguration configuration = QuickRetries(transport);
    if (retries) configuration.retryStrategy = std::move(retries);
    auto signer = std::make_shared<Vexa::Client::VexaAuthV4Signer>(
        std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(Vexa::Auth::VexaCredentials("AKIDHOST", "host-secret")),
        "probe", "north-1");
    return std::make_unique<Vexa::Client::VexaJsonClient>(configuration, signer,
                                                          std::make_shared<Vexa::Client::JsonErrorMarshaller>());
}

inline std::shared_ptr<Vexa::Http::HttpClient> BuiltInTransport() {
    Vexa::Client::ClientConfiguration configuration;
    configuration.maxConnections = 1;
    configuration.requestTimeoutMs = 10000;
    return std::make_shared<Vexa::Http::CurlHttpClient>(configuration);
}

// One row's point of cancellation: how the cancelled call is made (the gate its part waits at)
// and how its request is dressed.
struct Point {
    std::string name;
    // Sets the cancelled call's handlers, streams or factory on the request.
    std::function<void(Vexa::StreliaWebServiceRequest&, const std::shared_ptr<Gate>&)> dress;
    // The request body's gate instead of a handler's.
    bool gatedBody = false;
    // The first answer keeps the peer waiting (the row cancels once the request arrived).
    bool slowPeer = false;
    // The first answer is a 500 and the retry strategy waits long before retrying.
    bool retryDelay = false;
};

// Runs `call` on a thread of its own, cancels it once `gate` is entered, and says why it failed.
inline std::string CancelCall(const std::function<void()>& call, const std::shared_ptr<Gate>& gate) {
    pthread_t caller;
    auto* owned = new std::function<void()>(call);
    const auto body = [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
    };
    if (pthread_create(&caller, nullptr, body, owned) != 0) return "no thread";
    if (!gate->WaitForEntry()) return "the call never reached the point";
    pthread_cancel(caller);
    gate->Release();
    void* result = nullptr;
    pthread_join(caller, &result);
    delete owned;
    return result == PTHREAD_CANCELED ? "" : "the thread was not cancelled";
}

inline std::string LeakCheck() {
#if defined(__SANITIZE_ADDRESS__)
    if (__lsan_do_recoverable_leak_check() != 0) return "memory leaked";
#endif
    return "";
}

// The check of one row: `builtIn` says which transport the clients share.
inline std::string CancelAt(const Point& point, bool builtIn) {
    const auto gate = std::make_shared<Gate>();
    std::string failure;
    {
        LocalHttpServer server;
        if (point.slowPeer) server.Enqueue(Response::Json(200, "{}").WithDelay(std::chrono::seconds(30)));
        if (point.retryDelay) server.Enqueue(Response::Json(500, "{}"));
        const std::string url = server.BaseUrl() + "/probe";
        Clients clients;
        clients.transport = builtIn ? BuiltInTransport()
                                    : std::shared_ptr<Vexa::Http::HttpClient>(std::make_shared<ScriptedTransport>(
                                          point.retryDelay ? std::vector<int>{500, 200} : std::vector<int>{200}));
        const auto retries = point.retryDelay ? std::make_shared<SlowRetries>(gate) : nullptr;
        clients.first = ClientOver(clients.transport, retries);
        clients.second = ClientOver(clients.transport, nullptr);
        const auto callOn = [&url](const Vexa::Client::VexaJsonClient& client, const BodyRequest& request) {
            return EndingOf(client.MakeRequest(Vexa::Http::URI(url), request, Vexa::Http::HttpMethod::HTTP_POST,
                                               Vexa::Auth::NULL_SIGNER));
        };
        BodyRequest cancelled(point.gatedBody ? gate : nullptr);
        if (point.dress) point.dress(cancelled, gate);
        // A slow peer's request has arrived when the call waits for its answer.
        std::thread watcher([&server, gate, slow = point.slowPeer] {
            if (slow && server.WaitForRequests(1, std::chrono::seconds(10))) gate->Enter();
        });
        failure = CancelCall([&] { callOn(*clients.first, cancelled); }, gate);
        watcher.join();
        if (failure.empty()) {
            Ending same;
            Ending shared;
            // Another thread each: the cancelled thread's state is not theirs.
            std::thread([&] { same = callOn(*clients.first, BodyRequest()); }).join();
            std::thread([&] { shared = callOn(*clients.second, BodyRequest()); }).join();
            failure = AllOf({ExpectSuccess(same).empty() ? "" : "the same client's next call: " + ExpectSuccess(same),
                             ExpectSuccess(shared).empty() ? "" : "the second client's call: " + ExpectSuccess(shared)});
        }
        clients.first.reset();
        clients.second.reset();
        clients.transport.reset();
    }
    return AllOf({failure, LeakCheck()});
}

inline std::vector<Point> Points() {
    using Request = Vexa::StreliaWebServiceRequest;
    using GatePtr = std::shared_ptr<Gate>;
    return {
        {"curl's wait for the peer", {}, false, true, false},
        {"the headers-received handler",
         [](Request& r, const GatePtr& g) { r.SetHeadersReceivedEventHandler([g](const auto*, auto*) { g->Pass(); }); }},
        {"the data-received handler",
         [](Request& r, const GatePtr& g) { r.SetDataReceivedEventHandler([g](const auto*, auto*, long long) { g->Pass(); }); }},
        {"the data-sent handler",
         [](Request& r, const GatePtr& g) { r.SetDataSentEventHandler([g](const auto*, long long) { g->Pass(); }); }},
        {"the continue-request handler",
         [](Request& r, const GatePtr& g) {
             r.SetContinueRequestHandler([g](const auto*) {
                 g->Pass();
                 return true;
             });
         }},
        {"the request body stream", {}, true},
        {"the response stream's write",
         [](Request& r, const GatePtr& g) { r.SetResponseStreamFactory([g] { return new GatedStream(g, ""); }); }},
        {"the response-stream factory",
         [](Request& r, const GatePtr& g) {
             r.SetResponseStreamFactory([g]() -> std::iostream* {
                 g->Pass();
                 return new std::stringstream();
             });
         }},
        {"the retry delay", {}, false, false, true},
    };
}

// A response stream whose first write waits at the gate and every later one takes 20 ms; it
// counts its writes.
class CountedSlowBuffer : public std::stringbuf {
public:
    CountedSlowBuffer(std::shared_ptr<Gate> gate, std::shared_ptr<std::atomic<int>> writes)
        : m_gate(std::move(gate)), m_writes(std::move(writes)) {}

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        if (m_writes->fetch_add(1) == 0) {
            m_gate->Pass();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::stringbuf::xsputn(data, count);
    }

private:
    const std::shared_ptr<Gate> m_gate;
    const std::shared_ptr<std::atomic<int>> m_writes;
};

// A thread cancelled while a fast peer's answer is written into a slow response stream unwinds
// after the write it is in, not once the whole answer is written.
inline std::string CancelledWithinOneWrite() {
    const auto gate = std::make_shared<Gate>();
    const auto writes = std::make_shared<std::atomic<int>>(0);
    std::string failure;
    {
        LocalHttpServer server;
        server.Enqueue(Response::Text(200, std::string(std::size_t{1} << 20, 'w')));
        const std::string url = server.BaseUrl() + "/probe";
        const auto transport = BuiltInTransport();
        auto client = ClientOver(transport, nullptr);
        BodyRequest request;
        request.SetResponseStreamFactory([gate, writes]() -> std::iostream* {
            auto* stream = new std::iostream(nullptr);
            auto* buffer = new CountedSlowBuffer(gate, writes);
            stream->rdbuf(buffer);
            stream->pword(0) = buffer;  // freed with the stream, see below
            stream->register_callback(
                [](std::ios_base::event event, std::ios_base& owner, int) {
                    if (event == std::ios_base::erase_event) delete static_cast<CountedSlowBuffer*>(owner.pword(0));
                },
                0);
            return stream;
        });
        const auto callOn = [&url, &client](const BodyRequest& r) {
            return EndingOf(client->MakeRequest(Vexa::Http::URI(url), r, Vexa::Http::HttpMethod::HTTP_POST,
                                                Vexa::Auth::NULL_SIGNER));
        };
        failure = CancelCall([&] { callOn(request); }, gate);
        const int written = writes->load();
        Ending next;
        std::thread([&] { next = callOn(BodyRequest()); }).join();
        failure = AllOf({failure, Expect(written <= 2, std::to_string(written) + " writes, " + std::to_string(written - 1) +
                                                           " of them after the thread was cancelled"),
                         ExpectSuccess(next).empty() ? "" : "the client's next call: " + ExpectSuccess(next)});
        client.reset();
    }
    return AllOf({failure, LeakCheck()});
}

// The calling thread's cancellation state, read (and put back as it was).
inline int CancelState() {
    int state = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    pthread_setcancelstate(state, nullptr);
    return state;
}

inline std::string StateName(int state) { return state == PTHREAD_CANCEL_ENABLE ? "enabled" : "disabled"; }

// A call made inside the data-received handler of another call of the built-in transport, on a
// thread whose cancellation is `outerState`, cancelled inside the handler before the inner call
// when `cancelInside`. The thread's cancellation state is read inside the handler before and after
// the inner call (held back by the outer transfer: disabled) and after the outer call (as it was).
// A cancellation that came inside the handler is not acted on in the inner call, whose safe point
// is inside the outer transfer's curl frames: the inner call ends as usual, and the thread unwinds
// at the outer transfer's next safe point (when its cancellation is enabled).
inline std::string CallInsideAHandler(int outerState, bool cancelInside) {
    struct Seen {
        int before = -1;
        int inner = -1;
        int after = -1;
        bool innerReturned = false;
        bool outerReturned = false;
        Ending innerEnding;
        Ending outerEnding;
    } seen;
    std::string failure;
    {
        LocalHttpServer server;
        const std::string url = server.BaseUrl() + "/probe";
        Vexa::Client::ClientConfiguration configuration;
        configuration.maxConnections = 2;
        configuration.requestTimeoutMs = 10000;
        const std::shared_ptr<Vexa::Http::HttpClient> transport = std::make_shared<Vexa::Http::CurlHttpClient>(configuration);
        auto client = ClientOver(transport, nullptr);
        const auto callOn = [&url, &client](const BodyRequest& request) {
            return EndingOf(client->MakeRequest(Vexa::Http::URI(url), request, Vexa::Http::HttpMethod::HTTP_POST,
                                                Vexa::Auth::NULL_SIGNER));
        };
        BodyRequest outer;
        outer.SetDataReceivedEventHandler([&seen, &callOn, cancelInside](const auto*, auto*, long long) {
            if (seen.before != -1) return;
            seen.before = CancelState();
            if (cancelInside) pthread_cancel(pthread_self());
            seen.innerEnding = callOn(BodyRequest());
            seen.innerReturned = true;
            seen.inner = CancelState();
        });
        const std::function<void()> call = [&] {
            pthread_setcancelstate(outerState, nullptr);
            seen.outerEnding = callOn(outer);
            seen.outerReturned = true;
            seen.after = CancelState();
        };
        pthread_t caller;
        const auto body = [](void* argument) -> void* {
            (*static_cast<const std::function<void()>*>(argument))();
            return nullptr;
        };
        void* result = nullptr;
        if (pthread_create(&caller, nullptr, body, const_cast<std::function<void()>*>(&call)) != 0) return "no thread";
        pthread_join(caller, &result);
        const bool unwinds = cancelInside && outerState == PTHREAD_CANCEL_ENABLE;
        Ending next;
        std::thread([&] { next = callOn(BodyRequest()); }).join();
        failure = AllOf({
            Expect(seen.before == PTHREAD_CANCEL_DISABLE, "inside the handler, before the inner call: " + StateName(seen.before)),
            Expect(seen.innerReturned, "the inner call did not return"),
            seen.innerReturned && !ExpectSuccess(seen.innerEnding).empty() ? "the inner call: " + ExpectSuccess(seen.innerEnding) : "",
            Expect(!seen.innerReturned || seen.inner == PTHREAD_CANCEL_DISABLE,
                   "inside the handler, after the inner call: " + StateName(seen.inner)),
            Expect((result == PTHREAD_CANCELED) == unwinds, unwinds ? "the thread was not cancelled" : "the thread was cancelled"),
            Expect(seen.outerReturned != unwinds, unwinds ? "the outer call returned" : "the outer call did not return"),
            seen.outerReturned && !ExpectSuccess(seen.outerEnding).empty() ? "the outer call: " + ExpectSuccess(seen.outerEnding) : "",
            Expect(!seen.outerReturned || seen.after == outerState,
                   "after the outer call: " + StateName(seen.after) + ", not " + StateName(outerState)),
            ExpectSuccess(next).empty() ? "" : "the client's next call: " + ExpectSuccess(next),
        });
        client.reset();
    }
    return AllOf({failure, LeakCheck()});
}

inline std::vector<Row> CancelledTransferRowList() {
    std::vector<Row> rows;
    const auto add = [&rows](std::string name, std::function<std::string()> check) {
        rows.push_back(InChildWithAlarm(std::move(name), std::move(check), 30));
    };
    for (const Point& point : Points()) {
        add("the built-in transport, a thread cancelled in " + point.name, [point] { return CancelAt(point, true); });
    }
    add("the built-in transport, a thread cancelled while a fast answer is written into a slow response stream",
        CancelledWithinOneWrite);
    for (const int state : {PTHREAD_CANCEL_ENABLE, PTHREAD_CANCEL_DISABLE}) {
        for (const bool cancelInside : {false, true}) {
            add("a call inside another call's handler, on a thread whose cancellation is " + StateName(state) +
                    (cancelInside ? ", cancelled inside the handler" : ""),
                [state, cancelInside] { return CallInsideAHandler(state, cancelInside); });
        }
    }
    // A host's transport runs no handler nor stream of the request: its rows are the retry delay
    // (the host transport's own part has its row in the cancelled-thread section).
    for (const Point& point : Points()) {
        if (point.retryDelay) {
            add("a host transport, a thread cancelled in " + point.name, [point] { return CancelAt(point, false); });
        }
    }
    return rows;
}

}  // namespace CancelledTransfers

inline Section CancelledTransferRows() {
    return {"a thread cancelled in a call's transfer", CancelledTransfers::CancelledTransferRowList()};
}

}  // namespace HostParts
}  // namespace VexaTest
