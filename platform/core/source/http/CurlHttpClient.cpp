#include <vexa/core/http/CurlHttpClient.h>

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>
#include <vexa/core/utils/StringUtils.h>
#include <vexa/core/utils/logging/LogSystem.h>

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vexa {
namespace Http {

namespace CurlHttpClientDetail {

constexpr const char* LOG_TAG = "CurlHttpClient";

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

long WholeSecondsAtLeastOne(std::int64_t milliseconds) {
    return static_cast<long>(std::max<std::int64_t>(1, (milliseconds + 999) / 1000));
}

// Why a callback stopped the transfer.
enum class AbortReason { NONE, CANCELLED_BY_HANDLER, BODY_READ_FAILED, BODY_WRITE_FAILED };

// State shared with the curl callbacks during one transfer.
struct Transfer {
    const HttpClient& client;
    CURL* handle;
    HttpRequest& request;
    HttpResponse& response;
    std::iostream* body;
    AbortReason abortReason = AbortReason::NONE;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

std::size_t WriteResponseBody(char* data, std::size_t size, std::size_t count, void* userData) {
    auto& transfer = *static_cast<Transfer*>(userData);
    const std::size_t length = size * count;
    std::iostream& out = transfer.response.GetResponseBody();
    out.write(data, static_cast<std::streamsize>(length));
    if (!out) {
        transfer.abortReason = AbortReason::BODY_WRITE_FAILED;
        return 0;
    }
    if (const auto& handler = transfer.request.GetDataReceivedEventHandler())
        handler(&transfer.request, &transfer.response, static_cast<long long>(length));
    return length;
}

std::size_t ReadRequestBody(char* buffer, std::size_t size, std::size_t count, void* userData) {
    auto& transfer = *static_cast<Transfer*>(userData);
    std::iostream& body = *transfer.body;
    body.read(buffer, static_cast<std::streamsize>(size * count));
    if (body.bad() || (body.fail() && !body.eof())) {
        transfer.abortReason = AbortReason::BODY_READ_FAILED;
        return CURL_READFUNC_ABORT;
    }
    const auto read = static_cast<std::size_t>(body.gcount());
    if (read > 0) {
        if (const auto& handler = transfer.request.GetDataSentEventHandler())
            handler(&transfer.request, static_cast<long long>(read));
    }
    return read;
}

// curl rewinds the body when it has to send it again on the same call (a redirect, for example).
int SeekRequestBody(void* userData, curl_off_t offset, int origin) {
    std::iostream& body = *static_cast<Transfer*>(userData)->body;
    body.clear();
    const auto direction = origin == SEEK_SET ? std::ios::beg : origin == SEEK_CUR ? std::ios::cur : std::ios::end;
    body.seekg(static_cast<std::streamoff>(offset), direction);
    return body ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

std::size_t ReceiveHeaderLine(char* data, std::size_t size, std::size_t count, void* userData) {
    auto& transfer = *static_cast<Transfer*>(userData);
    const std::size_t length = size * count;
    std::string line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();

    if (line.compare(0, 5, "HTTP/") == 0) {
        // A status line opens a new header block (after an interim 1xx answer or a redirect).
        transfer.response.ClearHeaders();
    } else if (line.empty()) {
        long status = 0;
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) {
            transfer.response.SetResponseCode(static_cast<int>(status));
            if (const auto& handler = transfer.request.GetHeadersReceivedEventHandler())
                handler(&transfer.request, &transfer.response);
        }
    } else {
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos)
            transfer.response.AddHeader(Utils::StringUtils::Trim(line.substr(0, colon)),
                                        Utils::StringUtils::Trim(line.substr(colon + 1)));
    }
    return length;
}

int OnProgress(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(userData);
    const auto& continueRequest = transfer.request.GetContinueRequestHandler();
    if (continueRequest && !continueRequest(&transfer.request)) {
        transfer.abortReason = AbortReason::CANCELLED_BY_HANDLER;
        return 1;
    }
    return 0;
}

Client::CoreErrors ErrorTypeFor(CURLcode code, AbortReason reason) {
    switch (reason) {
        case AbortReason::CANCELLED_BY_HANDLER:
            return Client::CoreErrors::USER_CANCELLED;
        case AbortReason::BODY_READ_FAILED:
        case AbortReason::BODY_WRITE_FAILED:
            return Client::CoreErrors::INTERNAL_FAILURE;
        case AbortReason::NONE:
            break;
    }
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_HTTP2:
        case CURLE_PARTIAL_FILE:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2_STREAM:
            return Client::CoreErrors::NETWORK_CONNECTION;
        default:
            return Client::CoreErrors::INTERNAL_FAILURE;
    }
}

std::string ErrorMessageFor(CURLcode code, const Transfer& transfer) {
    switch (transfer.abortReason) {
        case AbortReason::CANCELLED_BY_HANDLER:
            return "Request cancelled by its continue-request handler";
        case AbortReason::BODY_READ_FAILED:
            return "Failed to read the request body";
        case AbortReason::BODY_WRITE_FAILED:
            return "Failed to write the response body";
        case AbortReason::NONE:
            break;
    }
    return "curl error " + std::to_string(static_cast<int>(code)) + ": " +
           (transfer.errorBuffer[0] != '\0' ? transfer.errorBuffer : curl_easy_strerror(code));
}

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

bool AppendHeaderLine(HeaderList& list, const std::string& line) {
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (extended == nullptr) return false;
    list.release();
    list.reset(extended);
    return true;
}

// The request's headers, and blank entries that keep curl from adding its own defaults.
bool BuildHeaderList(const HttpRequest& request, bool disableExpectHeader, HeaderList& list) {
    for (const auto& header : request.GetHeaders()) {
        // "name;" is curl's way of sending a header with an empty value.
        const std::string line = header.second.empty() ? header.first + ";" : header.first + ": " + header.second;
        if (!AppendHeaderLine(list, line)) return false;
    }
    if (!request.HasHeader(CONTENT_TYPE_HEADER) && !AppendHeaderLine(list, "Content-Type:")) return false;
    if (!request.HasHeader(ACCEPT_HEADER) && !AppendHeaderLine(list, "Accept:")) return false;
    if (disableExpectHeader && !request.HasHeader("expect") && !AppendHeaderLine(list, "Expect:")) return false;
    return true;
}

// Easy handles waiting for their next transfer. A handle keeps its open connections between
// transfers; the most recently used one is handed out first, so a connection is reused soonest.
class CurlHandlePool {
public:
    explicit CurlHandlePool(unsigned maxHandles) : m_maxHandles(std::max(1u, maxHandles)) {}
    CurlHandlePool(const CurlHandlePool&) = delete;
    CurlHandlePool& operator=(const CurlHandlePool&) = delete;
    ~CurlHandlePool() {
        for (CURL* handle : m_idle) curl_easy_cleanup(handle);
    }

    // Waits while every handle is busy; null when curl cannot make a new one.
    CURL* Acquire() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_available.wait(lock, [this] { return !m_idle.empty() || m_created < m_maxHandles; });
        if (!m_idle.empty()) {
            CURL* handle = m_idle.back();
            m_idle.pop_back();
            return handle;
        }
        ++m_created;
        lock.unlock();
        CURL* handle = curl_easy_init();
        if (handle == nullptr) {
            lock.lock();
            --m_created;
            m_available.notify_one();
        }
        return handle;
    }

    void Release(CURL* handle) {
        curl_easy_reset(handle);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_idle.push_back(handle);
        }
        m_available.notify_one();
    }

private:
    const unsigned m_maxHandles;
    std::mutex m_mutex;
    std::condition_variable m_available;
    std::vector<CURL*> m_idle;
    unsigned m_created = 0;
};

