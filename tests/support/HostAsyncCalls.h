/*
 * Fills a Section with rows that put asynchronous calls through awkward executors, throwing or
 * cancelled handlers, shutdowns and client destructions. Each row builds its own client over a
 * scripted transport, starts calls in the future form, the handler form or both, and judges how
 * they ended. Handler endings pass through a Handled recorder, which stores each run under its
 * mutex and lets the row wait for an expected number; future endings pass through ReadyWith. A
 * check answers "" for a pass and a description otherwise. The rows run after AsyncCallRows has
 * returned, and a recorder has to outlive the recording part of its handlers.
 */
#pragma once
// The rows of a service client's asynchronous calls (XxxCallable, XxxAsync), written the way a host
// writes them, against the public headers only (as HostPartsTable.h, whose rows these are): every
// call ends exactly once, its handler once and its future ready with an outcome, whatever the
// executor, the client's lifetime or the handler do. The calls go through the velmora-runtime
// client (ListRolesCallable, ListRolesAsync) over a ScriptedTransport.

#include "HostServiceParts.h"

#include <vexa/core/utils/threading/Executor.h>
#include <vexa/runtime/AsyncCalls.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace VexaTest {
namespace HostParts {
namespace AsyncCalls {

using Client = Vexa::VelmoraRuntime::VelmoraRuntimeClient;
using Request = Vexa::VelmoraRuntime::Model::ListRolesRequest;
using Outcome = Vexa::VelmoraRuntime::Model::ListRolesOutcome;
using Context = std::shared_ptr<const Vexa::Client::AsyncCallerContext>;
using ServiceParts::Answer;
using ServiceParts::Fault;
using ServiceParts::kRefused;
using ServiceParts::kServed;
using ServiceParts::ServiceClient;
using namespace std::chrono_literals;

// The texts expected in error outcomes. This one goes with NOT_INITIALIZED, the four below with
// INTERNAL_FAILURE; the message is what tells a refused, a throwing and a dropping executor and a
// cancelled thread apart, since their code is the same.
constexpr const char* kNotInitialized = "Client is not initialized or already terminated";
constexpr const char* kExecutorRefused =
    "The executor refused the asynchronous call (its queue is full, or it is shutting down)";
constexpr const char* kExecutorThrew = "The executor threw an exception";
constexpr const char* kDropped = "The executor dropped the asynchronous call without running it";
constexpr const char* kCancelled = "The thread running the asynchronous call was cancelled";
// Waits bounded by this return as soon as their condition holds, so a passing row does not pay the
// ten seconds; only a call that is missing does.
constexpr auto kPatience = 10s;  // a call that has not ended by then never will

// Cancels the calling thread at once: a host part that cancels the thread it runs on.
inline void CancelThisThread() {
    // A forced unwind skips the frame epilogues that give the address sanitizer's stack marks back:
    // clear the marks of the frames it will leave first (as the cancelled-thread rows do).
    struct ClearStackMarks {
        // The work sits in a destructor because the cancellation unwinds the stack much as an
        // exception does: this innermost local is destroyed first, before the frames of the
        // handler or transport hook that asked for the cancellation. Without the sanitizer the
        // destructor does nothing.
        ~ClearStackMarks() {
#if defined(__SANITIZE_ADDRESS__)
            __asan_handle_no_return();
#endif
        }
    } clear;
    ::pthread_cancel(::pthread_self());
    ::pthread_testcancel();
}

inline Request Tenant(const std::string& tenant) {
    Request request;
    request.SetTenantId(tenant);
    return request;
}

// What the handlers of some calls saw: each handler run, in order.
class Handled {
public:
    // One handler run, copied out of the handler's arguments so that it can be read after they are
    // gone. The rows only compare `client` with null and never follow it, as the client may be
    // destroyed by the time they look. An empty `context` stands for a call made without one.
    struct Run {
        Ending ending;
        const Client* client = nullptr;
        std::string tenant;
        std::string context;
        std::thread::id thread;
    };

    // A handler recording its run, then doing `then` (which may throw, start calls, destroy the client).
    Client::ListRolesResponseReceivedHandler Handler(std::function<void(const Client*)> then = {}) {
        // The closure keeps a plain pointer to this recorder but its own copy of `then`. The
        // recorder must therefore live until the run is recorded, while `then` may go on after the
        // recorder is gone, provided that what `then` itself captured still lives.
        return [this, then](const Client* client, const Request& request, Outcome outcome, const Context& context) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_runs.push_back({EndingOf(outcome), client, request.GetTenantId(), context ? context->GetUUID() : "",
                                  std::this_thread::get_id()});
                // Under the lock: the waiter may return and destroy this object as soon as it is let go.
                m_changed.notify_all();
            }
            // Runs after the lock is released and after the run was counted. So Runs(1) can return
            // while `then` is still busy, which several rows use to know that a thread is inside a
            // handler; it does not show that the handler has returned.
            if (then) then(client);
        };
    }

