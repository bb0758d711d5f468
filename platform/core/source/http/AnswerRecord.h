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
// as much (see AnswerRecord::Decide). The time alone would have a call sent with just enough left,
// cut by any answer a little slower.
using AmpleMargin = std::ratio<3, 2>;

// What the line decided of an attempt as it was handed a connection (or found one free), and why.
// The first four send it (as the Reach of the same name, UNTOLD as UNKNOWN); the last four decline
// it (CANNOT).
enum class Verdict {
    UNTOLD,         // it has no deadline, or its kind no floor (nor a cut since its last answer that had as much
                    // time): nothing says it would not be answered
    AMPLE,          // half again its kind's slowest answer left (of a kind with one answer, that one)
    LIKELY,         // half again the floor left
    TIGHT,          // the floor left; or it found a connection free having waited no more than half its time; or,
                    // its kind without a floor, no more time than a cut of it since its last answer had
    PASSED,         // its deadline has passed: it ends at its deadline, not for its kind's answers
    UNDER_FLOOR,    // less time left than the fastest answer of its kind
    UNDER_TYPICAL,  // having waited more than half its time, less than half again the typical answer left
    UNDER_CUT,      // its kind with no answer counted, having waited more than half its time, no more time than
                    // a cut of its kind had
};

// A decision, as a value: the verdict, the time the attempt had left, and the answer time it was
// measured against (the slowest for AMPLE, the floor for LIKELY, TIGHT and UNDER_FLOOR, the typical
// answer for UNDER_TYPICAL; the time the cut had for UNDER_CUT, and for TIGHT of a kind without a
// floor; zero otherwise). What an attempt that declined is told is made from it.
template <typename Duration>
struct Decision {
    Verdict why = Verdict::UNTOLD;
    Duration left{};
    Duration measure{};

    Reach AsReach() const {
        switch (why) {
            case Verdict::UNTOLD: return Reach::UNKNOWN;
            case Verdict::AMPLE: return Reach::AMPLE;
            case Verdict::LIKELY: return Reach::LIKELY;
            case Verdict::TIGHT: return Reach::TIGHT;
            default: return Reach::CANNOT;
        }
    }
};

// What the recent answers of one kind of call say, as one value: it keeps no lock and reads no
// clock; its owner hands it the time. It holds the kind's last KEPT answers (each timed from the
// hand-over of a connection to the answer's end), and counts each for `age` after it came. An
// attempt cut at its deadline is not kept among the answers: it says only that one answer took
// longer than the time that attempt had, not that the next will (a kind answers slowly for a while,
// then quickly). It is kept apart, as a bound below its kind's answers (the most time a cut had
// since the kind's last answer, counted for `age` after the last such cut), until the next answer
// lifts it: of a kind with no floor yet, an attempt with no more time than that is not counted on
// to be answered (see Decide), so the line sends first one with more, or the one with the most
// time left, and an answer comes.
// A failed attempt says nothing of how long an answer takes.
template <typename Clock>
class AnswerRecord {
public:
    using Duration = typename Clock::duration;
    using TimePoint = typename Clock::time_point;
    using Decided = Decision<Duration>;

    static constexpr unsigned KEPT = 32;

    // What the answers counted at a moment say. Without two of them the kind has no floor: the
    // floor and the typical answer are zero, and so is the slowest but for a kind with one answer
    // counted, whose one answer it is.
    struct Reading {
        Duration fastest{};  // the floor: no answer counted came sooner
        Duration typical{};  // the lower median: as many answers came sooner as later, or more
        Duration slowest{};
        // The most time a cut of the kind had since its last answer (zero: none counted): its answer
        // would have taken longer. Read whether or not the kind has a floor.
        Duration cut{};
        unsigned answers = 0;  // how many answers count
        bool HasFloor() const { return fastest > Duration::zero(); }
    };

    void Answered(Duration took, TimePoint now) {
        m_answers[m_next] = Answer{now, ToMicros(took)};
        m_next = (m_next + 1) % KEPT;
        if (m_kept < KEPT) ++m_kept;
        m_cut = Answer{};
    }

    // An attempt of the kind handed its connection with `left` before its deadline was cut at it; a
    // cut before it counts while it came within `age`.
    void Cut(Duration left, TimePoint now, Duration age) {
        const bool counted = m_cut.at != TimePoint() && now - m_cut.at <= age;
        m_cut = Answer{now, std::max(ToMicros(left), counted ? m_cut.micros : 0)};
    }

    // When the last answer came (the clock's epoch: none yet).
    TimePoint LastAt() const { return m_kept == 0 ? TimePoint() : Newest(0).at; }

    Reading Read(TimePoint now, Duration age) const {
        std::array<Duration, KEPT> answered;
        unsigned answers = 0;  // the newest answers that came within the age
        for (; answers < m_kept && now - Newest(answers).at <= age; ++answers) answered[answers] = Took(Newest(answers));
        const Duration cut = m_cut.at != TimePoint() && now - m_cut.at <= age ? Took(m_cut) : Duration::zero();
        if (answers < 2)
            return Reading{Duration::zero(), Duration::zero(), answers == 1 ? answered[0] : Duration::zero(), cut,
                           answers};
        const auto [fastest, slowest] = std::minmax_element(answered.begin(), answered.begin() + answers);
        Reading reading{std::max(*fastest, Duration(1)), Duration::zero(), *slowest, cut, answers};
        const auto typical = answered.begin() + (answers - 1) / 2;
        std::nth_element(answered.begin(), typical, answered.begin() + answers);
        reading.typical = *typical;
        return reading;
    }