class HandleLease {
public:
    explicit HandleLease(CurlHandlePool& pool) : m_pool(pool), m_handle(pool.Acquire()) {}
    HandleLease(const HandleLease&) = delete;
    HandleLease& operator=(const HandleLease&) = delete;
    ~HandleLease() {
        if (m_handle != nullptr) m_pool.Release(m_handle);
    }
    CURL* Get() const { return m_handle; }

private:
    CurlHandlePool& m_pool;
    CURL* m_handle;
};

// One transfer at a time per handle; the pool bounds how many run at once.
class CurlTransport {
public:
    explicit CurlTransport(const Client::ClientConfiguration& config)
        : m_userAgent(config.userAgent),
          m_connectTimeoutMs(config.connectTimeoutMs),
          m_requestTimeoutMs(config.requestTimeoutMs),
          m_httpRequestTimeoutMs(config.httpRequestTimeoutMs),
          m_enableTcpKeepAlive(config.enableTcpKeepAlive),
          m_tcpKeepAliveIntervalMs(config.tcpKeepAliveIntervalMs),
          m_verifySSL(config.verifySSL),
          m_caPath(config.caPath),
          m_caFile(config.caFile),
          m_proxyHost(config.proxyHost),
          m_proxyPort(config.proxyPort),
          m_followRedirects(config.followRedirects),
          m_disableExpectHeader(config.disableExpectHeader),
          m_handles(config.maxConnections) {
        for (const std::string& host : config.nonProxyHosts) {
            if (!m_nonProxyHosts.empty()) m_nonProxyHosts += ',';
            m_nonProxyHosts += host;
        }
    }

