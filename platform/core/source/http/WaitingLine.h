#pragma once

#include "LinePolicy.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace Vexa {
namespace Http {

// At most `maxItems` items shared by threads. An item is reused once given back (the most recently
// given back first); while fewer than `maxItems` exist, a caller gets room to make one of its own
// instead.
//
// A caller that finds nothing free joins the line and sleeps on its own node, which lives on its
// stack (a thread cancelled in the wait unlinks it as it unwinds). An item given back (or room
// freed) while the line is not empty goes straight to a caller in it, so a newcomer never overtakes
// those already waiting. Which one, the line's policy picks (see LinePolicy, which holds the
// line's state and its callers in order of their deadlines; this class holds the items, the lock
// and the sleeping). A
// caller whose wait is no longer wanted, or whose deadline has passed, leaves its place; what had
// been handed to it just then is passed on, so no hand-over is lost. A caller may decline a
// hand-over (see Acquire's `takes` and `reach`): it then leaves the line, and the item goes on to
// the next in line. Giving back never allocates: the idle items' room is reserved whole when the
// line is made, so an item can be given back from a destructor.
//
// `Clock` tells the deadlines' time (a test may drive its own); the line reads it only while a
// caller waits.
template <typename Item, typename LineClock = std::chrono::steady_clock>
class WaitingLine {
public:
    using Clock = LineClock;
    using Settings = LineSettings<typename Clock::duration>;
    using Reach = Http::Reach;

    // What Acquire gave: nothing (the wait was no longer wanted), an item, room to make one,
    // nothing because the deadline passed first (or it declined), or nothing because the line shed
    // it.
    enum class Grant { NONE, ITEM, ROOM, EXPIRED, SHED };

    // A caller's place in the line, which with its deadline orders it among the others (see
    // LineSeat): a caller that comes back (a retry of a call that waited before) gives the time
    // its first wait began, and is served before every caller that came after it, whichever way
    // the line serves newcomers; left at its default, the place is the time of joining. `joined`, when set, is when the caller began
    // to wait, before it came to the line (an asynchronous call, queued since its submission): the
    // line takes it as the caller's joining, so such a caller whose place is that same time is not
    // a returning one, and its wait since then counts in the line's shortest wait. Such a caller is
    // also asked (`takes` or `reach`) when it finds an item or room free, as one handed it after
    // waiting is: it may decline, and gets EXPIRED with nothing taken. `stood` is set on SHED: how
    // long the line had stood above its target.
    struct Ticket {
        typename Clock::time_point place{};
        typename Clock::time_point joined{};
        typename Clock::duration stood{};
    };

    static_assert(std::is_nothrow_move_constructible<Item>::value && std::is_nothrow_move_assignable<Item>::value,
                  "an item is moved while it is given back, which must not throw");

    explicit WaitingLine(std::size_t maxItems, Settings settings = Settings())
        : m_maxItems(maxItems), m_policy(settings) {
        m_idle.reserve(maxItems);
    }
    WaitingLine(const WaitingLine&) = delete;
    WaitingLine& operator=(const WaitingLine&) = delete;

    std::size_t MaxItems() const { return m_maxItems; }

    // Waits for an item or room, served as the line's policy picks. `unwanted()` is asked under the
    // line's lock, before the wait and at each wake-up (see Wake()): once true, NONE, with nothing
    // taken. A caller still waiting at `deadline` gets EXPIRED, with nothing taken;
    // Clock::time_point::max() waits without one. Each answer rests on one reading of `unwanted()`
    // and of the clock, so EXPIRED never comes before the deadline nor without one, unless the
    // caller declined. On ROOM the caller makes the item, and calls GiveBackRoom() if it cannot.
    //
    // A caller that waited is asked `takes(now)` by whoever hands it an item or room, under the
    // line's lock, with the time of the hand-over: false declines it, and the caller gets EXPIRED
    // (NONE when no longer wanted) while the hand-over goes on to the next in line. A caller that
    // finds an item or room free takes it without being asked, unless its ticket says it has been
    // waiting since before it came (see Ticket).
    template <typename Unwanted, typename Takes>
    Grant Acquire(Item& item, const Unwanted& unwanted, typename Clock::time_point deadline, const Takes& takes) {
        Ticket ticket;
        return Wait(item, unwanted, deadline, ticket, &takes,
                    [](const void* context, typename Clock::time_point now, bool) {
                        return (*static_cast<const Takes*>(context))(now) ? Reach::UNKNOWN : Reach::CANNOT;
                    });
    }

    // As above with the caller's place in line (see Ticket), and `reach(now, alone)` answering a
    // Reach in place of `takes` (`alone`: asked as it finds an item or room free).
    template <typename Unwanted, typename Reaches>
    Grant Acquire(Item& item, const Unwanted& unwanted, typename Clock::time_point deadline, Ticket& ticket,
                  const Reaches& reach) {
        return Wait(item, unwanted, deadline, ticket, &reach,
                    [](const void* context, typename Clock::time_point now, bool alone) -> Reach {
                        return (*static_cast<const Reaches*>(context))(now, alone);
                    });
    }

