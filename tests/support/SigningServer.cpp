/*
 * Puts the verifier in front of the local server's answers: the handler verifies a request, then
 * picks the refusal or the current answer under the mutex.
 */
#include "SigningServer.h"

namespace VexaTest {

SigningServer::SigningServer(SignatureVerifier verifier, Response refusal, Response answer)
    : m_verifier(std::move(verifier)), m_refusal(std::move(refusal)), m_answer(std::move(answer)) {
    server.SetHandler([this](const RecordedRequest& received) {
        const auto result = m_verifier.Verify({received.method, received.target, received.headers, received.body});
        // Verify runs before the lock because it reads no state that changes; the mutex guards the
        // answer and the last refusal, which other threads may use meanwhile.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!result.valid) {
            ++m_refused;
            m_lastRefusal = result.reason + "\n" + result.canonicalRequest;
            return m_refusal;
        }
        return m_answer;
    });
}

void SigningServer::Answer(Response response) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = std::move(response);
}

int SigningServer::Refused() const { return m_refused.load(); }

std::string SigningServer::LastRefusal() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastRefusal;
}

}  // namespace VexaTest