    void Perform(const HttpClient& client, HttpRequest& request, HttpResponse& response);

private:
    void ApplySettings(CURL* handle, const HttpRequest& request) const;
    static void ApplyMethodAndBody(CURL* handle, HttpMethod method, Transfer& transfer, curl_off_t bodySize);

    const std::string m_userAgent;
    const std::int64_t m_connectTimeoutMs;
    const std::int64_t m_requestTimeoutMs;
    const std::int64_t m_httpRequestTimeoutMs;
    const bool m_enableTcpKeepAlive;
    const std::int64_t m_tcpKeepAliveIntervalMs;
    const bool m_verifySSL;
    const std::string m_caPath;
    const std::string m_caFile;
    const std::string m_proxyHost;
    const unsigned m_proxyPort;
    std::string m_nonProxyHosts;
    const bool m_followRedirects;
    const bool m_disableExpectHeader;
    CurlHandlePool m_handles;
};

void CurlTransport::ApplySettings(CURL* handle, const HttpRequest& request) const {
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (m_connectTimeoutMs > 0) curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_connectTimeoutMs));
    if (m_requestTimeoutMs > 0) {
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, WholeSecondsAtLeastOne(m_requestTimeoutMs));
    }
    if (m_httpRequestTimeoutMs > 0) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(m_httpRequestTimeoutMs));
    if (m_enableTcpKeepAlive) {
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, WholeSecondsAtLeastOne(m_tcpKeepAliveIntervalMs));
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, WholeSecondsAtLeastOne(m_tcpKeepAliveIntervalMs));
    }
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, m_verifySSL ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, m_verifySSL ? 2L : 0L);
    if (!m_caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, m_caFile.c_str());
    if (!m_caPath.empty()) curl_easy_setopt(handle, CURLOPT_CAPATH, m_caPath.c_str());
    // An empty proxy text also keeps curl from taking a proxy from the environment.
    curl_easy_setopt(handle, CURLOPT_PROXY, m_proxyHost.c_str());
    if (!m_proxyHost.empty()) {
        if (m_proxyPort != 0) curl_easy_setopt(handle, CURLOPT_PROXYPORT, static_cast<long>(m_proxyPort));
        if (!m_nonProxyHosts.empty()) curl_easy_setopt(handle, CURLOPT_NOPROXY, m_nonProxyHosts.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, m_followRedirects ? 1L : 0L);
    if (!m_userAgent.empty() && !request.HasHeader(USER_AGENT_HEADER))
        curl_easy_setopt(handle, CURLOPT_USERAGENT, m_userAgent.c_str());
}

void CurlTransport::ApplyMethodAndBody(CURL* handle, HttpMethod method, Transfer& transfer, curl_off_t bodySize) {
    if (method == HttpMethod::HTTP_HEAD) {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        return;
    }
    const bool sendsBody = transfer.body != nullptr || method == HttpMethod::HTTP_POST ||
                           method == HttpMethod::HTTP_PUT || method == HttpMethod::HTTP_PATCH;
    if (sendsBody) {
        // Every body goes out through curl's POST machinery; the method name is put back below.
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        if (transfer.body != nullptr) {
            curl_easy_setopt(handle, CURLOPT_READFUNCTION, ReadRequestBody);
            curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
            curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, SeekRequestBody);
            curl_easy_setopt(handle, CURLOPT_SEEKDATA, &transfer);
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, bodySize);
        } else {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        }
    }
    const bool curlDefaultMethod = method == HttpMethod::HTTP_POST || (method == HttpMethod::HTTP_GET && !sendsBody);
    if (!curlDefaultMethod) curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, HttpMethodMapper::GetNameForHttpMethod(method));
}

