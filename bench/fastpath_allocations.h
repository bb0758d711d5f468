#pragma once

// Allocation counting for the fast-path benchmarks: this program's own malloc, calloc and realloc
// (forwarding to the C library's) count the calls made on each thread, which covers operator new,
// libcurl, OpenSSL and the JSON and CBOR code alike. Include this header in one source file of a
// benchmark program only. Under AddressSanitizer, whose allocator must see every block, nothing is
// replaced and the counts read 0.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define VEXA_BENCH_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXA_BENCH_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef VEXA_BENCH_COUNT_ALLOCATIONS
#define VEXA_BENCH_COUNT_ALLOCATIONS 1
#endif

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}

namespace VexaBench {

inline thread_local std::uint64_t t_allocations = 0;

// Allocations made on the calling thread between construction and Stop().
class AllocationCount {
public:
    AllocationCount() : m_start(t_allocations) {}
    void Stop() { m_count = t_allocations - m_start; }
    double PerIteration(const benchmark::State& state) const {
        return state.iterations() ? static_cast<double>(m_count) / static_cast<double>(state.iterations()) : 0.0;
    }

private:
    std::uint64_t m_start;
    std::uint64_t m_count = 0;
};

// ->Apply(VexaBench::FixedIterations) on a row: with VEXA_BENCH_ITERATIONS set, the row runs
// exactly that many iterations (for instruction counts, where the run is timed by no clock).
inline void FixedIterations(benchmark::internal::Benchmark* row) {
    if (const char* count = std::getenv("VEXA_BENCH_ITERATIONS")) row->Iterations(std::atoll(count));
}

}  // namespace VexaBench

#if VEXA_BENCH_COUNT_ALLOCATIONS
extern "C" {
void* malloc(std::size_t size) {
    ++VexaBench::t_allocations;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    ++VexaBench::t_allocations;
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
    ++VexaBench::t_allocations;
    return __libc_realloc(block, size);
}
}
#endif
