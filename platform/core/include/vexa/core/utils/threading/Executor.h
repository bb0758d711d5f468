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

// Runs each task on a thread of its own. Destruction refuses new tasks and waits until every
// task already submitted has finished (a task that destroys its own executor is not waited for).
class DefaultExecutor : public Executor {
public:
    DefaultExecutor();
    ~DefaultExecutor() override;
    bool Submit(std::function<void()>&& task) override;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// A fixed pool of threads taking tasks from one queue in submission order. Destruction refuses
// new tasks, lets the pool run every task already queued and joins the threads. A pool size of 0
// is taken as 1.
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
