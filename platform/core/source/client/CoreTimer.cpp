#include <vexa/core/client/CoreTimer.h>

#include <exception>
#include <utility>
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
    // Every armed entry out: the heap is walked with its own links as the list of entries left to
    // see (a node's children are put in front of the rest).
    TimerEntry* left = self.m_root;
    self.m_root = nullptr;
    while (left != nullptr) {
        TimerEntry& entry = *left;
        left = entry.next;
        if (entry.child != nullptr) {
            TimerEntry* last = entry.child;
            while (last->next != nullptr) last = last->next;
            last->next = left;
            left = entry.child;
        }
        entry.child = entry.next = entry.prev = nullptr;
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

namespace {

// The armed entries are a pairing heap: each tree's root is due no later than any entry under it,
// and a node's children are a list linked through `next`, whose first points back at its parent
// through `prev`. Arming links an entry under the root, or the root under it (constant time);
// taking one out melds its children pairwise into one tree (logarithmic, amortized).

// Two trees (roots with no siblings) made one: the one due later becomes the first child of the
// other, which is answered.
TimerEntry* Meld(TimerEntry* a, TimerEntry* b) noexcept {
    if (a == nullptr) return b;
    if (b == nullptr) return a;
    if (b->at < a->at) std::swap(a, b);
    b->prev = a;
    b->next = a->child;
    if (a->child != nullptr) a->child->prev = b;
    a->child = b;
    return a;
}

// The list of siblings from `first` made one tree: melded in pairs from the left, then the pairs
// from the right into one. Without recursion: a list may hold every entry armed.
TimerEntry* MeldSiblings(TimerEntry* first) noexcept {
    TimerEntry* pairs = nullptr;  // the pairs melded so far, the last first, through `next`
    while (first != nullptr) {
        TimerEntry* a = first;
        TimerEntry* b = a->next;
        first = b != nullptr ? b->next : nullptr;
        a->prev = a->next = nullptr;
        if (b != nullptr) b->prev = b->next = nullptr;
        TimerEntry* pair = Meld(a, b);
        pair->next = pairs;
        pairs = pair;
    }
    TimerEntry* root = nullptr;
    while (pairs != nullptr) {
        TimerEntry* pair = pairs;
        pairs = pair->next;
        pair->next = nullptr;
        root = Meld(pair, root);
    }
    return root;
}

// `entry`, with the tree under it, taken out of its parent's list of children.
void Cut(TimerEntry& entry) noexcept {
    (entry.prev->child == &entry ? entry.prev->child : entry.prev->next) = entry.next;
    if (entry.next != nullptr) entry.next->prev = entry.prev;
    entry.prev = entry.next = nullptr;
}

}  // namespace

void CoreTimer::Arm(TimerEntry& entry, Clock::time_point at) noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (entry.state == TimerEntry::State::ARMED) {
        if (entry.at <= at) return;
        // Moved earlier: the tree under it is due after its old time, so it stays under it.
        entry.at = at;
        if (&entry != m_root) {
            Cut(entry);
            m_root = Meld(m_root, &entry);
        }
    } else {
        entry.at = at;
        entry.child = entry.next = entry.prev = nullptr;
        m_root = Meld(m_root, &entry);
        entry.state = TimerEntry::State::ARMED;
    }
    if (m_root == &entry) m_wake.notify_one();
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
    TimerEntry* const under = MeldSiblings(entry.child);
    entry.child = nullptr;
    if (&entry == m_root) {
        m_root = under;
        return;
    }
    Cut(entry);
    m_root = Meld(m_root, under);
}

void CoreTimer::Run() noexcept {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_thread = std::this_thread::get_id();
    for (;;) {
        if (m_root == nullptr) {
            m_wake.wait(lock);
            continue;
        }
        TimerEntry& entry = *m_root;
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
