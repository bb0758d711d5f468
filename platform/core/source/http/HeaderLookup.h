#pragma once

#include <vexa/core/utils/StringUtils.h>

#include <string>

namespace Vexa {
namespace Http {
namespace HeaderLookup {

// Header maps hold lower-case names: a name that already is one is looked up as it stands,
// without a lower-case copy.
inline bool HasUpperCase(const std::string& name) {
    for (const char c : name)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

template <typename Map>
auto Find(Map& headers, const std::string& name) {
    return HasUpperCase(name) ? headers.find(Utils::StringUtils::ToLower(name)) : headers.find(name);
}

}  // namespace HeaderLookup
}  // namespace Http
}  // namespace Vexa
