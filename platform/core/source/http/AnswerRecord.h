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

// How much time a call must have left against an answer time of its kind to count on it: half again
// as much (see AnswerRecord::ReachOf). The time alone would have a call sent with just enough left,
// cut by any answer a little slower.
using AmpleMargin = std::ratio<3, 2>;

// What the recent answers of one kind of call say, as one value: it keeps no lock and reads no
// clock; its owner hands it the time. It holds the kind's last KEPT outcomes, and counts each for
// `age` after it came (the one ageing rule of every reading below). An outcome is an answer (how
// long it took from the hand-over of a connection to the answer's end) or a cut (an attempt handed
// its connection with M left and cut at its deadline: its answer would have taken longer than M).
// A failed attempt says nothing of how long an answer takes and is not kept.
template <typename Clock>
class AnswerRecord {
public:
    using Duration = typename Clock::duration;
    using TimePoint = typename Clock::time_point;

    static constexpr unsigned KEPT = 32;

    // What the outcomes counted at a moment say. Without two answers among them the kind has no
    // floor, and every duration but what is held back is zero.
    struct Reading {
        Duration fastest{};  // the floor: no answer counted came sooner
        Duration typical{};  // the lower median: as many answers came sooner as later, or more
        Duration slowest{};
        // The most time left of a cut after which no answer came that this time was half again as
        // long as, nor just before it (zero: none): a call with no more time than that is not
        // counted on to be answered quickly, since its kind's answers have turned slower.
        Duration heldBack{};
        bool HasFloor() const { return fastest > Duration::zero(); }
    };

    void Answered(Duration took, TimePoint now) { Keep(std::max(took, Duration::zero()), false, now); }
    void Cut(Duration left, TimePoint now) { Keep(std::max(left, Duration::zero()), true, now); }

    // When the last outcome came (the clock's epoch: none yet).
    TimePoint LastAt() const { return m_kept == 0 ? TimePoint() : Newest(0).at; }

    Reading Read(TimePoint now, Duration age) const {
        unsigned counted = 0;  // the newest outcomes that came within the age
        while (counted < m_kept && now - Newest(counted).at <= age) ++counted;
        Reading reading;
        std::array<Duration, KEPT> answered;
        unsigned answers = 0;
        for (unsigned i = counted; i > 0; --i) {  // oldest first
            const Outcome& outcome = Newest(i - 1);
            const Duration took = Took(outcome);
            if (outcome.cut) {
                // Held back unless the answer just before it came within two thirds of what it had:
                // a kind answering now quickly, now slowly had one of its slow answers, which a
                // quick call still escapes.
                if (answers == 0 || !HalfAgain(answered[answers - 1], took))
                    reading.heldBack = std::max(reading.heldBack, took);
                continue;
            }
            if (HalfAgain(took, reading.heldBack)) reading.heldBack = Duration::zero();
            reading.fastest = answers == 0 ? took : std::min(reading.fastest, took);
            answered[answers++] = took;
            reading.slowest = std::max(reading.slowest, took);
        }
        if (answers < 2) return Reading{Duration::zero(), Duration::zero(), Duration::zero(), reading.heldBack};
        const auto typical = answered.begin() + (answers - 1) / 2;
        std::nth_element(answered.begin(), typical, answered.begin() + answers);
        reading.typical = *typical;
        reading.fastest = std::max(reading.fastest, Duration(1));
        return reading;
    }

    // Whether a call with `left` before its deadline, handed a connection now, would be answered in
    // time, by `reading`: CANNOT with less than the floor left; AMPLE with half again the slowest;
    // LIKELY with half again the floor and more than is held back; else TIGHT. A call that has
    // spent more than half its time waiting (`waitedMost`) is held to its kind's answers: with
    // less than half again the typical answer left, it CANNOT; and asked `alone` (finding a
    // connection free, nobody to give way to), it takes it only when LIKELY or AMPLE. Any call
    // asked `alone` (it waited before it came, where the line could not see it) CANNOT with no more
    // time than is held back, unless AMPLE: a cut of its kind had as much, and a standing line
    // would serve it only when no call with more time waited. A kind without a floor cannot tell
    // (UNKNOWN), but that a call with no more time than is held back is TIGHT: its calls never
    // decline.
    static Reach ReachOf(const Reading& reading, Duration left, bool waitedMost, bool alone = false) {
        if (!reading.HasFloor()) return left > reading.heldBack ? Reach::UNKNOWN : Reach::TIGHT;
        if (left < reading.fastest || (waitedMost && !HalfAgain(reading.typical, left))) return Reach::CANNOT;
        if (HalfAgain(reading.slowest, left)) return Reach::AMPLE;
        if (HalfAgain(reading.fastest, left) && left > reading.heldBack) return Reach::LIKELY;
        return alone && (waitedMost || left <= reading.heldBack) ? Reach::CANNOT : Reach::TIGHT;
    }

private:
    using Micros = std::chrono::duration<std::int32_t, std::micro>;

    struct Outcome {
        TimePoint at{};
        std::int32_t micros = 0;  // kept to the microsecond, at most about 35 minutes
        bool cut = false;
    };

    const Outcome& Newest(unsigned i) const { return m_outcomes[(m_next + KEPT - i - 1) % KEPT]; }

    static Duration Took(const Outcome& outcome) {
        return std::chrono::duration_cast<Duration>(Micros(outcome.micros));
    }

    // Whether `longer` is at least half again `time`.
    static bool HalfAgain(Duration time, Duration longer) {
        return longer * std::intmax_t{AmpleMargin::den} >= time * std::intmax_t{AmpleMargin::num};
    }

