#include <vexa/core/utils/ForkParts.h>
#include <vexa/core/utils/threading/CancellationHold.h>
#include <vexa/core/utils/threading/Executor.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Vexa {
namespace Utils {
namespace Threading {

namespace ExecutorDetail {
// The state of the DefaultExecutor whose task the current thread is running, if any.
thread_local const void* t_runningDefaultExecutorState = nullptr;

// Leaves what a queue holds to the parent of a forked child: the tasks are its calls, which the
// parent runs; the child neither runs them nor destroys them (what they hold, host code's too, is
// the parent's to end). Their memory is let go with the child.
template <typename Queue>
void LeaveToParent(Queue& tasks) noexcept {
    new (&tasks) Queue();
}

// Has a fork hold `state`'s lock while it is made, and a forked child start it afresh (its lock
// made anew, then StartAfresh()).
template <typename State>
void HoldOverFork(State& state) noexcept {
    state.fork.owner = &state;
    state.fork.prepare = [](void* owner) noexcept { static_cast<State*>(owner)->mutex.lock(); };
    state.fork.parent = [](void* owner) noexcept { static_cast<State*>(owner)->mutex.unlock(); };
    state.fork.child = [](void* owner) noexcept {
        State& forked = *static_cast<State*>(owner);
        new (&forked.mutex) std::mutex;
        LeaveToParent(forked.tasks);
        forked.StartAfresh();
    };
    ForkParts::Add(state.fork);
}
}  // namespace ExecutorDetail

// Shared between the executor and its threads, so a thread that outlives the executor (a task
// that destroyed its own executor) still has valid state to report to.
struct DefaultExecutor::State {
    // A thread waiting for a task: the one that waited least is handed the next task directly
    // (its caches are still warm, and it is woken alone).
    struct Idle {
        std::condition_variable wake;
        std::function<void()> task;
        bool released = false;  // the executor is stopping: go and drain the queue
        // Counted up under the lock by a Submit that hands this thread a task, and down once it has
        // signalled it (after the lock is released): the thread does not end, taking `wake` with
        // it, while a signal is on its way.
        std::atomic<unsigned> signalling{0};
        // Its place in the list of waiting threads, which lives in the waiting threads themselves:
        // parking allocates nothing, so it cannot run out of memory on a pool thread.
        Idle* older = nullptr;
        Idle* newer = nullptr;
        bool listed = false;
    };

    // A thread that has just run a task watches the queue for a short while before it parks: a
    // task submitted meanwhile is queued for it, with no wake-up on either side. That is what a
    // steady stream of calls costs instead of a sleep and a wake each (a caller waiting for one
    // outcome and starting the next, a handler starting its chain's next call). At most
    // kMaxSpinners watch at a time, each at most kSpinTime, yielding its core to any other thread
    // that wants it.
    static constexpr std::size_t kMaxSpinners = 2;
    static constexpr std::chrono::microseconds kSpinTime{50};

    // A forked child's executor has no thread: its lock is free, the parent's tasks are left to the
    // parent, and the next Submit starts a thread (but for the child's own thread when it forked
    // from inside a task of this executor).
    State() { ExecutorDetail::HoldOverFork(*this); }
    ~State() { ForkParts::Remove(fork); }
    void StartAfresh() noexcept {
        new (&ended) std::condition_variable;
        queued.store(0, std::memory_order_relaxed);
        newestIdle = nullptr;
        idleCount = 0;
        spinners = 0;
        threads = ExecutorDetail::t_runningDefaultExecutorState == this ? 1 : 0;
    }

    std::mutex mutex;
    std::condition_variable ended;
    std::deque<std::function<void()>> tasks;
    ForkPart fork;
    Idle* newestIdle = nullptr;  // the waiting threads, newest first through `older`
    std::size_t idleCount = 0;   // how many are in that list
    std::size_t poolSize = 1;
    std::size_t queueLimit = 0;
    std::size_t threads = 0;   // started and not yet ended
    std::size_t spinners = 0;  // threads watching the queue: each takes a task before it parks
    bool stopping = false;
    // tasks.size(), written under the mutex, read by the watching threads without it.
    std::atomic<std::size_t> queued{0};

