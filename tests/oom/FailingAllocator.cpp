/*
 * Replaces the program's allocation functions, operator new and delete, and pthread_create, so
 * that chosen allocations fail and live blocks are counted. A malloc, calloc, resizing realloc or
 * operator new first asks ShouldFail, then takes its block from glibc's own entry points; new
 * blocks are entered by Counted and leave through Released. Arm keeps its settings in the calling
 * thread, ArmEveryThread in shared atomics, and Disarm ends either and returns the count. Listing
 * and tracing are optional: each is switched on before the run and printed after it.
 */
#include "FailingAllocator.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
// The glibc functions behind the public names. Calling malloc or free from here would enter the
// replacements below again.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<long> g_live{0};

// Plain thread-locals of the program itself: reading them allocates nothing.
thread_local bool t_armed = false;
thread_local OomTest::Kind t_kind = OomTest::Kind::OperatorNew;
thread_local long t_count = 0;
// Counted from 1; with 0 the allocations are counted and none fails.
thread_local long t_failAt = 0;
thread_local long t_failing = 1;
thread_local bool t_failed = false;

// Whether the `count`th allocation is one of the `failing` in a row from the `failAt`th (none when
// failAt is 0).
bool InFailingRun(long count, long failAt, long failing) {
    // Subtracting avoids the overflow that failAt + failing could cause with a very large run.
    // With failAt 3 and failing 2, the counts 3 and 4 fail, and 5 passes because 5 - 3 is not
    // below 2.
    return failAt > 0 && count >= failAt && count - failAt < failing;
}

// The stack of the failed allocation.
void* g_failedStack[64];
int g_failedDepth = 0;

// The traced blocks: an open-addressing table of block -> allocation stack, under a spin lock
// (other threads, curl's resolver for one, allocate too).
constexpr std::size_t kTraceSlots = std::size_t{1} << 15;
constexpr int kTraceDepth = 24;
// The block is null in a slot never used, 1 in a slot whose block was released, and otherwise the
// address of a live block.
struct TracedBlock {
    void* block;
    int depth;
    void* stack[kTraceDepth];
};
// Static storage starts zeroed, so every slot begins empty and the tracer needs no allocation of
// its own.
TracedBlock g_traced[kTraceSlots];
std::atomic<bool> g_tracing{false};
std::atomic_flag g_traceLock = ATOMIC_FLAG_INIT;
thread_local bool t_inTrace = false;

// The low four bits are dropped because they hardly vary between aligned blocks, and the mask
// works because the slot count is a power of two. 0x1230 and 0x81230 both give slot 0x123; the
// second one to arrive moves on to the next free slot.
std::size_t SlotOf(const void* block) { return (reinterpret_cast<std::uintptr_t>(block) >> 4) & (kTraceSlots - 1); }

void TraceEvent(void* block, bool allocated) {
    if (block == nullptr || !g_tracing.load(std::memory_order_relaxed) || t_inTrace) return;
    t_inTrace = true;
    void* stack[kTraceDepth];
    // Taken before the lock, so that the lock covers only the table. If backtrace() allocates,
    // t_inTrace turns the nested event away.
    const int depth = allocated ? backtrace(stack, kTraceDepth) : 0;
    while (g_traceLock.test_and_set(std::memory_order_acquire)) {
    }
    // Linear probing, at most once round the table. When no slot is free the new block is simply
    // not recorded.
    for (std::size_t i = SlotOf(block), probes = 0; probes < kTraceSlots; i = (i + 1) & (kTraceSlots - 1), ++probes) {
        TracedBlock& slot = g_traced[i];
        if (allocated && (slot.block == nullptr || slot.block == reinterpret_cast<void*>(1))) {
            slot.block = block;
            slot.depth = depth;
            std::memcpy(slot.stack, stack, sizeof(void*) * static_cast<std::size_t>(depth));
            break;
        }
        if (!allocated && slot.block == block) {
            slot.block = reinterpret_cast<void*>(1);  // a tombstone keeps later probes going
            break;
        }
        // Only a release gets here: an empty slot ends its chain, so the block was never recorded,
        // for example because it was made before tracing began.
        if (slot.block == nullptr) break;
    }
    g_traceLock.clear(std::memory_order_release);
    t_inTrace = false;
}