    void Keep(Duration time, bool cut, TimePoint now) {
        constexpr auto most = std::chrono::duration_cast<Duration>(Micros::max());
        m_outcomes[m_next] = Outcome{now, std::chrono::duration_cast<Micros>(std::min(time, most)).count(), cut};
        m_next = (m_next + 1) % KEPT;
        if (m_kept < KEPT) ++m_kept;
    }

    std::array<Outcome, KEPT> m_outcomes{};
    unsigned m_kept = 0;
    unsigned m_next = 0;
};

// The answer records of at most `kinds` kinds of call (rounded up to a multiple of four), shared by
// the threads of one HTTP client under its own lock. A kind is a fingerprint (0: none, never kept).
// A new kind takes the place of the one with the oldest last outcome among the four it may go in; a
// kind not in the table reads as one without a floor. The room is reserved whole when the table is
// made: nothing here allocates after.
template <typename Clock>
class AnswerRecords {
public:
    using Record = AnswerRecord<Clock>;
    using Duration = typename Clock::duration;
    using TimePoint = typename Clock::time_point;

    AnswerRecords(std::size_t kinds, Duration age)
        : m_sets(std::max<std::size_t>(1, (kinds + kWays - 1) / kWays)), m_age(age), m_entries(m_sets * kWays) {}
    AnswerRecords(const AnswerRecords&) = delete;
    AnswerRecords& operator=(const AnswerRecords&) = delete;

    std::size_t Capacity() const { return m_entries.size(); }

    // An attempt of `kind` was answered, `took` after it got its connection.
    void Answered(std::uint64_t kind, Duration took, TimePoint now) {
        if (kind == 0) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        Place(kind).record.Answered(took, now);
    }

    // An attempt of `kind` handed its connection with `left` before its deadline was cut at it.
    void Cut(std::uint64_t kind, Duration left, TimePoint now) {
        if (kind == 0) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        Place(kind).record.Cut(left, now);
    }

    typename Record::Reading Read(std::uint64_t kind, TimePoint now) const {
        if (kind == 0) return {};
        std::lock_guard<std::mutex> lock(m_mutex);
        const Entry* const entry = Find(kind);
        return entry != nullptr ? entry->record.Read(now, m_age) : typename Record::Reading();
    }

private:
    static constexpr std::size_t kWays = 4;

    struct Entry {
        std::uint64_t kind = 0;  // 0: empty
        Record record;
    };

    std::size_t Set(std::uint64_t kind) const {
        return static_cast<std::size_t>((kind * 0x9E3779B97F4A7C15ull) >> 32) % m_sets * kWays;
    }

    // Under the lock, as the one below.
    const Entry* Find(std::uint64_t kind) const {
        const Entry* const set = &m_entries[Set(kind)];
        for (std::size_t way = 0; way < kWays; ++way)
            if (set[way].kind == kind) return &set[way];
        return nullptr;
    }

    // The kind's entry, made in the place of the one with the oldest last outcome of its set when
    // it has none.
    Entry& Place(std::uint64_t kind) {
        Entry* const set = &m_entries[Set(kind)];
        Entry* oldest = &set[0];
        for (std::size_t way = 0; way < kWays; ++way) {
            if (set[way].kind == kind) return set[way];
            if (set[way].kind == 0 || (oldest->kind != 0 && set[way].record.LastAt() < oldest->record.LastAt()))
                oldest = &set[way];
        }
        *oldest = Entry{kind, Record()};
        return *oldest;
    }

    const std::size_t m_sets;
    const Duration m_age;
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// What the line asks of an attempt of `kind` as it is handed a connection (or finds one free,
// having waited since before it came): whether it would be answered before its deadline, judged by
// its kind's recent answers (AnswerRecord::ReachOf). An attempt without a deadline, or of a kind
// without a floor, cannot tell; one whose deadline has passed declines, but not for its kind's
// answers (Declined() is false: its deadline ended it). `start` is when the attempt's time began
// (its deadline less its whole time), to tell whether it has spent most of it waiting.
template <typename Clock>
struct KindReach {
    const AnswerRecords<Clock>* records = nullptr;
    std::uint64_t kind = 0;
    typename Clock::time_point start{};
    typename Clock::time_point deadline = Clock::time_point::max();
    // Set when it declined for its kind's answers (under the line's lock, read by its own thread
    // once it is woken): the time it had left, the reading it declined by, and whether it had spent
    // most of its time waiting.
    mutable typename Clock::duration left{};
    mutable typename AnswerRecord<Clock>::Reading reading{};
    mutable bool waitedMost = false;

    Reach operator()(typename Clock::time_point now, bool alone = false) const {
        if (records == nullptr || deadline == Clock::time_point::max()) return Reach::UNKNOWN;
        const typename Clock::duration timeLeft = deadline - now;
        if (timeLeft <= Clock::duration::zero()) return Reach::CANNOT;
        const auto read = records->Read(kind, now);
        const bool tookMost = TookMost(now - start, deadline - start);
        const Reach reach = AnswerRecord<Clock>::ReachOf(read, timeLeft, tookMost, alone);
        if (reach == Reach::CANNOT) {
            left = timeLeft;
            reading = read;
            waitedMost = tookMost;
        }
        return reach;
    }
    bool Declined() const { return reading.HasFloor(); }
    // Whether it declined with at least the floor left, having waited most of its time, with too
    // little for its kind's typical answer (it would have declined so in the line too).
    bool HeldBack() const {
        return Declined() && left >= reading.fastest && waitedMost &&
               AnswerRecord<Clock>::ReachOf(reading, left, true) == Reach::CANNOT;
    }
    // Whether it declined with at least the floor left otherwise: asked alone, it had no more time
    // than a cut of its kind holds back (however long it waited).
    bool BehindACut() const { return Declined() && left >= reading.fastest && !HeldBack(); }
};

}  // namespace Http
}  // namespace Vexa
