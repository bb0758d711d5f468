#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace VexaTest {

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    // The request target exactly as sent, for example "/a%2Fb/c?k=v%20w".
    std::string target;
    // The target before '?', still percent-encoded.
    std::string path;
    // The target after '?', still percent-encoded ("" when there is none).
    std::string rawQuery;
    // The query's key/value pairs, percent-decoded, in the order sent (repeats kept).
    std::vector<std::pair<std::string, std::string>> query;
    // Lower-case names; a header sent twice has its values joined by ", ".
    std::map<std::string, std::string> headers;
    // The body, de-chunked when it came with chunked transfer coding.
    std::string body;
    // The client's port: two requests with the same port came over the same connection.
    int remotePort = 0;

    // The header's value ("" when absent); the name may be given in any case.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

// An answer the server gives.
struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Waits this long before answering (cut short when the server is destroyed).
    std::chrono::milliseconds delay{0};
    // Closes the connection instead of answering.
    bool dropConnection = false;
    // Sends the body with chunked transfer coding (no content-length).
    bool chunked = false;
    // Sends the body one byte at a time, this long apart (a peer that drips).
    std::chrono::milliseconds dripInterval{0};
    // Declares the whole body but closes the connection after this many of its bytes.
    std::size_t cutBodyAt = static_cast<std::size_t>(-1);
    // Sends this many of the body's bytes at once, then nothing for `silence`, then the rest (a
    // body sent with its length).
    std::size_t silentAfter = static_cast<std::size_t>(-1);
    std::chrono::milliseconds silence{0};

    static Response Json(int status, std::string body);
    static Response Cbor(int status, std::string body);
    static Response Text(int status, std::string body, std::string contentType = "text/plain");
    // A status with no body.
    static Response Empty(int status);
    static Response Drop();

    // Chain on a fresh response: Response::Json(200, "{}").WithHeader("x-a", "b").
    Response WithHeader(std::string name, std::string value) &&;
    Response WithDelay(std::chrono::milliseconds wait) &&;
    Response Chunked() &&;
    Response Dripping(std::chrono::milliseconds interval) &&;
    Response CutAt(std::size_t bytes) &&;
    Response SilentAfter(std::size_t bytes, std::chrono::milliseconds wait) &&;
};

// An HTTP/1.1 server on 127.0.0.1 (ephemeral port) for end-to-end tests: listening when the
// constructor returns, stopped by the destructor. It records every request, then answers with
// the next queued response, else through the handler, else with the default response (initially
// Json(200, "{}")). Connections are kept alive, so tests can observe connection reuse. Every
// member may be called from any thread.
class LocalHttpServer {
public:
    using Handler = std::function<Response(const RecordedRequest&)>;

    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int Port() const;
    // "http://127.0.0.1:<port>"
    std::string BaseUrl() const;

    // Queues an answer; each request takes the oldest queued one.
    void Enqueue(Response response);
    // Answers requests that find the queue empty (an empty handler removes it).
    void SetHandler(Handler handler);
    void SetDefaultResponse(Response response);

    std::vector<RecordedRequest> Requests() const;
    // With recording off, requests are counted but not kept (long runs keep flat memory).
    void SetRecording(bool recording);
    std::size_t RequestCount() const;
    // The latest request; fails the current test when none arrived.
    RecordedRequest LastRequest() const;
    // Waits until at least `count` requests arrived; false on timeout.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace VexaTest
