#include <vexa/core/client/CoreTimer.h>

#include <exception>
#include <new>
#include <thread>

namespace Vexa {
namespace Client {

CoreTimer& CoreTimer::Get() noexcept {
    alignas(CoreTimer) static unsigned char storage[sizeof(CoreTimer)];
    static CoreTimer* const timer = new (storage) CoreTimer;
    return *timer;
}

CoreTimer::CoreTimer() {
    m_fork.owner = this;
    m_fork.prepare = &CoreTimer::PrepareFork;
    m_fork.parent = &CoreTimer::AfterForkInParent;
    m_fork.child = &CoreTimer::AfterForkInChild;
    Utils::ForkParts::AddBeforeAll(m_fork);
}

// A firing may take the locks of the other parts (a wait's, the queued-call watch's): it is let to
// end before they are taken, and the next one waits for the lock until the fork is made. The timer
// thread forking from a handler it runs (no ender could be made) does not wait for itself.
void CoreTimer::PrepareFork(void* timer) noexcept {
    CoreTimer& self = *static_cast<CoreTimer*>(timer);
    std::unique_lock<std::mutex> lock(self.m_mutex);
    if (std::this_thread::get_id() != self.m_thread) {
        self.m_fired.wait(lock, [&self] { return self.m_firing == nullptr; });
    }
    lock.release();
}

void CoreTimer::AfterForkInParent(void* timer) noexcept { static_cast<CoreTimer*>(timer)->m_mutex.unlock(); }

void CoreTimer::AfterForkInChild(void* timer) noexcept {
    CoreTimer& self = *static_cast<CoreTimer*>(timer);
    new (&self.m_mutex) std::mutex;
    new (&self.m_wake) std::condition_variable;
    new (&self.m_fired) std::condition_variable;
    while (self.m_first != nullptr) {
        TimerEntry& entry = *self.m_first;
        self.Unlink(entry);
        entry.state = TimerEntry::State::OUT;
    }
    // The child's only thread is the timer thread when it forked from a handler the timer ran: it
    // goes on as the child's timer thread once the handler returns.
    if (self.m_thread == std::this_thread::get_id()) return;
    self.m_firing = nullptr;
    self.m_thread = std::thread::id();
    self.m_started = false;
}

bool CoreTimer::Start() noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started) return true;
    try {
        std::thread(&CoreTimer::Run, this).detach();
    } catch (const std::exception&) {
        return false;
    }
    m_started = true;
    return true;
}

// Entries are armed mostly in the order of their times (deadlines of one length opened one after
// another): the place is looked for from the end.
void CoreTimer::Arm(TimerEntry& entry, Clock::time_point at) noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (entry.state == TimerEntry::State::ARMED) {
        if (entry.at <= at) return;
        Unlink(entry);
    }
    entry.at = at;
    TimerEntry* before = m_last;
    while (before != nullptr && before->at > at) before = before->prev;
    entry.prev = before;
    entry.next = before != nullptr ? before->next : m_first;
    (entry.next != nullptr ? entry.next->prev : m_last) = &entry;
    (before != nullptr ? before->next : m_first) = &entry;
    entry.state = TimerEntry::State::ARMED;
    if (m_first == &entry) m_wake.notify_one();
}

void CoreTimer::Disarm(TimerEntry& entry) noexcept {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (entry.state == TimerEntry::State::ARMED) {
        Unlink(entry);
        entry.state = TimerEntry::State::OUT;
        return;
    }
    if (entry.state != TimerEntry::State::FIRING) return;
    entry.awaited = true;
    m_fired.wait(lock, [&entry] { return entry.state != TimerEntry::State::FIRING; });
}

void CoreTimer::Unlink(TimerEntry& entry) noexcept {
    (entry.prev != nullptr ? entry.prev->next : m_first) = entry.next;
    (entry.next != nullptr ? entry.next->prev : m_last) = entry.prev;
    entry.prev = entry.next = nullptr;
}

void CoreTimer::Run() noexcept {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_thread = std::this_thread::get_id();
    for (;;) {
        if (m_first == nullptr) {
            m_wake.wait(lock);
            continue;
        }
        TimerEntry& entry = *m_first;
        // A copy: the entry may be disarmed and gone while the thread sleeps.
        const Clock::time_point at = entry.at;
        if (Clock::now() < at) {
            m_wake.wait_until(lock, at);
            continue;
        }
        Unlink(entry);
        entry.state = TimerEntry::State::FIRING;
        entry.awaited = false;
        m_firing = &entry;
        lock.unlock();
        entry.fire(entry);
        lock.lock();
        m_firing = nullptr;
        // Armed again while it fired: it stays armed.
        if (entry.state == TimerEntry::State::FIRING) entry.state = TimerEntry::State::OUT;
        // A disarm, or a fork being prepared, may wait for the firing to end.
        entry.awaited = false;
        m_fired.notify_all();
    }
}

}  // namespace Client
}  // namespace Vexa
