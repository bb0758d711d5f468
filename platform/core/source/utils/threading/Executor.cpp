#include <vexa/core/utils/threading/Executor.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

namespace Vexa {
namespace Utils {
namespace Threading {

// Shared between the executor and its threads, so a thread that outlives the executor (a task
// that destroyed its own executor) still has valid state to report to.
struct DefaultExecutor::State {
    // A thread waiting for a task: the one that waited least is handed the next task directly
    // (its caches are still warm, and it is woken alone).
    struct Idle {
        std::condition_variable wake;
        std::function<void()> task;
        bool released = false;  // the executor is stopping: go and drain the queue
    };

    std::mutex mutex;
    std::condition_variable ended;
    std::deque<std::function<void()>> tasks;
    std::vector<Idle*> idle;
    std::size_t poolSize = 1;
    std::size_t queueLimit = 0;
    std::size_t threads = 0;  // started and not yet ended
    bool stopping = false;
};

struct PooledThreadExecutor::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
};

namespace ExecutorDetail {
// The state of the DefaultExecutor whose task the current thread is running, if any.
thread_local const void* t_runningDefaultExecutorState = nullptr;
}  // namespace ExecutorDetail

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

    static bool Start(const std::shared_ptr<State>& state) {
        try {
            std::thread(Run, state).detach();
            return true;
        } catch (const std::system_error&) {
            return false;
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
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                auto& idle = state->idle;
                idle.erase(std::remove(idle.begin(), idle.end(), &me), idle.end());
                if (me.task) state->tasks.push_front(std::move(me.task));  // handed over, never run
                --state->threads;
                replace = !drained && (!state->stopping || !state->tasks.empty());
                if (replace) ++state->threads;
                state->ended.notify_all();
            }
            if (replace && !Start(state)) {
                std::lock_guard<std::mutex> lock(state->mutex);
                --state->threads;
                state->ended.notify_all();
            }
        }
    };

    static void Run(std::shared_ptr<State> state) {
        State::Idle me;
        End end{state, me};
        ExecutorDetail::t_runningDefaultExecutorState = state.get();
        std::unique_lock<std::mutex> lock(state->mutex);
        for (;;) {
            std::function<void()> task;
            if (me.task) {
                task = std::move(me.task);
                me.task = nullptr;
            } else if (!state->tasks.empty()) {
                task = std::move(state->tasks.front());
                state->tasks.pop_front();
            } else if (state->stopping) {
                break;  // the queue is drained
            } else {
                state->idle.push_back(&me);
                me.wake.wait(lock, [&] { return me.task || me.released; });
                continue;
            }
            lock.unlock();
            task();
            task = nullptr;  // what the task holds is released before the thread takes the next one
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
    const std::size_t ownThreads = ExecutorDetail::t_runningDefaultExecutorState == m_state.get() ? 1 : 0;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->stopping = true;
    for (State::Idle* idle : m_state->idle) {
        idle->released = true;
        idle->wake.notify_one();
    }
    m_state->idle.clear();
    m_state->ended.wait(lock, [&] { return m_state->threads <= ownThreads; });
}

bool DefaultExecutor::Submit(std::function<void()>&& task) {
    if (!task) return false;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    if (m_state->stopping) return false;
    if (!m_state->idle.empty()) {
        // Woken after the lock is released, so that it does not wake only to wait for the lock. It
        // lives until it has run the task: a thread ends only once the executor is stopping, and a
        // Submit does not overlap the executor's destruction.
        State::Idle* idle = m_state->idle.back();
        m_state->idle.pop_back();
        idle->task = std::move(task);
        lock.unlock();
        idle->wake.notify_one();
        return true;
    }
    if (m_state->threads < m_state->poolSize) {
        m_state->tasks.push_back(std::move(task));
        ++m_state->threads;
        if (DefaultExecutorWorker::Start(m_state)) return true;
        --m_state->threads;
        m_state->ended.notify_all();
        // With no thread at all the task would wait forever: it is taken back and refused.
        if (m_state->threads == 0) {
            m_state->tasks.pop_back();
            return false;
        }
        return true;
    }
    if (m_state->tasks.size() >= m_state->queueLimit) return false;
    m_state->tasks.push_back(std::move(task));
    return true;
}

PooledThreadExecutor::PooledThreadExecutor(std::size_t poolSize) : m_state(std::make_shared<State>()) {
    if (poolSize == 0) poolSize = 1;
    m_threads.reserve(poolSize);
    try {
        for (std::size_t i = 0; i < poolSize; ++i) m_threads.emplace_back(RunWorker, m_state);
    } catch (const std::system_error&) {
        // Keep the threads that did start; with none, every task is refused.
        if (m_threads.empty()) m_state->stopping = true;
    }
}

PooledThreadExecutor::~PooledThreadExecutor() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopping = true;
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
        m_state->tasks.push_back(std::move(task));
    }
    m_state->wake.notify_one();
    return true;
}

}  // namespace Threading
}  // namespace Utils
}  // namespace Vexa