// The stacks of the counted allocations, kept while listing (to compare two runs' counts).
constexpr std::size_t kListed = 4096;
constexpr int kListDepth = 20;
struct ListedAllocation {
    int depth;
    void* stack[kListDepth];
};
ListedAllocation g_listed[kListed];
std::atomic<std::size_t> g_listedCount{0};
std::atomic<bool> g_listing{false};
thread_local bool t_inList = false;

void ListCounted() {
    if (!g_listing.load(std::memory_order_relaxed) || t_inList) return;
    // Each caller gets an index of its own, so threads can fill their entries without a lock. The
    // counter runs on past the end of the table, and the printing caps it.
    const std::size_t at = g_listedCount.fetch_add(1);
    if (at >= kListed) return;
    t_inList = true;
    g_listed[at].depth = backtrace(g_listed[at].stack, kListDepth);
    t_inList = false;
}

// Armed on every thread: one count for the whole program (a pool's threads as well as the caller).
std::atomic<bool> g_armedAll{false};
std::atomic<int> g_allKind{0};
std::atomic<long> g_allCount{0};
std::atomic<long> g_allFailAt{0};
std::atomic<long> g_allFailing{1};
std::atomic<bool> g_allFailed{false};
thread_local bool t_inBacktrace = false;

bool ShouldFailOnEveryThread(OomTest::Kind kind) {
    if (!g_armedAll.load(std::memory_order_acquire) || t_inBacktrace || t_inList ||
        g_allKind.load(std::memory_order_relaxed) != static_cast<int>(kind)) {
        return false;
    }
    ListCounted();
    // fetch_add returns the value before the addition, so the first allocation is number 1, and no
    // two threads share a number.
    const long count = g_allCount.fetch_add(1) + 1;
    if (!InFailingRun(count, g_allFailAt.load(std::memory_order_relaxed), g_allFailing.load(std::memory_order_relaxed))) {
        return false;
    }
    if (!g_allFailed.exchange(true)) {  // the first failed allocation's stack is kept
        t_inBacktrace = true;           // backtrace() must not count or fail
        g_failedDepth = backtrace(g_failedStack, 64);
        t_inBacktrace = false;
    }
    return true;
}

// True when this allocation of `kind` is the one to fail.
bool ShouldFail(OomTest::Kind kind) {
    // A thread armed by itself counts only for itself; the shared count is consulted only when it
    // is not.
    if (!t_armed) return ShouldFailOnEveryThread(kind);
    if (t_kind != kind || t_inList) return false;
    ListCounted();
    if (!InFailingRun(++t_count, t_failAt, t_failing)) return false;
    if (!t_failed) {  // the first failed allocation's stack is kept
        t_failed = true;
        t_armed = false;  // backtrace() must not count or fail
        g_failedDepth = backtrace(g_failedStack, 64);
        t_armed = true;
    }
    return true;
}

// glibc keeps the stacks of ended threads for reuse, each with the block of thread-local storage
// made for it: a thread started during a call (curl's resolver) leaves that block live though
// nothing leaked. Blocks allocated while a thread is being created are kept out of the count (and
// so is their freeing), by address.
thread_local bool t_creatingThread = false;
constexpr std::size_t kUncountedSlots = 256;
std::atomic<void*> g_uncounted[kUncountedSlots];
// While this is 0, releases and moves skip the search through all the slots.
std::atomic<int> g_uncountedLive{0};

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
PthreadCreate RealPthreadCreate() {
    // RTLD_NEXT looks past the replacement in this program to the next definition, the real one.
    static const PthreadCreate real = reinterpret_cast<PthreadCreate>(dlsym(RTLD_NEXT, "pthread_create"));
    return real;
}

