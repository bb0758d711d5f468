#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VexaTest {

// An HTTP/1.1 server on 127.0.0.1 (ephemeral port) that answers every request with the same
// prepared bytes and keeps nothing of what it receives: the peer for throughput measurements,
// where a recording server would cost more than the client it serves. Connections are kept
// alive; the destructor stops the server.
class CannedHttpServer {
public:
    // `answer` is sent for every request: status 200, the given content type and body.
    CannedHttpServer(const std::string& contentType, const std::string& body);
    ~CannedHttpServer();
    CannedHttpServer(const CannedHttpServer&) = delete;
    CannedHttpServer& operator=(const CannedHttpServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string BaseUrl() const;
    // Requests answered so far.
    std::size_t Answered() const { return m_answered.load(); }

private:
    void AcceptLoop();
    void Serve(int connection);

    std::string m_answer;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::size_t> m_answered{0};
    std::mutex m_mutex;
    std::vector<int> m_connections;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};

}  // namespace VexaTest
