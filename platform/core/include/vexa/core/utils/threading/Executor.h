#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace Vexa {
namespace Utils {
namespace Threading {

// Runs tasks asynchronously on behalf of a client.
class Executor {
public:
    Executor() = default;
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;
    virtual ~Executor() = default;

    // Schedules `task`. False when the executor refuses it (an empty task, an executor that is
    // shutting down or cannot start a thread); a refused task is dropped without running.
    virtual bool Submit(std::function<void()>&& task) = 0;
};

// The executor a client makes when the configuration gives none: a pool of at most `poolSize`
// threads (started as tasks arrive, and kept) taking tasks from one queue in submission order. A
// task submitted while `queueLimit` tasks already wait is refused (Submit answers false), so a
// burst of calls neither blocks its caller nor grows memory without limit. A thread cancelled
// inside a task is replaced, so the pool keeps its size. Short of memory (or of the system's
// resources) for a new thread while the pool has none, Submit throws std::bad_alloc and leaves the
// task with the caller. Destruction
// refuses new tasks, lets the pool run every task already queued and waits until its threads have
// ended (a task that destroys its own executor is not waited for); a pthread_cancel of the
// destroying thread is held back until the wait is over.
class DefaultExecutor : public Executor {
public:
    // Sized for the default connection pool (the configuration's maxConnections).
    static constexpr std::size_t kDefaultPoolSize = 25;
    static constexpr std::size_t kDefaultQueueLimit = 4096;

    DefaultExecutor();
    // A pool size of 0 is taken as 1.
    DefaultExecutor(std::size_t poolSize, std::size_t queueLimit);
    ~DefaultExecutor() override;
    bool Submit(std::function<void()>&& task) override;
    // True when the calling thread is one of this pool's threads and a task submitted now would
    // wait for a running task to end: no thread is idle or watching the queue for each task
    // already queued, and none is left to start. (A task that waits for such a task would wait for
    // good once every thread does the same.)
    bool IsFullForOwnThread() const;

private:
    friend struct DefaultExecutorWorker;
    struct State;
    std::shared_ptr<State> m_state;
};

// A fixed pool of threads taking tasks from one queue in submission order. Destruction refuses
// new tasks, lets the pool run every task already queued and joins the threads. A pool size of 0
// is taken as 1. Threads that cannot be made (no resources, or no memory, for them) are done
// without: the pool runs on those it made, and one that made none refuses every task.
class PooledThreadExecutor : public Executor {
public:
    explicit PooledThreadExecutor(std::size_t poolSize);
    ~PooledThreadExecutor() override;
    bool Submit(std::function<void()>&& task) override;

private:
    struct State;
    static void RunWorker(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
    std::vector<std::thread> m_threads;
};

}  // namespace Threading
}  // namespace Utils
}  // namespace Vexa