    // The runs once `count` handlers ran (or the patience ran out), after a short look for more.
    std::vector<Run> Runs(std::size_t count) {
        // The first wait ends at the expected number, the second gives a surplus run 20 ms to show
        // up. With `count` 1 and a handler that runs twice in that time, two runs come back and
        // OnceWith reports "ran 2 times". When the patience runs out the list is shorter than
        // `count`, so callers check its size before they index it.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, kPatience, [&] { return m_runs.size() >= count; });
        m_changed.wait_for(lock, 20ms, [&] { return m_runs.size() > count; });
        return m_runs;
    }

private:
    // Guards m_runs: handlers of one recorder may run on several pool threads at once while the
    // row's thread waits.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Run> m_runs;
};

// "" when exactly one handler ran and ended as `expected` says.
inline std::string OnceWith(const std::vector<Handled::Run>& runs, const std::function<std::string(const Ending&)>& expected) {
    // Checked before the index below, so no run at all is reported as "ran 0 times" instead of
    // reading an empty list.
    if (runs.size() != 1) return "the handler ran " + std::to_string(runs.size()) + " times";
    return expected(runs[0].ending);
}

// "" when the future became ready with an outcome that ends as `expected` says.
inline std::string ReadyWith(std::future<Outcome>& future, const std::function<std::string(const Ending&)>& expected) {
    // get() below takes the state out of the future, so a second ReadyWith on the same future
    // would end here. A promise that was abandoned makes the future ready too, but get() then
    // throws, and that is reported as a failure and not as an ending.
    if (!future.valid()) return "the future has no state";
    if (future.wait_for(kPatience) != std::future_status::ready) return "the future never became ready";
    try {
        return expected(EndingOf(future.get()));
    } catch (const std::exception& e) {
        return std::string("get() threw: ") + e.what();
    }
}

// Answers a check to be applied later, to a future's ending, a handler's or both, so it holds the
// code and the message by value.
inline std::function<std::string(const Ending&)> Error(Vexa::Client::CoreErrors code, const std::string& message) {
    return [code, message](const Ending& ending) { return ExpectError(ending, code, message); };
}
inline std::function<std::string(const Ending&)> Success() {
    return [](const Ending& ending) { return ExpectSuccess(ending); };
}

// --- executors a host may hand in ---------------------------------------------------------------

// Keeps the tasks until the host runs (or drops) them.
class HoldingExecutor : public Vexa::Utils::Threading::Executor {
public:
    bool Submit(std::function<void()>&& task) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
        return true;
    }
    // Runs the tasks on the calling thread. The loop walks the deque that was taken, so a task
    // submitted meanwhile stays for the next RunAll or DropAll.
    void RunAll() {
        for (auto& task : Take()) task();
    }
    // The deque that Take answers is a temporary and dies at the end of this statement, with the
    // closures in it. Submit has already answered true for them, so the destruction of an unrun
    // task is all that is left to tell its call that it will not run.
    void DropAll() { Take(); }

private:
    // Moves the tasks out under the lock and lets the caller run or destroy them without it.
    // Ending a call may run its handler, and a handler that starts another call comes back into
    // Submit, which takes this same mutex.
    std::deque<std::function<void()>> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_tasks);
    }
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
};

// Leaves the task unmoved, so the closure still belongs to the caller when false comes back. It is
// destroyed without having run here as well, yet its row expects kExecutorRefused and not
// kDropped.
class RefusingExecutor : public Vexa::Utils::Threading::Executor {
public:
    bool Submit(std::function<void()>&&) override { return false; }
};

class ThrowingExecutor : public Vexa::Utils::Threading::Executor {
public:
    explicit ThrowingExecutor(Fault fault) : m_fault(fault) {}
    bool Submit(std::function<void()>&&) override {
        ServiceParts::Raise(m_fault);
        return true;
    }

private:
    Fault m_fault;
};

// Runs each task at once, on the caller's thread.
class InlineExecutor : public Vexa::Utils::Threading::Executor {
public:
    bool Submit(std::function<void()>&& task) override {
        task();
        return true;
    }
};

// For a null executor the factory is replaced too, so that neither the configuration nor the
// factory supplies one; the row about a failed init rests on both. The closure shares ownership of
// the executor, so a row can keep its own reference and drive the executor after the client is
// gone.
inline ServiceParts::Configure WithExecutor(std::shared_ptr<Vexa::Utils::Threading::Executor> executor) {
    return [executor](Vexa::Client::ClientConfiguration& configuration) {
        configuration.executor = executor;
        if (!executor) configuration.configFactories.executorCreateFn = [] { return nullptr; };
    };
}

