/*
 * Answers HTTP/1.1 on a loopback port with canned or computed responses and keeps what it
 * received, so tests can inspect it. An acceptor thread gives each connection its own thread,
 * which loops: parse a request, pick an answer, write it. Answers come from the queue first, then
 * the handler, then the default response. The test's calls and the connection threads meet in
 * Impl's state, guarded by one mutex, while one condition variable reports both new requests and
 * shutdown. The free functions work on a socket plus a buffer that carries surplus bytes from one
 * read step to the next.
 */
#include "LocalHttpServer.h"

#include "PercentDecoding.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace VexaTest {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale. Header names are stored
// and looked up through this, which makes them case-insensitive.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Trim(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    // Text that is empty or all blanks has no first kept character; without this return, substr
    // would be given npos and throw.
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

// Splits on '&' and '=' before decoding, so an encoded separator stays inside its name or value.
// Order and duplicates are kept: "a=1&&b" gives ("a","1") and ("b",""), the empty piece being
// skipped, and "a=b=c" gives ("a","b=c") because only the first '=' divides.
std::vector<std::pair<std::string, std::string>> ParseQuery(const std::string& rawQuery) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start < rawQuery.size()) {
        std::size_t end = rawQuery.find('&', start);
        if (end == std::string::npos) end = rawQuery.size();
        const std::string pair = rawQuery.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t equals = pair.find('=');
            pairs.emplace_back(PercentDecode(pair.substr(0, equals)),
                               equals == std::string::npos ? std::string() : PercentDecode(pair.substr(equals + 1)));
        }
        start = end + 1;
    }
    return pairs;
}