    // Whether an attempt with `left` before its deadline, having waited `waited` of its time, is
    // sent on a connection handed to it now, by its kind's `reading`. It is measured against the
    // answers counted: AMPLE with half again the slowest left, LIKELY with half again the floor,
    // TIGHT with the floor; with less than the floor, it declines (UNDER_FLOOR). One that has waited
    // more than half its time is held to its kind's typical answer too: with less than half again
    // that left, it declines (UNDER_TYPICAL). One `alone`, that finds a connection free with nobody
    // in the line to give way to, and that has waited no more than half its time, never declines: it
    // is sent as a call from a thread that finds the connection free is (TIGHT at least). A kind
    // without a floor cannot tell (UNTOLD), with two exceptions:
    // - a cut of it since its last answer had at least as much time as the attempt has: that
    //   attempt is TIGHT, sent, but after one that may be answered in a standing line (see
    //   LinePolicy), else after the one with the most time left; of a kind with no answer counted
    //   at all, it declines having waited more than half its time (UNDER_CUT: nothing says a call of
    //   its kind is ever answered in less). So a kind cut from a cold start gets its answers, one
    //   that waited nothing is never held back by a cut (sent, it is what lifts the bound), and a
    //   kind that has answered (quickly or slowly) sends its calls as it did before the cut;
    // - its kind has one answer counted, and the attempt has half again that answer left: AMPLE, as
    //   it would be were that answer its slowest. A standing line sends it in its order among those
    //   with time to spare, where one that cannot tell waits until none of them is left: in a line
    //   that seldom empties, that is never, and its kind would never get the second answer that
    //   gives it a floor.
    // A deadline passed declines, but not for the kind's answers (PASSED).
    static Decided Decide(const Reading& reading, Duration left, Duration waited, bool alone) {
        if (left <= Duration::zero()) return {Verdict::PASSED, left, Duration::zero()};
        const bool waitedMost = TookMost(waited, waited + left);
        if (!reading.HasFloor()) {
            if (left > reading.cut) {
                if (reading.answers > 0 && HalfAgain(reading.slowest, left))
                    return {Verdict::AMPLE, left, reading.slowest};
                return {Verdict::UNTOLD, left, Duration::zero()};
            }
            return {waitedMost && reading.answers == 0 ? Verdict::UNDER_CUT : Verdict::TIGHT, left, reading.cut};
        }
        if (left < reading.fastest && (waitedMost || !alone)) return {Verdict::UNDER_FLOOR, left, reading.fastest};
        if (waitedMost && !HalfAgain(reading.typical, left)) return {Verdict::UNDER_TYPICAL, left, reading.typical};
        if (HalfAgain(reading.slowest, left)) return {Verdict::AMPLE, left, reading.slowest};
        if (HalfAgain(reading.fastest, left)) return {Verdict::LIKELY, left, reading.fastest};
        return {Verdict::TIGHT, left, reading.fastest};
    }

private:
    using Micros = std::chrono::duration<std::int32_t, std::micro>;

    struct Answer {
        TimePoint at{};
        std::int32_t micros = 0;  // kept to the microsecond, at most about 35 minutes
    };

    const Answer& Newest(unsigned i) const { return m_answers[(m_next + KEPT - i - 1) % KEPT]; }

    static Duration Took(const Answer& answer) { return std::chrono::duration_cast<Duration>(Micros(answer.micros)); }

    static std::int32_t ToMicros(Duration time) {
        constexpr auto most = std::chrono::duration_cast<Duration>(Micros::max());
        return std::chrono::duration_cast<Micros>(std::min(std::max(time, Duration::zero()), most)).count();
    }

    // Whether `longer` is at least half again `time`.
    static bool HalfAgain(Duration time, Duration longer) {
        return longer * std::intmax_t{AmpleMargin::den} >= time * std::intmax_t{AmpleMargin::num};
    }

    std::array<Answer, KEPT> m_answers{};
    Answer m_cut{};  // the newest cut since the last answer, with the most time any of them had
    unsigned m_kept = 0;
    unsigned m_next = 0;
};

// The answer records of at most `kinds` kinds of call (rounded up to a multiple of four), shared by
// the threads of one HTTP client under its own lock. A kind is a fingerprint (0: none, never kept).
// A new kind takes the place of the one with the oldest last answer among the four it may go in; a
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
        Place(kind).record.Cut(left, now, m_age);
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

    // The kind's entry, made in the place of the one with the oldest last answer of its set when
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

// An attempt of `kind` as the line asks it, as it is handed a connection (or finds one free, having
// waited since before it came): what its kind's recent answers say of it now (AnswerRecord::Decide).
// `start` is when the attempt's time began (its deadline less its whole time): it has waited since.
// An attempt without a deadline cannot tell.
template <typename Clock>
struct AttemptOfKind {
    const AnswerRecords<Clock>* records = nullptr;
    std::uint64_t kind = 0;
    typename Clock::time_point start{};
    typename Clock::time_point deadline = Clock::time_point::max();

    Decision<typename Clock::duration> Decide(typename Clock::time_point now, bool alone) const {
        if (records == nullptr || deadline == Clock::time_point::max()) return {};
        return AnswerRecord<Clock>::Decide(records->Read(kind, now), deadline - now, now - start, alone);
    }
};

}  // namespace Http
}  // namespace Vexa
