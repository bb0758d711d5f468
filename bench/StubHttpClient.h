#pragma once
// An HTTP client that answers every request at once with a canned 200 JSON body, so that only the
// client's own work is left in a call (build, endpoint, sign, retry bookkeeping, typed read).

#include <vexa/core/http/HttpClient.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>

#include <cstring>
#include <memory>

namespace VexaBench {

class StubHttpClient : public Vexa::Http::HttpClient {
public:
    explicit StubHttpClient(const char* body) : m_body(body), m_size(std::strlen(body)) {}

    std::shared_ptr<Vexa::Http::HttpResponse> MakeRequest(
        const std::shared_ptr<Vexa::Http::HttpRequest>& request) const override {
        auto response = std::make_shared<Vexa::Http::HttpResponse>(request);
        response->SetResponseCode(200);
        response->AddHeader("content-type", "application/json");
        response->AddHeader("x-zelq-requestid", "canned");
        response->GetResponseBody().write(m_body, static_cast<std::streamsize>(m_size));
        return response;
    }

private:
    const char* m_body;
    std::size_t m_size;
};

}  // namespace VexaBench
