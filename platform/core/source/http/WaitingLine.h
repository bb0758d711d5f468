#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace Vexa {
namespace Http {

// At most `maxItems` items shared by threads, handed out in the order the threads asked for them.
// An item is reused once given back (the most recently given back first); while fewer than
// `maxItems` exist, a caller gets room to make one of its own instead.
//
// A caller that finds nothing free joins the line and sleeps on its own node, which lives on its
// stack. An item given back (or room freed) while the line is not empty goes straight to the
// first caller in it, so a newcomer never overtakes those already waiting. A caller whose wait is
// no longer wanted, or whose deadline has passed, leaves its place; what had been handed to it just
// then is passed on, so no hand-over is lost. A caller may decline a hand-over (see Acquire's
// `takes`): it then leaves the line, and the item goes on to the next in line. Giving back never allocates: the idle items' room is
// reserved whole when the line is made, so an item can be given back from a destructor.
//
// `Clock` tells the deadlines' time (a test may drive its own); the line reads it only while a
// caller waits.
template <typename Item, typename LineClock = std::chrono::steady_clock>
class WaitingLine {
public:
    using Clock = LineClock;

    // What Acquire gave: nothing (the wait was no longer wanted), an item, room to make one, or
    // nothing because the deadline passed first.
    enum class Grant { NONE, ITEM, ROOM, EXPIRED };

    static_assert(std::is_nothrow_move_constructible<Item>::value && std::is_nothrow_move_assignable<Item>::value,
                  "an item is moved while it is given back, which must not throw");

    explicit WaitingLine(std::size_t maxItems) : m_maxItems(maxItems) { m_idle.reserve(maxItems); }
    WaitingLine(const WaitingLine&) = delete;
    WaitingLine& operator=(const WaitingLine&) = delete;

    std::size_t MaxItems() const { return m_maxItems; }

    // Waits for an item or room in arrival order. `unwanted()` is asked under the line's lock,
    // before the wait and at each wake-up (see Wake()): once true, NONE, with nothing taken. A
    // caller still waiting at `deadline` gets EXPIRED, with nothing taken; Clock::time_point::max()
    // waits without one. Each answer rests on one reading of `unwanted()` and of the clock, so
    // EXPIRED never comes before the deadline nor without one, unless the caller declined. On ROOM
    // the caller makes the item, and calls GiveBackRoom() if it cannot.
    //
    // A caller that waited is asked `takes(now)` by whoever hands it an item or room, under the
    // line's lock, with the time of the hand-over: false declines it, and the caller gets EXPIRED
    // (NONE when no longer wanted) while the hand-over goes on to the next in line. A caller that
    // finds an item or room free takes it without being asked.
    template <typename Unwanted, typename Takes>
    Grant Acquire(Item& item, const Unwanted& unwanted, typename Clock::time_point deadline, const Takes& takes) {
        return Wait(item, unwanted, deadline, &takes,
                    [](const void* context, typename Clock::time_point now) {
                        return (*static_cast<const Takes*>(context))(now);
                    });
    }

    template <typename Unwanted>
    Grant Acquire(Item& item, const Unwanted& unwanted,
                  typename Clock::time_point deadline = Clock::time_point::max()) {
        return Wait(item, unwanted, deadline, nullptr, nullptr);
    }

    // Takes back an item: the first waiter gets it, else it waits for the next caller.
    void GiveBack(Item item) {
        std::lock_guard<std::mutex> lock(m_mutex);
        HandOver(std::move(item));
    }

    // Takes back room an item could not be made in: the first waiter gets it, else it is freed.
    void GiveBackRoom() {
        std::lock_guard<std::mutex> lock(m_mutex);
        HandOverRoom();
    }

    // Makes every waiter ask its `unwanted()` again. A flag it reads, set before this call, is
    // seen: the lock orders the two.
    void Wake() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Waiter* waiter = m_first; waiter != nullptr; waiter = waiter->next) waiter->wake.notify_one();
    }

    // How many callers wait now.
    std::size_t Waiting() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }

    // Hands each item not in use to `dispose` and forgets it, for the owner's clean-up once no
    // caller is left.
    template <typename Dispose>
    void DropIdle(const Dispose& dispose) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Item& idle : m_idle) dispose(idle);
        m_idle.clear();
    }

