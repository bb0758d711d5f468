#pragma once

// An allocator for the whole test program that can make allocations of the calling thread fail:
// malloc, calloc, realloc, free and the aligned forms are replaced (over glibc's own through its
// __libc_* entry points), and so are the operator new and delete forms. Armed on a thread, it
// counts that thread's allocations of one kind (operator new, or malloc/calloc/realloc called
// directly: operator new takes its memory from glibc without going through the replaced malloc,
// so the two kinds do not overlap) and fails a run of them from the Nth on: operator new throws
// std::bad_alloc, the C functions answer null. Other threads (the test's server) are never failed
// unless it is armed on every thread. It also keeps the number of live blocks of the whole
// program, for leak checks by balance.

#include <climits>
#include <cstddef>

namespace OomTest {

enum class Kind { OperatorNew, Malloc };

// How many allocations in a row fail from the armed one on: every one from there on.
constexpr long kEveryOneFromThere = LONG_MAX;

// Counts the calling thread's allocations of `kind` from now on and fails `failing` of them in a
// row from the `failAt`th on (none when failAt is 0).
void Arm(Kind kind, long failAt, long failing = 1);
// Counts the allocations of `kind` of every thread from now on (one count for the whole program:
// an executor's threads as well as the caller's) and fails `failing` of them in a row from the
// `failAt`th on. Which thread makes the Nth allocation may differ from one run to the next where
// threads allocate at the same time.
void ArmEveryThread(Kind kind, long failAt, long failing = 1);
// Stops counting; answers how many allocations were counted since Arm or ArmEveryThread.
long Disarm();
// Whether an allocation was failed since Arm or ArmEveryThread.
bool Failed();
// Blocks allocated and not yet freed, all threads together.
long LiveBlocks();
// Writes the stack of the first failed allocation (kept when it failed) to stderr.
void PrintFailedStack();
// From now on, keeps the stack of each allocation counted while armed (the first 4096), so that two
// runs whose counts differ can be compared.
void ListAllocations();
// Writes the kept stacks to stderr, numbered as counted.
void PrintListedAllocations();
// From now on, keeps the stack of every block allocated (slow: for finding a leak).
void TraceBlocks();
// Writes the stacks of the traced blocks still live to stderr.
void PrintTracedBlocks();

}  // namespace OomTest