    void Push(std::function<void()>&& task) {
        tasks.push_back(std::move(task));
        queued.store(tasks.size(), std::memory_order_release);
    }
    std::function<void()> Pop() {
        std::function<void()> task = std::move(tasks.front());
        tasks.pop_front();
        queued.store(tasks.size(), std::memory_order_relaxed);
        return task;
    }

    // The list of waiting threads, under the mutex.
    void Park(Idle& idle) {
        idle.older = newestIdle;
        idle.newer = nullptr;
        if (newestIdle != nullptr) newestIdle->newer = &idle;
        newestIdle = &idle;
        idle.listed = true;
        ++idleCount;
    }
    void Unpark(Idle& idle) {
        if (!idle.listed) return;
        if (idle.older != nullptr) idle.older->newer = idle.newer;
        if (idle.newer != nullptr) idle.newer->older = idle.older;
        else newestIdle = idle.older;
        idle.older = idle.newer = nullptr;
        idle.listed = false;
        --idleCount;
    }
    Idle* UnparkNewest() {
        Idle* idle = newestIdle;
        if (idle != nullptr) Unpark(*idle);
        return idle;
    }
};

// A forked child's pool has no thread: its lock is free, the parent's tasks are left to the parent,
// the parent's threads are forgotten (never joined), and the next Submit starts the pool again.
struct PooledThreadExecutor::State {
    explicit State(PooledThreadExecutor& pool) : executor(&pool) { ExecutorDetail::HoldOverFork(*this); }
    ~State() { ForkParts::Remove(fork); }
    void StartAfresh() noexcept {
        new (&wake) std::condition_variable;
        if (executor == nullptr) return;
        restart = executor->m_threads.size();
        new (&executor->m_threads) std::vector<std::thread>();
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    ForkPart fork;
    PooledThreadExecutor* executor;  // null once it is being destroyed
    std::size_t restart = 0;      // in a forked child: the threads the next Submit starts
    bool stopping = false;
};

void PooledThreadExecutor::RunWorker(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
            if (state->tasks.empty()) return;  // stopping, and the queue is drained
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
        }
        task();
    }
}

// The threads of a DefaultExecutor's pool.
struct DefaultExecutorWorker {
    using State = DefaultExecutor::State;

    enum class Started { YES, NO_THREAD, NO_MEMORY };

    // A thread that cannot be made is told, not thrown: the caller puts its counts back first. The
    // system's "no resources for another thread" (no memory for its stack or its thread-local
    // storage) is told as out of memory, as is no memory for the thread's state.
    static Started Start(const std::shared_ptr<State>& state) {
        try {
            std::thread(Run, state).detach();
            return Started::YES;
        } catch (const std::system_error& error) {
            return error.code() == std::errc::resource_unavailable_try_again ? Started::NO_MEMORY
                                                                              : Started::NO_THREAD;
        } catch (const std::bad_alloc&) {
            return Started::NO_MEMORY;
        }
    }

    // A thread's end is counted by scope: one cancelled inside a task or while it waits (its forced
    // unwind passes through here) is counted out and replaced, so the pool keeps its size.
    struct End {
        const std::shared_ptr<State>& state;
        State::Idle& me;
        bool drained = false;

