#pragma once

#include <cstddef>
#include <string>

namespace VexaTest {

// While alive, counts the blocks freed through operator delete on this thread that still hold
// `needle` (this test program replaces the global operator new and delete). Operator new hands
// every block out zeroed, so a copy found was written by the block's last owner, whatever the
// allocator reuses and whatever the build. Memory that libraries free with free() directly (curl's
// own buffers) is not seen.
class FreedMemoryScanner {
public:
    explicit FreedMemoryScanner(std::string needle);
    ~FreedMemoryScanner();
    FreedMemoryScanner(const FreedMemoryScanner&) = delete;
    FreedMemoryScanner& operator=(const FreedMemoryScanner&) = delete;

    std::size_t Copies() const;
};

// How many blocks operator new has handed this thread so far.
std::size_t AllocationsOnThisThread();

}  // namespace VexaTest
