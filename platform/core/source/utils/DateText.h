#pragma once
// Times written as text without allocating, for the core's own use (not installed, not exported).

#include <cstddef>
#include <cstdint>

namespace Vexa {
namespace Utils {

// "20260101T120000Z": an ISO 8601 basic UTC time to the second, as a request's signing time.
constexpr std::size_t ISO_8601_BASIC_LENGTH = 16;

// Writes the instant `millis` (milliseconds since 1970-01-01 UTC) as ISO 8601 basic text to the
// second into `out`, with no terminating NUL; false, writing nothing, for a year outside 1..9999.
// It allocates nothing: a caller that keeps the text in a string of its own reuses that storage.
__attribute__((visibility("hidden"))) bool WriteIso8601Basic(std::int64_t millis,
                                                            char (&out)[ISO_8601_BASIC_LENGTH]);

}  // namespace Utils
}  // namespace Vexa
