#include <gtest/gtest.h>

#include <vexa/core/utils/RAIICounter.h>
#include <vexa/core/utils/threading/Executor.h>

#include <pthread.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using Vexa::Utils::RAIICounter;
using Vexa::Utils::Threading::DefaultExecutor;
using Vexa::Utils::Threading::Executor;
using Vexa::Utils::Threading::PooledThreadExecutor;
using namespace std::chrono_literals;

TEST(RAIICounter, CountsForItsLifetimeAndWakesAWaiter) {
    std::atomic<std::uint64_t> counter{0};
    std::condition_variable cv;
    std::mutex mutex;
    std::promise<void> waiting;
    std::future<bool> sawZero;
    {
        RAIICounter outer(counter, &cv, &mutex);
        EXPECT_EQ(counter.load(), 1u);
        {
            RAIICounter inner(counter, nullptr);
            EXPECT_EQ(counter.load(), 2u);
        }
        EXPECT_EQ(counter.load(), 1u);

        // A waiter in the manner of a client shutdown: checks the counter under the mutex and
        // waits on the condition variable with a generous deadline.
        sawZero = std::async(std::launch::async, [&] {
            std::unique_lock<std::mutex> lock(mutex);
            waiting.set_value();
            return cv.wait_for(lock, 30s, [&] { return counter.load() == 0; });
        });
        waiting.get_future().wait();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(counter.load(), 0u);
    ASSERT_EQ(sawZero.wait_for(10s), std::future_status::ready);  // woken, not timed out
    EXPECT_TRUE(sawZero.get());
}

TEST(Executor, DefaultExecutorRunsTasksConcurrentlyAndWaitsForThemOnDestruction) {
    std::atomic<int> finished{0};
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    {
        DefaultExecutor executor;
        for (int i = 0; i < 6; ++i) {
            // The first task outlasts the others, so the destructor must wait for a last straggler.
            EXPECT_TRUE(executor.Submit([&, i] {
                const int now = ++inside;
                int seen = mostInside.load();
                while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(i == 0 ? 200ms : 30ms);
                --inside;
                ++finished;
            }));
        }
        EXPECT_FALSE(executor.Submit(std::function<void()>()));
    }
    EXPECT_EQ(finished.load(), 6);
    EXPECT_GT(mostInside.load(), 1);
}

TEST(Executor, ExecutorDestroyedByItsOwnTaskDoesNotDeadlock) {
    // Each task holds the last reference to its executor once the test has let go of it, so the
    // executor is destroyed on one of its own threads.
    auto runSelfDestroying = [](std::shared_ptr<Executor> executor) {
        std::promise<void> released;
        std::shared_future<void> releasedFuture = released.get_future().share();
        auto done = std::make_shared<std::promise<void>>();  // shared: the task thread outlives this call
        std::future<void> doneFuture = done->get_future();
        Executor* raw = executor.get();
        EXPECT_TRUE(raw->Submit([keep = std::move(executor), releasedFuture, done]() mutable {
            releasedFuture.wait();
            keep.reset();
            done->set_value();
        }));
        released.set_value();
        EXPECT_EQ(doneFuture.wait_for(10s), std::future_status::ready);
    };
    runSelfDestroying(std::make_shared<DefaultExecutor>());
    runSelfDestroying(std::make_shared<PooledThreadExecutor>(2));
}

// Waits for `done` with a bound: a task left in the queue with no thread to take it fails the row
// instead of hanging it.
bool Within(std::future<void>& done) { return done.wait_for(10s) == std::future_status::ready; }

// A thread that has just run a task watches the queue for a while before it parks. Tasks submitted
// at every moment of that watch (at once, during it, as it ends, after it), from outside and from
// the pool's own threads, each run; one thread that stays busy leaves the next task to another.
TEST(Executor, TasksSubmittedWhileAThreadWatchesTheQueueOrStopsWatchingItAllRun) {
    for (std::size_t poolSize : {1u, 2u}) {
        DefaultExecutor executor(poolSize, 16);
        for (int round = 0; round < 300; ++round) {
            std::promise<void> ran;
            auto done = ran.get_future();
            ASSERT_TRUE(executor.Submit([&] { ran.set_value(); }));
            ASSERT_TRUE(Within(done)) << "pool " << poolSize << ", round " << round;
            // Spread across the watch: from no pause to a few times its length.
            std::this_thread::sleep_for(std::chrono::microseconds((round * 7) % 200));
        }

        // A chain: each task submits the next from the pool's thread and returns.
        std::promise<void> chainEnded;
        auto chainDone = chainEnded.get_future();
        std::function<void(int)> link = [&](int left) {
            if (left == 0) return chainEnded.set_value();
            EXPECT_TRUE(executor.Submit([&, left] { link(left - 1); }));
        };
        link(2000);
        ASSERT_TRUE(Within(chainDone)) << "pool " << poolSize;
    }

    // A task that submits another and then blocks until it has run: the pool's other thread takes
    // it, whether it was watching the queue or parked.
    DefaultExecutor executor(2, 16);
    for (int round = 0; round < 100; ++round) {
        std::promise<void> outerRan;
        auto outerDone = outerRan.get_future();
        ASSERT_TRUE(executor.Submit([&] {
            auto inner = std::make_shared<std::promise<void>>();
            auto innerDone = inner->get_future();
            EXPECT_TRUE(executor.Submit([inner] { inner->set_value(); }));
            EXPECT_TRUE(Within(innerDone)) << "round " << round;
            outerRan.set_value();
        }));
        ASSERT_TRUE(Within(outerDone)) << "round " << round;
        std::this_thread::sleep_for(std::chrono::microseconds((round * 13) % 150));
    }
}

// A thread cancelled inside a task, while its sibling watches the queue or has parked: the pool
// starts one in its place, so two tasks that can only end together still both run.
TEST(Executor, AThreadCancelledInsideATaskIsReplacedWhileOthersWatchTheQueue) {
    DefaultExecutor executor(2, 16);
    for (int round = 0; round < 20; ++round) {
        std::promise<void> cancelling;
        auto cancelled = cancelling.get_future();
        ASSERT_TRUE(executor.Submit([&] {
            struct Report {  // runs in the forced unwind
                std::promise<void>& promise;
                ~Report() {
#if defined(__SANITIZE_ADDRESS__)
                    __asan_handle_no_return();
#endif
                    promise.set_value();
                }
            } report{cancelling};
            ::pthread_cancel(::pthread_self());
            ::pthread_testcancel();
        }));
        ASSERT_TRUE(Within(cancelled));
        std::this_thread::sleep_for(std::chrono::microseconds(round * 10));

        std::atomic<int> arrived{0};
        std::promise<void> firstRan, secondRan;
        auto firstDone = firstRan.get_future(), secondDone = secondRan.get_future();
        auto meet = [&arrived](std::promise<void>& ran) {
            ++arrived;
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (arrived.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100us);
            if (arrived.load() == 2) ran.set_value();
        };
        ASSERT_TRUE(executor.Submit([&] { meet(firstRan); }));
        ASSERT_TRUE(executor.Submit([&] { meet(secondRan); }));
        ASSERT_TRUE(Within(firstDone) && Within(secondDone)) << "round " << round;
    }
}

// Counts the ends of the threads that ran Watch(): a thread's thread-local objects are destroyed as
// it ends, cancelled or not.
std::atomic<int> g_watchedThreadsEnded{0};
void Watch() {
    struct Ending {
        ~Ending() { ++g_watchedThreadsEnded; }
    };
    thread_local Ending ending;
    (void)ending;
}

// A parked thread cancelled while tasks are submitted from another thread: a Submit that hands it a
// task just before it leaves the list of waiting threads must not signal it once its frame is gone
// (the address sanitizer and ThreadSanitizer see that), and the task it was handed still runs, on the
// thread started in its place. The cancel lands at every moment of the wait's end over the rounds.
TEST(Executor, AParkedThreadCancelledWhileTasksAreSubmittedLosesNoTaskAndIsNotSignalledOnceGone) {
    DefaultExecutor executor(2, 64);
    for (int round = 0; round < 200; ++round) {
        // Each of the two threads runs a task telling its handle, then parks.
        std::mutex mutex;
        std::vector<pthread_t> workers;
        std::atomic<int> meeting{0};
        std::atomic<int> met{0};
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(executor.Submit([&] {
                Watch();
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    workers.push_back(::pthread_self());
                }
                ++meeting;  // both at once, so that they are two threads
                const auto until = std::chrono::steady_clock::now() + 10s;
                while (meeting.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
                ++met;
            }));
        }
        const auto metBy = std::chrono::steady_clock::now() + 10s;
        while (met.load() < 2 && std::chrono::steady_clock::now() < metBy) std::this_thread::sleep_for(100us);
        ASSERT_EQ(met.load(), 2) << "round " << round;
        ASSERT_EQ(workers.size(), 2u);
        std::this_thread::sleep_for(1ms);  // past the watch of the queue: both parked

        std::atomic<int> ran{0};
        std::atomic<bool> go{false};
        const int endedBefore = g_watchedThreadsEnded.load();
        std::thread submitter([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 4; ++i) EXPECT_TRUE(executor.Submit([&ran] { ++ran; }));
        });
        std::this_thread::sleep_for(std::chrono::microseconds((round * 7) % 40));
        go = true;
        std::this_thread::sleep_for(std::chrono::microseconds((round * 3) % 20));
        ::pthread_cancel(workers[static_cast<std::size_t>(round) % 2]);
        submitter.join();
        // The cancelled thread has ended (it acts on the cancel when it next parks) before the next
        // round, and every task ran.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while ((ran.load() < 4 || g_watchedThreadsEnded.load() == endedBefore) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(100us);
        }
        ASSERT_EQ(ran.load(), 4) << "round " << round;
        ASSERT_NE(g_watchedThreadsEnded.load(), endedBefore) << "round " << round << ": the cancelled thread goes on";
    }
}

