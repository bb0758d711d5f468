#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace Vexa {
namespace Http {

// The timeout curl is given for the next hop of an attempt, in whole milliseconds, from what is
// `left` of the attempt's deadline when the hop starts. Rounded up: curl counts from a moment of its
// own, after the one `left` was read at, so a bound rounded up never has curl cut the hop before the
// deadline, while one rounded down would, by up to a millisecond. The first hop gets at least 1 ms
// (0 would mean none); a redirect with nothing left gets none (nullopt): the attempt ends there.
inline std::optional<std::int64_t> HopTimeoutMs(std::chrono::steady_clock::duration left, bool redirect) {
    const std::int64_t ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (ms > 0) return ms;
    if (redirect) return std::nullopt;
    return 1;
}

}  // namespace Http
}  // namespace Vexa