// send may take only part of the data, so this loops until all of it is handed over. False means
// the connection can no longer be used.
bool SendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would end the whole test process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads from the connection into `buffer`; false once the peer closed or the socket failed.
bool ReadMore(int fd, std::string& buffer) {
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

// Looks in the buffer before reading, since the marker may have arrived with earlier data, and
// searches from the start again after each read, so a marker split across two reads is still
// found. On success `at` is the marker's offset and the buffer is left unconsumed.
bool ReadUntil(int fd, std::string& buffer, const char* marker, std::size_t& at) {
    while ((at = buffer.find(marker)) == std::string::npos)
        if (!ReadMore(fd, buffer)) return false;
    return true;
}

bool ReadAtLeast(int fd, std::string& buffer, std::size_t size) {
    while (buffer.size() < size)
        if (!ReadMore(fd, buffer)) return false;
    return true;
}

// Decodes a chunked body by consuming `buffer` from the front: size line, data, then the line
// break after the data. What remains afterwards belongs to the next request on the connection.
bool ReadChunkedBody(int fd, std::string& buffer, std::string& body) {
    for (;;) {
        std::size_t lineEnd = 0;
        if (!ReadUntil(fd, buffer, "\r\n", lineEnd)) return false;
        // The size is hexadecimal and strtoul stops at the first other character, so a chunk
        // extension is ignored: "1a;x=y" gives 26.
        const std::size_t size = std::strtoul(buffer.substr(0, lineEnd).c_str(), nullptr, 16);
        buffer.erase(0, lineEnd + 2);
        if (size == 0) {
            // Trailer fields, if any, end with an empty line.
            for (;;) {
                if (!ReadUntil(fd, buffer, "\r\n", lineEnd)) return false;
                buffer.erase(0, lineEnd + 2);
                if (lineEnd == 0) return true;
            }
        }
        // The extra 2 is the CRLF that closes the chunk's data; it is consumed but not appended to
        // the body.
        if (!ReadAtLeast(fd, buffer, size + 2)) return false;
        body.append(buffer, 0, size);
        buffer.erase(0, size + 2);
    }
}

// Reads one request from the connection; false when the connection ended first.
bool ReadRequest(int fd, std::string& buffer, RecordedRequest& request, bool& keepAlive) {
    std::size_t headEnd = 0;
    if (!ReadUntil(fd, buffer, "\r\n\r\n", headEnd)) return false;
    // Keeps the CRLF of the last header line, so each line in `head` has a terminator and the loop
    // below can rely on finding one.
    const std::string head = buffer.substr(0, headEnd + 2);
    buffer.erase(0, headEnd + 4);

    std::size_t lineStart = head.find("\r\n") + 2;
    const std::string requestLine = head.substr(0, lineStart - 2);
    // The target is what lies between the first and the last space: in "GET /a?b=1 HTTP/1.1" these
    // are at 3 and 10, giving the six characters "/a?b=1". A line with fewer than two spaces is
    // rejected, which ends the connection.
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t lastSpace = requestLine.rfind(' ');
    if (firstSpace == std::string::npos || lastSpace == firstSpace) return false;
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const std::string version = requestLine.substr(lastSpace + 1);

    while (lineStart < head.size()) {
        const std::size_t lineEnd = head.find("\r\n", lineStart);
        const std::string line = head.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = Lower(Trim(line.substr(0, colon)));
        const std::string value = Trim(line.substr(colon + 1));
        const auto inserted = request.headers.emplace(name, value);
        // A repeated header is joined to the first in arrival order, so "x: 1" and "x: 2" are
        // recorded as "1, 2".
        if (!inserted.second) inserted.first->second += ", " + value;
    }

    const std::size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.rawQuery = request.target.substr(question + 1);
    request.query = ParseQuery(request.rawQuery);

    const std::string connection = Lower(request.Header("connection"));
    // HTTP/1.1 connections persist unless the client says close; for other versions the client has
    // to ask for keep-alive.
    keepAlive = version == "HTTP/1.1" ? connection != "close" : connection == "keep-alive";

    const bool chunked = Lower(request.Header("transfer-encoding")).find("chunked") != std::string::npos;
    // A missing header reads as an empty string, which strtoul turns into 0, meaning no body.
    const std::size_t length = std::strtoul(request.Header("content-length").c_str(), nullptr, 10);
    // A client that sent this expectation may hold its body back until it sees the interim answer,
    // so it has to go out before the body is read.
    if ((chunked || length > 0) && Lower(request.Header("expect")) == "100-continue" &&
        !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
        return false;
    }
    if (chunked) return ReadChunkedBody(fd, buffer, request.body);
    if (!ReadAtLeast(fd, buffer, length)) return false;
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return true;
}

// False when the connection should close. `stopping` tells a dripping answer to give up.
bool WriteResponse(int fd, const RecordedRequest& request, const Response& response,
                   const std::function<bool(std::chrono::milliseconds)>& waitStopping) {
    // The reason phrase is left empty, but the space before it is still part of the status line.
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " \r\n";
    bool hasLength = false;
    for (const auto& header : response.headers) {
        out += header.first + ": " + header.second + "\r\n";
        hasLength = hasLength || Lower(header.first) == "content-length";
    }
    if (response.chunked) {
        out += "Transfer-Encoding: chunked\r\n";
    } else if (!hasLength && response.status != 204 && response.status != 304) {
        out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    out += "\r\n";
    const bool sendsBody = request.method != "HEAD";
    // A HEAD answer has the same headers, including the full body's length, but stops there.
    if (!sendsBody) return SendAll(fd, out);
    // The announced length stays that of the full body. With 10 bytes cut at 4, the client is told
    // 10, gets 4, and the false returned below closes the connection, so it sees a truncated body.
    const std::size_t sent = std::min(response.body.size(), response.cutBodyAt);
    if (response.dripInterval.count() > 0) {
        if (!SendAll(fd, out)) return false;
        for (std::size_t i = 0; i < sent; ++i) {
            // The wait comes before each byte, so 5 bytes at 10 ms take at least 50 ms. Waiting on
            // the stop condition instead of sleeping lets shutdown interrupt a long drip.
            if (waitStopping(response.dripInterval) || !SendAll(fd, response.body.substr(i, 1))) return false;
        }
        return sent == response.body.size();
    }
    // The head and the first `silentAfter` bytes go out together, then the connection stays open
    // but quiet for `silence` before the rest follows.
    if (response.silentAfter < sent) {
        out.append(response.body, 0, response.silentAfter);
        if (!SendAll(fd, out) || waitStopping(response.silence)) return false;
        return SendAll(fd, response.body.substr(response.silentAfter, sent - response.silentAfter)) &&
               sent == response.body.size();
    }
    if (response.chunked) {
        if (!SendAll(fd, out)) return false;
        constexpr std::size_t kChunk = 64 * 1024;
        // A body of 100000 bytes goes out as chunks of 65536 and 34464, with size lines "10000"
        // and "86a0".
        for (std::size_t at = 0; at < sent; at += kChunk) {
            const std::size_t n = std::min(kChunk, sent - at);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            if (!SendAll(fd, size + response.body.substr(at, n) + "\r\n")) return false;
        }
        // The closing zero chunk is sent only after a complete body; for a cut one its absence is
        // how the client can tell that data is missing.
        return sent == response.body.size() && SendAll(fd, "0\r\n\r\n");
    }
    out.append(response.body, 0, sent);
    return SendAll(fd, out) && sent == response.body.size();
}

// Lets a response end the connection through its own "Connection: close" header, even when the
// request wanted to keep it alive.
bool AsksToClose(const Response& response) {
    for (const auto& header : response.headers)
        if (Lower(header.first) == "connection" && Lower(header.second) == "close") return true;
    return false;
}

}  // namespace

// An absent header and one with an empty value both give an empty string; HasHeader tells them
// apart.
std::string RecordedRequest::Header(const std::string& name) const {
    const auto found = headers.find(Lower(name));
    return found == headers.end() ? std::string() : found->second;
}

bool RecordedRequest::HasHeader(const std::string& name) const { return headers.count(Lower(name)) != 0; }

Response Response::Json(int status, std::string body) {
    return Text(status, std::move(body), "application/json");
}

Response Response::Cbor(int status, std::string body) {
    return Text(status, std::move(body), "application/cbor");
}

Response Response::Text(int status, std::string body, std::string contentType) {
    Response response;
    response.status = status;
    response.headers.emplace_back("Content-Type", std::move(contentType));
    response.body = std::move(body);
    return response;
}

Response Response::Empty(int status) {
    Response response;
    response.status = status;
    return response;
}

Response Response::Drop() {
    Response response;
    response.dropConnection = true;
    return response;
}

// Like the other modifiers below, this works on a temporary and moves it on, so calls can be
// chained after Json, Text or Empty. Headers are appended, not replaced: adding a name twice sends
// two lines.
Response Response::WithHeader(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
}

Response Response::WithDelay(std::chrono::milliseconds wait) && {
    delay = wait;
    return std::move(*this);
}

Response Response::Chunked() && {
    chunked = true;
    return std::move(*this);
}

Response Response::Dripping(std::chrono::milliseconds interval) && {
    dripInterval = interval;
    return std::move(*this);
}

Response Response::CutAt(std::size_t bytes) && {
    cutBodyAt = bytes;
    return std::move(*this);
}

Response Response::SilentAfter(std::size_t bytes, std::chrono::milliseconds wait) && {
    silentAfter = bytes;
    silence = wait;
    return std::move(*this);
}

// Owns the sockets, the threads and the state they share. The public data members are reached by
// LocalHttpServer's methods, which take `m_mutex` for everything that can change after
// construction.
class LocalHttpServer::Impl {
public:
    Impl() {
        m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free one, so servers can run side by side; getsockname
        // below reads back which it was.
        address.sin_port = 0;
        socklen_t length = sizeof(address);
        if (m_listenFd < 0 || ::pipe2(m_wakePipe, O_CLOEXEC) != 0 ||
            ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_listenFd, 64) != 0 ||
            ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // The destructor does not run when a constructor throws, so whatever was opened is
            // closed here. Descriptors not reached yet are still -1 and are skipped.
            for (int fd : {m_listenFd, m_wakePipe[0], m_wakePipe[1]})
                if (fd >= 0) ::close(fd);
            throw std::runtime_error("LocalHttpServer: cannot listen on 127.0.0.1");
        }
        m_port = ntohs(address.sin_port);
        // Started last, because the thread uses the listening socket and the pipe at once.
        m_acceptor = std::thread(&Impl::AcceptConnections, this);
    }

    // Stops in a fixed order: raise the flag, wake the waits, end the acceptor, then end the
    // connections. A handler still running is waited for, since its connection thread is joined.
    ~Impl() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        // The acceptor blocks in poll, which the condition variable cannot wake; a byte in the
        // pipe does.
        const char wake = 1;
        while (::write(m_wakePipe[1], &wake, 1) < 0 && errno == EINTR) {
        }
        m_acceptor.join();
        // The acceptor is gone, so the set of connection threads no longer grows.
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Shutdown makes a blocked recv or send return, while closing is left to the thread
            // that serves the descriptor.
            for (int fd : m_openConnections) ::shutdown(fd, SHUT_RDWR);
        }
        // Joined without the lock, because each connection thread needs it for its last steps in
        // Serve.
        for (std::thread& connection : m_connections) connection.join();
        ::close(m_listenFd);
        ::close(m_wakePipe[0]);
        ::close(m_wakePipe[1]);
    }

    int m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<Response> m_queue;
    Handler m_handler;
    Response m_defaultResponse = Response::Json(200, "{}");
    std::vector<RecordedRequest> m_requests;
    bool m_recording = true;
    // Counts requests even while recording is off, so it can exceed the size of `m_requests`.
    std::size_t m_requestCount = 0;

