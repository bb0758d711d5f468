#pragma once

#include <string>

namespace Vexa {
namespace Region {

// The region a request is signed for when the configuration names none.
constexpr const char DEFAULT_SIGNER_REGION[] = "north-1";

// The region name that goes into a request signature for a configured region. FIPS variants
// ("fips-<region>" and "<region>-fips") are served by separate endpoints but sign as the plain
// region, so the marker is removed; an empty region (or one that was only the marker) signs as
// DEFAULT_SIGNER_REGION. Any other text is returned unchanged.
std::string ComputeSignerRegion(const std::string& region);

}  // namespace Region
}  // namespace Vexa
