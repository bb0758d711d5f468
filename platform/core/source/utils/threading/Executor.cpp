#include <vexa/core/utils/threading/Executor.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

namespace Vexa {
namespace Utils {
namespace Threading {

// Shared between the executor and its task threads, so a thread that outlives the executor
// (a task that destroyed its own executor) still has valid state to report to.
struct DefaultExecutor::State {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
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

DefaultExecutor::DefaultExecutor() : m_state(std::make_shared<State>()) {}

DefaultExecutor::~DefaultExecutor() {
    const std::size_t ownTasks = ExecutorDetail::t_runningDefaultExecutorState == m_state.get() ? 1 : 0;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->stopping = true;
    m_state->idle.wait(lock, [&] { return m_state->running <= ownTasks; });
}

bool DefaultExecutor::Submit(std::function<void()>&& task) {
    if (!task) return false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->stopping) return false;
        ++m_state->running;
    }
    try {
        std::thread([state = m_state, task = std::move(task)]() mutable {
            ExecutorDetail::t_runningDefaultExecutorState = state.get();
            task();
            task = nullptr;  // what the task holds is released before the executor hears it ended
            ExecutorDetail::t_runningDefaultExecutorState = nullptr;
            std::lock_guard<std::mutex> lock(state->mutex);
            --state->running;
            state->idle.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        --m_state->running;
        m_state->idle.notify_all();
        return false;
    }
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
