/*
 * Checks host labels and splits colon-separated resource names. Bad input is reported through the
 * result, as false or an empty optional. The dotted form of the label check applies the
 * single-label test to each part between dots, so both forms share the same limits.
 */
#include <vexa/kivo/endpoints/EndpointFunctions.h>

#include <cstddef>

namespace Vexa {
namespace Kivo {
namespace Endpoints {

namespace {
namespace EndpointFunctionsDetail {

bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsSingleHostLabel(std::string_view label) {
    if (label.empty() || label.size() > 63) return false;
    if (!IsAsciiAlnum(label.front()) || !IsAsciiAlnum(label.back())) return false;
    for (char c : label) {
        if (!IsAsciiAlnum(c) && c != '-') return false;
    }
    return true;
}

}  // namespace EndpointFunctionsDetail
}  // namespace

using EndpointFunctionsDetail::IsSingleHostLabel;

bool IsValidHostLabel(std::string_view text, bool allowDots) {
    if (!allowDots) return IsSingleHostLabel(text);
    while (true) {
        const std::size_t dot = text.find('.');
        if (!IsSingleHostLabel(text.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        // A dot at the end leaves an empty text, which the next turn refuses, so "a." fails just
        // as ".a" and "a..b" do.
        text.remove_prefix(dot + 1);
    }
}

std::optional<ResourceName> ParseResourceName(std::string_view text) {
    constexpr std::string_view kPrefix = "kelm:";
    if (text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    text.remove_prefix(kPrefix.size());

    std::string_view fields[4];
    for (std::string_view& field : fields) {
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        field = text.substr(0, colon);
        text.remove_prefix(colon + 1);
    }
    // Whatever follows the fourth colon stays whole, further colons included: "kelm:a:b:::c:d"
    // gives "a", "b", two empty fields and "c:d".
    ResourceName name{fields[0], fields[1], fields[2], fields[3], text};
    if (name.partition.empty() || name.service.empty() || name.resourceId.empty()) return std::nullopt;
    return name;
}

}  // namespace Endpoints
}  // namespace Kivo
}  // namespace Vexa
