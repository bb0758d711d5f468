#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ratio>

namespace Vexa {
namespace Http {

// Whether a waiter handed an item or room now would be done before its deadline, as far as its
// owner can tell: CANNOT (it declines: it leaves the line unserved), UNKNOWN, TIGHT (it may),
// LIKELY (with room to spare if it is done as quickly as the quickest of its like, not if as slowly
// as the slowest), AMPLE (with room to spare however it goes). A waiter is asked `alone` when it
// finds an item or room free, with nobody in the line to give way to.
enum class Reach { CANNOT, UNKNOWN, TIGHT, LIKELY, AMPLE };

// Where a line stands (callers are in order of their deadlines, see LineSeat):
// - DRAINING: it empties in time; served in order, the earliest deadline first. Every line starts
//   here and comes back here whenever it empties (its shortest wait is then 0).
// - STANDING: a caller's deadline passed while it waited in the line (or one that had waited ran
//   out of time after it was served) since the line was last empty. With `lastInFirstOut`, the
//   first in order that says it would be done with room to spare (AMPLE) or that is returning is
//   served, those before it that say CANNOT sent away on the way; with none such, the first that
//   says LIKELY; with none such either, the first that cannot tell (UNKNOWN: nothing says it would
//   not be done), else the last in order (the one with the most time left).
// - SHEDDING: its shortest wait has stood above `target` for `interval`: at every hand-over, every
//   caller with a deadline is sent away unserved (one without a deadline never is), and the rest
//   are served as in a standing line. A reading of the shortest wait at or below `target` ends it
//   (the line then stands).
enum class LineState { DRAINING, STANDING, SHEDDING };

// What a line's owner sets. `target` and `interval` bound how long a line may stand (`target` 0:
// no bound); the shortest wait is read at each hand-over, and is 0 whenever the line is empty.
template <typename Duration>
struct LineSettings {
    bool lastInFirstOut = false;
    Duration target{};
    Duration interval{};
};

// Why the policy sent a caller away: it declined what it was handed (CANNOT), or the line shed it.
enum class SentAway { DECLINED, SHED };

// A caller's place in the line, as the policy sees it. The line is in order of the callers'
// deadlines, each moved earlier by as much as its `place` is earlier than its joining: `place` is
// the time of joining, or earlier for a returning caller (a retry of a call that waited before),
// which so goes before every caller of the same time that came after its call. A caller without a
// deadline is in order of its place, as if due then: none waits behind callers that came after it
// for want of a deadline.
template <typename Clock>
struct LineSeat {
    using TimePoint = typename Clock::time_point;
    using Asks = Reach (*)(const void*, TimePoint, bool alone);

    TimePoint joined{};
    TimePoint place{};
    TimePoint deadline = TimePoint::max();  // max: none (it is never shed)
    Asks reach = nullptr;                   // null: takes whatever it is handed, never asked
    const void* reachContext = nullptr;
    LineSeat* previous = nullptr;
    LineSeat* next = nullptr;

    bool Bounded() const { return deadline != TimePoint::max(); }
    bool Returning() const { return place < joined; }
    TimePoint Due() const { return Bounded() ? deadline - (joined - place) : place; }
    Reach Ask(TimePoint now) const { return reach != nullptr ? reach(reachContext, now, false) : Reach::UNKNOWN; }
};

// Whom a line serves, as one value: its settings, its state, and its callers in place order. It
// does no waiting and takes no lock: the line calls it under its own lock, and a test drives it
// with seats of its own and a clock reading of its choice.
template <typename Clock>
class LinePolicy {
public:
    using Seat = LineSeat<Clock>;
    using TimePoint = typename Clock::time_point;
    using Duration = typename Clock::duration;
    using Settings = LineSettings<Duration>;

    explicit LinePolicy(Settings settings = Settings()) : m_settings(settings) {}
    LinePolicy(const LinePolicy&) = delete;
    LinePolicy& operator=(const LinePolicy&) = delete;

    LineState State() const { return m_state; }
    std::size_t Waiting() const { return m_waiting; }
    bool Empty() const { return m_first == nullptr; }
    Seat* First() const { return m_first; }

    // A caller joins: after every caller due no later than itself.
    void Join(Seat& seat) {
        Seat* before = m_last;
        while (before != nullptr && seat.Due() < before->Due()) before = before->previous;
        seat.previous = before;
        seat.next = before != nullptr ? before->next : m_first;
        (seat.next != nullptr ? seat.next->previous : m_last) = &seat;
        (before != nullptr ? before->next : m_first) = &seat;
        if (seat.joined > m_lastJoined) m_lastJoined = seat.joined;
        if (seat.Returning()) ++m_returning;
        if (seat.reach != nullptr) ++m_asking;
        ++m_waiting;
    }

    // A caller leaves its place (served, sent away, or its wait is over); the last one out leaves
    // the line draining.
    void Leave(Seat& seat) {
        (seat.previous != nullptr ? seat.previous->next : m_first) = seat.next;
        (seat.next != nullptr ? seat.next->previous : m_last) = seat.previous;
        seat.previous = seat.next = nullptr;
        if (seat.Returning()) --m_returning;
        if (seat.reach != nullptr) --m_asking;
        --m_waiting;
        if (m_first == nullptr) {
            m_state = LineState::DRAINING;
            m_aboveSince = TimePoint();  // its shortest wait is 0 now
        }
    }

    // A caller's deadline passed while it waited (it has left), or one that had waited ran out of
    // time after it was served: a line still holding others stands.
    void Overdue() {
        if (m_first != nullptr && m_state == LineState::DRAINING) m_state = LineState::STANDING;
    }