// Enters a new block and returns it unchanged. Null passes through uncounted, so a failure inside
// glibc leaves the live count right. If the table of uncounted blocks is full, the block is
// counted like any other.
void* Counted(void* block) {
    if (block == nullptr) return nullptr;
    if (t_creatingThread) {
        for (std::atomic<void*>& slot : g_uncounted) {
            void* empty = nullptr;
            if (slot.compare_exchange_strong(empty, block)) {
                g_uncountedLive.fetch_add(1);
                return block;
            }
        }
    }
    g_live.fetch_add(1, std::memory_order_relaxed);
    TraceEvent(block, true);
    return block;
}

void Released(void* block) {
    if (g_uncountedLive.load() > 0) {
        for (std::atomic<void*>& slot : g_uncounted) {
            // Set anew for each slot, because a failed exchange overwrites it with what the slot
            // held.
            void* expected = block;
            if (slot.compare_exchange_strong(expected, nullptr)) {
                g_uncountedLive.fetch_sub(1);
                return;
            }
        }
    }
    g_live.fetch_sub(1, std::memory_order_relaxed);
    TraceEvent(block, false);
}

// An alignment of 0 means the default one. Returns null on failure and leaves it to the caller
// whether to throw.
void* NewBlock(std::size_t size, std::size_t alignment = 0) {
    if (ShouldFail(OomTest::Kind::OperatorNew)) return nullptr;
    // operator new must give a non-null pointer even for zero bytes.
    if (size == 0) size = 1;
    // Straight to glibc rather than through malloc, so that one new is not counted a second time
    // as a Malloc allocation.
    return Counted(alignment == 0 ? __libc_malloc(size) : __libc_memalign(alignment, size));
}

void* NewOrThrow(std::size_t size, std::size_t alignment = 0) {
    void* block = NewBlock(size, alignment);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// A block realloc moved.
void Moved(void* from, void* to) {
    // The live count stays as it is, since one block replaces another. An uncounted block keeps
    // its slot under the new address, so that its later release is still recognised.
    if (g_uncountedLive.load() > 0) {
        for (std::atomic<void*>& slot : g_uncounted) {
            void* expected = from;
            if (slot.compare_exchange_strong(expected, to)) return;
        }
    }
    TraceEvent(from, false);
    TraceEvent(to, true);
}

}  // namespace

namespace OomTest {

namespace {
void LoadOnce() {
    static const bool loaded = [] {  // backtrace() and dlsym() allocate on their first use only
        void* frame[1];
        return backtrace(frame, 1) >= 0 && RealPthreadCreate() != nullptr;
    }();
    (void)loaded;
}
}  // namespace

void ArmEveryThread(Kind kind, long failAt, long failing) {
    LoadOnce();
    g_allKind = static_cast<int>(kind);
    g_allCount = 0;
    g_allFailAt = failAt;
    g_allFailing = failing;
    g_allFailed = false;
    // Stored last, with release order: a thread that reads true with acquire order also sees the
    // settings above.
    g_armedAll.store(true, std::memory_order_release);
}

void Arm(Kind kind, long failAt, long failing) {
    // Comes before arming, so that the allocations of first use are not counted.
    LoadOnce();
    t_kind = kind;
    t_count = 0;
    t_failAt = failAt;
    t_failing = failing;
    t_failed = false;
    t_armed = true;
}

// Ends the shared arming if it is on, and otherwise the calling thread's own, which must therefore
// be disarmed on the thread that armed it. After a run with failAt 0 the result is the number of
// allocations that could be made to fail.
long Disarm() {
    if (g_armedAll.exchange(false)) return g_allCount.load();
    t_armed = false;
    return t_count;
}

// Both flags outlast Disarm; each is cleared by the next call of its own arming function.
bool Failed() { return t_failed || g_allFailed.load(); }

// Includes blocks made before the run, so a leak shows as a difference between two readings.
long LiveBlocks() { return g_live.load(); }

void PrintFailedStack() {
    // Writes straight to the descriptor, without the malloc that backtrace_symbols would need.
    if (g_failedDepth > 0) backtrace_symbols_fd(g_failedStack, g_failedDepth, STDERR_FILENO);
}

void ListAllocations() {
    void* frame[1];
    // Gets the allocations of a first backtrace() over before listing starts.
    backtrace(frame, 1);
    g_listedCount = 0;
    g_listing = true;
}

void PrintListedAllocations() {
    g_listing = false;
    // With 5000 allocations counted, only the first 4096 have a stack to print.
    const std::size_t count = std::min(g_listedCount.load(), kListed);
    for (std::size_t i = 0; i < count; ++i) {
        char heading[64];
        const int length = std::snprintf(heading, sizeof heading, "counted allocation %zu:\n", i + 1);
        if (length <= 0 || write(STDERR_FILENO, heading, static_cast<std::size_t>(length)) < 0) return;
        backtrace_symbols_fd(g_listed[i].stack, g_listed[i].depth, STDERR_FILENO);
    }
}

void TraceBlocks() {
    void* frame[1];
    backtrace(frame, 1);
    g_tracing = true;
}

void PrintTracedBlocks() {
    g_tracing = false;
    for (const TracedBlock& slot : g_traced) {
        if (slot.block == nullptr || slot.block == reinterpret_cast<void*>(1)) continue;
        static const char heading[] = "a block left live, allocated at:\n";
        if (write(STDERR_FILENO, heading, sizeof heading - 1) < 0) return;
        backtrace_symbols_fd(slot.stack, slot.depth, STDERR_FILENO);
    }
}

}  // namespace OomTest