private:
    void AcceptConnections() {
        for (;;) {
            pollfd watched[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (watched[1].revents != 0) return;
            sockaddr_in peer{};
            socklen_t length = sizeof(peer);
            const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::vector<std::thread> finished;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Connections that have ended are joined here, so a long run keeps no dead threads.
                for (auto it = m_connections.begin(); it != m_connections.end();) {
                    if (m_finished.count(it->get_id()) != 0) {
                        m_finished.erase(it->get_id());
                        finished.push_back(std::move(*it));
                        it = m_connections.erase(it);
                    } else {
                        ++it;
                    }
                }
                // Registered before its thread starts, so the destructor finds the descriptor even
                // if the thread has not run yet.
                m_openConnections.insert(fd);
                m_connections.emplace_back(&Impl::Serve, this, fd, static_cast<int>(ntohs(peer.sin_port)));
            }
            for (std::thread& connection : finished) connection.join();
        }
    }

    // Records the request before choosing the answer, so a client that has its response can rely
    // on the request being counted already.
    Response Answer(RecordedRequest request) {
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_requestCount;
            if (m_recording) m_requests.push_back(request);
            m_changed.notify_all();
            if (!m_queue.empty()) {
                Response next = std::move(m_queue.front());
                m_queue.pop_front();
                return next;
            }
            if (!m_handler) return m_defaultResponse;
            handler = m_handler;
        }
        // Called on a copy and without the lock, so a handler may itself call Enqueue or Requests
        // without deadlock. Handlers for different connections can run at the same time and must
        // guard what they share.
        return handler(request);
    }

    void Serve(int fd, int remotePort) {
        // Lives as long as the connection, so bytes of a following request read along with this
        // one are not lost.
        std::string buffer;
        for (;;) {
            RecordedRequest request;
            bool keepAlive = false;
            if (!ReadRequest(fd, buffer, request, keepAlive)) break;
            // Requests with the same port came over the same connection while it lasted, which
            // lets a test see connection reuse.
            request.remotePort = remotePort;
            const Response response = Answer(request);
            if (response.delay.count() > 0) {
                std::unique_lock<std::mutex> lock(m_mutex);
                // True means the server is stopping, and the connection ends unanswered; a delay
                // that simply runs out goes on to the response.
                if (m_changed.wait_for(lock, response.delay, [this] { return m_stopping; })) break;
            }
            const auto waitStopping = [this](std::chrono::milliseconds wait) {
                std::unique_lock<std::mutex> lock(m_mutex);
                return m_changed.wait_for(lock, wait, [this] { return m_stopping; });
            };
            // A dropped connection closes without a single response byte, though after any delay
            // set on it.
            if (response.dropConnection || !WriteResponse(fd, request, response, waitStopping) || !keepAlive ||
                AsksToClose(response))
                break;
        }
        // Held until the thread ends its work, so removing the descriptor and closing it are one
        // step for the destructor, which could otherwise shut down a number already reused by
        // another socket.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_openConnections.erase(fd);
        ::close(fd);
        m_finished.insert(std::this_thread::get_id());
    }

    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    std::thread m_acceptor;
    bool m_stopping = false;
    std::set<int> m_openConnections;
    std::vector<std::thread> m_connections;
    // Threads that are done but not yet joined; the acceptor collects them at the next connection,
    // the destructor takes the rest.
    std::set<std::thread::id> m_finished;
};

