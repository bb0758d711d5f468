#include <vexa/core/http/HttpResponse.h>

#include <vexa/core/utils/HostPartGuard.h>

#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/utils/StringUtils.h>
#include <vexa/core/utils/stream/BodyStream.h>

#include "HeaderLookup.h"

#include <iostream>
#include <new>

namespace Vexa {
namespace Http {

namespace HttpResponseDetail {

// The stream's put position, -1 when it cannot tell (or throws when asked: the stream is the
// caller's).
std::streamoff PutPosition(std::iostream& stream) {
    std::streamoff position = -1;
    if (!Utils::HostPartGuard::RunPassingOutOfMemory([&] { position = static_cast<std::streamoff>(stream.tellp()); })) {
        return -1;
    }
    return position;
}

// The bytes written into the stream since `start`; -1 when the stream failed or cannot tell.
std::streamoff WrittenSince(std::iostream& stream, std::streamoff start) {
    const std::streamoff end = stream.fail() ? -1 : PutPosition(stream);
    return end < 0 || start < 0 ? -1 : end - start;
}

}  // namespace HttpResponseDetail

HttpResponse::HttpResponse(const std::shared_ptr<const HttpRequest>& originatingRequest)
    : m_originatingRequest(originatingRequest) {}

bool HttpResponse::IsFor(const HttpRequest& request) const {
    return m_originatingRequest && m_originatingRequest->IsSameCallAs(request);
}

bool HttpResponse::OpenResponseStream() {
    if (!m_originatingRequest) {  // no request, no factory to ask
        m_responseStreamOpened = true;
        return true;
    }
    return OpenResponseStream(m_originatingRequest->GetResponseStreamFactory());
}

bool HttpResponse::OpenResponseStream(const IOStreamFactory& factory) {
    m_responseStreamOpened = true;
    if (!factory) return true;
    // The factory and its stream are the caller's and may throw.
    std::iostream* stream = nullptr;
    if (!Utils::HostPartGuard::RunPassingOutOfMemory([&] { stream = factory(); })) {
        SetClientError(Client::CoreErrors::INTERNAL_FAILURE, "The response stream factory threw an exception");
        return false;
    }
    if (stream == nullptr) return true;
    m_bodyStream = Utils::Stream::ResponseStream(stream);
    m_bodyStart = HttpResponseDetail::PutPosition(*stream);
    return true;
}

void HttpResponse::RewindResponseBody() {
    std::iostream& body = GetResponseBody();
    if (!m_bodyRewound) {
        m_bodyLength = HttpResponseDetail::WrittenSince(body, m_bodyStart);
        m_bodyRewound = true;
    }
    if (m_bodyStart < 0 || body.fail()) return;
    // The caller's stream may throw: it is then left as it is, and its reader finds it so.
    Utils::HostPartGuard::RunPassingOutOfMemory([&] {
        body.seekg(m_bodyStart);
        if (body.fail()) body.clear();  // it cannot seek: read from where it stands
    });
}

std::streamoff HttpResponse::GetResponseBodyLength() const {
    return m_bodyRewound ? m_bodyLength : HttpResponseDetail::WrittenSince(GetResponseBody(), m_bodyStart);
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
    m_bodyStart = 0;
    m_bodyRewound = false;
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
