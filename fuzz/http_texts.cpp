// Arbitrary bytes as the texts the transport reads from outside. The first byte chooses:
// - even: a URI (an endpoint or a redirect target), then the rest as one path label and as path
//   text added to it. What is accepted must render and parse back to the same parts.
// - odd: a response head and body, cut into lines as the transport receives them ("HTTP/" status
//   lines start a new header block, "name: value" lines are trimmed and kept under the lower-case
//   name, a blank line ends the head), then the body and headers read by the JSON error marshaller.
#include "UriChecks.h"

#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>
#include <vexa/core/utils/StringUtils.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace {

using FuzzUri::Require;

void ReadUri(std::string_view text) {
    const std::size_t split = text.find('\n');
    const std::string first(text.substr(0, split));
    Vexa::Http::URI uri(first);
    FuzzUri::CheckAccepted(uri, true);
    if (split == std::string_view::npos) return;
    const std::string rest(text.substr(split + 1));
    uri.AddPathSegment(rest);
    FuzzUri::CheckAccepted(uri, false);
    uri.AddPathSegments(rest);
    FuzzUri::CheckAccepted(uri, false);
    uri.SetPath(rest);
    FuzzUri::CheckAccepted(uri, false);
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

void ReadResponse(std::string_view text) {
    const auto request = std::make_shared<Vexa::Http::HttpRequest>(Vexa::Http::URI("https://h.example.com/x"),
                                                                    Vexa::Http::HttpMethod::HTTP_GET);
    Vexa::Http::HttpResponse response(request);
    response.SetResponseCode(400);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end + 1 - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        const auto kind = response.AddHeaderLine(line);
        if (kind == Vexa::Http::HttpResponse::HeaderLine::END) break;
        if (kind == Vexa::Http::HttpResponse::HeaderLine::FIELD) {
            // Kept under its lower-case name, found in any case.
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
            const std::string_view name = Vexa::Utils::StringUtils::TrimView(line.substr(0, line.find(':')));
            Require(response.HasHeader(std::string(name)));
            Require(response.GetHeaders().count(Lower(name)) == 1);
        }
    }
    for (const auto& header : response.GetHeaders()) {
        Require(header.first == Lower(header.first));
        Require(response.GetHeader(header.first) == header.second);
    }
    const std::string_view body = text.substr(at);
    response.GetResponseBody().write(body.data(), static_cast<std::streamsize>(body.size()));
    (void)Vexa::Client::JsonErrorMarshaller().Marshall(response);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        ReadUri(text);
    } else {
        ReadResponse(text);
    }
    return 0;
}
