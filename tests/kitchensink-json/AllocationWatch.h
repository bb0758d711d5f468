#pragma once

#include <cstddef>
#include <string>

namespace KitchenSinkJsonTest {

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
