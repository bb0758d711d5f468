/*
 * Answers every complete HTTP request on a loopback port with the same prepared 200 response,
 * whatever its method or path. The constructor builds that response and listens before it starts
 * the accept thread, which gives each connection its own worker thread running Serve. The
 * connection list is shared by the accept thread, the workers and the destructor under m_mutex.
 * The destructor stops accepting first, then wakes the workers and joins them.
 */
#include "CannedHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace VexaTest {

namespace {

// The value of Content-Length in a header block (0 when absent or not a number).
std::size_t ContentLength(const char* head, std::size_t length) {
    // The leading line break makes the name match only at the start of a header line, so a longer
    // name that ends in "content-length:" is passed over.
    static const char kName[] = "\r\ncontent-length:";
    const std::size_t nameLength = sizeof(kName) - 1;
    for (std::size_t i = 0; i + nameLength <= length; ++i) {
        if (strncasecmp(head + i, kName, nameLength) != 0) continue;
        std::size_t value = 0;
        for (std::size_t j = i + nameLength; j < length; ++j) {
            const char c = head[j];
            if (c == ' ' || c == '\t') continue;
            if (c < '0' || c > '9') break;
            value = value * 10 + static_cast<std::size_t>(c - '0');
        }
        return value;
    }
    return 0;
}

bool SendAll(int connection, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

CannedHttpServer::CannedHttpServer(const std::string& contentType, const std::string& body) {
    m_answer = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nx-zelq-requestid: canned\r\n\r\n" + body;
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_listener < 0) throw std::runtime_error("socket failed");
    const int yes = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The port stays 0, so the system picks a free one; getsockname reads it back for BaseUrl.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(m_listener);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

CannedHttpServer::~CannedHttpServer() {
    // Set before the shutdown, so that when accept fails the loop sees the flag and returns.
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR);
    // Once this thread has ended, no connection or worker can be added, so m_workers can be walked
    // below without the lock.
    m_acceptor.join();
    ::close(m_listener);
    {
        // The lock is released before the joins because each worker takes it on its way out;
        // holding it would deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int connection : m_connections) ::shutdown(connection, SHUT_RDWR);
    }
    for (auto& worker : m_workers) worker.join();
}

std::string CannedHttpServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

void CannedHttpServer::AcceptLoop() {
    while (!m_stopping) {
        const int connection = ::accept(m_listener, nullptr, nullptr);
        if (connection < 0) {
            if (m_stopping) return;
            continue;
        }
        const int yes = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.push_back(connection);
        m_workers.emplace_back([this, connection] { Serve(connection); });
    }
}

// Reads request after request (head, then as many body bytes as Content-Length says) and answers
// each with the prepared bytes; ends when the peer closes or the server stops.
void CannedHttpServer::Serve(int connection) {
    std::string pending;
    char chunk[16384];
    for (;;) {
        const std::size_t headEnd = pending.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            // With headEnd 60 and a Content-Length of 5, total is 60 + 4 + 5 = 69; of 80 pending
            // bytes, 11 stay as the start of the next request.
            const std::size_t total = headEnd + 4 + ContentLength(pending.data(), headEnd + 2);
            if (pending.size() >= total) {
                pending.erase(0, total);
                if (!SendAll(connection, m_answer)) break;
                ++m_answered;
                // Looks at the leftover bytes again before recv, which could block although a
                // whole request is already here.
                continue;
            }
        }
        const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));
    }
    ::shutdown(connection, SHUT_RDWR);
    // The entry becomes -1 before the close, under the lock, so the destructor cannot shut down a
    // descriptor number the system has since reused.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& held : m_connections)
        if (held == connection) held = -1;
    ::close(connection);
}

}  // namespace VexaTest