LocalHttpServer::LocalHttpServer() : m_impl(std::make_unique<Impl>()) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
LocalHttpServer::~LocalHttpServer() = default;

int LocalHttpServer::Port() const { return m_impl->m_port; }

std::string LocalHttpServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_impl->m_port); }

// Each queued response answers one request, in the order added, whichever connection asks first.
void LocalHttpServer::Enqueue(Response response) {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    m_impl->m_queue.push_back(std::move(response));
}

void LocalHttpServer::SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    m_impl->m_handler = std::move(handler);
}

void LocalHttpServer::SetDefaultResponse(Response response) {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    m_impl->m_defaultResponse = std::move(response);
}

std::vector<RecordedRequest> LocalHttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    return m_impl->m_requests;
}

std::size_t LocalHttpServer::RequestCount() const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    return m_impl->m_requestCount;
}

void LocalHttpServer::SetRecording(bool recording) {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    m_impl->m_recording = recording;
}

// Fails the current test when nothing was recorded and returns an empty request, so the caller's
// checks can go on without reading past an empty list.
RecordedRequest LocalHttpServer::LastRequest() const {
    std::lock_guard<std::mutex> lock(m_impl->m_mutex);
    if (m_impl->m_requests.empty()) {
        ADD_FAILURE() << "LocalHttpServer received no request";
        return {};
    }
    return m_impl->m_requests.back();
}

// `count` is the total since the server started, not since this call, so it returns at once if
// that many have already arrived. False means the timeout passed first.
bool LocalHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_impl->m_mutex);
    return m_impl->m_changed.wait_for(lock, timeout, [this, count] { return m_impl->m_requestCount >= count; });
}

}  // namespace VexaTest
