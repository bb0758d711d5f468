#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Vexa {
namespace Utils {

// Counts one unit of work (a call in flight) for the guard's lifetime: the counter is raised on
// construction and lowered on destruction, after which the condition variable (when given) is
// notified, so that a thread waiting for the counter to reach zero wakes up.
//
// When the waiter checks the counter under a mutex, pass that mutex too: the counter is then
// lowered and the condition variable notified while it is held, so the waiter can neither miss
// the wake-up nor return and destroy the condition variable before the notification is done.
class RAIICounter {
public:
    RAIICounter(std::atomic<std::uint64_t>& counter, std::condition_variable* cv, std::mutex* mutex = nullptr)
        : m_counter(counter), m_cv(cv), m_mutex(mutex) {
        m_counter.fetch_add(1, std::memory_order_acq_rel);
    }

    ~RAIICounter();

    RAIICounter(const RAIICounter&) = delete;
    RAIICounter& operator=(const RAIICounter&) = delete;

private:
    void Release();

    std::atomic<std::uint64_t>& m_counter;
    std::condition_variable* m_cv;
    std::mutex* m_mutex;
};

}  // namespace Utils
}  // namespace Vexa
