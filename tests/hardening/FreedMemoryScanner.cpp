/*
 * Replaces the global operator new and delete so that each block is searched for the needle just
 * before it is freed. The search is driven by thread-local state, which a FreedMemoryScanner sets
 * up and clears again. A scanner must therefore be created, read and destroyed on one thread, one
 * at a time.
 */
#include "FreedMemoryScanner.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

thread_local const std::string* t_needle = nullptr;
thread_local std::size_t t_copies = 0;
thread_local std::size_t t_allocations = 0;

void ScanAndFree(void* block) noexcept {
    if (block == nullptr) return;
    // memmem finds an empty needle in any block, so an empty one would count every free.
    if (t_needle != nullptr && !t_needle->empty()) {
        const std::size_t size = malloc_usable_size(block);
        // A block holding the needle twice counts once.
        if (memmem(block, size, t_needle->data(), t_needle->size()) != nullptr) ++t_copies;
    }
    std::free(block);
}

// Every block is handed out zeroed, whole: what a scan finds in a block was written during the life
// it ends, not left over from an earlier owner (a test's own copy of a secret, a library's buffer).
void* Zeroed(void* block) noexcept {
    // Clears the usable size, which can exceed the request, because the scan reads that far.
    if (block != nullptr) std::memset(block, 0, malloc_usable_size(block));
    return block;
}

void* Allocate(std::size_t size) {
    ++t_allocations;
    // malloc(0) may return null, which would pass for exhausted memory.
    void* block = Zeroed(std::malloc(size == 0 ? 1 : size));
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Zeroed(std::malloc(size == 0 ? 1 : size)); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Zeroed(std::malloc(size == 0 ? 1 : size)); }
void operator delete(void* block) noexcept { ScanAndFree(block); }
void operator delete[](void* block) noexcept { ScanAndFree(block); }
void operator delete(void* block, std::size_t) noexcept { ScanAndFree(block); }
void operator delete[](void* block, std::size_t) noexcept { ScanAndFree(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { ScanAndFree(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { ScanAndFree(block); }

namespace VexaTest {

FreedMemoryScanner::FreedMemoryScanner(std::string needle) {
    t_copies = 0;
    t_needle = new std::string(std::move(needle));
}

FreedMemoryScanner::~FreedMemoryScanner() {
    const std::string* needle = t_needle;
    // Stops the scan first, or freeing the needle's own buffer would count as a copy.
    t_needle = nullptr;
    delete needle;
}

std::size_t FreedMemoryScanner::Copies() const { return t_copies; }

std::size_t AllocationsOnThisThread() { return t_allocations; }

}  // namespace VexaTest
