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
        lock.unlock();
        entry.fire(entry);
        lock.lock();
        // Armed again while it fired: it stays armed.
        if (entry.state == TimerEntry::State::FIRING) entry.state = TimerEntry::State::OUT;
        if (entry.awaited) {
            entry.awaited = false;
            m_fired.notify_all();
        }
    }
}

}  // namespace Client
}  // namespace Vexa
