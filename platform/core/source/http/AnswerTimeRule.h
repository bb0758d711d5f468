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
// each has its own estimate, so slow downloads and quick calls on one HTTP client are judged each
// by their own times.
//
// An estimate is a moving average of the time from getting a connection to having the answer:
// each answer counts for an eighth, except at the start, where the first answers count for a
// half, a third, a quarter... (as if one answer of no time had come before them), so a single
// answer never sets it outright. A kind nothing is known of needs no time: its attempts are sent.
// An attempt cut at its deadline took at least the time it had: when that is more than the
// estimate, it counts as an answer of that time. An attempt is sent when its time left is at
// least a quarter more than the estimate (answers of one kind vary a little).
//
// At most MAX_KINDS kinds are kept; a new kind then takes the place of the one that learned
// nothing for longest. Safe to use from any thread.
class AnswerTimeRule {
public:
    using Duration = std::chrono::steady_clock::duration;

    static constexpr std::size_t MAX_KINDS = 64;
    // Each answer moves the estimate by 1/WEIGHT of its difference (once warmed up).
    static constexpr std::int64_t WEIGHT = 8;
    // The time left must be at least FACTOR_NUM / FACTOR_DEN of the estimate.
    static constexpr std::int64_t FACTOR_NUM = 5;
    static constexpr std::int64_t FACTOR_DEN = 4;

    // How much time an attempt of `kind` should have left when it is handed a connection.
    Duration Needed(std::uint64_t kind) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t at = IndexOf(kind);
        if (at == MAX_KINDS) return Duration::zero();
        return Duration(m_entries[at].estimate * FACTOR_NUM / FACTOR_DEN);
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
        Duration::rep estimate = 0;
        std::uint64_t answers = 0;
        std::uint64_t lastLearned = 0;  // 0: free
    };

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
            m_entries[at] = Entry{kind, 0, 0, 0};
        }
        Entry* entry = &m_entries[at];
        entry->lastLearned = ++m_learned;
        if (atLeast && ticks <= entry->estimate) return;
        ++entry->answers;
        const std::int64_t weight = std::min<std::int64_t>(WEIGHT, static_cast<std::int64_t>(entry->answers) + 1);
        entry->estimate += (ticks - entry->estimate) / weight;
    }

    mutable std::mutex m_mutex;
    std::array<Entry, MAX_KINDS> m_entries{};
    std::uint64_t m_learned = 0;
};

}  // namespace Http
}  // namespace Vexa