void CurlTransport::Perform(const HttpClient& client, HttpRequest& request, HttpResponse& response) {
    std::iostream* body = request.GetContentBody().get();
    curl_off_t bodySize = 0;
    if (body != nullptr) {
        body->clear();
        body->seekg(0, std::ios::end);
        const std::streamoff end = body->tellg();
        body->clear();
        body->seekg(0, std::ios::beg);
        body->clear();  // a stream that cannot seek is read from where it stands
        bodySize = end < 0 ? -1 : static_cast<curl_off_t>(end);  // -1: unknown, sent chunked
    }
    if (request.HasHeader(CONTENT_LENGTH_HEADER)) {
        const auto declared = Utils::StringUtils::ConvertToInt64(request.GetHeaderValue(CONTENT_LENGTH_HEADER));
        if (!declared || *declared < 0 || (body == nullptr && *declared != 0)) {
            response.SetClientError(Client::CoreErrors::INVALID_PARAMETER_VALUE,
                                    "The content-length header does not match the request body");
            return;
        }
        bodySize = *declared;
    }

    HeaderList headers;
    if (!BuildHeaderList(request, m_disableExpectHeader, headers)) {
        response.SetClientError(Client::CoreErrors::INTERNAL_FAILURE, "Out of memory while building the request headers");
        return;
    }
    const std::string url = request.GetUri().GetURIString();

    HandleLease lease(m_handles);
    CURL* handle = lease.Get();
    if (handle == nullptr) {
        response.SetClientError(Client::CoreErrors::INTERNAL_FAILURE, "Could not create a curl handle");
        return;
    }
    Transfer transfer{client, handle, request, response, body};

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteResponseBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, ReceiveHeaderLine);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    ApplySettings(handle, request);
    ApplyMethodAndBody(handle, request.GetMethod(), transfer, bodySize);

    const CURLcode code = curl_easy_perform(handle);

    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0)
        response.SetResponseCode(static_cast<int>(status));
    char* remoteIp = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &remoteIp) == CURLE_OK && remoteIp != nullptr && *remoteIp != '\0')
        request.SetResolvedRemoteHost(remoteIp);
    if (code != CURLE_OK) {
        std::string message = ErrorMessageFor(code, transfer);
        Utils::Logging::LogText(Utils::Logging::LogLevel::Debug, LOG_TAG, "Transfer failed: " + message);
        response.SetClientError(ErrorTypeFor(code, transfer.abortReason), std::move(message));
    }
}

}  // namespace CurlHttpClientDetail

class CurlHttpClient::Impl : public CurlHttpClientDetail::CurlTransport {
public:
    using CurlTransport::CurlTransport;
};

CurlHttpClient::CurlHttpClient(const Client::ClientConfiguration& clientConfiguration) {
    CurlHttpClientDetail::InitCurlOnce();
    m_impl = std::make_unique<Impl>(clientConfiguration);
}

CurlHttpClient::~CurlHttpClient() = default;

std::shared_ptr<HttpResponse> CurlHttpClient::MakeRequest(const std::shared_ptr<HttpRequest>& request) const {
    auto response = std::make_shared<HttpResponse>(request);
    if (!IsRequestProcessingEnabled()) {
        response->SetClientError(Client::CoreErrors::USER_CANCELLED, "Request processing is disabled");
        return response;
    }
    const std::string rejection = request->GetRejectionReason();
    if (!rejection.empty()) {
        Utils::Logging::LogText(Utils::Logging::LogLevel::Debug, CurlHttpClientDetail::LOG_TAG,
                                "Request refused: " + rejection);
        response->SetClientError(Client::CoreErrors::INVALID_PARAMETER_VALUE, rejection);
        return response;
    }
    m_impl->Perform(*this, *request, *response);
    return response;
}

}  // namespace Http
}  // namespace Vexa