    // Picks whom an item or room handed over at `now` goes to, and takes it out of the line; null
    // when nobody is left. On the way it sends away those the state says (`sendAway(seat, why,
    // stood)`, each already out of the line; `stood` is how long the line had stood above its
    // target, for SHED).
    template <typename SendAway>
    Seat* Pick(TimePoint now, const SendAway& sendAway) {
        ReadShortestWait(now, sendAway);
        if (NewestFirst() && m_asking > 0) {
            // Every caller before the chosen one was asked, and those that cannot be done sent
            // away: with none that reaches, the first that could not tell, else the last in order,
            // is served without being asked again.
            Seat* unknown = nullptr;
            Seat* chosen = FirstThatReaches(now, sendAway, unknown);
            if (chosen == nullptr) chosen = unknown != nullptr ? unknown : m_last;
            if (chosen != nullptr) {
                Leave(*chosen);
                return chosen;
            }
        }
        while (m_first != nullptr) {
            Seat& chosen = NewestFirst() ? ReturningOrNewest() : *m_first;
            Leave(chosen);
            if (chosen.Ask(now) != Reach::CANNOT) return &chosen;
            sendAway(chosen, SentAway::DECLINED, Duration::zero());
        }
        return nullptr;
    }

private:
    bool NewestFirst() const { return m_settings.lastInFirstOut && m_state != LineState::DRAINING; }

    // The line's shortest wait, read as an item or room is about to be handed over: the newest
    // caller's wait stands for it (one that left since counts as having stayed, which reads the
    // line as shorter than it is, never as longer). Above the target for the interval, the line
    // sheds every caller with a deadline (each has waited longer than the target, as the newest
    // has).
    template <typename SendAway>
    void ReadShortestWait(TimePoint now, const SendAway& sendAway) {
        if (m_settings.target <= Duration::zero()) return;
        if (m_first == nullptr || now - m_lastJoined <= m_settings.target) {
            m_aboveSince = TimePoint();
            if (m_state == LineState::SHEDDING) m_state = LineState::STANDING;
            return;
        }
        if (m_aboveSince == TimePoint()) {
            m_aboveSince = now;
            return;
        }
        if (now - m_aboveSince < m_settings.interval) return;
        m_state = LineState::SHEDDING;
        const Duration stood = now - m_aboveSince;
        for (Seat* seat = m_first; seat != nullptr;) {
            Seat* const next = seat->next;
            if (seat->Bounded()) {
                Leave(*seat);
                sendAway(*seat, SentAway::SHED, stood);
            }
            seat = next;
        }
    }

    // The first in order among the callers that would be done with room to spare (AMPLE) or are
    // returning, else the first that says LIKELY, those that cannot be done sent away on the way
    // (every one before the chosen, and all of them when it is a LIKELY one); null when there is
    // none, `unknown` then the first that could not tell (said UNKNOWN), if any. The last in order
    // has the most time left, but the first that can still be done leaves the others their time
    // for later hand-overs. A LIKELY caller is done unless its answer is among the slow ones
    // of its like; the less time it has, the less that would hold the item for, whereas the last,
    // with time for a slow one, would hold it until every caller before it had run out.
    template <typename SendAway>
    Seat* FirstThatReaches(TimePoint now, const SendAway& sendAway, Seat*& unknown) {
        Seat* likely = nullptr;
        for (Seat* seat = m_first; seat != nullptr;) {
            Seat* const next = seat->next;
            if (seat->reach != nullptr) {
                const Reach reach = seat->Ask(now);
                if (reach == Reach::CANNOT) {
                    Leave(*seat);
                    sendAway(*seat, SentAway::DECLINED, Duration::zero());
                    seat = next;
                    continue;
                }
                if (reach == Reach::UNKNOWN && unknown == nullptr) unknown = seat;
                if (reach == Reach::AMPLE || seat->Returning()) return seat;
                if (reach == Reach::LIKELY && likely == nullptr) likely = seat;
            } else if (seat->Returning()) {
                return seat;
            }
            seat = next;
        }
        return likely;
    }

    // A returning caller (the first in order) if one waits, else the last in order.
    Seat& ReturningOrNewest() const {
        if (m_returning > 0)
            for (Seat* seat = m_first; seat != nullptr; seat = seat->next)
                if (seat->Returning()) return *seat;
        return *m_last;
    }

    const Settings m_settings;
    LineState m_state = LineState::DRAINING;
    Seat* m_first = nullptr;
    Seat* m_last = nullptr;
    std::size_t m_waiting = 0;
    std::size_t m_returning = 0;   // callers whose place is earlier than their joining
    std::size_t m_asking = 0;      // callers that say whether they would be done in time
    TimePoint m_lastJoined{};      // when the newest caller joined
    TimePoint m_aboveSince{};      // the shortest wait above target since (epoch: not)
};

// Whether `part` is more than this share of `whole`. An attempt that ran out of its time after it
// was sent is blamed, not on the peer, but on what took more than this share of the time it had:
// the wait for its connection, or the request's own handlers and streams; and an attempt that has
// spent more than this share waiting is sent only when its kind's answers count on it (see
// AnswerRecord::Decide).
using BlamedShare = std::ratio<1, 2>;

template <typename Duration>
constexpr bool TookMost(Duration part, Duration whole) {
    return part * BlamedShare::den > whole * BlamedShare::num;
}

}  // namespace Http
}  // namespace Vexa