// Both forms of one call on `client`: "" when the future and the handler each ended once as
// `expected` says.
inline std::string BothFormsEnd(const Client& client, const std::function<std::string(const Ending&)>& expected,
                                const std::function<void()>& beforeTheyRun = {}) {
    // Both calls are submitted before `beforeTheyRun`, so with a HoldingExecutor that step finds
    // two held tasks to run or drop. Without such a step a HoldingExecutor would let both waits
    // run into the patience. The list below is evaluated from left to right: the future is waited
    // for first, then the handler.
    Handled handled;
    auto future = client.ListRolesCallable(Tenant("tenant-1"));
    client.ListRolesAsync(Tenant("tenant-1"), handled.Handler());
    if (beforeTheyRun) beforeTheyRun();
    return AllOf({ReadyWith(future, expected), OnceWith(handled.Runs(1), expected)});
}

// --- the rows -------------------------------------------------------------------------------------

inline Section AsyncCallRows() {
    Section section{"asynchronous calls (each ends once: its handler once, its future ready with an outcome)", {}};
    // The check is copied into the row, because the row runs after this function and its loops
    // have finished. For the same reason the checks made in loops capture `fault` and `pool` by
    // value and take nothing of this function by reference. NothingEscapes goes around each check
    // here, so a new row gets it by using `add`.
    auto add = [&](std::string name, std::function<std::string()> check) {
        section.rows.push_back({std::move(name), [check] { return ServiceParts::NothingEscapes(check); }});
    };

    add("a success: the handler gets the client, its own copy of the request and the caller's context", [] {
        ServiceClient service(kServed);
        Handled handled;
        Request request = Tenant("tenant-1");
        auto future = service.client->ListRolesCallable(request);
        service.client->ListRolesAsync(request, handled.Handler(),
                                       std::make_shared<Vexa::Client::AsyncCallerContext>("context-1"));
        // Changes the caller's object only after both calls were started: a call that kept a
        // reference to it would show this text in the handler instead of "tenant-1".
        request.SetTenantId("changed after the call returned");
        const auto runs = handled.Runs(1);
        return AllOf({ReadyWith(future, Success()), OnceWith(runs, [](const Ending& e) { return ExpectSuccess(e); }),
                      runs.size() == 1 && runs[0].client != nullptr ? "" : "the handler got no client",
                      runs.size() == 1 && runs[0].tenant == "tenant-1" ? "" : "the handler saw another request",
                      runs.size() == 1 && runs[0].context == "context-1" ? "" : "the handler lost the context"});
    });
    add("a service error: the error the synchronous call gives", [] {
        ServiceClient service(kRefused);
        // The synchronous ending is taken first and serves as the yardstick, so the row spells out
        // no message of its own; it asks for a failure with the same message.
        const Ending sync = service.ListRoles();
        return BothFormsEnd(*service.client, [sync](const Ending& e) {
            return Expect(!e.success && e.message == sync.message, "ended as " + Describe(e) + ", not " + Describe(sync));
        });
    });
    add("a client whose init failed: the operation's refusal, on the caller's thread", [] {
        ServiceClient service(kServed, WithExecutor(nullptr));
        return BothFormsEnd(*service.client, Error(Vexa::Client::CoreErrors::NOT_INITIALIZED, kNotInitialized));
    });
    add("an executor that refuses the task", [] {
        ServiceClient service(kServed, WithExecutor(std::make_shared<RefusingExecutor>()));
        return BothFormsEnd(*service.client, Error(Vexa::Client::CoreErrors::INTERNAL_FAILURE, kExecutorRefused));
    });
    for (const auto& throws : ServiceParts::Throws()) {
        // A bad_alloc is expected as an out-of-memory error, each other fault as kExecutorThrew.
        // Both forms are checked, so an exception from Submit must neither reach the caller nor
        // leave the future or the handler without an ending.
        add(std::string("an executor whose Submit ") + throws.name, [fault = throws.fault] {
            ServiceClient service(kServed, WithExecutor(std::make_shared<ThrowingExecutor>(fault)));
            return BothFormsEnd(*service.client,
                                fault == Fault::BAD_ALLOC
                                    ? Error(Vexa::Client::CoreErrors::INTERNAL_FAILURE, "Out of memory during the call")
                                    : Error(Vexa::Client::CoreErrors::INTERNAL_FAILURE, kExecutorThrew));
        });
    }
    add("an executor that runs the task at once, on the caller's thread", [] {
        ServiceClient service(kServed, WithExecutor(std::make_shared<InlineExecutor>()));
        Handled handled;
        // With this executor the handler has run before ListRolesAsync returns, and the thread it
        // recorded must be the one this row runs on.
        service.client->ListRolesAsync(Tenant("tenant-1"), handled.Handler());
        const auto runs = handled.Runs(1);
        return AllOf({BothFormsEnd(*service.client, Success()),
                      runs.size() == 1 && runs[0].thread == std::this_thread::get_id() ? "" : "not on the caller's thread"});
    });
    add("an executor that drops the task without running it", [] {
        auto executor = std::make_shared<HoldingExecutor>();
        ServiceClient service(kServed, WithExecutor(executor));
        // DropAll runs once both tasks are held, so the future and the handler each have to end
        // from the destruction of a task and not from its run.
        return BothFormsEnd(*service.client, Error(Vexa::Client::CoreErrors::INTERNAL_FAILURE, kDropped),
                            [&] { executor->DropAll(); });
    });
    add("the client shut down before the task ran: the operation's refusal", [] {
        auto executor = std::make_shared<HoldingExecutor>();
        ServiceClient service(kServed, WithExecutor(executor));
        return BothFormsEnd(*service.client, Error(Vexa::Client::CoreErrors::NOT_INITIALIZED, kNotInitialized), [&] {
            // The shutdown comes before RunAll, so both tasks start on a client that still exists
            // but is terminated. The next row is the harder case, where the object itself is gone.
            Client::ShutdownSdkClient(service.client.get(), -1);
            executor->RunAll();
        });
    });
    add("the client destroyed before the task ran: the refusal, no client handed to the handler", [] {
        auto executor = std::make_shared<HoldingExecutor>();
        ServiceClient service(kServed, WithExecutor(executor));
        Handled handled;
        auto future = service.client->ListRolesCallable(Tenant("tenant-1"));
        service.client->ListRolesAsync(Tenant("tenant-1"), handled.Handler());
        // The row's own reference to the executor keeps both tasks alive past the client. The
        // steps of BothFormsEnd are written out here because that function keeps its recorder to
        // itself, and this row needs the run to see that a null client was handed over.
        service.client.reset();
        executor->RunAll();
        const auto runs = handled.Runs(1);
        const auto refused = Error(Vexa::Client::CoreErrors::NOT_INITIALIZED, kNotInitialized);
        return AllOf({ReadyWith(future, refused), OnceWith(runs, refused),
                      runs.size() == 1 && runs[0].client == nullptr ? "" : "the handler got a destroyed client"});
    });
    add("a full queue of the default executor ends the call at once", [] {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // One thread and one place in the queue: the first call occupies the thread, the second
        // takes the place, the third has nowhere to go. The first must be inside its handler
        // before the second is sent, or it could still hold the only place and the second would be
        // refused instead.
        auto executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, 1);
        ServiceClient service(kServed, WithExecutor(executor));
        Handled held;
        service.client->ListRolesAsync(Tenant("running"), held.Handler([released](const Client*) { released.wait(); }));
        held.Runs(1);  // the pool's one thread is now inside that handler
        auto queued = service.client->ListRolesCallable(Tenant("queued"));
        auto refused = service.client->ListRolesCallable(Tenant("refused"));
        // Looked at without waiting and before `release` is set. The pool's thread is still held,
        // so an outcome that is there already cannot have come from the pool running the call.
        const bool atOnce = refused.wait_for(0s) == std::future_status::ready;
        const std::string full = ReadyWith(refused, Error(Vexa::Client::CoreErrors::INTERNAL_FAILURE, kExecutorRefused));
        // Has to come before the wait for `queued`, which cannot start until the first handler
        // lets the only thread go.
        release.set_value();
        return AllOf({Expect(atOnce, "the refused call did not end at once"), full, ReadyWith(queued, Success())});
    });
    for (const auto& throws : ServiceParts::Throws()) {
        add(std::string("a handler that ") + throws.name + ": swallowed, logged, and the executor goes on",
            [fault = throws.fault] {
                auto log = std::make_shared<RecordingLogSystem>(Vexa::Utils::Logging::LogLevel::Error);
                Vexa::Utils::Logging::InitializeLogging(log);
                // A pool of one makes the check below tell something: further calls can only
                // succeed if that single thread survived the throwing handler or was replaced.
                auto executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, 8);
                ServiceClient service(kServed, WithExecutor(executor));
                Handled handled;
                service.client->ListRolesAsync(Tenant("tenant-1"), handled.Handler([fault](const Client*) {
                                                   ServiceParts::Raise(fault);
                                               }));
                // Returns once the run is recorded, which is before the handler throws. The two
                // calls that follow need the same one-thread pool, so by the time they have ended
                // the throwing handler has been left and its log entry can be looked for.
                handled.Runs(1);
                const std::string after = BothFormsEnd(*service.client, Success());
                Vexa::Utils::Logging::ShutdownLogging();
                const bool logged = log->Contains(fault == Fault::BAD_ALLOC
                                                      ? "The handler of an asynchronous call ran out of memory"
                                                      : "The handler of an asynchronous call threw an exception");
                return AllOf({after, Expect(logged, "the handler's failure was not logged")});
            });
    }
    add("a handler that starts a further call on the same client", [] {
        ServiceClient service(kServed, WithExecutor(std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, 8)));
        Handled first;
        Handled second;
        // The second call is started on the pool's only thread, so it can run only after this
        // handler returns; the handler therefore starts it and does not wait for it. Both
        // recorders are waited for before they go out of scope.
        service.client->ListRolesAsync(Tenant("first"), first.Handler([&second](const Client* client) {
                                           client->ListRolesAsync(Tenant("second"), second.Handler());
                                       }));
        return AllOf({OnceWith(first.Runs(1), Success()), OnceWith(second.Runs(1), Success())});
    });
    add("a client destroyed from inside its own handler, with calls queued: no deadlock, they end refused", [] {
        auto executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, 8);
        ServiceClient service(kServed, WithExecutor(executor));
        Handled handled;
        std::promise<void> destroyed;
        auto done = destroyed.get_future();
        std::unique_ptr<Client>& owner = service.client;
        std::promise<void> go;
        std::shared_future<void> started = go.get_future().share();
        service.client->ListRolesAsync(Tenant("first"), handled.Handler([&](const Client*) {
                                           // Holds the handler until the Callable below is queued,
                                           // so that the destruction meets a waiting call. The
                                           // thread that then destroys the client is the one that
                                           // would have to run that call, and the one whose
                                           // handler a destructor might wait for: waiting for
                                           // either would never end.
                                           started.wait();
                                           owner.reset();
                                           destroyed.set_value();
                                       }));
        auto queued = service.client->ListRolesCallable(Tenant("queued"));
        go.set_value();
        const bool ended = done.wait_for(kPatience) == std::future_status::ready;
        // Spelled as a std::string because both returns of this lambda must have the same type for
        // it to be deduced.
        if (!ended) return std::string("the client's destruction inside its handler never returned");
        return AllOf({OnceWith(handled.Runs(1), Success()),
                      ReadyWith(queued, Error(Vexa::Client::CoreErrors::NOT_INITIALIZED, kNotInitialized))});
    });
    add("a client destroyed from another thread with calls running and queued: each ends once, in the shutdown limit",
        [] {
            auto slow = [](int, const std::shared_ptr<Vexa::Http::HttpRequest>&, std::shared_ptr<Vexa::Http::HttpResponse>&) {
                std::this_thread::sleep_for(100ms);
                return false;
            };
            auto transport = std::make_shared<ScriptedTransport>(std::vector<int>{200}, kServed.body, slow);
            auto executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(2, 16);
            Vexa::Client::GenericClientConfiguration configuration(QuickRetries(transport));
            configuration.endpointOverride = "http://127.0.0.1:9";
            configuration.executor = executor;
            // Shorter than the 100 ms a call spends in the transport, so the shutdown's wait
            // expires with calls still running, and the destruction has to cope with them.
            configuration.clientShutdownTimeoutMs = 50;
            auto client = std::make_unique<Client>(
                Vexa::Auth::BearerTokenAuthSignerProvider(std::make_shared<Vexa::Auth::SimpleVexaBearerTokenProvider>(
                    Vexa::Auth::VexaBearerToken("host-token"))),
                nullptr, configuration);
            Handled handled;
            std::vector<std::future<Outcome>> futures;
            // Eight calls in all, four of each form, for two threads: two enter the transport and
            // six wait in a queue with room for sixteen, so none is refused for lack of space.
            for (int i = 0; i < 4; ++i) {
                futures.push_back(client->ListRolesCallable(Tenant("tenant-1")));
                client->ListRolesAsync(Tenant("tenant-1"), handled.Handler());
            }
            std::this_thread::sleep_for(20ms);  // two calls are inside the transport
            const auto start = std::chrono::steady_clock::now();
            // Joined at once: the row goes on only when the destructor has returned, and the
            // measured time covers the whole destruction.
            std::thread([&client] { client.reset(); }).join();
            const auto took = std::chrono::steady_clock::now() - start;
            std::vector<std::string> failures;
            // Accepts a success as well as an error, since timing decides which calls were still
            // served. What counts is that each future becomes ready and that get() does not throw.
            for (auto& future : futures) failures.push_back(ReadyWith(future, [](const Ending&) { return ""; }));
            const auto runs = handled.Runs(4);
            failures.push_back(Expect(runs.size() == 4, "handlers ran " + std::to_string(runs.size()) + " times, not 4"));
            failures.push_back(Expect(took < 2s, "the destruction took longer than the shutdown limit and one call"));
            std::string all;
            for (const auto& f : failures) all += f;
            return all;
        });
    add("a thread cancelled inside a client's destructor with calls running and queued: the destruction ends, the "
        "thread then ends, every call once",
        [] {
            // Every wait of the destruction blocks a while: the shutdown's for two calls in the
            // transport, the gate's for their handlers, the executor's for the queued calls' handlers.
            auto slow = [](int, const std::shared_ptr<Vexa::Http::HttpRequest>&, std::shared_ptr<Vexa::Http::HttpResponse>&) {
                std::this_thread::sleep_for(100ms);
                return false;
            };
            auto transport = std::make_shared<ScriptedTransport>(std::vector<int>{200}, kServed.body, slow);
            Vexa::Client::GenericClientConfiguration configuration(QuickRetries(transport));
            configuration.endpointOverride = "http://127.0.0.1:9";
            configuration.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(2, 16);
            // Well above the 100 ms spent in the transport, unlike in the row before: here the
            // shutdown really waits for the two running calls, and the cancellation is to arrive
            // during that wait.
            configuration.clientShutdownTimeoutMs = 1000;
            auto client = std::make_unique<Client>(
                Vexa::Auth::BearerTokenAuthSignerProvider(std::make_shared<Vexa::Auth::SimpleVexaBearerTokenProvider>(
                    Vexa::Auth::VexaBearerToken("host-token"))),
                nullptr, configuration);
            configuration.executor.reset();  // the client holds the executor's last reference
            Handled handled;
            // One handler shared by the three Async calls, so `handled` should count three runs.
            // Its 30 ms come after the recording and keep the handlers busy while the destruction
            // waits for them.
            const auto lingering = handled.Handler([](const Client*) { std::this_thread::sleep_for(30ms); });
            std::vector<std::future<Outcome>> futures;
            for (int i = 0; i < 3; ++i) {
                futures.push_back(client->ListRolesCallable(Tenant("tenant-1")));
                client->ListRolesAsync(Tenant("tenant-1"), lingering);
            }
            std::this_thread::sleep_for(20ms);  // two calls are inside the transport
            std::atomic<bool> inside{false};
            std::atomic<bool> destroyed{false};
            std::thread destroyer([&] {
                struct ClearStackMarks {  // the forced unwind after the destruction, as in CancelThisThread
                    ~ClearStackMarks() {
#if defined(__SANITIZE_ADDRESS__)
                        __asan_handle_no_return();
#endif
                    }
                } clear;
                inside = true;
                // If the cancellation took effect in here, the line after it would be skipped and
                // `destroyed` would stay false, which the row reports.
                client.reset();
                destroyed = true;
                // The held-back cancellation ends the thread here (at a cancellation point that acts on
                // the caller's own stack, as CancelThisThread's does).
                for (;;) {
                    ::pthread_testcancel();
                    std::this_thread::yield();
                }
            });
            while (!inside.load()) std::this_thread::yield();
            // By now about 30 ms have passed since the calls were started and they stay in the
            // transport for 100 ms, so the cancellation finds the destructor waiting.
            std::this_thread::sleep_for(10ms);  // inside the shutdown's wait
            ::pthread_cancel(destroyer.native_handle());
            destroyer.join();
            std::vector<std::string> failures;
            failures.push_back(Expect(destroyed.load(), "the destruction did not end before the thread did"));
            for (auto& future : futures) failures.push_back(ReadyWith(future, [](const Ending&) { return ""; }));
            const auto runs = handled.Runs(3);
            failures.push_back(Expect(runs.size() == 3, "handlers ran " + std::to_string(runs.size()) + " times, not 3"));
            std::string all;
            for (const auto& f : failures) all += f;
            return all;
        });
    add("a thread cancelled inside a handler: the call ended once and the pool keeps its size", [] {
        // With a single thread, losing it to the cancellation without a replacement would leave
        // the two later calls in the queue until the patience ran out.
        ServiceClient service(kServed, WithExecutor(std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, 8)));
        Handled handled;
        service.client->ListRolesAsync(Tenant("tenant-1"), handled.Handler([](const Client*) {
                                           CancelThisThread();
                                       }));
        const auto runs = handled.Runs(1);
        return AllOf({OnceWith(runs, Success()), BothFormsEnd(*service.client, Success())});
    });
    add("a thread cancelled inside the operation: the call ends once and the pool keeps its size", [] {
        auto cancelFirst = [](int call, const std::shared_ptr<Vexa::Http::HttpRequest>&,
                              std::shared_ptr<Vexa::Http::HttpResponse>&) {
            // Only the first call through the transport is cancelled. The two that BothFormsEnd
            // makes afterwards are numbers 2 and 3 and must succeed on a pool whose one thread was
            // just cancelled.
            if (call == 1) CancelThisThread();
            return false;
        };
        auto transport = std::make_shared<ScriptedTransport>(std::vector<int>{200}, kServed.body, cancelFirst);
        Vexa::Client::GenericClientConfiguration configuration(QuickRetries(transport));
        configuration.endpointOverride = "http://127.0.0.1:9";
        configuration.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, 8);
        Client client(Vexa::Auth::BearerTokenAuthSignerProvider(std::make_shared<Vexa::Auth::SimpleVexaBearerTokenProvider>(
                          Vexa::Auth::VexaBearerToken("host-token"))),
                      nullptr, configuration);
        auto cancelled = client.ListRolesCallable(Tenant("tenant-1"));
        return AllOf({ReadyWith(cancelled, Error(Vexa::Client::CoreErrors::INTERNAL_FAILURE, kCancelled)),
                      BothFormsEnd(client, Success())});
    });
    for (const std::size_t pool : {1u, 4u, 25u}) {
        add("handlers on every thread of a pool of " + std::to_string(pool) +
                " each wait for a Callable of their own client: all return",
            [pool] {
                auto executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(pool, 4096);
                ServiceClient service(kServed, WithExecutor(executor));
                // Each handler waits until every thread of the pool holds one (or a while), then
                // waits for a call it starts itself.
                std::mutex mutex;
                std::condition_variable arrived;
                std::size_t inside = 0;
                std::vector<std::string> nested;
                Handled handled;
                // Twice as many outer calls as threads. With a pool of 4 there are 8: the first
                // four handlers wait for one another until `inside` is 4, and the later four find
                // the count high enough and pass straight on, as it is never lowered.
                for (std::size_t i = 0; i < pool * 2; ++i) {
                    service.client->ListRolesAsync(Tenant("outer"), handled.Handler([&, pool](const Client* client) {
                        if (!client) return;  // refused: counted as missing below
                        {
                            std::unique_lock<std::mutex> lock(mutex);
                            ++inside;
                            arrived.notify_all();
                            // Brings the whole pool into handlers before the nested calls start,
                            // so that no idle thread is left to run them. With a pool of 1 the
                            // only thread goes on to wait for a call that it would itself have to
                            // run. The limit of 2 s keeps a handler from waiting for good when
                            // fewer arrive.
                            arrived.wait_for(lock, 2s, [&] { return inside >= pool; });
                        }
                        auto future = client->ListRolesCallable(Tenant("nested"));
                        // Waited for without holding `mutex`; otherwise the other handlers could
                        // not get in to be counted or to store their results.
                        const std::string ended = ReadyWith(future, Success());
                        std::lock_guard<std::mutex> lock(mutex);
                        nested.push_back(ended);
                        arrived.notify_all();
                    }));
                }
                const auto runs = handled.Runs(pool * 2);
                {
                    // A handler is counted as it starts: the client stays until every one has
                    // started its own call, which a client being destroyed would refuse.
                    std::unique_lock<std::mutex> lock(mutex);
                    arrived.wait_for(lock, kPatience, [&] { return nested.size() >= pool * 2; });
                }
                service.client.reset();  // returns: no handler is left waiting
                std::vector<std::string> failures{
                    Expect(runs.size() == pool * 2, "handlers ran " + std::to_string(runs.size()) + " times")};
                failures.push_back(Expect(nested.size() == pool * 2, "nested calls ended " + std::to_string(nested.size()) +
                                                                         " times, not " + std::to_string(pool * 2)));
                for (const auto& n : nested) failures.push_back(n);
                return AllOf(failures);
            });
    }
    add("a chain of 10,000 calls, each started from the handler of the one before: the stack stays flat", [] {
        constexpr int kChain = 10000;
        ServiceClient service(kServed, WithExecutor(std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, 8)));
        // Shared by the 10,000 handlers through a reference. `lowest` starts at the largest
        // address and `highest` at zero, so the first handler sets both.
        struct Chain {
            std::atomic<int> left{kChain};
            std::atomic<std::uintptr_t> lowest{~std::uintptr_t{0}};
            std::atomic<std::uintptr_t> highest{0};
            std::atomic<int> failures{0};
            std::promise<void> done;
            Client::ListRolesResponseReceivedHandler next;
        } chain;
        chain.next = [&chain](const Client* client, const Request&, Outcome outcome, const Context&) {
            int depth = 0;
            // The address of a local stands for the depth of the stack at this link. The pool has
            // one thread, so the addresses lie on one stack and can be compared.
            const auto here = reinterpret_cast<std::uintptr_t>(&depth);
            std::uintptr_t low = chain.lowest.load();
            // Keeps the minimum, and the loop after it the maximum. A failed exchange reloads the
            // stored value, so the comparison is made again with what is there now.
            while (here < low && !chain.lowest.compare_exchange_weak(low, here)) {}
            std::uintptr_t high = chain.highest.load();
            while (here > high && !chain.highest.compare_exchange_weak(high, here)) {}
            if (!outcome.IsSuccess()) ++chain.failures;
            // The count goes down before the client is looked at, so a refused link counts as run
            // too. Either condition ends the chain without starting a further call, which is why
            // the promise is set only once.
            if (--chain.left == 0 || !client) return chain.done.set_value();
            client->ListRolesAsync(Tenant("link"), chain.next);
        };
        auto done = chain.done.get_future();
        service.client->ListRolesAsync(Tenant("link"), chain.next);
        if (done.wait_for(60s) != std::future_status::ready)
            return "the chain stopped with " + std::to_string(chain.left.load()) + " calls left";
        // `chain` is declared after `service` and would be destroyed before it, so the client has
        // to go here, while the last handler can still use `chain`. Only then are the addresses
        // read.
        service.client.reset();  // waits for the last handler to return
        const std::uintptr_t spread = chain.highest.load() - chain.lowest.load();
        // The limit is 65,536 bytes for 10,000 links, about 6.5 bytes each. If every call ran
        // inside the handler of the one before, even 100 bytes of frame per link would make a
        // spread near 1,000,000.
        return AllOf({Expect(chain.failures.load() == 0, std::to_string(chain.failures.load()) + " calls failed"),
                      Expect(spread < 64 * 1024, "the handlers' frames spread over " + std::to_string(spread) +
                                                     " bytes of stack")});
    });
    add("calls queued while the client is destroyed end refused with no client, never with a dying one", [] {
        // The first call is still in the transport when the destruction begins (its shutdown waits
        // for it); the second call's handler lets its thread go meanwhile, to run the queued calls.
        auto slowFirst = [](int call, const std::shared_ptr<Vexa::Http::HttpRequest>&,
                            std::shared_ptr<Vexa::Http::HttpResponse>&) {
            if (call == 1) std::this_thread::sleep_for(300ms);
            return false;
        };
        auto transport = std::make_shared<ScriptedTransport>(std::vector<int>{200}, kServed.body, slowFirst);
        Vexa::Client::GenericClientConfiguration configuration(QuickRetries(transport));
        configuration.endpointOverride = "http://127.0.0.1:9";
        configuration.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(2, 64);
        // Longer than the 300 ms of the first call, so the shutdown sees that call through and it
        // must end in success. The destruction stays in this wait while the other thread works
        // through the queue.
        configuration.clientShutdownTimeoutMs = 2000;
        auto client = std::make_unique<Client>(
            Vexa::Auth::BearerTokenAuthSignerProvider(
                std::make_shared<Vexa::Auth::SimpleVexaBearerTokenProvider>(Vexa::Auth::VexaBearerToken("host-token"))),
            nullptr, configuration);
        std::atomic<bool> destroying{false};
        std::promise<void> held;
        Handled first;
        Handled holder;
        client->ListRolesAsync(Tenant("in the transport"), first.Handler());
        client->ListRolesAsync(Tenant("holder"), holder.Handler([&](const Client*) {
            held.set_value();
            while (!destroying) std::this_thread::sleep_for(1ms);
            // Leaves the destruction time to begin after `destroying` is set. The thread is then
            // free while the first call still has most of its 300 ms to go, so the queued calls
            // run in the middle of the destruction.
            std::this_thread::sleep_for(30ms);
        }));
        // Ensures that the second thread is held before the twenty calls are sent. With the first
        // thread in the transport, they stay queued until the holder lets go.
        held.get_future().wait();
        Handled queued;
        for (int i = 0; i < 20; ++i) client->ListRolesAsync(Tenant("queued"), queued.Handler());
        destroying = true;
        client.reset();
        const auto runs = queued.Runs(20);
        std::vector<std::string> failures{
            Expect(runs.size() == 20, "queued handlers ran " + std::to_string(runs.size()) + " times"),
            OnceWith(first.Runs(1), Success())};
        for (const auto& run : runs) {
            // A queued call that was still served is accepted. One that was refused must carry the
            // refusal's code and message, and its handler must have got null in place of the
            // client.
            if (run.ending.success) continue;
            failures.push_back(ExpectError(run.ending, Vexa::Client::CoreErrors::NOT_INITIALIZED, kNotInitialized));
            failures.push_back(Expect(run.client == nullptr, "a refused call was handed its dying client"));
        }
        return AllOf(failures);
    });
    return section;
}

}  // namespace AsyncCalls

using AsyncCalls::AsyncCallRows;

}  // namespace HostParts
}  // namespace VexaTest