    template <typename Unwanted>
    Grant Acquire(Item& item, const Unwanted& unwanted,
                  typename Clock::time_point deadline = Clock::time_point::max()) {
        Ticket ticket;
        return Wait(item, unwanted, deadline, ticket, nullptr, nullptr);
    }

    // As above, with the caller's place in line (see Ticket).
    template <typename Unwanted>
    Grant Acquire(Item& item, const Unwanted& unwanted, typename Clock::time_point deadline, Ticket& ticket) {
        return Wait(item, unwanted, deadline, ticket, nullptr, nullptr);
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

    // A caller that waited in the line ran out of its time after it was served: a line still holding
    // others stands (see LineState).
    void Overdue() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_policy.Overdue();
    }

    // Makes every waiter ask its `unwanted()` again. A flag it reads, set before this call, is
    // seen: the lock orders the two.
    void Wake() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Seat* seat = m_policy.First(); seat != nullptr; seat = seat->next)
            static_cast<Waiter*>(seat)->wake.notify_one();
    }

    // How many callers wait now.
    std::size_t Waiting() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_policy.Waiting();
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
    using Seat = LineSeat<Clock>;
    using TakesAt = typename Seat::Asks;

    struct Waiter : Seat {
        std::condition_variable wake;
        Grant grant = Grant::NONE;
        Item item{};
        typename Clock::duration stood{};  // on SHED
    };

    template <typename Unwanted>
    Grant Wait(Item& item, const Unwanted& unwanted, typename Clock::time_point deadline, Ticket& ticket,
               const void* takesContext, TakesAt takes) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (unwanted()) return Grant::NONE;
        const bool waitedBefore = ticket.joined != typename Clock::time_point();
        if (m_policy.Empty()) {
            // One that has been waiting since before it came is asked, as a waiter handed it would be.
            if (waitedBefore && takes != nullptr && (!m_idle.empty() || m_created < m_maxItems) &&
                takes(takesContext, Clock::now(), true) == Reach::CANNOT)
                return Grant::EXPIRED;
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
        self.reach = takes;
        self.reachContext = takesContext;
        self.joined = waitedBefore ? ticket.joined : Clock::now();
        self.place = ticket.place == typename Clock::time_point() ? self.joined : ticket.place;
        self.deadline = deadline;
        m_policy.Join(self);
        // A cancelled thread's unwind (the waits below are cancellation points) takes its node out
        // of the line, so that no hand-over reaches a dead frame; one handed an item or room just
        // then passes it on.
        struct LeaveOnUnwind {
            WaitingLine& line;
            Waiter& self;
            bool armed = true;
            ~LeaveOnUnwind() {
                if (!armed) return;
                if (self.grant == Grant::NONE) {
                    line.m_policy.Leave(self);
                } else if (self.grant == Grant::ITEM) {
                    line.HandOver(std::move(self.item));
                } else if (self.grant == Grant::ROOM) {
                    line.HandOverRoom();
                }
            }
        } leave{*this, self};
        while (self.grant == Grant::NONE) {
            if (unwanted()) {
                leave.armed = false;
                m_policy.Leave(self);
                return Grant::NONE;
            }
            if (passed()) {
                leave.armed = false;
                m_policy.Leave(self);
                m_policy.Overdue();
                return Grant::EXPIRED;
            }
            if (bounded) {
                self.wake.wait_until(lock, deadline);
            } else {
                self.wake.wait(lock);
            }
        }
        leave.armed = false;
        // Declined, sent away, or handed over (and taken out of the line) by the one that gave it
        // back. One no longer wanted, or handed over only as its deadline passed, goes on to the next
        // in line.
        if (self.grant == Grant::SHED) ticket.stood = self.stood;
        if (self.grant == Grant::EXPIRED || self.grant == Grant::SHED) return unwanted() ? Grant::NONE : self.grant;
        const Grant answer = unwanted() ? Grant::NONE : passed() ? Grant::EXPIRED : self.grant;
        if (answer == Grant::EXPIRED) m_policy.Overdue();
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

    // The waiter the policy picks, out of the line; those it sends away on the way are woken with
    // their answer. Null when none is left.
    Waiter* NextTaker() {
        Seat* const chosen = m_policy.Pick(Clock::now(), [](Seat& seat, SentAway why, typename Clock::duration stood) {
            Waiter& waiter = static_cast<Waiter&>(seat);
            waiter.stood = stood;
            Serve(waiter, why == SentAway::SHED ? Grant::SHED : Grant::EXPIRED);
        });
        return static_cast<Waiter*>(chosen);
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
    LinePolicy<Clock> m_policy;
};

}  // namespace Http
}  // namespace Vexa
