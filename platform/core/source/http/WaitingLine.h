#pragma once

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
// those already waiting. Which one, the line's policy says (see LinePolicy): the first in line
// while the line drains; once it stands, the oldest that says it would be done in time with room
// to spare, else the newest, since the newest has the most time left; and a line that has stood too
// long sends its callers away. A caller whose wait is no longer wanted, or whose deadline has
// passed, leaves its place; what had been handed to it just then is passed on, so no hand-over is
// lost. A caller may decline a hand-over (see Acquire's `takes` and `reach`): it then leaves the
// line, and the item goes on to the next in line. Giving back never allocates: the idle items' room
// is reserved whole when the line is made, so an item can be given back from a destructor.
//
// `Clock` tells the deadlines' time (a test may drive its own); the line reads it only while a
// caller waits.
// How a line chooses whom to hand an item to. Without it (the default), strictly in arrival order.
//
// `lastInFirstOut`: once the line stands (a caller's deadline passed while it waited in it, or the
// owner says one that waited ran out of time after it was served, see Overdue()), the oldest caller
// whose `reach` says AMPLE (a returning one first, see Ticket) is served, those before it that say
// CANNOT being sent away on the way; with none such, the newest caller; the line goes back to
// arrival order when it has emptied. In a line that does not drain in time, the first in line is
// the one with the least time left, likely to be cut at its deadline after it was sent; the newest
// is likely to be answered, but serving only the newest walks back through the line, each next
// caller older by the time between arrivals and later by a service, until everyone left has run
// out; the oldest that would still be done leaves the newer ones their time. A line that drains in
// time, however long, keeps arrival order.
//
// `target` and `interval` bound how long a line may stand (0: no bound): the line's shortest wait
// is read at each hand-over (0 when it is empty, and when a newcomer finds an item free). Once it
// has stood above `target` for `interval`, every caller that has waited longer than `target` is
// ended early (SHED, with nothing taken, and told how long the line stood), unless it waits without
// a deadline; the next reading at or below `target` ends that state.
template <typename Duration>
struct LinePolicy {
    bool lastInFirstOut = false;
    Duration target{};
    Duration interval{};
};

template <typename Item, typename LineClock = std::chrono::steady_clock>
class WaitingLine {
public:
    using Clock = LineClock;
    using Policy = LinePolicy<typename Clock::duration>;

    // What Acquire gave: nothing (the wait was no longer wanted), an item, room to make one,
    // nothing because the deadline passed first, or nothing because the line had stood too long.
    enum class Grant { NONE, ITEM, ROOM, EXPIRED, SHED };

    // Whether a waiter handed an item or room now would be done before its deadline, as far as its
    // owner can tell: CANNOT (it declines: it leaves the line with EXPIRED, NONE when no longer
    // wanted), UNKNOWN, TIGHT (it may), AMPLE (with room to spare). Once the line stands, the oldest
    // AMPLE waiter is served before the newest (see NextTaker).
    enum class Reach { CANNOT, UNKNOWN, TIGHT, AMPLE };

    // A caller's place in the line. `place` orders it among the others: a caller that comes back
    // (a retry of a call that waited before) gives the time its first wait began, and is served
    // before every caller that came after it, whichever way the line serves newcomers; left at
    // its default, the place is the time of joining. `stood` is set on SHED: how long the line
    // had stood above its target.
    struct Ticket {
        typename Clock::time_point place{};
        typename Clock::duration stood{};
    };

    static_assert(std::is_nothrow_move_constructible<Item>::value && std::is_nothrow_move_assignable<Item>::value,
                  "an item is moved while it is given back, which must not throw");

