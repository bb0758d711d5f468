/*
 * Turns a region name into the one used for signing by dropping a FIPS marker from its start or,
 * failing that, its end.
 */
#include <vexa/core/region/Region.h>

namespace Vexa {
namespace Region {

namespace RegionDetail {
constexpr char kFipsPrefix[] = "fips-";
constexpr char kFipsSuffix[] = "-fips";
// Measured on the prefix but also used for the suffix, so both must stay equally long.
constexpr std::string::size_type kFipsMarkerLength = sizeof(kFipsPrefix) - 1;
}  // namespace RegionDetail

std::string ComputeSignerRegion(const std::string& region) {
    using namespace RegionDetail;
    std::string signerRegion = region;
    if (signerRegion.compare(0, kFipsMarkerLength, kFipsPrefix) == 0) {
        signerRegion.erase(0, kFipsMarkerLength);
    } else if (signerRegion.size() >= kFipsMarkerLength &&
               signerRegion.compare(signerRegion.size() - kFipsMarkerLength, kFipsMarkerLength, kFipsSuffix) == 0) {
        signerRegion.erase(signerRegion.size() - kFipsMarkerLength);
    }
    // A bare "fips-" is erased to nothing and, like an empty region, gets the default.
    return signerRegion.empty() ? std::string(DEFAULT_SIGNER_REGION) : signerRegion;
}

}  // namespace Region
}  // namespace Vexa