TEST(Executor, PoolRunsQueuedTasksInOrderOnItsOwnThreadsAndDrainsOnDestruction) {
    std::vector<int> order;
    std::mutex orderMutex;
    {
        PooledThreadExecutor single(1);
        for (int i = 0; i < 50; ++i) {
            EXPECT_TRUE(single.Submit([i, &order, &orderMutex] {
                std::lock_guard<std::mutex> lock(orderMutex);
                order.push_back(i);
            }));
        }
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);

    std::set<std::thread::id> threads;
    std::mutex threadsMutex;
    std::atomic<int> ran{0};
    {
        PooledThreadExecutor pool(3);
        for (int i = 0; i < 30; ++i) {
            pool.Submit([&] {
                std::this_thread::sleep_for(2ms);
                std::lock_guard<std::mutex> lock(threadsMutex);
                threads.insert(std::this_thread::get_id());
                ++ran;
            });
        }
    }
    EXPECT_EQ(ran.load(), 30);
    EXPECT_LE(threads.size(), 3u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_FALSE(PooledThreadExecutor(0).Submit(std::function<void()>()));
}

// While one lives, no thread can be made: the default stack of a new thread is larger than any
// address space, so pthread_create answers EAGAIN (std::thread throws std::system_error), as when
// the system has no resources for another thread.
class ThreadsCannotBeMade {
public:
    ThreadsCannotBeMade() {
        pthread_getattr_default_np(&m_before);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t{1} << 60);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~ThreadsCannotBeMade() {
        pthread_setattr_default_np(&m_before);
        pthread_attr_destroy(&m_before);
    }
    ThreadsCannotBeMade(const ThreadsCannotBeMade&) = delete;
    ThreadsCannotBeMade& operator=(const ThreadsCannotBeMade&) = delete;

private:
    pthread_attr_t m_before;
};

// A task that blocks its thread until Release().
class Blocker {
public:
    std::function<void()> Task() {
        return [this] {
            m_running.set_value();
            m_released.wait();
        };
    }
    bool Running() { return m_runningDone.wait_for(10s) == std::future_status::ready; }
    void Release() { m_release.set_value(); }

private:
    std::promise<void> m_running;
    std::future<void> m_runningDone = m_running.get_future();
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
};

// A thread the pool could not make is counted out again: a later Submit starts one in its place
// and the task runs at once (it is not queued behind a thread that does not exist), and the
// destructor, which waits for the pool's threads, returns. Each shape makes the thread fail where
// the pool starts one: its first Submit, a Submit while its other thread is busy, and the
// replacement of a thread cancelled inside a task.
TEST(Executor, AThreadThatCannotBeMadeIsCountedOutAndALaterSubmitStartsOne) {
    enum class Shape { FirstSubmit, SubmitBesideABusyThread, ReplacingACancelledThread };
    for (const Shape shape : {Shape::FirstSubmit, Shape::SubmitBesideABusyThread, Shape::ReplacingACancelledThread}) {
        SCOPED_TRACE(static_cast<int>(shape));
        auto executor = std::make_unique<DefaultExecutor>(shape == Shape::SubmitBesideABusyThread ? 2 : 1, 16);
        Blocker busy;
        std::promise<void> queuedRan;
        auto queuedDone = queuedRan.get_future();
        if (shape == Shape::FirstSubmit) {
            std::function<void()> task = [&queuedRan] { queuedRan.set_value(); };
            {
                const ThreadsCannotBeMade noThreads;
                EXPECT_THROW(executor->Submit(std::move(task)), std::bad_alloc);
            }
            ASSERT_TRUE(task) << "the task was not given back";
            ASSERT_TRUE(executor->Submit(std::move(task)));
        } else if (shape == Shape::SubmitBesideABusyThread) {
            ASSERT_TRUE(executor->Submit(busy.Task()));
            ASSERT_TRUE(busy.Running());
            {
                const ThreadsCannotBeMade noThreads;
                // Queued for the busy thread: the pool has one.
                ASSERT_TRUE(executor->Submit([&queuedRan] { queuedRan.set_value(); }));
            }
        } else {
            std::promise<void> started;
            auto startedDone = started.get_future();
            ASSERT_TRUE(executor->Submit([&started] { started.set_value(); }));  // the pool's one thread
            ASSERT_TRUE(Within(startedDone));
            const int endedBefore = g_watchedThreadsEnded.load();
            {
                const ThreadsCannotBeMade noThreads;
                ASSERT_TRUE(executor->Submit([] {
                    Watch();  // tells when the thread has ended, past its replacement's start
                    ::pthread_cancel(::pthread_self());
                    ::pthread_testcancel();
                }));
                const auto until = std::chrono::steady_clock::now() + 10s;
                while (g_watchedThreadsEnded.load() == endedBefore && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(100us);
                }
                ASSERT_NE(g_watchedThreadsEnded.load(), endedBefore);
            }
            ASSERT_TRUE(executor->Submit([&queuedRan] { queuedRan.set_value(); }));
        }
        std::promise<void> laterRan;
        auto laterDone = laterRan.get_future();
        ASSERT_TRUE(executor->Submit([&laterRan] { laterRan.set_value(); }));
        EXPECT_TRUE(Within(queuedDone));
        EXPECT_TRUE(Within(laterDone));
        if (shape == Shape::SubmitBesideABusyThread) busy.Release();

        // The destructor waits for the threads the pool counts: on a thread of its own, bounded.
        std::promise<void> destroyed;
        auto destroyedDone = destroyed.get_future();
        std::thread([&executor, &destroyed] {
            executor.reset();
            destroyed.set_value();
        }).detach();
        ASSERT_TRUE(Within(destroyedDone)) << "the executor's destructor waits for a thread that was never made";
    }
}

// A fixed pool that can make none of its threads refuses every task; one that made some runs on
// those.
TEST(Executor, PoolThatCannotMakeItsThreadsRefusesTasks) {
    std::unique_ptr<PooledThreadExecutor> pool;
    {
        const ThreadsCannotBeMade noThreads;
        pool = std::make_unique<PooledThreadExecutor>(2);
    }
    EXPECT_FALSE(pool->Submit([] {}));
}
