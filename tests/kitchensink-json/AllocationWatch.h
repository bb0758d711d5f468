#pragma once

#include <cstddef>
#include <string>

namespace KitchenSinkJsonTest {

// Counts the allocations through operator new of exactly `size` bytes, on every thread, while it
// lives (one watch at a time). A text of n characters built from its bytes takes one block of n + 1,
// so a watch on that size counts the texts made: read from an answer, or copied.
class SizeWatch {
public:
    explicit SizeWatch(std::size_t size);
    ~SizeWatch();
    SizeWatch(const SizeWatch&) = delete;
    SizeWatch& operator=(const SizeWatch&) = delete;
    long Count() const;
};

// Counts the blocks released through operator delete on this thread, while it lives, that still
// hold `text` (one watch per thread at a time).
class ReleaseWatch {
public:
    explicit ReleaseWatch(std::string text);
    ~ReleaseWatch();
    ReleaseWatch(const ReleaseWatch&) = delete;
    ReleaseWatch& operator=(const ReleaseWatch&) = delete;
    long Count() const { return m_count; }

    // Called for each block released on the thread.
    static void Released(const void* block) noexcept;

private:
    const std::string m_text;
    long m_count = 0;
};

}  // namespace KitchenSinkJsonTest
