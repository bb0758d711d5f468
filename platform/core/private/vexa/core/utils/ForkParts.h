#pragma once

// What a fork() leaves to the child: only the thread that called it. Every part of the core that a
// thread of its own serves or that a lock guards across the process (the timer, the queued-call
// watch, the executors, the credentials caches, the log systems, the names kept for enumerations
// outside their models) is one ForkPart: while a fork is
// being made its lock is held (so the child finds its state whole, never half-changed by a thread
// it does not have), the parent then lets it go, and the child makes it anew: its lock free, and
// what the parent's threads were doing (their queued work, their turns, their connections) left to
// the parent, untouched. Not part of the installed headers.

#include <atomic>
#include <cstdint>
#include <new>

namespace Vexa {
namespace Utils {

// One part, linked into the process's list of them (no allocation). `prepare` takes the part's
// lock, `parent` lets it go, `child` makes it anew in the child (it runs before any other code of
// the child's, on its only thread). Each is called with `owner` and never throws. Parts are
// prepared in the order they were added and let go in the reverse order; no part's lock is ever
// held while another part's is taken, but for the timer's (CoreTimer), which is prepared first.
struct ForkPart {
    using Step = void (*)(void* owner) noexcept;
    Step prepare = nullptr;
    Step parent = nullptr;
    Step child = nullptr;
    void* owner = nullptr;  // what the steps are given

    ForkPart* prev = nullptr;
    ForkPart* next = nullptr;
    bool listed = false;
};

class __attribute__((visibility("hidden"))) ForkParts {
public:
    // How many forks lie between this process and the first one of its line that used the core (0:
    // none). One relaxed load: a part compares it with the fork count it was made in.
    static std::uint32_t Count() noexcept { return s_count.load(std::memory_order_relaxed); }

    // Adds `part` (its steps set) / takes it out (nothing when it is not in). Never allocates;
    // takes the list's lock, which a fork holds while it is made, so neither is called while a
    // part's lock is held.
    static void Add(ForkPart& part) noexcept;
    // Adds the one part (the timer's, never taken out) that is prepared before every other, and
    // before the list's lock is taken: its firing, let to end, may take the other parts' locks or
    // run host code that adds or takes out a part.
    static void AddBeforeAll(ForkPart& part) noexcept;
    // Count(), which counts the forks from now on even with no part added (a client's connections
    // are told apart by the count alone).
    static std::uint32_t CountFromNow() noexcept;
    static void Remove(ForkPart& part) noexcept;

    // The process's handlers of fork(), installed as the first part is added.
    static void Prepare() noexcept;
    static void Parent() noexcept;
    static void Child() noexcept;

private:
    static std::atomic<std::uint32_t> s_count;
};

// A lock of the process's (made once, never destroyed) that a fork holds while it is made: the
// child finds it free, and what it guards whole. Made once beside its lock, and never destroyed.
template <typename Lockable>
class __attribute__((visibility("hidden"))) ForkHeldLock {
public:
    explicit ForkHeldLock(Lockable& lock) noexcept : m_lock(lock) {
        m_part.owner = this;
        m_part.prepare = [](void* self) noexcept { static_cast<ForkHeldLock*>(self)->m_lock.lock(); };
        m_part.parent = [](void* self) noexcept { static_cast<ForkHeldLock*>(self)->m_lock.unlock(); };
        m_part.child = [](void* self) noexcept { new (&static_cast<ForkHeldLock*>(self)->m_lock) Lockable; };
        ForkParts::Add(m_part);
    }
    ForkHeldLock(const ForkHeldLock&) = delete;
    ForkHeldLock& operator=(const ForkHeldLock&) = delete;

private:
    Lockable& m_lock;
    ForkPart m_part;
};

}  // namespace Utils
}  // namespace Vexa
