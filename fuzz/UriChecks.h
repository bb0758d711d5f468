#pragma once
// What every URI the parser accepts must hold: a port from 1 to 65535, and a rendering that parses
// back to the same parts. A parsed URI also renders to the same text again; a path built from
// labels may hold empty segments, which a parse of the rendering does not give back.
#include <vexa/core/http/URI.h>

#include <string>
#include <vector>

namespace FuzzUri {

inline void Require(bool condition) {
    if (!condition) __builtin_trap();
}

inline std::vector<std::string> NonEmpty(const std::vector<std::string>& segments) {
    std::vector<std::string> kept;
    for (const std::string& segment : segments)
        if (!segment.empty()) kept.push_back(segment);
    return kept;
}

inline void CheckAccepted(const Vexa::Http::URI& uri, bool parsed) {
    if (uri.HasInvalidPathSegment()) return;
    Require(uri.GetPort() >= 1);
    const std::string rendered = uri.GetURIString();
    const Vexa::Http::URI again(rendered);
    Require(!again.HasInvalidPathSegment());
    Require(again.GetScheme() == uri.GetScheme());
    Require(again.GetAuthority() == uri.GetAuthority());
    Require(again.GetPort() == uri.GetPort());
    Require(again.GetQueryStringParameters() == uri.GetQueryStringParameters());
    if (parsed) {
        Require(again.GetPathSegments() == uri.GetPathSegments());
        Require(again.GetURIString() == rendered);
    } else {
        Require(again.GetPathSegments() == NonEmpty(uri.GetPathSegments()));
    }
}

}  // namespace FuzzUri
