#pragma once

#include <chrono>
#include <cstdint>

namespace Vexa {
namespace Http {

// The stall guard of a transfer that keeps it itself: the transfer is too slow when, over a whole
// window of the network's time, it moved fewer bytes than `bytesPerSecond` for each second of it.
// The time is the network's alone: the caller measures it on a clock that stands still while the
// request's own handlers and streams run (wall time less the time spent inside them), so a
// handler that sleeps past the window is not the peer's stall.
//
// The window moves on half a window at a time: each look, once half a window has passed since the
// previous one, weighs the bytes moved since the look before that (a span of at least one whole
// window). A stall that began at any moment is seen at the latest one and a half windows later,
// and a transfer silent from its start is cut after one window.
class StallWindow {
public:
    using Duration = std::chrono::steady_clock::duration;

    StallWindow(std::int64_t bytesPerSecond, Duration window) : m_rate(bytesPerSecond), m_window(window) {}

    bool Started() const { return m_started; }

    // The window begins at `network` (a reading of the network's clock) with `moved` bytes moved.
    void Start(Duration network, std::uint64_t moved) {
        m_started = true;
        m_older = m_newer = Mark{network, moved};
        m_nextLook = network + m_window / 2;
    }

    // A look at the transfer; true when the whole window that ends now moved too few bytes.
    bool TooSlow(Duration network, std::uint64_t moved) {
        if (!m_started || network < m_nextLook) return false;
        const Duration span = network - m_older.network;
        const bool slow = span >= m_window && static_cast<double>(moved - m_older.moved) <
                                                  static_cast<double>(m_rate) * std::chrono::duration<double>(span).count();
        m_older = m_newer;
        m_newer = Mark{network, moved};
        m_nextLook = network + m_window / 2;
        return slow;
    }

    // How much of the network's time is left before the next look is due (zero: due now).
    Duration UntilNextLook(Duration network) const {
        return m_nextLook > network ? m_nextLook - network : Duration::zero();
    }

private:
    struct Mark {
        Duration network{};
        std::uint64_t moved = 0;
    };

    std::int64_t m_rate;
    Duration m_window;
    bool m_started = false;
    Mark m_older;
    Mark m_newer;
    Duration m_nextLook{};
};

}  // namespace Http
}  // namespace Vexa
