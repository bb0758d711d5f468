#pragma once

#include "LinePolicy.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ratio>
#include <vector>

namespace Vexa {
namespace Http {

// How much time a call must have left, against the longest recent answer of its kind, to be served
// before newer calls once the line stands: half again as much. The floor alone would send the
// oldest with just enough left, cut by any answer slower than the fastest. The same margin over the
// floor makes it LIKELY: served before the newest when nobody has the margin over the longest.
using AmpleMargin = std::ratio<3, 2>;

// When an attempt already sent is given up before its deadline (see AnswerFloors::GiveUpAfter):
// once unanswered twice as long as the slowest recent answer of its kind that came within the time
// it had, and never sooner than GIVE_UP_AT_LEAST after it got its connection; and only when at
// least GIVE_UP_SLOWER_ANSWERS recent answers of its kind came later than its deadline would
// allow.
using GiveUpMargin = std::ratio<2, 1>;
constexpr std::chrono::milliseconds GIVE_UP_AT_LEAST{50};
constexpr unsigned GIVE_UP_SLOWER_ANSWERS = 2;

// The shortest time recent answers of each kind of call took, from the hand-over of a connection
// to the end of the answer: a floor under what the next call of that kind will take. Only answered
// attempts count (one cut at its deadline or failed says nothing of how long an answer takes). A
// faster answer lowers a kind's floor at once; a floor is forgotten once `age` has passed since the
// answer that set it, and the next answer starts it again. A kind has a floor only once two answers
// came within the age, so that one slow first answer cannot speak for the kind alone. An attempt of
// a kind sent with M left and cut at its deadline says its answers are not all quick: until one
// comes that M is half again as long as, a call with M or less left is not counted on to be
// answered quickly (see FloorReach's LIKELY).
//
// Each kind also keeps its last 32 answer times, and the time left of its attempts cut at their
// deadline among them (an answer longer than that), in microseconds: what GiveUpAfter reads.
//
// The table holds at most `kinds` kinds (rounded up to a multiple of four); a new kind takes the
// place of the one answered least recently among the four it may go in. A kind not in the table
// has no floor. The room is reserved whole when the table is made: nothing here allocates after.
template <typename FloorClock = std::chrono::steady_clock>
class AnswerFloors {
public:
    using Clock = FloorClock;

    AnswerFloors(std::size_t kinds, typename Clock::duration age)
        : m_sets((kinds + kWays - 1) / kWays == 0 ? 1 : (kinds + kWays - 1) / kWays), m_age(age),
          m_entries(m_sets * kWays) {}
    AnswerFloors(const AnswerFloors&) = delete;
    AnswerFloors& operator=(const AnswerFloors&) = delete;

    std::size_t Capacity() const { return m_entries.size(); }

    // An attempt of `kind` was answered, `took` after it got its connection.
    void Answered(std::uint64_t kind, typename Clock::duration took, typename Clock::time_point now) {
        if (kind == 0) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        Entry* entry = Find(kind);
        if (entry == nullptr) {
            Entry* const set = &m_entries[Set(kind)];
            entry = &set[0];
            for (std::size_t way = 1; way < kWays; ++way)
                if (set[way].kind == 0 || (entry->kind != 0 && set[way].lastAt < entry->lastAt)) entry = &set[way];
        }
        if (entry->kind != kind || now - entry->floorAt > m_age) {
            // A new kind, or one whose floor aged: this answer starts it afresh.
            *entry = Entry{kind, took, now, now, 1, took, {}, 1, {}};
            entry->Remember(took);
            return;
        }
        entry->Remember(took);
        entry->lastAt = now;
        if (entry->answers < 2) ++entry->answers;
        if (took <= entry->floor) {
            entry->floor = took;
            entry->floorAt = now;
        }
        if (took * std::intmax_t{AmpleMargin::num} <= entry->cutWithLeft * std::intmax_t{AmpleMargin::den})
            entry->cutWithLeft = {};
        if (took > entry->recentLongest) entry->recentLongest = took;
        if (++entry->sinceTurn == kTurn) {
            entry->earlierLongest = entry->recentLongest;
            entry->recentLongest = {};
            entry->sinceTurn = 0;
        }
    }