        ~End() {
            bool replace = false;
            std::function<void()> dropped;  // ended (as dropped) outside the lock
            {
                // Out of the list first, under the lock: from then on no Submit can pick this thread,
                // and one that picked it before has counted its signal (waited for below).
                std::lock_guard<std::mutex> lock(state->mutex);
                state->Unpark(me);
                if (me.task) {  // handed over, never run: back to the queue's head
                    try {
                        state->tasks.push_front(std::move(me.task));
                        state->queued.store(state->tasks.size(), std::memory_order_release);
                    } catch (const std::bad_alloc&) {
                        dropped = std::move(me.task);
                    }
                }
                --state->threads;
                replace = !drained && (!state->stopping || !state->tasks.empty());
                if (replace) ++state->threads;
                state->ended.notify_all();
            }
            // A Submit that handed this thread a task may still be signalling `me.wake`.
            while (me.signalling.load(std::memory_order_acquire) != 0) std::this_thread::yield();
            if (replace && Start(state) != Started::YES) {
                // The tasks left queued wait for the next Submit, which starts a thread again.
                std::lock_guard<std::mutex> lock(state->mutex);
                --state->threads;
                state->ended.notify_all();
            }
        }
    };

    // Watches the queue until a task is queued, the executor stops, or the spin time is up. Holds
    // no lock and passes no cancellation point.
    static void Spin(const State& state) {
        const auto until = std::chrono::steady_clock::now() + State::kSpinTime;
        for (unsigned round = 1;; ++round) {
            if (state.queued.load(std::memory_order_acquire) != 0) return;
            if (round % 16 == 0) {
                if (std::chrono::steady_clock::now() >= until) return;
                std::this_thread::yield();
            } else {
#if defined(__x86_64__) || defined(__i386__)
                _mm_pause();
#endif
            }
        }
    }