private:
    using TakesAt = bool (*)(const void*, typename Clock::time_point);

    template <typename Unwanted>
    Grant Wait(Item& item, const Unwanted& unwanted, typename Clock::time_point deadline, const void* takesContext,
               TakesAt takes) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (unwanted()) return Grant::NONE;
        if (m_first == nullptr) {
            if (!m_idle.empty()) {
                item = std::move(m_idle.back());
                m_idle.pop_back();
                return Grant::ITEM;
            }
            if (m_created < m_maxItems) {
                ++m_created;
                return Grant::ROOM;
            }
        }
        const bool bounded = deadline != Clock::time_point::max();
        const auto passed = [bounded, deadline] { return bounded && Clock::now() >= deadline; };
        Waiter self;
        self.takes = takes;
        self.takesContext = takesContext;
        Append(self);
        while (self.grant == Grant::NONE) {
            if (unwanted()) {
                Unlink(self);
                return Grant::NONE;
            }
            if (passed()) {
                Unlink(self);
                return Grant::EXPIRED;
            }
            if (bounded) {
                self.wake.wait_until(lock, deadline);
            } else {
                self.wake.wait(lock);
            }
        }
        // Declined, or handed over (and taken out of the line) by the one that gave it back. One no
        // longer wanted, or handed over only as its deadline passed, goes on to the next in line.
        if (self.grant == Grant::EXPIRED) return unwanted() ? Grant::NONE : Grant::EXPIRED;
        const Grant answer = unwanted() ? Grant::NONE : passed() ? Grant::EXPIRED : self.grant;
        if (answer == self.grant) {
            if (answer == Grant::ITEM) item = std::move(self.item);
            return answer;
        }
        if (self.grant == Grant::ITEM) {
            HandOver(std::move(self.item));
        } else {
            HandOverRoom();
        }
        return answer;
    }

    struct Waiter {
        std::condition_variable wake;
        Waiter* previous = nullptr;
        Waiter* next = nullptr;
        Grant grant = Grant::NONE;
        Item item{};
        TakesAt takes = nullptr;  // null: takes whatever it is handed
        const void* takesContext = nullptr;
    };

    void Append(Waiter& waiter) {
        waiter.previous = m_last;
        (m_last != nullptr ? m_last->next : m_first) = &waiter;
        m_last = &waiter;
        ++m_waiting;
    }

    void Unlink(Waiter& waiter) {
        (waiter.previous != nullptr ? waiter.previous->next : m_first) = waiter.next;
        (waiter.next != nullptr ? waiter.next->previous : m_last) = waiter.previous;
        --m_waiting;
    }

    // Under the lock, as are the two below. The idle list never outgrows the room reserved for it.
    void HandOver(Item item) {
        Waiter* taker = NextTaker();
        if (taker == nullptr) {
            m_idle.push_back(std::move(item));
            return;
        }
        taker->item = std::move(item);
        Serve(*taker, Grant::ITEM);
    }

    void HandOverRoom() {
        Waiter* taker = NextTaker();
        if (taker == nullptr) {
            --m_created;
            return;
        }
        Serve(*taker, Grant::ROOM);
    }

    // Takes the first waiter out of the line that takes a hand-over now; those before it decline
    // and are sent away. Null when none is left.
    Waiter* NextTaker() {
        while (m_first != nullptr) {
            Waiter& first = *m_first;
            Unlink(first);
            if (first.takes == nullptr || first.takes(first.takesContext, Clock::now())) return &first;
            Serve(first, Grant::EXPIRED);
        }
        return nullptr;
    }

    // The node lives on its waiter's stack, so it is notified before the lock is let go: the
    // waiter cannot return (and take its node away) until then.
    static void Serve(Waiter& waiter, Grant grant) {
        waiter.grant = grant;
        waiter.wake.notify_one();
    }

    const std::size_t m_maxItems;
    mutable std::mutex m_mutex;
    std::vector<Item> m_idle;
    std::size_t m_created = 0;
    Waiter* m_first = nullptr;
    Waiter* m_last = nullptr;
    std::size_t m_waiting = 0;
};

}  // namespace Http
}  // namespace Vexa
