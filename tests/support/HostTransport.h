#pragma once
// A host's own transport, as simple as one can be: it answers from its script (the last answer
// again once the script is used up) and writes each body into the response's in-memory stream.
// A host part that misbehaves is had with `misbehave`: asked first on every call with the call's
// number (from 1), it may answer in the script's place (null included) or throw.

#include <LocalHttpServer.h>

#include <vexa/core/http/HttpClient.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace VexaTest {

class HostTransport : public Vexa::Http::HttpClient {
public:
    // Answers true, with `answer` set, to answer in the script's place.
    using Misbehaviour = std::function<bool(int call, std::shared_ptr<Vexa::Http::HttpResponse>& answer)>;

    explicit HostTransport(std::vector<Response> script, Misbehaviour misbehave = {})
        : m_script(std::move(script)), m_misbehave(std::move(misbehave)) {}

    std::shared_ptr<Vexa::Http::HttpResponse> MakeRequest(
        const std::shared_ptr<Vexa::Http::HttpRequest>& request) const override {
        const int call = ++calls;
        if (m_misbehave) {
            std::shared_ptr<Vexa::Http::HttpResponse> answer;
            if (m_misbehave(call, answer)) return answer;
        }
        auto response = std::make_shared<Vexa::Http::HttpResponse>(request);
        const std::lock_guard<std::mutex> lock(m_mutex);
        const Response& scripted = m_script[std::min(m_sent++, m_script.size() - 1)];
        response->SetResponseCode(scripted.status);
        for (const auto& header : scripted.headers) response->AddHeader(header.first, header.second);
        response->GetResponseBody().write(scripted.body.data(), static_cast<std::streamsize>(scripted.body.size()));
        return response;
    }

    // How many times MakeRequest was called.
    mutable std::atomic<int> calls{0};

private:
    const std::vector<Response> m_script;
    const Misbehaviour m_misbehave;
    mutable std::mutex m_mutex;
    mutable std::size_t m_sent = 0;
};

}  // namespace VexaTest
