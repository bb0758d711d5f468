#include <vexa/core/http/HttpResponse.h>

#include <vexa/core/utils/HostPartGuard.h>

#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/utils/StringUtils.h>
#include <vexa/core/utils/stream/BodyStream.h>

#include "HeaderLookup.h"

#include <new>

namespace Vexa {
namespace Http {

HttpResponse::HttpResponse(const std::shared_ptr<const HttpRequest>& originatingRequest)
    : m_originatingRequest(originatingRequest) {}

bool HttpResponse::OpenResponseStream() {
    m_responseStreamOpened = true;
    if (!m_originatingRequest) return true;  // no request, no factory to ask
    const IOStreamFactory& factory = m_originatingRequest->GetResponseStreamFactory();
    if (!factory) return true;
    // The factory is the caller's and may throw.
    std::iostream* stream = nullptr;
    switch (Utils::HostPartGuard::RunDuty([&] { stream = factory(); })) {
        case Utils::HostPartGuard::Ending::RAN: break;
        case Utils::HostPartGuard::Ending::OUT_OF_MEMORY: throw std::bad_alloc();  // the caller's out-of-memory road
        case Utils::HostPartGuard::Ending::FAILED:
            SetClientError(Client::CoreErrors::INTERNAL_FAILURE, "The response stream factory threw an exception");
            return false;
    }
    if (stream != nullptr) m_bodyStream = Utils::Stream::ResponseStream(stream);
    return true;
}

std::string HttpResponse::GetHeader(const std::string& name) const {
    const auto found = HeaderLookup::Find(m_headers, name);
    return found == m_headers.end() ? std::string() : found->second;
}

bool HttpResponse::HasHeader(const std::string& name) const {
    return HeaderLookup::Find(m_headers, name) != m_headers.end();
}

void HttpResponse::AddHeader(std::string_view name, std::string_view value) {
    std::string key(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto found = m_headers.lower_bound(key);
    if (found != m_headers.end() && found->first == key) {
        found->second += ", ";
        found->second.append(value);
    } else {
        m_headers.emplace_hint(found, std::move(key), std::string(value));
    }
}

Utils::Stream::ResponseStream HttpResponse::SwapResponseStreamOwnership() {
    Utils::Stream::ResponseStream body(std::move(m_bodyStream));
    m_bodyStream = Utils::Stream::ResponseStream();
    return body;
}

void HttpResponse::SetClientError(Client::CoreErrors type, std::string message) {
    m_clientErrorType = type;
    m_clientErrorMessage = std::move(message);
}

HttpResponse::HeaderLine HttpResponse::AddHeaderLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.compare(0, 5, "HTTP/") == 0) {
        ClearHeaders();
        return HeaderLine::STATUS;
    }
    if (line.empty()) return HeaderLine::END;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return HeaderLine::IGNORED;
    AddHeader(Utils::StringUtils::TrimView(line.substr(0, colon)), Utils::StringUtils::TrimView(line.substr(colon + 1)));
    return HeaderLine::FIELD;
}

}  // namespace Http
}  // namespace Vexa