    explicit WaitingLine(std::size_t maxItems, Policy policy = Policy())
        : m_maxItems(maxItems), m_policy(policy) {
        m_idle.reserve(maxItems);
    }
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
        Ticket ticket;
        return Wait(item, unwanted, deadline, ticket, &takes,
                    [](const void* context, typename Clock::time_point now) {
                        return (*static_cast<const Takes*>(context))(now) ? Reach::UNKNOWN : Reach::CANNOT;
                    });
    }

    // As above with the caller's place in line (see Ticket), and `reach(now)` answering a Reach in
    // place of `takes`.
    template <typename Unwanted, typename Reaches>
    Grant Acquire(Item& item, const Unwanted& unwanted, typename Clock::time_point deadline, Ticket& ticket,
                  const Reaches& reach) {
        return Wait(item, unwanted, deadline, ticket, &reach,
                    [](const void* context, typename Clock::time_point now) -> Reach {
                        return (*static_cast<const Reaches*>(context))(now);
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
    // others stands (see LinePolicy).
    void Overdue() {
        std::lock_guard<std::mutex> lock(m_mutex);
        Expired();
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
    using TakesAt = Reach (*)(const void*, typename Clock::time_point);

    template <typename Unwanted>
    Grant Wait(Item& item, const Unwanted& unwanted, typename Clock::time_point deadline, Ticket& ticket,
               const void* takesContext, TakesAt takes) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (unwanted()) return Grant::NONE;
        if (m_first == nullptr) {
            if (!m_idle.empty()) {
                item = std::move(m_idle.back());
                m_idle.pop_back();
                Drained();
                return Grant::ITEM;
            }
            if (m_created < m_maxItems) {
                ++m_created;
                Drained();
                return Grant::ROOM;
            }
        }
        const bool bounded = deadline != Clock::time_point::max();
        const auto passed = [bounded, deadline] { return bounded && Clock::now() >= deadline; };
        Waiter self;
        self.takes = takes;
        self.takesContext = takesContext;
        self.joined = Clock::now();
        self.place = ticket.place == typename Clock::time_point() ? self.joined : ticket.place;
        self.bounded = bounded;
        Append(self);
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
                    line.Unlink(self);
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
                Unlink(self);
                return Grant::NONE;
            }
            if (passed()) {
                leave.armed = false;
                Unlink(self);
                Expired();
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
        if (answer == Grant::EXPIRED) Expired();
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
        typename Clock::time_point joined{};  // when this wait began
        typename Clock::time_point place{};   // orders the line: `joined`, or earlier for a retry
        bool bounded = false;                 // it has a deadline (one without is never sent away)
        typename Clock::duration stood{};     // on SHED
        bool Returning() const { return place < joined; }
    };

    // Keeps the line ordered by place: a newcomer goes last, a retry before those that came after
    // its call.
    void Append(Waiter& waiter) {
        Waiter* before = m_last;
        while (before != nullptr && waiter.place < before->place) before = before->previous;
        waiter.previous = before;
        waiter.next = before != nullptr ? before->next : m_first;
        (waiter.next != nullptr ? waiter.next->previous : m_last) = &waiter;
        (before != nullptr ? before->next : m_first) = &waiter;
        if (waiter.joined > m_lastJoined) m_lastJoined = waiter.joined;
        if (waiter.Returning()) ++m_returning;
        if (waiter.takes != nullptr) ++m_reaching;
        ++m_waiting;
    }

    void Unlink(Waiter& waiter) {
        (waiter.previous != nullptr ? waiter.previous->next : m_first) = waiter.next;
        (waiter.next != nullptr ? waiter.next->previous : m_last) = waiter.previous;
        if (waiter.Returning()) --m_returning;
        if (waiter.takes != nullptr) --m_reaching;
        --m_waiting;
        if (m_first == nullptr) m_standing = false;  // drained
    }

    // A caller left at its deadline: a line still holding others stands.
    void Expired() {
        if (m_first != nullptr) m_standing = true;
    }

    // The line held no one when a caller came or an item came back: its shortest wait is 0.
    void Drained() { m_aboveSince = typename Clock::time_point(); }

    // Reads the line's shortest wait as an item or room is about to be handed over, and when it has
    // stood above the target for the interval, sends away every caller with a deadline (each has
    // waited longer than the target, as the newest has). The newest caller's wait stands for the
    // shortest (one that left since counts as having stayed, which reads the line as shorter than
    // it is, never as longer).
    void BoundStanding(typename Clock::time_point now) {
        if (m_policy.target <= Clock::duration::zero()) return;
        if (m_first == nullptr || now - m_lastJoined <= m_policy.target) {
            Drained();
            return;
        }
        const typename Clock::time_point none{};
        if (m_aboveSince == none) {
            m_aboveSince = now;
            return;
        }
        if (now - m_aboveSince < m_policy.interval) return;
        const typename Clock::duration stood = now - m_aboveSince;
        for (Waiter* waiter = m_first; waiter != nullptr;) {
            Waiter* next = waiter->next;
            if (waiter->bounded) {
                Unlink(*waiter);
                waiter->stood = stood;
                Serve(*waiter, Grant::SHED);
            }
            waiter = next;
        }
    }

    // Whom the line serves next: the first in line while it drains; once it stands, a returning
    // caller (first in place) if one waits, else the newest.
    Waiter* Choose() {
        if (!Standing()) return m_first;
        if (m_returning > 0)
            for (Waiter* waiter = m_first; waiter != nullptr; waiter = waiter->next)
                if (waiter->Returning()) return waiter;
        return m_last;
    }

    bool Standing() const { return m_policy.lastInFirstOut && m_standing; }

    // In a standing line, the first in place among the waiters that would be done with room to
    // spare (AMPLE) or are returning, those before it that cannot be done sent away on the way;
    // null when there is none. The newest has the most time left, but the oldest that can still be
    // done leaves the newer ones their time for later hand-overs.
    Waiter* OldestThatReaches(typename Clock::time_point now) {
        for (Waiter* waiter = m_first; waiter != nullptr;) {
            Waiter* const next = waiter->next;
            if (waiter->takes != nullptr) {
                const Reach reach = waiter->takes(waiter->takesContext, now);
                if (reach == Reach::CANNOT) {
                    Unlink(*waiter);
                    Serve(*waiter, Grant::EXPIRED);
                } else if (reach == Reach::AMPLE || waiter->Returning()) {
                    return waiter;
                }
            } else if (waiter->Returning()) {
                return waiter;
            }
            waiter = next;
        }
        return nullptr;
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

    // Takes the waiter the policy chooses out of the line if it takes a hand-over now; one that
    // declines is sent away and the next chosen. Null when none is left.
    Waiter* NextTaker() {
        const typename Clock::time_point now = Clock::now();
        BoundStanding(now);
        if (m_reaching > 0 && Standing()) {
            // The walk asked every waiter and sent away those that cannot be done in time: with no
            // oldest to serve, the newest is served without being asked again.
            Waiter* const taker = OldestThatReaches(now);
            if (Waiter* const chosen = taker != nullptr ? taker : m_last) {
                Unlink(*chosen);
                return chosen;
            }
        }
        while (m_first != nullptr) {
            Waiter& chosen = *Choose();
            Unlink(chosen);
            if (chosen.takes == nullptr || chosen.takes(chosen.takesContext, now) != Reach::CANNOT) return &chosen;
            Serve(chosen, Grant::EXPIRED);
        }
        Drained();
        return nullptr;
    }

    // The node lives on its waiter's stack, so it is notified before the lock is let go: the
    // waiter cannot return (and take its node away) until then.
    static void Serve(Waiter& waiter, Grant grant) {
        waiter.grant = grant;
        waiter.wake.notify_one();
    }

    const std::size_t m_maxItems;
    const Policy m_policy;
    mutable std::mutex m_mutex;
    std::vector<Item> m_idle;
    std::size_t m_created = 0;
    Waiter* m_first = nullptr;
    Waiter* m_last = nullptr;
    std::size_t m_waiting = 0;
    std::size_t m_returning = 0;                  // waiters whose place is earlier than their joining
    std::size_t m_reaching = 0;                   // waiters that say whether they would be done in time
    bool m_standing = false;                      // a deadline passed in the line since it was empty
    typename Clock::time_point m_lastJoined{};    // when the newest waiter joined
    typename Clock::time_point m_aboveSince{};    // the shortest wait above target since (epoch: not)
};

}  // namespace Http
}  // namespace Vexa
