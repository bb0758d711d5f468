#pragma once

// Rows that race two or more parties over many rounds: each round starts every party at once (a
// start line they all spin at), and the whole run is bounded: a run that has not ended by its
// limit is a deadlock, and the process ends with a failure instead of hanging its test command.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace VexaTest {

// `rows` rounds, or as many as VEXA_RACE_ROUNDS says (a soak runs the racing rows longer:
//   VEXA_RACE_ROUNDS=200000 VEXA_RACE_LIMIT_SECONDS=1800 platform_tests --gtest_filter='CallBoundsRace*').
inline int Rounds(int rows) {
    const char* soak = std::getenv("VEXA_RACE_ROUNDS");
    return soak != nullptr && std::atoi(soak) > 0 ? std::atoi(soak) : rows;
}

// Rounds finished by RaceRounds in this process: EndsWithin's watch reads it to tell a run that is
// slow (a loaded machine schedules the parties of each round late) from one that hangs.
inline std::atomic<long> g_racedRounds{0};

// Runs `body` on its own thread and waits for it for as long as it makes progress: once `limit` (or
// VEXA_RACE_LIMIT_SECONDS, for a soak's longer runs) passes with no round of RaceRounds finished, it
// says `what` on stderr and ends the process with a failing status (a thread that hangs cannot be
// joined). A body that races no rounds is given `limit` in all.
inline void EndsWithin(std::chrono::seconds limit, const char* what, const std::function<void()>& body) {
    if (const char* soak = std::getenv("VEXA_RACE_LIMIT_SECONDS"); soak != nullptr && std::atoi(soak) > 0)
        limit = std::chrono::seconds(std::atoi(soak));
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread runner([&] {
        body();
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        ended.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    for (long seen = g_racedRounds.load();;) {
        if (ended.wait_for(lock, limit, [&] { return done; })) break;
        const long now = g_racedRounds.load();
        if (now != seen) {
            seen = now;
            continue;
        }
        std::fprintf(stderr, "FAILED: %s made no progress for %lld s: a deadlock\n", what,
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    lock.unlock();
    runner.join();
}

// `rounds` rounds of the parties, each party on a thread of its own for the whole run, all
// released together at the start of each round; `setUp(round)` runs before each round's start
// and `check(round)` after every party has finished it, on the calling thread.
inline void RaceRounds(int rounds, std::vector<std::function<void(int round)>> parties,
                       const std::function<void(int round)>& setUp, const std::function<void(int round)>& check) {
    const int count = static_cast<int>(parties.size());
    std::atomic<int> started{-1};  // the round the parties may run
    std::atomic<int> finished{0};  // parties done with the current round
    std::vector<std::thread> threads;
    for (int p = 0; p < count; ++p) {
        threads.emplace_back([&, p] {
            for (int round = 0; round < rounds; ++round) {
                while (started.load(std::memory_order_acquire) < round) std::this_thread::yield();
                parties[p](round);
                finished.fetch_add(1, std::memory_order_acq_rel);
            }
        });
    }
    for (int round = 0; round < rounds; ++round) {
        setUp(round);
        finished.store(0, std::memory_order_release);
        started.store(round, std::memory_order_release);
        while (finished.load(std::memory_order_acquire) < count) std::this_thread::yield();
        g_racedRounds.fetch_add(1, std::memory_order_relaxed);
        check(round);
    }
    for (std::thread& thread : threads) thread.join();
}

}  // namespace VexaTest
