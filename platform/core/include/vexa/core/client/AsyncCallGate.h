#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace Vexa {
namespace Utils {
namespace Threading {
class Executor;
}  // namespace Threading
}  // namespace Utils

namespace Client {

// Where a client's asynchronous calls meet the client's lifetime. A client's init opens a gate
// for it (holding the executor it was given) and its destructor closes it, after the shutdown has
// ended or cancelled the calls in flight. A queued task holds the gate, never the client: it
// passes the gate before it touches the client, and a closed gate tells it the client is gone.
// Closing waits for the tasks that passed (not for those still queued), so no task uses a
// destroyed client. The gates are kept in a table keyed by the client's address, outside the
// client object, whose layout stays as it is.
class AsyncCallGate {
public:
    AsyncCallGate(const AsyncCallGate&) = delete;
    AsyncCallGate& operator=(const AsyncCallGate&) = delete;
    ~AsyncCallGate();

    // Opens the gate of `client` (replacing one left at that address). False when it could not be
    // made (out of memory): the client's asynchronous calls then run on the caller's thread.
    static bool Open(const void* client, std::shared_ptr<Utils::Threading::Executor> executor) noexcept;
    // The open gate of `client`, or null (none opened, or closed).
    static std::shared_ptr<AsyncCallGate> Find(const void* client) noexcept;
    // Closes the gate of `client`: new passes are refused, the passes of other threads are waited
    // for (this thread's own, such as a handler destroying its client, are not), and the gate's
    // executor is released.
    static void Close(const void* client) noexcept;
    // The executor of `client`'s gate, handed to the caller (the client's shutdown, which releases
    // it outside its lock); the gate stays open for the calls already queued, and the client's
    // calls started from now on run on the caller's thread. Null when there is none.
    static std::shared_ptr<Utils::Threading::Executor> TakeExecutor(const void* client) noexcept;

    // The executor the client's calls are submitted to; null once the gate is closed.
    std::shared_ptr<Utils::Threading::Executor> GetExecutor();

    // A task inside the gate for its lifetime: IsOpen() tells whether the client may be used.
    // Released by scope, whichever way the task ends.
    class Pass {
    public:
        explicit Pass(AsyncCallGate& gate) noexcept;
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        bool IsOpen() const { return m_open; }

    private:
        friend class AsyncCallGate;
        AsyncCallGate& m_gate;
        Pass* m_previous;
        bool m_open;
    };

    explicit AsyncCallGate(std::shared_ptr<Utils::Threading::Executor> executor);

private:
    std::size_t PassesOfThisThread() const;

    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_open = true;
    std::size_t m_passes = 0;
    std::shared_ptr<Utils::Threading::Executor> m_executor;
};

}  // namespace Client
}  // namespace Vexa