    // An attempt of `kind` handed its connection with `left` before its deadline was cut at it.
    void Cut(std::uint64_t kind, typename Clock::duration left) {
        if (kind == 0) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (Entry* const entry = Find(kind)) {
            entry->cutWithLeft = std::max(entry->cutWithLeft, left);
            // Kept as a negative time: an answer that would have come after `left`.
            if (left > Clock::duration::zero()) entry->Remember(-left);
        }
    }

    // An attempt of `kind` handed its connection with `left` before its deadline was given up
    // before it (see GiveUpAfter): its kind's answers are not all quick, as for a cut one, but it
    // says nothing of how long its own answer would have taken, so it is not one of the answers
    // GiveUpAfter reads.
    void GaveUp(std::uint64_t kind, typename Clock::duration left) {
        if (kind == 0) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (Entry* const entry = Find(kind)) entry->cutWithLeft = std::max(entry->cutWithLeft, left);
    }

    // How long an attempt of `kind` handed its connection with `left` before its deadline may go
    // unanswered before its kind's recent answers say it will not be answered in time: twice the
    // slowest of them that came within `left` (at least GIVE_UP_AT_LEAST), provided at least
    // GIVE_UP_SLOWER_ANSWERS of them came later than `left` (an attempt cut having had `left` or
    // more counts as one). Past that, every answer of its kind that the attempt could still get
    // would come after its deadline. Zero when they do not say so, or when that time is not
    // shorter than `left`: such an attempt is left to its deadline.
    typename Clock::duration GiveUpAfter(std::uint64_t kind, typename Clock::duration left,
                                         typename Clock::time_point now) const {
        using Duration = typename Clock::duration;
        if (kind == 0 || left <= Duration::zero()) return Duration::zero();
        std::lock_guard<std::mutex> lock(m_mutex);
        const Entry* const entry = WithFloor(kind, now);
        if (entry == nullptr) return Duration::zero();
        Duration fitting = Duration::zero();
        unsigned slower = 0;
        for (unsigned i = 0; i < entry->remembered; ++i) {
            const Duration mark = std::chrono::duration_cast<Duration>(Micros(entry->recent[i]));
            if (mark < Duration::zero()) {
                if (-mark >= left) ++slower;
            } else if (mark > left) {
                ++slower;
            } else {
                fitting = std::max(fitting, mark);
            }
        }
        if (slower < GIVE_UP_SLOWER_ANSWERS) return Duration::zero();
        const Duration after = std::max<Duration>(
            fitting * std::intmax_t{GiveUpMargin::num} / std::intmax_t{GiveUpMargin::den}, GIVE_UP_AT_LEAST);
        return after < left ? after : Duration::zero();
    }

    // What a kind's recent answers took: the shortest (the floor) and the longest of its last 8 to
    // 16; and the most time left that one of its attempts was cut with since an answer came that
    // this time was half again as long as (zero: none). All zero when it has no floor.
    struct Span {
        typename Clock::duration shortest{};
        typename Clock::duration longest{};
        typename Clock::duration cutWithLeft{};
    };


    Span SpanOf(std::uint64_t kind, typename Clock::time_point now) const {
        if (kind == 0) return Span();
        std::lock_guard<std::mutex> lock(m_mutex);
        const Entry* const entry = WithFloor(kind, now);
        if (entry == nullptr) return Span();
        return Span{entry->floor, std::max(entry->recentLongest, entry->earlierLongest), entry->cutWithLeft};
    }

    // The kind's floor at `now`; zero when it has none.
    typename Clock::duration FloorOf(std::uint64_t kind, typename Clock::time_point now) const {
        return SpanOf(kind, now).shortest;
    }

private:
    static constexpr std::size_t kWays = 4;
    static constexpr unsigned kTurn = 8;
    static constexpr unsigned kRemembered = 32;
    using Micros = std::chrono::duration<std::int32_t, std::micro>;

    struct Entry {
        std::uint64_t kind = 0;  // 0: empty
        typename Clock::duration floor{};
        typename Clock::time_point floorAt{};  // when the answer that set the floor came
        typename Clock::time_point lastAt{};   // when the kind was last answered
        unsigned answers = 0;                  // answers since the floor was set, counted up to 2
        // The longest answer among those since the last turn, and among the kTurn before it.
        typename Clock::duration recentLongest{};
        typename Clock::duration earlierLongest{};
        unsigned sinceTurn = 0;
        typename Clock::duration cutWithLeft{};  // see Span
        // The last kRemembered answer times, and cut attempts' time left as negative times, in a
        // ring (see GiveUpAfter).
        std::array<std::int32_t, kRemembered> recent{};
        unsigned remembered = 0;
        unsigned nextMark = 0;

