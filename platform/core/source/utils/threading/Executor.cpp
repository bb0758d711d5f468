#include <vexa/core/utils/threading/Executor.h>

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
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<std::function<void()>> tasks;
    std::size_t poolSize = 1;
    std::size_t queueLimit = 0;
    std::size_t threads = 0;  // started and not yet ended
    std::size_t idle = 0;     // of those, waiting for a task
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

    // A thread's end is counted by scope: one cancelled inside a task (its forced unwind passes
    // through here) is counted out and replaced, so the pool keeps its size.
    struct End {
        const std::shared_ptr<State>& state;
        bool waiting = false;
        bool drained = false;

        ~End() {
            bool replace = false;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                if (waiting) --state->idle;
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
        End end{state};
        ExecutorDetail::t_runningDefaultExecutorState = state.get();
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(state->mutex);
                ++state->idle;
                end.waiting = true;
                state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
                --state->idle;
                end.waiting = false;
                if (state->tasks.empty()) break;  // stopping, and the queue is drained
                task = std::move(state->tasks.front());
                state->tasks.pop_front();
            }
            task();
            task = nullptr;  // what the task holds is released before the thread takes the next one
        }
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
    m_state->wake.notify_all();
    m_state->ended.wait(lock, [&] { return m_state->threads <= ownThreads; });
}

bool DefaultExecutor::Submit(std::function<void()>&& task) {
    if (!task) return false;
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->stopping) return false;
        if (m_state->tasks.size() >= m_state->queueLimit + m_state->idle) return false;
        m_state->tasks.push_back(std::move(task));
        start = m_state->idle < m_state->tasks.size() && m_state->threads < m_state->poolSize;
        if (start) ++m_state->threads;
    }
    if (!start) {
        m_state->wake.notify_one();
        return true;
    }
    if (!DefaultExecutorWorker::Start(m_state)) {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        --m_state->threads;
        m_state->ended.notify_all();
        // Without any thread the task would wait forever: it is taken back and refused.
        if (m_state->threads == 0) {
            m_state->tasks.pop_back();
            return false;
        }
    }
    m_state->wake.notify_one();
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
