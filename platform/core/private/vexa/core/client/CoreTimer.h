#pragma once

// The core's one timer thread for the process: it ends calls' deadlines (a control's deadline is a
// timer that triggers it) and runs the queued-call watch's looks. Not part of the installed headers.

#include <vexa/core/utils/ForkParts.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Vexa {
namespace Client {

// One timer, linked into the timer's heap (no allocation). Its `fire` runs on the timer thread with
// no lock held, at or after `at`, once for each arming; it never throws. The fields below `fire`
// are the timer's.
struct TimerEntry {
    using Clock = std::chrono::steady_clock;
    using Fire = void (*)(TimerEntry& self);
    Fire fire = nullptr;

    enum class State : unsigned char { OUT, ARMED, FIRING };
    Clock::time_point at{};
    // Its place in the heap: its first child, its next sibling, and the entry before it (its
    // previous sibling, or its parent when it is the first child; none at the root).
    TimerEntry* child = nullptr;
    TimerEntry* next = nullptr;
    TimerEntry* prev = nullptr;
    State state = State::OUT;
    bool awaited = false;  // a disarm on another thread waits for its firing to end
};

class __attribute__((visibility("hidden"))) CoreTimer {
public:
    using Clock = TimerEntry::Clock;

    // Made in storage of its own (making it allocates nothing) and never destroyed: its thread runs
    // until the process ends. A fork() waits for a firing to end and holds the lock while it is
    // made; the child starts with no thread and nothing armed (the deadlines armed were the parent's
    // calls': a control the child still uses is armed again when something waits for its trigger
    // alone, CallControl::ArmHere), and Start() starts its thread.
    static CoreTimer& Get() noexcept;

    // Starts the thread unless it runs already: false when no thread can be had now.
    bool Start() noexcept;
    // Arms `entry` for `at`, or moves it to `at` when that is earlier than where it is armed; once
    // Start() succeeded. Never allocates, never blocks for longer than the timer's lock, which it
    // holds for a constant time however many entries are armed.
    void Arm(TimerEntry& entry, Clock::time_point at) noexcept;
    // Disarms `entry`; returns once it does not fire on another thread. The lock is held for a time
    // logarithmic in the entries armed, amortized.
    void Disarm(TimerEntry& entry) noexcept;

private:
    CoreTimer();
    void Run() noexcept;
    static void PrepareFork(void* timer) noexcept;
    static void AfterForkInParent(void* timer) noexcept;
    static void AfterForkInChild(void* timer) noexcept;
    // Under the lock: takes an armed `entry` out of the heap.
    void Unlink(TimerEntry& entry) noexcept;

    std::mutex m_mutex;
    std::condition_variable m_wake;   // the thread's
    std::condition_variable m_fired;  // disarms waiting for a firing
    // The armed entries, a pairing heap in order of `at`: each entry's time is at or after its
    // parent's, so the root is the first due.
    TimerEntry* m_root = nullptr;
    TimerEntry* m_firing = nullptr;   // while its `fire` runs
    std::thread::id m_thread;         // the timer thread's
    Utils::ForkPart m_fork;
    bool m_started = false;
};

}  // namespace Client
}  // namespace Vexa
