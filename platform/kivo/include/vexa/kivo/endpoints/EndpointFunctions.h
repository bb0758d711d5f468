#pragma once

#include <optional>
#include <string_view>

namespace Vexa {
namespace Kivo {
namespace Endpoints {

// True when `text` can stand as one label of a host name: 1 to 63 ASCII letters, digits and
// '-', neither the first nor the last character being '-'. With `allowDots`, `text` may also be
// several such labels joined by single dots (no empty label, no leading or trailing dot).
bool IsValidHostLabel(std::string_view text, bool allowDots);

// The parts of a resource name "kelm:<partition>:<service>:<region>:<accountId>:<resource>".
// The views point into the text that was parsed.
struct ResourceName {
    std::string_view partition;
    std::string_view service;
    std::string_view region;
    std::string_view accountId;
    std::string_view resourceId;
};

// Parses a resource name. Partition, service and resource must not be empty; region and account
// id may be. The resource part runs to the end of the text and may itself hold ':' and '/'.
std::optional<ResourceName> ParseResourceName(std::string_view text);

}  // namespace Endpoints
}  // namespace Kivo
}  // namespace Vexa