extern "C" {

void* malloc(std::size_t size) {
    if (ShouldFail(OomTest::Kind::Malloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    return Counted(__libc_malloc(size));
}

void* calloc(std::size_t count, std::size_t size) {
    if (ShouldFail(OomTest::Kind::Malloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    // A product of count and size that overflows is left to glibc, which returns null.
    return Counted(__libc_calloc(count, size));
}

void* realloc(void* block, std::size_t size) {
    if (block == nullptr) return malloc(size);
    if (size == 0) {  // frees the block
        // Recorded before the block is given back, while no other thread can be handed the same
        // address.
        Released(block);
        return __libc_realloc(block, 0);
    }
    // A failed realloc leaves the old block valid and still owned by the caller, so nothing is
    // released or recounted.
    if (ShouldFail(OomTest::Kind::Malloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    void* moved = __libc_realloc(block, size);
    // A block resized in place keeps its address, and with it its entries in the tables.
    if (moved != nullptr && moved != block) Moved(block, moved);
    return moved;
}

void free(void* block) {
    if (block == nullptr) return;
    Released(block);
    __libc_free(block);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    // Set for the calling thread only, which is where glibc allocates the new thread's storage.
    t_creatingThread = true;
    const int created = RealPthreadCreate()(thread, attributes, start, argument);
    t_creatingThread = false;
    return created;
}

// Counted but never made to fail. The aligned C functions below all come through here.
void* memalign(std::size_t alignment, std::size_t size) { return Counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    void* made = memalign(alignment, size);
    // posix_memalign reports failure by its return value and leaves the caller's pointer
    // untouched.
    if (made == nullptr) return ENOMEM;
    *block = made;
    return 0;
}
void* valloc(std::size_t size) { return memalign(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size); }

}  // extern "C"

void* operator new(std::size_t size) { return NewOrThrow(size); }
void* operator new[](std::size_t size) { return NewOrThrow(size); }
// The nothrow forms hand the null of a failed allocation back instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return NewBlock(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return NewBlock(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return NewOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return NewOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return NewBlock(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return NewBlock(size, static_cast<std::size_t>(alignment));
}
// Every form of delete can end in free, because glibc releases plain and aligned blocks alike;
// size and alignment are not needed.
void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, std::size_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t) noexcept { free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { free(block); }
void operator delete(void* block, std::align_val_t) noexcept { free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { free(block); }
