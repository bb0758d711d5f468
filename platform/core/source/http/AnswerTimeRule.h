#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace Vexa {
namespace Http {

// Whether an attempt handed a connection with some time left should be sent: only when that time
// covers what calls of its kind have been taking, so that the peer does not do work whose answer
// would come too late. Kinds are told apart by a number (the fingerprint of the request's name);
// each has its own times, so slow downloads and quick calls on one HTTP client are judged each by
// their own.
//
// A kind keeps the times of its last WINDOW answers, from getting a connection to having the
// answer, and its attempts need the RANK-th slowest of them, and a quarter more (answers of one
// kind vary). The slowest answers count, not the average: declining a connection costs little
// under load, since the next in line came later and has more time left. Taking the second slowest
// leaves one slow answer out, such as a service's first answer at its cold start, which would
// otherwise turn away every attempt that waited through it. A kind with fewer than RANK answers
// needs no time: nothing is known yet, and its attempts are sent. An attempt cut at its deadline
// took at least the time it had: when that is more than the kind needs, it counts as an answer of
// that time.
//
// At most MAX_KINDS kinds are kept; a new kind then takes the place of the one that learned
// nothing for longest. Safe to use from any thread; nothing is allocated after construction.
class AnswerTimeRule {
public:
    using Duration = std::chrono::steady_clock::duration;

    static constexpr std::size_t MAX_KINDS = 64;
    // How many of a kind's last answers are kept, and which of them (counted from the slowest)
    // its attempts need.
    static constexpr std::size_t WINDOW = 8;
    static constexpr std::size_t RANK = 2;
    // The time left must be at least FACTOR_NUM / FACTOR_DEN of that answer's time.
    static constexpr std::int64_t FACTOR_NUM = 5;
    static constexpr std::int64_t FACTOR_DEN = 4;

    // How much time an attempt of `kind` should have left when it is handed a connection.
    Duration Needed(std::uint64_t kind) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t at = IndexOf(kind);
        if (at == MAX_KINDS) return Duration::zero();
        return Duration(Ranked(m_entries[at]) * FACTOR_NUM / FACTOR_DEN);
    }

    // Whether an attempt of `kind` with `left` to its deadline is sent.
    bool Covers(std::uint64_t kind, Duration left) const { return left >= Needed(kind); }

    // An attempt of `kind` had its answer `took` after it got its connection.
    void Answered(std::uint64_t kind, Duration took) { Learn(kind, took, false); }

    // An attempt of `kind` was cut at its deadline, `had` after it got its connection.
    void Cut(std::uint64_t kind, Duration had) { Learn(kind, had, true); }

private:
    struct Entry {
        std::uint64_t kind = 0;
        std::array<Duration::rep, WINDOW> times{};  // the last answers, the oldest overwritten
        std::size_t answers = 0;                     // how many came (past WINDOW: the next slot)
        std::uint64_t lastLearned = 0;               // 0: free
    };

    // The RANK-th slowest time kept (0 with fewer answers).
    static Duration::rep Ranked(const Entry& entry) {
        const std::size_t kept = std::min(entry.answers, WINDOW);
        if (kept < RANK) return 0;
        std::array<Duration::rep, WINDOW> times = entry.times;
        std::nth_element(times.begin(), times.begin() + (RANK - 1), times.begin() + kept,
                         [](Duration::rep a, Duration::rep b) { return a > b; });
        return times[RANK - 1];
    }

    // Where `kind` is kept, MAX_KINDS when it is not.
    std::size_t IndexOf(std::uint64_t kind) const {
        for (std::size_t at = 0; at < MAX_KINDS; ++at)
            if (m_entries[at].lastLearned != 0 && m_entries[at].kind == kind) return at;
        return MAX_KINDS;
    }

    void Learn(std::uint64_t kind, Duration took, bool atLeast) {
        const Duration::rep ticks = std::max<Duration::rep>(0, took.count());
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t at = IndexOf(kind);
        if (at == MAX_KINDS) {
            at = 0;
            for (std::size_t candidate = 1; candidate < MAX_KINDS; ++candidate)
                if (m_entries[candidate].lastLearned < m_entries[at].lastLearned) at = candidate;
            m_entries[at] = Entry{};
            m_entries[at].kind = kind;
        }
        Entry& entry = m_entries[at];
        entry.lastLearned = ++m_learned;
        if (atLeast && ticks <= Ranked(entry)) return;
        entry.times[entry.answers % WINDOW] = ticks;
        ++entry.answers;
    }

    mutable std::mutex m_mutex;
    std::array<Entry, MAX_KINDS> m_entries{};
    std::uint64_t m_learned = 0;
};

}  // namespace Http
}  // namespace Vexa