        // Kept to the microsecond, at most about 35 minutes either way.
        void Remember(typename Clock::duration mark) {
            constexpr auto most = std::chrono::duration_cast<typename Clock::duration>(Micros::max());
            const auto kept = std::clamp<typename Clock::duration>(mark, -most, most);
            recent[nextMark] = std::chrono::duration_cast<Micros>(kept).count();
            nextMark = (nextMark + 1) % kRemembered;
            if (remembered < kRemembered) ++remembered;
        }
    };

    // Where the table holds the kind's entry: its index, m_entries.size() when it holds none
    // (under the lock, as the two below).
    std::size_t IndexOf(std::uint64_t kind) const {
        const std::size_t set = Set(kind);
        for (std::size_t way = 0; way < kWays; ++way)
            if (m_entries[set + way].kind == kind) return set + way;
        return m_entries.size();
    }

    Entry* Find(std::uint64_t kind) {
        const std::size_t at = IndexOf(kind);
        return at < m_entries.size() ? &m_entries[at] : nullptr;
    }

    // The kind's entry while it has a floor at `now`, else null.
    const Entry* WithFloor(std::uint64_t kind, typename Clock::time_point now) const {
        const std::size_t at = IndexOf(kind);
        if (at == m_entries.size()) return nullptr;
        const Entry& entry = m_entries[at];
        return entry.answers >= 2 && now - entry.floorAt <= m_age ? &entry : nullptr;
    }

    std::size_t Set(std::uint64_t kind) const {
        return static_cast<std::size_t>((kind * 0x9E3779B97F4A7C15ull) >> 32) % m_sets * kWays;
    }

    const std::size_t m_sets;
    const typename Clock::duration m_age;
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// What the line asks of a call that waited, as an item is handed to it: whether it would be
// answered before its deadline, judged by its kind's recent answers from the hand-over (see
// AnswerFloors). With less time left than the floor it declines and is not sent; with the ample
// margin over the longest recent answer or more, it is AMPLE; short of that, with the margin over
// the floor and more time left than any attempt of its kind cut since then had (see Span),
// LIKELY (a kind whose answers are mostly quick but now and then slow has no call with the margin
// over its slow answers; one that has turned slow has its attempts cut, and a call with no more
// time than they had is not counted on). A kind without a floor, or a call without a deadline, is
// never declined. A call whose deadline has passed declines as well, but
// not because of its floor (Declined() is false: its deadline ended it).
template <typename Clock>
struct FloorReach {
    const AnswerFloors<Clock>* floors = nullptr;
    std::uint64_t kind = 0;
    typename Clock::time_point deadline = Clock::time_point::max();
    // Set when it declined for its floor (under the line's lock, read by its own thread once it is
    // woken): the time it had left and its kind's floor.
    mutable typename Clock::duration left{};
    mutable typename Clock::duration floor{};

    Reach operator()(typename Clock::time_point now) const {
        if (floors == nullptr || deadline == Clock::time_point::max()) return Reach::UNKNOWN;
        const typename Clock::duration timeLeft = deadline - now;
        if (timeLeft <= Clock::duration::zero()) return Reach::CANNOT;
        const typename AnswerFloors<Clock>::Span span = floors->SpanOf(kind, now);
        if (span.shortest <= Clock::duration::zero()) return Reach::UNKNOWN;
        if (timeLeft < span.shortest) {
            left = timeLeft;
            floor = span.shortest;
            return Reach::CANNOT;
        }
        const auto withMargin = [&timeLeft](typename Clock::duration answer) {
            return timeLeft * std::intmax_t{AmpleMargin::den} >= answer * std::intmax_t{AmpleMargin::num};
        };
        if (withMargin(span.longest)) return Reach::AMPLE;
        return timeLeft > span.cutWithLeft && withMargin(span.shortest) ? Reach::LIKELY : Reach::TIGHT;
    }
    bool Declined() const { return floor > Clock::duration::zero(); }
};

}  // namespace Http
}  // namespace Vexa