    static void Run(std::shared_ptr<State> state) {
        State::Idle me;
        End end{state, me};
        ExecutorDetail::t_runningDefaultExecutorState = state.get();
        bool ranTask = false;  // since this thread last watched the queue
        std::unique_lock<std::mutex> lock(state->mutex);
        for (;;) {
            std::function<void()> task;
            if (me.task) {
                task = std::move(me.task);
                me.task = nullptr;
            } else if (!state->tasks.empty()) {
                task = state->Pop();
            } else if (state->stopping) {
                break;  // the queue is drained
            } else if (ranTask && state->spinners < State::kMaxSpinners) {
                // A spinner is counted under the lock, and takes a queued task (if any) under the
                // lock when it stops watching: a task Submit queued for it is never left behind.
                ++state->spinners;
                lock.unlock();
                Spin(*state);
                lock.lock();
                --state->spinners;
                ranTask = false;
                continue;
            } else {
                ranTask = false;
                state->Park(me);
                me.wake.wait(lock, [&] { return me.task || me.released; });
                continue;
            }
            lock.unlock();
            task();
            task = nullptr;  // what the task holds is released before the thread takes the next one
            ranTask = true;
            lock.lock();
        }
        lock.unlock();
        ExecutorDetail::t_runningDefaultExecutorState = nullptr;
        end.drained = true;
    }
};

DefaultExecutor::DefaultExecutor() : DefaultExecutor(kDefaultPoolSize, kDefaultQueueLimit) {}

DefaultExecutor::DefaultExecutor(std::size_t poolSize, std::size_t queueLimit) : m_state(std::make_shared<State>()) {
    m_state->poolSize = poolSize == 0 ? 1 : poolSize;
    m_state->queueLimit = queueLimit;
}

DefaultExecutor::~DefaultExecutor() {
    // The wait below is bounded by the queue's tasks, run to their end by the pool; a thread
    // cancelled meanwhile ends it first (a forced unwind cannot leave a destructor).
    const CancellationHold hold;
    const std::size_t ownThreads = ExecutorDetail::t_runningDefaultExecutorState == m_state.get() ? 1 : 0;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->stopping = true;
    // Signalled under the lock: a released thread cannot leave before the signal is given.
    while (State::Idle* idle = m_state->UnparkNewest()) {
        idle->released = true;
        idle->wake.notify_one();
    }
    m_state->ended.wait(lock, [&] { return m_state->threads <= ownThreads; });
}

bool DefaultExecutor::Submit(std::function<void()>&& task) {
    if (!task) return false;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    if (m_state->stopping) return false;
    if (m_state->tasks.size() < m_state->spinners) {
        // A watching thread takes it: no thread is woken.
        m_state->Push(std::move(task));
        return true;
    }
    if (State::Idle* idle = m_state->UnparkNewest()) {
        // Woken after the lock is released, so that it does not wake only to wait for the lock. By
        // then it may have run the task and be ending inside it (a cancelled thread): it waits for
        // `signalling` to clear before its condition variable goes.
        idle->task = std::move(task);
        idle->signalling.fetch_add(1, std::memory_order_relaxed);
        lock.unlock();
        idle->wake.notify_one();
        idle->signalling.fetch_sub(1, std::memory_order_release);
        return true;
    }
    if (m_state->threads < m_state->poolSize) {
        m_state->Push(std::move(task));
        ++m_state->threads;
        const auto started = DefaultExecutorWorker::Start(m_state);
        if (started == DefaultExecutorWorker::Started::YES) return true;
        --m_state->threads;
        m_state->ended.notify_all();
        if (m_state->threads != 0) return true;  // a thread of the pool takes it
        // With no thread at all the task would wait forever: it is given back to the caller,
        // refused, or (out of memory) with std::bad_alloc.
        task = std::move(m_state->tasks.back());
        m_state->tasks.pop_back();
        m_state->queued.store(m_state->tasks.size(), std::memory_order_relaxed);
        if (started == DefaultExecutorWorker::Started::NO_MEMORY) throw std::bad_alloc();
        return false;
    }
    if (m_state->tasks.size() >= m_state->queueLimit) return false;
    m_state->Push(std::move(task));
    return true;
}

bool DefaultExecutor::IsFullForOwnThread() const {
    if (ExecutorDetail::t_runningDefaultExecutorState != m_state.get()) return false;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const std::size_t unstarted = m_state->threads < m_state->poolSize ? m_state->poolSize - m_state->threads : 0;
    const std::size_t free = m_state->idleCount + m_state->spinners + unstarted;
    return free <= m_state->tasks.size();
}

PooledThreadExecutor::PooledThreadExecutor(std::size_t poolSize) : m_state(std::make_shared<State>(*this)) {
    if (poolSize == 0) poolSize = 1;
    m_threads.reserve(poolSize);
    try {
        for (std::size_t i = 0; i < poolSize; ++i) m_threads.emplace_back(RunWorker, m_state);
    } catch (const std::exception&) {
        // A thread that cannot be made (std::system_error: no resources for it; std::bad_alloc: no
        // memory for its state) is done without. The threads that did start are kept (unwinding
        // with them joinable would end the process); with none, every task is refused.
        if (m_threads.empty()) m_state->stopping = true;
    }
}

PooledThreadExecutor::~PooledThreadExecutor() {
    const CancellationHold hold;  // the joins are cancellation points, and a destructor cannot unwind
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopping = true;
        m_state->executor = nullptr;
    }
    m_state->wake.notify_all();
    for (auto& thread : m_threads) {
        // A task that destroys its own pool cannot join its own thread; that worker finishes the
        // queue on the shared state and ends by itself.
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
}

bool PooledThreadExecutor::Submit(std::function<void()>&& task) {
    if (!task) return false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->stopping) return false;
        // In a forked child the pool is started again (threads it cannot have now are tried at the
        // next Submit; with none at all the task is refused, as it would wait for ever).
        for (; m_state->restart != 0; --m_state->restart) {
            try {
                m_threads.emplace_back(RunWorker, m_state);
            } catch (const std::exception&) {
                if (m_threads.empty()) return false;
                break;
            }
        }
        m_state->tasks.push_back(std::move(task));
    }
    m_state->wake.notify_one();
    return true;
}

}  // namespace Threading
}  // namespace Utils
}  // namespace Vexa
