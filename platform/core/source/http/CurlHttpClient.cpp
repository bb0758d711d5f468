#include <vexa/core/http/CurlHttpClient.h>

#include <vexa/core/utils/HostPartGuard.h>

#include <vexa/core/client/CallControl.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>
#include <vexa/core/utils/ForkParts.h>
#include <vexa/core/utils/StringUtils.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/logging/SdkLogging.h>
#include <vexa/core/utils/memory/Memory.h>
#include <vexa/core/utils/stream/BodyStream.h>

#include <vexa/core/http/TransportShared.h>
#include "AnswerRecord.h"
#include "HopTimeout.h"
#include "StallWindow.h"
#include "WaitingLine.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <istream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Vexa {
namespace Http {

namespace CurlHttpClientDetail {

constexpr const char* LOG_TAG = "CurlHttpClient";
using TransportShared::CANCELLED_MESSAGE;
using TransportShared::ResponseBodyTooLargeMessage;
using TransportShared::WriteBody;
using TransportShared::OUT_OF_MEMORY_MESSAGE;

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

long WholeSecondsAtLeastOne(std::int64_t milliseconds) {
    return static_cast<long>(std::max<std::int64_t>(1, (milliseconds + 999) / 1000));
}

// A transfer ended by its own call's cancellation (CallCancellation), not its client's.
constexpr char CALL_CANCELLED_MESSAGE[] = "Request cancelled: its call was cancelled (CallCancellation)";
// A request its call's deadline came before.
constexpr char CALL_DEADLINE_MESSAGE[] = "Request not sent: its call's deadline passed (CallScope)";

// Whether the request's transfers end for its call's own cancellation (not its deadline).
bool CallCancelled(const HttpRequest& request) {
    const Client::CallControl* control = Client::CallScopeAccess::ControlOf(request);
    return control != nullptr && control->Reason() == Client::CancelReason::CANCELLED;
}

// Whether the request's transfers end for its call's own deadline (CallScope).
bool CallDeadlinePassed(const HttpRequest& request) {
    const Client::CallControl* control = Client::CallScopeAccess::ControlOf(request);
    return control != nullptr && control->Reason() == Client::CancelReason::DEADLINE;
}

// A request that is not sent: its client's or its call's cancellation, or its call's deadline.
std::pair<Client::CoreErrors, const char*> NotSentFor(const HttpRequest& request) {
    if (CallDeadlinePassed(request)) return {Client::CoreErrors::REQUEST_TIMEOUT, CALL_DEADLINE_MESSAGE};
    return {Client::CoreErrors::USER_CANCELLED, CallCancelled(request) ? CALL_CANCELLED_MESSAGE : CANCELLED_MESSAGE};
}

// An attempt that ended before it was sent: its call, when its deadline ended it, says so rather
// than that its attempt was cut.
void NoteNotSent(const HttpRequest& request) {
    Client::CallScopeAccess::NoteCut(Client::CallStage::UNSENT, Client::CallScopeAccess::ControlOf(request));
}

const char* CancelledMessageFor(const HttpRequest& request) {
    return CallCancelled(request) ? CALL_CANCELLED_MESSAGE : CANCELLED_MESSAGE;
}

// Why a callback or the transfer loop stopped the transfer.
enum class AbortReason {
    NONE,
    CANCELLED_BY_HANDLER,
    CANCELLED_BY_SHUTDOWN,
    CANCELLED_BY_CALL,
    HANDLER_THREW,
    BODY_SHORTER_THAN_ANNOUNCED,
    BODY_LONGER_THAN_ANNOUNCED,
    BODY_WRITE_FAILED,
    BODY_TOO_LARGE,
    REDIRECT_BODY_DROPPED,
    OUT_OF_MEMORY
};

// Holds a thread's cancellation back while curl's frames may be on its stack. A forced unwind
// cannot pass through curl: its multi handle would be left marked as inside a callback (every later
// call on it fails, and it cannot even be cleaned up), its connection and memory lost. So from the
// moment a handle is leased until it is given back, a pthread_cancel only marks the thread; the
// transfer loop acts on it between two steps of curl (SafePoint), where only frames of ours, which
// release what they hold by scope, are left to unwind. The state the caller had is put back at the
// end: a thread that had disabled cancellation keeps it disabled, and no safe point acts on it.
class CancelDeferral {
public:
    CancelDeferral() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_outer); }
    CancelDeferral(const CancelDeferral&) = delete;
    CancelDeferral& operator=(const CancelDeferral&) = delete;
    ~CancelDeferral() {
        // A forced unwind started at the safe point leaves the state to the thread's exit.
        if (!m_acting) pthread_setcancelstate(m_outer, nullptr);
    }

    // Unwinds the thread here when it was cancelled while curl ran; returns otherwise.
    void SafePoint() {
        if (m_outer != PTHREAD_CANCEL_ENABLE) return;
        m_acting = true;
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
        pthread_testcancel();
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        m_acting = false;
    }

private:
    int m_outer = PTHREAD_CANCEL_ENABLE;
    bool m_acting = false;
};

// State shared with the curl callbacks during one transfer.
struct Transfer {
    Transfer(const HttpClient& owner, CURL* curl, HttpRequest& sent, HttpResponse& received, std::iostream* sentBody,
             CancelDeferral& cancellation)
        : client(owner), handle(curl), request(sent), response(received), body(sentBody), deferral(cancellation) {}

    const HttpClient& client;
    CURL* handle;
    HttpRequest& request;
    HttpResponse& response;
    std::iostream* body;
    CancelDeferral& deferral;
    // The request body's announced length (-1: sent chunked) and the bytes read from it so far.
    curl_off_t announcedBodySize = -1;
    std::uint64_t bodyBytesRead = 0;
    // The in-memory body's buffer when the response has no stream of the caller's.
    Utils::Stream::BodyBuffer* bodyBuffer = nullptr;
    // Whether the answer's body stream was chosen (at the end of a success answer's headers).
    bool bodyStreamOpened = false;
    std::uint64_t bodyLimit = 0;
    bool followRedirects = false;
    AbortReason abortReason = AbortReason::NONE;
    // Body bytes kept so far, and whether the answer being received is a redirect to follow
    // (its body is dropped).
    std::uint64_t bodyBytes = 0;
    bool redirecting = false;
    std::uint64_t redirectBodyBytes = 0;
    // How much of a redirect's body is read (and dropped) so that its connection can carry the
    // next request; past it the answer is cut short and the redirect followed on a new connection.
    std::uint64_t redirectBodyLimit = 0;
    // Why a redirect was not followed ("" when none was refused).
    std::string redirectRefusal;
    // Redirects followed so far.
    unsigned redirects = 0;
    // Whether each piece of the body is handed to a part of the caller's (its stream or its
    // data-received handler): curl is then paused after each piece, so that the transfer loop's
    // safe point comes between two of them. curl hands a paused piece over again once resumed:
    // `handedAgain` bytes of it were written already and are passed over.
    bool pauseAfterEachPiece = false;
    bool paused = false;
    bool cutAtCallDeadline = false;  // the transfer loop ended it at its call's deadline
    std::size_t handedAgain = 0;
    // Time spent inside the caller's handlers and streams during the transfer: curl's stall guard
    // and its deadline count it as the peer's.
    std::chrono::steady_clock::duration inHostParts{};
    // Bytes the transfer moved: header lines and body received, body sent.
    std::uint64_t movedBytes = 0;
    // A transfer paused after each piece keeps its stall guard here (see CurlTransport::TooSlow):
    // curl starts its own window again at each resume.
    bool keepsStallWindow = false;
    StallWindow stallWindow{0, StallWindow::Duration::zero()};
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

// Runs one callback's work: a handler or stream of the caller's may throw, and no exception may
// unwind through curl, so a throw stops the transfer and `failed` goes back to curl. (A cancelled
// thread's forced unwind alone passes: it cannot be stopped.)
template <typename Result, typename Work>
Result Guarded(Transfer& transfer, Result failed, Work&& work) {
    Result result = failed;
    const auto start = std::chrono::steady_clock::now();
    const auto ending = Utils::HostPartGuard::RunDuty([&] { result = work(); });
    transfer.inHostParts += std::chrono::steady_clock::now() - start;
    switch (ending) {
        case Utils::HostPartGuard::Ending::RAN: return result;
        case Utils::HostPartGuard::Ending::OUT_OF_MEMORY: transfer.abortReason = AbortReason::OUT_OF_MEMORY; break;
        case Utils::HostPartGuard::Ending::FAILED: transfer.abortReason = AbortReason::HANDLER_THREW; break;
    }
    return failed;
}

// Makes room for `length` more bytes in the in-memory body. Its buffer doubles, but never past the
// body limit, and goes straight to the limit once doubling would pass half of it: the last move of
// the bytes then happens at no more than half the limit, so a body near or over the limit never
// has more than the limit in use (the memory reserved beyond the bytes is not touched).
void ReserveBody(Transfer& transfer, std::size_t length) {
    Utils::Stream::BodyBuffer& buffer = *transfer.bodyBuffer;
    const std::uint64_t needed = transfer.bodyBytes + length;
    const std::uint64_t capacity = buffer.Capacity();
    if (needed <= capacity) return;
    std::uint64_t next = std::max<std::uint64_t>(needed, 2 * capacity);
    if (next > transfer.bodyLimit / 2) next = transfer.bodyLimit;
    buffer.Reserve(static_cast<std::size_t>(next));
}

std::size_t WriteResponseBody(char* given, std::size_t size, std::size_t count, void* userData) {
    auto& transfer = *static_cast<Transfer*>(userData);
    const std::size_t handed = size * count;
    // The piece written before curl was paused comes again once it is resumed: passed over.
    const std::size_t again = std::min(transfer.handedAgain, handed);
    transfer.handedAgain -= again;
    if (again == handed) return handed;
    const char* data = given + again;
    const std::size_t length = handed - again;
    transfer.movedBytes += length;
    if (transfer.redirecting) {
        transfer.redirectBodyBytes += length;
        if (transfer.redirectBodyBytes <= transfer.redirectBodyLimit) return handed;
        transfer.abortReason = AbortReason::REDIRECT_BODY_DROPPED;
        return 0;
    }
    if (transfer.bodyLimit != 0 && transfer.bodyBytes + length > transfer.bodyLimit) {
        transfer.abortReason = AbortReason::BODY_TOO_LARGE;
        return 0;
    }
    const bool pause = transfer.pauseAfterEachPiece;
    return Guarded(transfer, std::size_t{0}, [&]() -> std::size_t {
        if (transfer.bodyBuffer != nullptr && transfer.bodyLimit != 0) ReserveBody(transfer, length);
        if (!WriteBody(transfer.response, data, length)) {
            transfer.abortReason = AbortReason::BODY_WRITE_FAILED;
            return 0;
        }
        transfer.bodyBytes += length;
        if (const auto& handler = transfer.request.GetDataReceivedEventHandler())
            handler(&transfer.request, &transfer.response, static_cast<long long>(length));
        if (!pause) return handed;
        // curl keeps the whole piece it handed over and hands it again once resumed.
        transfer.paused = true;
        transfer.handedAgain = handed;
        return std::size_t{CURL_WRITEFUNC_PAUSE};
    });
}

std::size_t ReadRequestBody(char* buffer, std::size_t size, std::size_t count, void* userData) {
    auto& transfer = *static_cast<Transfer*>(userData);
    return Guarded(transfer, std::size_t{CURL_READFUNC_ABORT}, [&]() -> std::size_t {
        std::iostream& body = *transfer.body;
        std::size_t wanted = size * count;
        // Never more than announced: the length was taken (and the body signed) before the send.
        if (transfer.announcedBodySize >= 0)
            wanted = static_cast<std::size_t>(std::min<std::uint64_t>(
                wanted, static_cast<std::uint64_t>(transfer.announcedBodySize) - transfer.bodyBytesRead));
        body.read(buffer, static_cast<std::streamsize>(wanted));
        // A stream that fails is told as one that throws: the caller's stream broke either way.
        if (body.bad() || (body.fail() && !body.eof())) {
            transfer.abortReason = AbortReason::HANDLER_THREW;
            return CURL_READFUNC_ABORT;
        }
        const auto read = static_cast<std::size_t>(body.gcount());
        // The peer waits for every announced byte: a body that ends early could only stall.
        if (read == 0 && transfer.announcedBodySize >= 0 &&
            transfer.bodyBytesRead < static_cast<std::uint64_t>(transfer.announcedBodySize)) {
            transfer.abortReason = AbortReason::BODY_SHORTER_THAN_ANNOUNCED;
            return CURL_READFUNC_ABORT;
        }
        transfer.bodyBytesRead += read;
        transfer.movedBytes += read;
        // A body that grew after its length was taken was signed as it is now, not as it is sent:
        // the peer would refuse the signature, so it is not sent whole.
        if (read > 0 && transfer.announcedBodySize >= 0 &&
            transfer.bodyBytesRead == static_cast<std::uint64_t>(transfer.announcedBodySize) &&
            !std::iostream::traits_type::eq_int_type(body.peek(), std::iostream::traits_type::eof())) {
            transfer.abortReason = AbortReason::BODY_LONGER_THAN_ANNOUNCED;
            return CURL_READFUNC_ABORT;
        }
        if (read > 0) {
            if (const auto& handler = transfer.request.GetDataSentEventHandler())
                handler(&transfer.request, static_cast<long long>(read));
        }
        return read;
    });
}

// curl rewinds the body when it has to send it again on the same call (a redirect, for example).
int SeekRequestBody(void* userData, curl_off_t offset, int origin) {
    auto& transfer = *static_cast<Transfer*>(userData);
    return Guarded(transfer, int{CURL_SEEKFUNC_FAIL}, [&]() -> int {
        std::iostream& body = *transfer.body;
        body.clear();
        const auto direction = origin == SEEK_SET ? std::ios::beg : origin == SEEK_CUR ? std::ios::cur : std::ios::end;
        body.seekg(static_cast<std::streamoff>(offset), direction);
        if (!body) return CURL_SEEKFUNC_CANTSEEK;
        if (origin == SEEK_SET) transfer.bodyBytesRead = static_cast<std::uint64_t>(offset);
        return CURL_SEEKFUNC_OK;
    });
}

// Only a success answer's body goes into the caller's stream, which its factory makes once the
// answer's headers are complete: an error answer's body stays in memory for the error, and a
// caller's file is not touched by it. Without a factory the body stays in memory; opening tells
// the client that this transport has kept the body's limit itself. False when the factory threw.
bool OpenBodyStream(Transfer& transfer, long status) {
    if (transfer.bodyStreamOpened || status < 200 || status >= 300) return true;
    transfer.bodyStreamOpened = true;
    if (!transfer.request.GetResponseStreamFactory()) return transfer.response.OpenResponseStream();
    if (!transfer.response.OpenResponseStream()) return false;
    transfer.bodyBuffer = TransportShared::InMemoryBody(transfer.response);
    return true;
}

bool IsRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One header line as curl hands it over (a whole line, its line break included).
std::size_t ReceiveHeaderLineOrThrow(char* data, std::size_t length, Transfer& transfer) {
    if (transfer.response.AddHeaderLine(std::string_view(data, length)) == HttpResponse::HeaderLine::END) {
        long status = 0;
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
        transfer.redirecting = transfer.followRedirects && IsRedirectStatus(status) &&
                               transfer.response.HasHeader("location");
        if (status >= 200 && !transfer.redirecting) {
            transfer.response.SetResponseCode(static_cast<int>(status));
            if (!OpenBodyStream(transfer, status)) return 0;
            if (const auto& handler = transfer.request.GetHeadersReceivedEventHandler())
                handler(&transfer.request, &transfer.response);
        }
    }
    return length;
}

std::size_t ReceiveHeaderLine(char* data, std::size_t size, std::size_t count, void* userData) {
    auto& transfer = *static_cast<Transfer*>(userData);
    transfer.movedBytes += size * count;
    return Guarded(transfer, std::size_t{0}, [&] { return ReceiveHeaderLineOrThrow(data, size * count, transfer); });
}

int OnProgress(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(userData);
    return Guarded(transfer, 1, [&] {
        const auto& continueRequest = transfer.request.GetContinueRequestHandler();
        if (continueRequest && !continueRequest(&transfer.request)) {
            transfer.abortReason = AbortReason::CANCELLED_BY_HANDLER;
            return 1;
        }
        return 0;
    });
}

Client::CoreErrors ErrorTypeFor(CURLcode code, AbortReason reason) {
    switch (reason) {
        case AbortReason::CANCELLED_BY_HANDLER:
        case AbortReason::CANCELLED_BY_SHUTDOWN:
        case AbortReason::CANCELLED_BY_CALL:
            return Client::CoreErrors::USER_CANCELLED;
        case AbortReason::HANDLER_THREW:
        case AbortReason::BODY_SHORTER_THAN_ANNOUNCED:
        case AbortReason::BODY_LONGER_THAN_ANNOUNCED:
        case AbortReason::BODY_WRITE_FAILED:
        case AbortReason::OUT_OF_MEMORY:
            return Client::CoreErrors::INTERNAL_FAILURE;
        case AbortReason::BODY_TOO_LARGE:
        case AbortReason::REDIRECT_BODY_DROPPED:
            return Client::CoreErrors::INVALID_RESPONSE;
        case AbortReason::NONE:
            break;
    }
    switch (code) {
        case CURLE_FILESIZE_EXCEEDED:
            return Client::CoreErrors::INVALID_RESPONSE;
        case CURLE_OUT_OF_MEMORY:
            return Client::CoreErrors::INTERNAL_FAILURE;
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

// Whether the transfer's last URL names its host by an IP address. Such a host needs no lookup:
// curl failing to "resolve" it failed to allocate the address it makes from the text.
bool TargetsAddressLiteral(CURL* handle) {
    char* effective = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || effective == nullptr) return false;
    std::string host = URI(effective).GetAuthority();
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::string ErrorMessageFor(CURLcode code, const Transfer& transfer) {
    switch (transfer.abortReason) {
        case AbortReason::CANCELLED_BY_HANDLER:
            return "Request cancelled by its continue-request handler";
        case AbortReason::CANCELLED_BY_SHUTDOWN:
            return CANCELLED_MESSAGE;
        case AbortReason::CANCELLED_BY_CALL:
            return CALL_CANCELLED_MESSAGE;
        case AbortReason::HANDLER_THREW:
            return TransportShared::HANDLER_THREW_MESSAGE;
        case AbortReason::BODY_SHORTER_THAN_ANNOUNCED:
            return "The request body ended after " + std::to_string(transfer.bodyBytesRead) + " of its " +
                   std::to_string(transfer.announcedBodySize) + " announced bytes";
        case AbortReason::BODY_LONGER_THAN_ANNOUNCED:
            return "The request body grew after its length was taken: it holds more than its " +
                   std::to_string(transfer.announcedBodySize) + " announced bytes";
        case AbortReason::REDIRECT_BODY_DROPPED:
            return "Redirect answer body cut short";
        case AbortReason::BODY_WRITE_FAILED:
            return TransportShared::STREAM_WRITE_FAILED_MESSAGE;
        case AbortReason::OUT_OF_MEMORY:
            return OUT_OF_MEMORY_MESSAGE;
        case AbortReason::BODY_TOO_LARGE:
            return ResponseBodyTooLargeMessage(transfer.bodyLimit);
        case AbortReason::NONE:
            break;
    }
    if (code == CURLE_FILESIZE_EXCEEDED) return ResponseBodyTooLargeMessage(transfer.bodyLimit);
    if (code == CURLE_OUT_OF_MEMORY) return OUT_OF_MEMORY_MESSAGE;
    return "curl error " + std::to_string(static_cast<int>(code)) + ": " +
           (transfer.errorBuffer[0] != '\0' ? transfer.errorBuffer : curl_easy_strerror(code));
}

// The request's header lines for curl in one block: the list nodes curl walks and the texts they
// point to (curl only reads them). The lines carry the session or bearer token: the text's
// memory is zeroed before it is given back.
// The most a request's line and headers come to that curl sends (its own fixed bound), and the room
// left in it for the lines curl adds (host, user agent, ...).
constexpr std::size_t MAX_REQUEST_HEAD_BYTES = 1024 * 1024;
constexpr std::size_t REQUEST_HEAD_MARGIN = 16 * 1024;

class HeaderBlock {
public:
    // The request's headers, and blank entries that keep curl from adding its own defaults. False
    // when memory runs out.
    bool Build(const HttpRequest& request, bool disableExpectHeader) {
        try {
            BuildOrThrow(request, disableExpectHeader);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    curl_slist* List() { return m_nodes.empty() ? nullptr : &m_nodes.front(); }
    std::size_t Bytes() const { return m_text.size(); }

private:
    void BuildOrThrow(const HttpRequest& request, bool disableExpectHeader) {
        const HeaderValueCollection& headers = request.GetHeaders();
        const bool addContentType = headers.count(CONTENT_TYPE_HEADER) == 0;
        const bool addAccept = headers.count(ACCEPT_HEADER) == 0;
        const bool addExpect = disableExpectHeader && headers.count("expect") == 0;
        std::size_t size = 0;
        for (const auto& header : headers)
            size += header.first.size() + (header.second.empty() ? 1 : 2 + header.second.size()) + 1;
        size += sizeof("Content-Type:") + sizeof("Accept:") + sizeof("Expect:");
        // Reserved whole, so that the lines never move once a node points to them.
        m_text.reserve(size);
        m_nodes.reserve(headers.size() + 3);
        for (const auto& header : headers) {
            m_text.append(header.first.data(), header.first.size());
            // "name;" is curl's way of sending a header with an empty value.
            if (header.second.empty()) {
                m_text += ';';
            } else {
                m_text += ": ";
                m_text.append(header.second.data(), header.second.size());
            }
            m_text += '\0';
        }
        const auto addBlank = [this](const char* line) {
            m_text.append(line);
            m_text += '\0';
        };
        if (addContentType) addBlank("Content-Type:");
        if (addAccept) addBlank("Accept:");
        if (addExpect) addBlank("Expect:");
        // Every line ends with its NUL; a name never holds one, a value is refused when it does.
        for (std::size_t start = 0; start < m_text.size(); start = m_text.find('\0', start) + 1)
            m_nodes.push_back(curl_slist{&m_text[start], nullptr});
        for (std::size_t i = 0; i + 1 < m_nodes.size(); ++i) m_nodes[i].next = &m_nodes[i + 1];
    }

    Security::SecretString m_text;
    std::vector<curl_slist> m_nodes;
};

struct LocalPool;

// An easy handle with the multi handle that runs its transfers (and keeps its connection between
// them), and what earlier transfers left set on it beyond its fixed options.
struct PooledHandle {
    CURL* curl = nullptr;
    CURLM* multi = nullptr;
    LocalPool* pool = nullptr;   // the pool it was made for
    bool configured = false;     // the configuration's options are set
    bool userAgentSet = false;   // CURLOPT_USERAGENT holds the configured agent
    bool methodChanged = false;  // a method or body other than a plain GET was set
    bool progressOn = false;     // the progress callback is installed
    bool maxSizeSet = false;     // CURLOPT_MAXFILESIZE_LARGE holds the transfer's body limit
    bool lowSpeedOff = false;    // curl's stall guard is off: the transfer keeps its own
    bool unwound = false;        // a forced unwind left a transfer on it: it is destroyed, not reused
};

// An attempt as the line asks it, as a handle is handed to it (see AttemptOfKind), and what was
// decided.
using AttemptKind = AttemptOfKind<std::chrono::steady_clock>;
using AttemptDecision = Decision<std::chrono::steady_clock::duration>;

// How many kinds of call the answer records keep, and how long each outcome counts (README,
// "Limits").
constexpr std::size_t ANSWER_RECORD_KINDS = 256;
constexpr std::chrono::seconds ANSWER_RECORD_AGE{10};

// Easy handles waiting for their next transfer. A handle keeps its open connections and its
// options between transfers; the most recently used one is handed out first, so a connection is
// reused soonest. Transfers waiting for a handle are served as the line's policy says (see
// WaitingLine and LinePolicy), in order of their deadlines: the earliest first while the line
// drains; once it stands, a retry or a waiter with ample time for its kind first, then the first
// likely to be answered in time, else the one with the most time left; and a line that stood too
// long sends its longest waiters away unsent.
class CurlHandlePool {
public:
    using Line = WaitingLine<PooledHandle>;

    CurlHandlePool(unsigned maxHandles, Line::Settings settings) : m_line(std::max(1u, maxHandles), settings) {}
    CurlHandlePool(const CurlHandlePool&) = delete;
    CurlHandlePool& operator=(const CurlHandlePool&) = delete;
    ~CurlHandlePool() {
        m_line.DropIdle([](const PooledHandle& handle) {
            curl_multi_cleanup(handle.multi);
            curl_easy_cleanup(handle.curl);
        });
    }

    unsigned MaxHandles() const { return static_cast<unsigned>(m_line.MaxItems()); }

    // Waits while every handle is busy, at most until `deadline`; a handle with a null curl when
    // curl cannot make a new one. NONE, with no handle taken, when the transfer is no longer wanted
    // (its client aborted or its request cancelled) before a handle came: the wait looks at that on
    // every wake-up, see Wake(). EXPIRED, with no handle taken, when the deadline came first; SHED
    // when the line had stood too long (`ticket.stood` says how long), or when it declined a handle
    // it would not be answered with in time (`decided` says why: the last decision the line asked
    // of `kind`, made under the line's lock by whoever handed it the handle, read here once the
    // wait is over). A handle found free is taken, unless the ticket says the transfer waited
    // before it came and its kind's answers say it would not be answered in time.
    Line::Grant Acquire(const HttpClient& client, const HttpRequest& request, PooledHandle& handle,
                        Line::Clock::time_point deadline, Line::Ticket& ticket, const AttemptKind& kind,
                        AttemptDecision& decided) {
        const auto reach = [&kind, &decided](Line::Clock::time_point now, bool alone) {
            decided = kind.Decide(now, alone);
            return decided.AsReach();
        };
        const auto unwanted = [&client, &request] { return client.AreTransfersAborted() || request.IsCancelled(); };
        // The call's cancellation wakes the line, as the client's abort does.
        const auto wake = [this] { m_line.Wake(); };
        const Client::CallWake woken(Client::CallScopeAccess::ControlOf(request), wake);
        const auto grant = m_line.Acquire(handle, unwanted, deadline, ticket, reach);
        if (grant != Line::Grant::ROOM) return grant;
        handle.curl = curl_easy_init();
        handle.multi = handle.curl != nullptr ? curl_multi_init() : nullptr;
        if (handle.multi == nullptr) {
            curl_easy_cleanup(handle.curl);
            handle.curl = nullptr;
            m_line.GiveBackRoom();
        }
        return grant;
    }

    // Makes every wait for a handle look at whether its transfer is still wanted.
    void Wake() { m_line.Wake(); }

    // A transfer that waited for its handle ran out of its deadline: the line does not drain in time.
    void Overdue() { m_line.Overdue(); }

    // Takes back a handle whose transfer has ended (Acquire reserved room for it).
    void Release(const PooledHandle& handle) { m_line.GiveBack(handle); }

    // Destroys a handle that is not to be used again; its room goes to the next in line.
    void Discard(const PooledHandle& handle) {
        curl_multi_cleanup(handle.multi);
        curl_easy_cleanup(handle.curl);
        m_line.GiveBackRoom();
    }

private:
    Line m_line;
};

// What the transfers of one client in one process share: its handles (and so its connections), the
// answer times of its kinds of call, and the transfers running now. A forked child makes its own at
// its first transfer (see CurlTransport::Local): the connections the parent opened are the parent's,
// never written by the child (two processes would share one stream) nor closed by it, and what the
// parent's threads held (a handle mid-transfer, a place in the line, the line's lock) is not waited
// for in the child.
struct LocalPool {
    LocalPool(unsigned maxConnections, CurlHandlePool::Line::Settings settings)
        : handles(maxConnections, settings), forks(Utils::ForkParts::CountFromNow()) {
        // Room for every handle the pool may make: registering a transfer never allocates.
        running.reserve(handles.MaxHandles());
    }
    CurlHandlePool handles;
    // The recent answer times of each kind of call (see AttemptReach).
    AnswerRecords<std::chrono::steady_clock> records{ANSWER_RECORD_KINDS, ANSWER_RECORD_AGE};
    // The multi handles of the transfers running now.
    std::mutex runningMutex;
    std::vector<CURLM*> running;
    const std::uint32_t forks;  // the process's fork count when it was made
};

class CurlTransport;

// A handle for one transfer; given back with only its fixed options and connections left.
class HandleLease {
public:
    HandleLease(LocalPool& local, const CurlTransport& transport, const HttpClient& client,
                const HttpRequest& request, CurlHandlePool::Line::Clock::time_point deadline,
                CurlHandlePool::Line::Ticket& ticket, const AttemptKind& kind, AttemptDecision& decided);
    HandleLease(const HandleLease&) = delete;
    HandleLease& operator=(const HandleLease&) = delete;
    ~HandleLease();
    // How the wait for a handle ended; Granted() false when the transfer was given up while it
    // waited (Get() then holds none).
    CurlHandlePool::Line::Grant Grant() const { return m_grant; }
    bool Granted() const {
        return m_grant == CurlHandlePool::Line::Grant::ITEM || m_grant == CurlHandlePool::Line::Grant::ROOM;
    }
    PooledHandle& Get() { return m_handle; }
    CancelDeferral& Deferral() { return m_deferral; }

private:
    CurlHandlePool& m_pool;
    PooledHandle m_handle;
    CurlHandlePool::Line::Grant m_grant;
    // Made once the wait for a handle is over (that wait stays a cancellation point), and ended
    // after the handle is given back or destroyed.
    CancelDeferral m_deferral;
};

// The line's policy from the configuration: whom a standing line serves first (see LinePolicy), and
// the bound on how long it may stand (a setting of 0 or less turns the bound off).
inline CurlHandlePool::Line::Settings LineSettingsOf(const Client::ClientConfiguration& config) {
    CurlHandlePool::Line::Settings settings;
    settings.lastInFirstOut = true;
    if (config.connectionWaitTargetMs > 0 && config.connectionWaitIntervalMs >= 0) {
        settings.target = std::chrono::milliseconds(config.connectionWaitTargetMs);
        settings.interval = std::chrono::milliseconds(config.connectionWaitIntervalMs);
    }
    return settings;
}

// One attempt as Perform follows it, from the start of its time to its end: what
// CurlTransport::EndingOf reads.
struct Attempt {
    using Clock = CurlHandlePool::Line::Clock;
    // How far it went: its time ran out before it came to the line (LATE); the line answered it
    // without a handle it could use (WAITED, see `grant`); it had a handle (GRANTED), was set up
    // and, when that worked, sent (`code` says how either ended).
    enum class Stage { LATE, WAITED, GRANTED };

    Stage stage = Stage::LATE;
    Clock::time_point start{};                         // its time counts from here (epoch: no bound)
    Clock::time_point deadline = Clock::time_point::max();
    CurlHandlePool::Line::Ticket ticket;
    AttemptKind kind;          // what the line asks of it (bound to its kind when it has a deadline)
    AttemptDecision decided;   // what the line last decided of it
    CurlHandlePool::Line::Grant grant = CurlHandlePool::Line::Grant::NONE;
    Clock::time_point sent{};  // when it was handed to curl (epoch: never)
    CURLcode code = CURLE_OK;
    bool ranOutOfTime = false;  // sent, and cut at its deadline (curl's timeout is only ever what it left)
};

// What an attempt that did not end with an answer tells its call.
struct AttemptEnding {
    Client::CoreErrors type;
    std::string message;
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
          m_minTransferRate(config.minTransferRateBytesPerSecond),
          m_maxResponseBodyBytes(config.maxResponseBodyBytes),
          m_followRedirects(config.followRedirects),
          m_maxRedirects(config.maxRedirects),
          m_maxRedirectBodyBytes(config.maxRedirectBodyBytes),
          m_disableExpectHeader(config.disableExpectHeader),
          m_maxConnections(config.maxConnections),
          m_lineSettings(LineSettingsOf(config)),
          m_local(new LocalPool(m_maxConnections, m_lineSettings)) {
        for (const std::string& host : config.nonProxyHosts) {
            if (!m_nonProxyHosts.empty()) m_nonProxyHosts += ',';
            m_nonProxyHosts += host;
        }
    }
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;
    // A pool the parent of a forked child made is left as it is (see LocalPool).
    ~CurlTransport() {
        LocalPool* local = m_local.load(std::memory_order_acquire);
        if (local->forks == Utils::ForkParts::Count()) delete local;
    }

    void Perform(const HttpClient& client, HttpRequest& request, HttpResponse& response);
    // Wakes every transfer waiting for its peer or for a handle, so that it looks at its client's
    // abort flag and its request's cancellation flag.
    void WakeRunningTransfers();

    // The options every transfer of this client shares, set once per handle.
    bool ApplyFixedSettings(CURL* handle) const;
    // Puts back what one transfer set beyond the fixed options, and drops its pointers.
    static void Unwind(PooledHandle& handle);

private:
    bool ApplyUserAgent(PooledHandle& handle, const HttpRequest& request) const;
    static bool ApplyMethodAndBody(PooledHandle& handle, HttpMethod method, Transfer& transfer, curl_off_t bodySize);
    CURLcode PerformFollowingRedirects(PooledHandle& handle, Transfer& transfer, const std::string& url,
                                       CurlHandlePool::Line::Clock::time_point deadline);
    bool LimitHop(CURL* handle, Transfer& transfer, CurlHandlePool::Line::Clock::time_point deadline,
                  unsigned redirects) const;
    void SayAttemptTimedOut(Transfer& transfer, const char* when, CurlHandlePool::Line::Clock::time_point deadline) const;
    bool StalledInHostParts(const Transfer& transfer) const;
    bool TooSlow(const PooledHandle& pooled, Transfer& transfer) const;
    bool SetRequestTarget(CURL* handle, const std::string& url) const;
    CURLcode RunTransfer(PooledHandle& handle, Transfer& transfer);
    Attempt Begin(HttpRequest& request, const std::string& url, LocalPool& local) const;
    // This process's pool, made at the first transfer of a forked child.
    LocalPool& Local();
    CURLcode SetUp(PooledHandle& pooled, Transfer& transfer, HeaderBlock& headers, const std::string& url,
                   curl_off_t bodySize, const Attempt& attempt) const;
    void Send(PooledHandle& pooled, Transfer& transfer, Attempt& attempt, const std::string& url);
    // How long curl may take to make a connection: connectTimeoutMs, else curl's own default.
    std::chrono::milliseconds ConnectTimeout() const {
        return m_connectTimeoutMs > 0 ? std::chrono::milliseconds(m_connectTimeoutMs) : std::chrono::minutes(5);
    }
    std::optional<AttemptEnding> EndingOf(const Attempt& attempt, const Transfer* transfer, const HttpRequest& request,
                                          const HttpResponse& response) const;
    class Running;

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
    const std::int64_t m_minTransferRate;
    const std::uint64_t m_maxResponseBodyBytes;
    const bool m_followRedirects;
    const unsigned m_maxRedirects;
    const std::uint64_t m_maxRedirectBodyBytes;
    const bool m_disableExpectHeader;
    const unsigned m_maxConnections;
    const CurlHandlePool::Line::Settings m_lineSettings;
    std::atomic<LocalPool*> m_local;
};

HandleLease::HandleLease(LocalPool& local, const CurlTransport& transport, const HttpClient& client,
                         const HttpRequest& request, CurlHandlePool::Line::Clock::time_point deadline,
                         CurlHandlePool::Line::Ticket& ticket, const AttemptKind& kind, AttemptDecision& decided)
    : m_pool(local.handles), m_grant(m_pool.Acquire(client, request, m_handle, deadline, ticket, kind, decided)) {
    m_handle.pool = &local;
    if (m_handle.curl != nullptr && !m_handle.configured) {
        curl_multi_setopt(m_handle.multi, CURLMOPT_MAXCONNECTS, 1L);
        m_handle.configured = transport.ApplyFixedSettings(m_handle.curl);
        m_handle.lowSpeedOff = false;
    }
}

HandleLease::~HandleLease() {
    if (m_handle.curl == nullptr) return;
    if (m_handle.unwound) {
        m_pool.Discard(m_handle);
        return;
    }
    CurlTransport::Unwind(m_handle);
    m_pool.Release(m_handle);
}

// curl copies the texts it is given; a copy it cannot allocate leaves its default in place (a proxy
// from the environment, the system's certificates, GET or POST for another method), so a setting
// that ran out of memory is reported and the transfer is not made.
bool TextSet(CURLcode result) { return result != CURLE_OUT_OF_MEMORY; }

// False when one of the configuration's texts could not be copied: the handle is then not used,
// and configured anew when it is next taken.
bool CurlTransport::ApplyFixedSettings(CURL* handle) const {
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A handle runs one transfer at a time, so it keeps one connection: the pool's size is then
    // the bound on open connections (curl would otherwise keep up to five per handle).
    curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 1L);
    if (m_connectTimeoutMs > 0) curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_connectTimeoutMs));
    if (m_requestTimeoutMs > 0 && m_minTransferRate > 0) {
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(m_minTransferRate));
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, WholeSecondsAtLeastOne(m_requestTimeoutMs));
    }
    if (m_enableTcpKeepAlive) {
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, WholeSecondsAtLeastOne(m_tcpKeepAliveIntervalMs));
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, WholeSecondsAtLeastOne(m_tcpKeepAliveIntervalMs));
    }
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, m_verifySSL ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, m_verifySSL ? 2L : 0L);
    bool copied = true;
    if (!m_caFile.empty()) copied = TextSet(curl_easy_setopt(handle, CURLOPT_CAINFO, m_caFile.c_str())) && copied;
    if (!m_caPath.empty()) copied = TextSet(curl_easy_setopt(handle, CURLOPT_CAPATH, m_caPath.c_str())) && copied;
    // An empty proxy text also keeps curl from taking a proxy from the environment.
    copied = TextSet(curl_easy_setopt(handle, CURLOPT_PROXY, m_proxyHost.c_str())) && copied;
    if (!m_proxyHost.empty()) {
        if (m_proxyPort != 0) curl_easy_setopt(handle, CURLOPT_PROXYPORT, static_cast<long>(m_proxyPort));
        if (!m_nonProxyHosts.empty())
            copied = TextSet(curl_easy_setopt(handle, CURLOPT_NOPROXY, m_nonProxyHosts.c_str())) && copied;
    }
    // Redirects are followed here, one checked step at a time (see PerformFollowingRedirects).
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteResponseBody);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, ReceiveHeaderLine);
    return copied;
}

void CurlTransport::Unwind(PooledHandle& handle) {
    CURL* curl = handle.curl;
    // The transfer's header list, error buffer and callback data are gone with it.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    if (handle.progressOn) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, nullptr);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
        handle.progressOn = false;
    }
    if (handle.maxSizeSet) {
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(0));
        handle.maxSizeSet = false;
    }
    if (handle.methodChanged) {
        // Setting post fields turns the method to POST, so they go first; HTTPGET then puts back a
        // plain GET (no body, no upload).
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
        curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, nullptr);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, nullptr);
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        handle.methodChanged = false;
    }
}

// The configured agent goes out unless the request names its own.
bool CurlTransport::ApplyUserAgent(PooledHandle& handle, const HttpRequest& request) const {
    const bool wanted = !m_userAgent.empty() && !request.HasHeader(USER_AGENT_HEADER);
    if (wanted == handle.userAgentSet) return true;
    if (!TextSet(curl_easy_setopt(handle.curl, CURLOPT_USERAGENT, wanted ? m_userAgent.c_str() : nullptr))) return false;
    handle.userAgentSet = wanted;
    return true;
}

bool CurlTransport::ApplyMethodAndBody(PooledHandle& pooled, HttpMethod method, Transfer& transfer, curl_off_t bodySize) {
    CURL* handle = pooled.curl;
    if (method == HttpMethod::HTTP_HEAD) {
        pooled.methodChanged = true;
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        return true;
    }
    const bool sendsBody = transfer.body != nullptr || method == HttpMethod::HTTP_POST ||
                           method == HttpMethod::HTTP_PUT || method == HttpMethod::HTTP_PATCH;
    const bool curlDefaultMethod = method == HttpMethod::HTTP_POST || (method == HttpMethod::HTTP_GET && !sendsBody);
    if (sendsBody || !curlDefaultMethod) pooled.methodChanged = true;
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
    if (curlDefaultMethod) return true;
    return TextSet(curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, HttpMethodMapper::GetNameForHttpMethod(method)));
}

// The request line's target as built: the URL's path and query. curl would otherwise rebuild them
// from its own parse of the URL, where a piece it cannot allocate goes missing (a request sent
// without its query string) instead of failing the transfer.
std::string RequestTargetOf(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string::npos ? std::string::npos : url.find_first_of("/?#", scheme + 3);
    std::string target = start == std::string::npos ? std::string() : url.substr(start, url.find('#', start) - start);
    if (target.empty() || target.front() != '/') target.insert(0, 1, '/');
    return target;
}

// Scheme, lower-case host and port of a URL, as curl reads it ("" scheme when it cannot).
struct UrlOrigin {
    std::string scheme;
    std::string host;
    std::string port;
    bool hasUserInfo = false;
};

// The answer's location header resolved against the URL that was asked for ("" when it cannot be).
std::string ResolveLocation(CURL* handle, const HttpResponse& response) {
    char* current = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || current == nullptr) return "";
    const std::string location = response.GetHeader("location");
    if (location.empty()) return "";
    std::string target;
    CURLU* url = curl_url();
    if (url == nullptr) return target;
    char* text = nullptr;
    if (curl_url_set(url, CURLUPART_URL, current, 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr) {
        target = text;
    }
    curl_free(text);
    curl_url_cleanup(url);
    return target;
}

UrlOrigin OriginOf(const char* url) {
    UrlOrigin origin;
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return origin;
    if (curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK) {
        const auto part = [parsed](CURLUPart which, unsigned flags) {
            char* text = nullptr;
            std::string value;
            if (curl_url_get(parsed, which, &text, flags) == CURLUE_OK && text != nullptr) value = text;
            curl_free(text);
            return value;
        };
        origin.scheme = Utils::StringUtils::ToLower(part(CURLUPART_SCHEME, 0));
        origin.host = Utils::StringUtils::ToLower(part(CURLUPART_HOST, 0));
        origin.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
        origin.hasUserInfo = !part(CURLUPART_USER, 0).empty();
    }
    curl_url_cleanup(parsed);
    return origin;
}

// Follows redirects the configuration allows: at most m_maxRedirects, to http or https only (https
// only from https), and only on the same host and port, so the credentials and the body never go
// elsewhere. The request is repeated as it is at the new location (a 303 answer to a request with
// a body is not followed). A redirect that is not followed ends the call with
// transfer.redirectRefusal. Every hop gets only what is left of the attempt's deadline.
CURLcode CurlTransport::PerformFollowingRedirects(PooledHandle& pooled, Transfer& transfer,
                                                  const std::string& url,
                                                  CurlHandlePool::Line::Clock::time_point deadline) {
    CURL* handle = pooled.curl;
    UrlOrigin first;  // read at the first redirect
    for (unsigned redirects = 0;; ++redirects) {
        transfer.redirects = redirects;
        if (!LimitHop(handle, transfer, deadline, redirects)) return CURLE_OPERATION_TIMEDOUT;
        transfer.redirecting = false;
        transfer.redirectBodyBytes = 0;
        transfer.paused = false;
        transfer.handedAgain = 0;
        // Each hop is a transfer of its own, with a window of its own.
        if (transfer.keepsStallWindow)
            transfer.stallWindow =
                StallWindow(m_minTransferRate, std::chrono::seconds(WholeSecondsAtLeastOne(m_requestTimeoutMs)));
        CURLcode code = RunTransfer(pooled, transfer);
        if (!transfer.redirecting) return code;
        if (transfer.abortReason == AbortReason::REDIRECT_BODY_DROPPED) {
            transfer.abortReason = AbortReason::NONE;
            code = CURLE_OK;
        }
        if (code != CURLE_OK) return code;
        // curl gives the resolved location only for an answer it read to its end.
        char* resolved = nullptr;
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &resolved);
        const std::string located = resolved != nullptr ? std::string(resolved) : ResolveLocation(handle, transfer.response);
        if (located.empty()) {
            transfer.redirectRefusal = "Redirect refused: the answer names no usable location";
            return code;
        }
        const char* location = located.c_str();
        if (redirects >= m_maxRedirects) {
            transfer.redirectRefusal = "Too many redirects (more than " + std::to_string(m_maxRedirects) + ")";
            return code;
        }
        if (redirects == 0) first = OriginOf(url.c_str());
        const UrlOrigin next = OriginOf(location);
        if (next.scheme != "http" && next.scheme != "https") {
            transfer.redirectRefusal = "Redirect refused: only http and https locations are followed";
            return code;
        }
        if (first.scheme == "https" && next.scheme != "https") {
            transfer.redirectRefusal = "Redirect refused: an https request is not followed to http";
            return code;
        }
        if (next.host != first.host || next.port != first.port || next.hasUserInfo) {
            transfer.redirectRefusal = "Redirect refused: the location is on another host";
            return code;
        }
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        const std::string target(location);
        if (status == 303 && transfer.body != nullptr) {
            // Answering with a GET would need other headers than the ones signed for this request.
            transfer.redirectRefusal = "Redirect refused: a 303 answer to a request with a body";
            return code;
        }
        if (transfer.body != nullptr) {
            transfer.body->clear();
            transfer.body->seekg(0, std::ios::beg);
            transfer.bodyBytesRead = 0;
        }
        if (curl_easy_setopt(handle, CURLOPT_URL, target.c_str()) != CURLE_OK || !SetRequestTarget(handle, target))
            return CURLE_OUT_OF_MEMORY;
        transfer.response.ClearHeaders();
    }
}

// Gives the next hop what is left of the attempt's deadline as curl's timeout (see HopTimeoutMs).
// False, with curl's timeout and a message saying so, when nothing is left for a redirect: a chain
// of slow hops ends at the deadline, not at a multiple of it.
bool CurlTransport::LimitHop(CURL* handle, Transfer& transfer, CurlHandlePool::Line::Clock::time_point deadline,
                             unsigned redirects) const {
    using Clock = CurlHandlePool::Line::Clock;
    if (deadline == Clock::time_point::max()) return true;
    const std::optional<std::int64_t> timeoutMs = HopTimeoutMs(deadline - Clock::now(), redirects > 0);
    if (!timeoutMs) {
        SayAttemptTimedOut(transfer, "before", deadline);
        return false;
    }
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(*timeoutMs));
    return true;
}

// curl's message for a transfer cut at the attempt's deadline gives the time the last hop had:
// the message names the bound that ran out instead (the attempt's httpRequestTimeoutMs, or the
// call's own deadline when that came first), and when ("before" or "during" the redirect it was
// at).
void CurlTransport::SayAttemptTimedOut(Transfer& transfer, const char* when,
                                       CurlHandlePool::Line::Clock::time_point deadline) const {
    char bound[160];
    const Client::CallControl* control = Client::CallScopeAccess::ControlOf(transfer.request);
    if (control != nullptr && deadline == control->deadline) {
        std::snprintf(bound, sizeof(bound), "Operation timed out at the call's deadline %s", control->DeadlineGiven().c_str());
    } else {
        std::snprintf(bound, sizeof(bound), "Operation timed out after %lld milliseconds (httpRequestTimeoutMs)",
                      static_cast<long long>(m_httpRequestTimeoutMs));
    }
    if (transfer.redirects == 0) {
        std::snprintf(transfer.errorBuffer, sizeof(transfer.errorBuffer), "%s", bound);
    } else {
        std::snprintf(transfer.errorBuffer, sizeof(transfer.errorBuffer), "%s, %s redirect %u", bound, when,
                      transfer.redirects);
    }
}

// The network's clock of a transfer: wall time less the time the caller's handlers and streams took.
StallWindow::Duration NetworkClock(const Transfer& transfer) {
    return std::chrono::steady_clock::now().time_since_epoch() - transfer.inHostParts;
}

// The wait for the peer ends by the guard's next look (no caller's part runs in it: the network's
// clock and the wall clock go together), and lasts at least 1 ms.
int StallLookWithinMs(const Transfer& transfer, int waitMs) {
    if (!transfer.stallWindow.Started()) return waitMs;
    const auto left = transfer.stallWindow.UntilNextLook(NetworkClock(transfer));
    const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<std::int64_t>(leftMs, 1, waitMs));
}

// A transfer on its multi handle and in m_running, taken out of both however RunTransfer is left:
// a thread cancelled at the transfer loop's safe point unwinds through here. A transfer left that
// way is not finished: taking it out closes its connection, and its handle is marked so that it is
// destroyed instead of going back to the pool.
class CurlTransport::Running {
public:
    explicit Running(PooledHandle& pooled) : m_pooled(pooled) {
        std::lock_guard<std::mutex> lock(m_pooled.pool->runningMutex);
        m_pooled.pool->running.push_back(m_pooled.multi);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() {
        {
            std::lock_guard<std::mutex> lock(m_pooled.pool->runningMutex);
            auto& running = m_pooled.pool->running;
            running.erase(std::find(running.begin(), running.end(), m_pooled.multi));
        }
        // Taking the handle out mid-transfer closes its connection.
        curl_multi_remove_handle(m_pooled.multi, m_pooled.curl);
        if (!m_ended) m_pooled.unwound = true;
    }
    void Ended() { m_ended = true; }

private:
    PooledHandle& m_pooled;
    bool m_ended = false;
};

// Runs one exchange on the handle's own multi handle, the way curl_easy_perform would, except that
// the wait for the peer can be woken from another thread: an aborted client's transfer then ends at
// once instead of at its next event. A cancelled thread unwinds between two steps of curl: the
// wait for the peer is at most a second long, and a handler or stream of the caller's that curl is
// running finishes first (see CancelDeferral).
CURLcode CurlTransport::RunTransfer(PooledHandle& pooled, Transfer& transfer) {
    CURLM* multi = pooled.multi;
    if (curl_multi_add_handle(multi, pooled.curl) != CURLM_OK) return CURLE_FAILED_INIT;
    Running running(pooled);
    // The call's cancellation and deadline wake the wait for the peer, as the client's abort does.
    const auto wake = [multi] { curl_multi_wakeup(multi); };
    const Client::CallWake woken(Client::CallScopeAccess::ControlOf(transfer.request), wake);
    CURLcode result = CURLE_OK;
    for (;;) {
        transfer.deferral.SafePoint();
        // Checked after registering: an abort or cancellation that came earlier is seen here, a
        // later one wakes the poll.
        if (transfer.client.AreTransfersAborted() || transfer.request.IsCancelled()) {
            if (CallDeadlinePassed(transfer.request) && !transfer.client.AreTransfersAborted()) {
                // Cut at the call's deadline, as curl's own timeout would have cut it.
                transfer.cutAtCallDeadline = true;
                result = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            transfer.abortReason = CallCancelled(transfer.request) ? AbortReason::CANCELLED_BY_CALL
                                                                   : AbortReason::CANCELLED_BY_SHUTDOWN;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (transfer.paused) {
            // Resumed here: curl hands the paused piece over again (see WriteResponseBody).
            transfer.paused = false;
            const CURLcode resumed = curl_easy_pause(pooled.curl, CURLPAUSE_CONT);
            if (resumed != CURLE_OK) {
                result = resumed;
                break;
            }
            if (transfer.paused) continue;
        }
        int stillRunning = 0;
        const CURLMcode performed = curl_multi_perform(multi, &stillRunning);
        if (performed != CURLM_OK) {
            result = performed == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
            break;
        }
        if (stillRunning == 0) {
            result = CURLE_GOT_NOTHING;
            int queued = 0;
            while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == pooled.curl) result = message->data.result;
            }
            break;
        }
        // A paused transfer is resumed at once; curl shortens the wait to its own next deadline.
        if (transfer.paused) continue;
        int waitMs = 1000;
        if (transfer.keepsStallWindow) {
            if (TooSlow(pooled, transfer)) {
                result = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            waitMs = StallLookWithinMs(transfer, waitMs);
        }
        const CURLMcode polled = curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
        if (polled != CURLM_OK) {
            result = polled == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
            break;
        }
    }
    // A transfer left paused is not finished: its handle is not used again (see Running).
    if (!transfer.paused) running.Ended();
    // A cancellation that came in curl's last step is acted on before the answer is looked at.
    transfer.deferral.SafePoint();
    return result;
}

// Hands curl the request line's target as built (through a proxy, which is sent the whole URL, curl
// builds it). False when curl could not copy it.
bool CurlTransport::SetRequestTarget(CURL* handle, const std::string& url) const {
    if (!m_proxyHost.empty()) return true;
    return TextSet(curl_easy_setopt(handle, CURLOPT_REQUEST_TARGET, RequestTargetOf(url).c_str()));
}

// The stall guard of a transfer that keeps its own window (see StallWindow), looked at between two
// steps of curl while the transfer is not paused. Its window starts once the request is sent, as
// curl's does; a transfer it finds too slow gets curl's own message for it.
bool CurlTransport::TooSlow(const PooledHandle& pooled, Transfer& transfer) const {
    StallWindow& window = transfer.stallWindow;
    if (!window.Started()) {
        long sent = 0;
        if (curl_easy_getinfo(pooled.curl, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent > 0)
            window.Start(NetworkClock(transfer), transfer.movedBytes);
        return false;
    }
    if (!window.TooSlow(NetworkClock(transfer), transfer.movedBytes)) return false;
    std::snprintf(transfer.errorBuffer, sizeof(transfer.errorBuffer),
                  "Operation too slow. Less than %lld bytes/sec transferred the last %ld seconds",
                  static_cast<long long>(m_minTransferRate), WholeSecondsAtLeastOne(m_requestTimeoutMs));
    return true;
}

// Whether curl's stall guard cut the transfer while the caller's handlers and streams held it for
// half its window or more: the time curl measured without bytes was theirs, not the network's.
bool CurlTransport::StalledInHostParts(const Transfer& transfer) const {
    static constexpr char CURL_TOO_SLOW[] = "Operation too slow";
    // A guard kept by the transfer counts the network's time only: its cut is the network's.
    if (transfer.keepsStallWindow || m_requestTimeoutMs <= 0 || m_minTransferRate <= 0 ||
        std::strncmp(transfer.errorBuffer, CURL_TOO_SLOW, sizeof(CURL_TOO_SLOW) - 1) != 0)
        return false;
    return 2 * transfer.inHostParts >= std::chrono::seconds(WholeSecondsAtLeastOne(m_requestTimeoutMs));
}

void CurlTransport::WakeRunningTransfers() {
    LocalPool& local = *m_local.load(std::memory_order_acquire);
    // A forked child that made no transfer yet has nothing running.
    if (local.forks != Utils::ForkParts::Count()) return;
    {
        std::lock_guard<std::mutex> lock(local.runningMutex);
        for (CURLM* multi : local.running) curl_multi_wakeup(multi);
    }
    local.handles.Wake();
}

namespace {
// Taken while a forked child makes its transfers' pool: a fork holds it, so it is free in every child.
std::mutex& LocalPoolMaking() noexcept {
    static std::mutex mutex;
    static Utils::ForkHeldLock<std::mutex> heldOverFork(mutex);
    return mutex;
}
}  // namespace

// One relaxed load and a compare in a process that did not fork. In a child, the first caller makes
// the child's pool (std::bad_alloc when it cannot; the parent's is never used); the parent's is left
// as it is, its memory with it.
LocalPool& CurlTransport::Local() {
    LocalPool* local = m_local.load(std::memory_order_acquire);
    const std::uint32_t forks = Utils::ForkParts::Count();
    if (local->forks == forks) return *local;
    std::lock_guard<std::mutex> lock(LocalPoolMaking());
    local = m_local.load(std::memory_order_acquire);
    if (local->forks == forks) return *local;
    local = new LocalPool(m_maxConnections, m_lineSettings);
    m_local.store(local, std::memory_order_release);
    return *local;
}

// A call's kind for its answer floor: its operation, else its method and URL without the query, at
// its endpoint (host and port): one operation may be answered at very different speeds by two
// endpoints.
static std::uint64_t KindOf(const HttpRequest& request, const std::string& url) {
    const std::string_view method = HttpMethodMapper::GetNameForHttpMethod(request.GetMethod());
    if (const std::uint64_t named = request.GetCallKind(); named != 0) {
        const std::uint64_t endpoint =
            HttpRequest::CallKindOf(request.GetUri().GetAuthority()) * 1099511628211ull + request.GetUri().GetPort();
        return (named * 0x9E3779B97F4A7C15ull) ^ endpoint ^ HttpRequest::CallKindOf(method);
    }
    const std::string_view withoutQuery = std::string_view(url).substr(0, url.find('?'));
    return HttpRequest::CallKindOf(withoutQuery) ^ HttpRequest::CallKindOf(method);
}

// How long the request's body is (-1: unknown, sent chunked), rewound to its start; false, with the
// response's error, when its content-length header does not match it.
bool MeasureBody(HttpRequest& request, HttpResponse& response, curl_off_t& bodySize) {
    std::iostream* body = request.GetContentBody().get();
    bodySize = 0;
    if (body != nullptr) {
        body->clear();
        body->seekg(0, std::ios::end);
        const std::streamoff end = body->tellg();
        body->clear();
        body->seekg(0, std::ios::beg);
        body->clear();  // a stream that cannot seek is read from where it stands
        bodySize = end < 0 ? -1 : static_cast<curl_off_t>(end);
    }
    if (!request.HasHeader(CONTENT_LENGTH_HEADER)) return true;
    const auto declared = Utils::StringUtils::ConvertToInt64(request.GetHeaderValue(CONTENT_LENGTH_HEADER));
    if (!declared || *declared < 0 || (body == nullptr && *declared != 0)) {
        response.SetClientError(Client::CoreErrors::INVALID_PARAMETER_VALUE,
                                "The content-length header does not match the request body");
        return false;
    }
    bodySize = *declared;
    return true;
}

// The attempt's time counts from here (a wait for a free connection is part of it), or, for an
// asynchronous call's first attempt, from the call's submission: its time in the executor's queue
// counts too. The call's own deadline, when earlier, is the attempt's. A retry keeps the place its
// call's first attempt took in the line; an asynchronous call's first attempt has waited since its
// submission: that is its place and its joining (it is no retry), and a connection it finds free
// is held to its kind's answers as one handed to a waiter.
Attempt CurlTransport::Begin(HttpRequest& request, const std::string& url, LocalPool& local) const {
    using Clock = Attempt::Clock;
    Attempt attempt;
    const Clock::time_point submitted = request.GetAttemptStart();
    const Clock::time_point callDeadline = request.GetCallDeadline();
    if (m_httpRequestTimeoutMs > 0 || callDeadline != Clock::time_point::max())
        attempt.start = submitted != Clock::time_point() ? submitted : Clock::now();
    // A limit too long for the clock is no limit on the wait.
    if (m_httpRequestTimeoutMs > 0 &&
        std::chrono::milliseconds(m_httpRequestTimeoutMs) <
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - attempt.start))
        attempt.deadline = attempt.start + std::chrono::milliseconds(m_httpRequestTimeoutMs);
    attempt.deadline = std::min(attempt.deadline, callDeadline);
    attempt.ticket.place = request.GetLinePlace();
    if (attempt.ticket.place == Clock::time_point()) {
        attempt.ticket.place = submitted;
        attempt.ticket.joined = submitted;
        request.SetLinePlace(submitted != Clock::time_point() ? submitted : Clock::now());
    }
    if (attempt.deadline != Clock::time_point::max()) {
        attempt.kind.records = &local.records;
        attempt.kind.kind = KindOf(request, url);
        attempt.kind.start = attempt.start;
        attempt.kind.deadline = attempt.deadline;
    }
    return attempt;
}

// Sends the attempt on its handle, set up (following redirects), and keeps how long its answer
// took for its kind (only an answer tells how long one takes), or, when it was cut at its deadline,
// the time it had, as a bound below its kind's answers until the next one comes.
void CurlTransport::Send(PooledHandle& pooled, Transfer& transfer, Attempt& attempt, const std::string& url) {
    using Clock = Attempt::Clock;
    CURL* handle = pooled.curl;
    attempt.sent = Clock::now();
    CURLcode code = PerformFollowingRedirects(pooled, transfer, url, attempt.deadline);
    Clock::time_point ended = Clock::now();
    if (code == CURLE_COULDNT_RESOLVE_HOST && TargetsAddressLiteral(handle)) code = CURLE_OUT_OF_MEMORY;
    // curl's whole-transfer timeout is only ever set to what was left of the deadline; the
    // transfer loop cuts at the call's deadline too. curl says "Operation timed out ..." when that
    // timeout comes during the exchange, but that the connection could not be made (or its host
    // resolved) when it comes before. curl bounds the making of a connection by the sooner of its
    // whole-transfer timeout and the connect timeout: for an attempt sent with less time left than
    // the connect timeout, any timeout but the stall guard's is the deadline's.
    static constexpr char CURL_TIMED_OUT[] = "Operation timed out ";
    static constexpr char TOO_SLOW[] = "Operation too slow";
    const auto startsWith = [&transfer](const char* text, std::size_t length) {
        return std::strncmp(transfer.errorBuffer, text, length) == 0;
    };
    attempt.ranOutOfTime =
        attempt.deadline != Clock::time_point::max() && code == CURLE_OPERATION_TIMEDOUT &&
        (transfer.cutAtCallDeadline || startsWith(CURL_TIMED_OUT, sizeof(CURL_TIMED_OUT) - 1) ||
         (!startsWith(TOO_SLOW, sizeof(TOO_SLOW) - 1) && attempt.deadline - attempt.sent < ConnectTimeout()));
    if (attempt.ranOutOfTime && std::strstr(transfer.errorBuffer, "(httpRequestTimeoutMs)") == nullptr &&
        std::strstr(transfer.errorBuffer, "(CallScope,") == nullptr)
        SayAttemptTimedOut(transfer, "during", attempt.deadline);
    // curl counts its timeout on a clock of its own, which no time adjustment slews and which may
    // run a little fast against the steady clock (by up to 0.05 %): an attempt it cut a hair before
    // its deadline ends at the deadline, never before it.
    if (attempt.ranOutOfTime && ended < attempt.deadline) {
        std::this_thread::sleep_until(attempt.deadline);
        ended = Clock::now();
    }
    if (code == CURLE_OK) pooled.pool->records.Answered(attempt.kind.kind, ended - attempt.sent, ended);
    // A cut says its answer would have taken longer than the time it had, unless the request's own
    // handlers and streams held it for most of that time.
    if (attempt.ranOutOfTime && !TookMost(transfer.inHostParts, attempt.deadline - attempt.sent))
        pooled.pool->records.Cut(attempt.kind.kind, attempt.deadline - attempt.sent, ended);
    if (attempt.ranOutOfTime && attempt.sent - attempt.start >= std::chrono::milliseconds(1)) pooled.pool->handles.Overdue();
    attempt.code = code;
    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0)
        transfer.response.SetResponseCode(static_cast<int>(status));
    char* remoteIp = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &remoteIp) == CURLE_OK && remoteIp != nullptr && *remoteIp != '\0')
        transfer.request.SetResolvedRemoteHost(remoteIp);
}

// Why an attempt ended, and what its call is told; nothing when it was answered, or when the
// response holds the error of a part of the caller's already (a stream factory that threw). The
// one place that says it: Perform asks once for every attempt it times.
std::optional<AttemptEnding> CurlTransport::EndingOf(const Attempt& attempt, const Transfer* transfer,
                                                      const HttpRequest& request, const HttpResponse& response) const {
    using Clock = Attempt::Clock;
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto ms = [](Clock::duration time) { return std::to_string(duration_cast<milliseconds>(time).count()); };
    // An attempt never sent: how long it waited, from `since` (read only for such an attempt).
    const auto waited = [&ms, &attempt](const char* since) {
        return "The request waited " + ms(Clock::now() - attempt.start) + since + " and was not sent";
    };
    // The bound that ran out: the attempt's own, or its call's deadline when that came first.
    const Client::CallControl* control = Client::CallScopeAccess::ControlOf(request);
    const char* bound = control != nullptr && attempt.deadline == control->deadline ? " (the call's deadline, CallScope)"
                                                                                    : " (httpRequestTimeoutMs)";
    // Where an attempt waited before it was sent: an asynchronous call's first attempt waited from
    // its submission, in the executor's queue and then in the line.
    const bool fromSubmission = attempt.ticket.joined != Clock::time_point();
    using Errors = Client::CoreErrors;
    switch (attempt.stage) {
        case Attempt::Stage::LATE:
            // Its time ran out before it came to the line (in the executor's queue).
            return AttemptEnding{Errors::REQUEST_TIMEOUT, waited(" ms from its submission") + bound};
        case Attempt::Stage::WAITED: {
            if (attempt.grant == CurlHandlePool::Line::Grant::NONE) {
                if (CallDeadlinePassed(request))
                    return AttemptEnding{Errors::REQUEST_TIMEOUT,
                                         waited(fromSubmission ? " ms from its submission" : " ms for a free connection") +
                                             " (the call's deadline, CallScope)"};
                return AttemptEnding{Errors::USER_CANCELLED, CancelledMessageFor(request)};
            }
            if (attempt.grant != CurlHandlePool::Line::Grant::EXPIRED && attempt.grant != CurlHandlePool::Line::Grant::SHED)
                return AttemptEnding{Errors::INTERNAL_FAILURE, OUT_OF_MEMORY_MESSAGE};  // curl made no handle
            // Not retried: a retry would wait in the same line. An asynchronous call's first attempt
            // has waited since its submission, in the executor's queue and then in the line: N
            // counts from there.
            std::string message = waited(fromSubmission ? " ms from its submission" : " ms for a free connection");
            const AttemptDecision& decided = attempt.decided;
            if (attempt.grant == CurlHandlePool::Line::Grant::SHED) {
                message += ": the line to " + request.GetUri().GetAuthority() + ":" +
                           std::to_string(request.GetUri().GetPort()) + "'s connections stood for " +
                           ms(attempt.ticket.stood) + " ms";
            } else if (decided.why == Verdict::UNDER_TYPICAL) {
                message += ": after waiting more than half its time it had " + ms(decided.left) +
                           " ms left, too little by the recent answers to calls of its kind (typically " +
                           ms(decided.measure) + " ms)";
            } else if (decided.why == Verdict::UNDER_CUT) {
                message += ": after waiting more than half its time it had " + ms(decided.left) +
                           " ms left, no more than the " + ms(decided.measure) +
                           " ms a call of its kind had when it was cut at its deadline, with no answer to a call of its "
                           "kind since";
            } else if (decided.why == Verdict::UNDER_FLOOR) {
                message += ": it had " + ms(decided.left) + " ms left, and the fastest recent answer to a call of its kind took " +
                           ms(decided.measure) + " ms";
            } else {
                message += bound;
            }
            return AttemptEnding{Errors::REQUEST_TIMEOUT, std::move(message)};
        }
        case Attempt::Stage::GRANTED:
            break;
    }
    if (!transfer->redirectRefusal.empty()) {
        Utils::Logging::LogText(Utils::Logging::LogLevel::Debug, LOG_TAG, transfer->redirectRefusal);
        return AttemptEnding{Errors::INVALID_RESPONSE, transfer->redirectRefusal};
    }
    if (attempt.code == CURLE_OK || response.HasClientError()) return std::nullopt;
    if (attempt.ranOutOfTime) {
        // Not the peer: what took most of the attempt's time is named, and the call is not retried
        // (the same wait, or the same parts of the caller's, would take it again).
        if (TookMost(attempt.sent - attempt.start, attempt.deadline - attempt.start))
            return AttemptEnding{Errors::REQUEST_TIMEOUT,
                                 "The request waited " + ms(attempt.sent - attempt.start) +
                                     (fromSubmission ? " ms from its submission, in the executor's queue and then in the "
                                                       "line for a connection"
                                                     : " ms for a free connection") +
                                     (control != nullptr && attempt.deadline == control->deadline
                                          ? ", and its call's deadline " + control->DeadlineGiven()
                                          : ", and its httpRequestTimeoutMs of " + std::to_string(m_httpRequestTimeoutMs) +
                                                " ms") +
                                     " ran out after it was handed to the transport"};
        if (TookMost(transfer->inHostParts, attempt.deadline - attempt.sent))
            return AttemptEnding{Errors::INTERNAL_FAILURE,
                                 "The transfer ran out of " +
                                     (control != nullptr && attempt.deadline == control->deadline
                                          ? "its call's deadline " + control->DeadlineGiven()
                                          : std::string("its httpRequestTimeoutMs")) +
                                     " while the request's own handlers and streams held it: they took " +
                                     ms(transfer->inHostParts) + " ms of the " + ms(attempt.deadline - attempt.sent) +
                                     " ms it had"};
    }
    if (attempt.code == CURLE_OPERATION_TIMEDOUT && StalledInHostParts(*transfer))
        // The caller's own handlers and streams held the transfer: not the network's fault, and not
        // retried (the same parts would hold it again).
        return AttemptEnding{Errors::INTERNAL_FAILURE,
                             "The transfer fell below minTransferRateBytesPerSecond while the request's own handlers "
                             "and streams held it: they took " +
                                 ms(transfer->inHostParts) + " ms of it"};
    std::string message = ErrorMessageFor(attempt.code, *transfer);
    Utils::Logging::LogText(Utils::Logging::LogLevel::Debug, LOG_TAG, "Transfer failed: " + message);
    return AttemptEnding{ErrorTypeFor(attempt.code, transfer->abortReason), std::move(message)};
}

// Sets the handle up for the transfer: its body, its limits and stall guard, its URL, headers and
// callbacks. CURLE_OK, or why it could not be (curl could not copy a text: out of memory).
CURLcode CurlTransport::SetUp(PooledHandle& pooled, Transfer& transfer, HeaderBlock& headers, const std::string& url,
                              curl_off_t bodySize, const Attempt& attempt) const {
    CURL* handle = pooled.curl;
    const HttpRequest& request = transfer.request;
    transfer.announcedBodySize = transfer.body != nullptr ? bodySize : -1;
    transfer.bodyBuffer = TransportShared::InMemoryBody(transfer.response);
    // The sending client's limit, else the HTTP client's own.
    transfer.bodyLimit =
        request.HasMaxResponseBodyBytes() ? request.GetMaxResponseBodyBytes() : m_maxResponseBodyBytes;
    transfer.followRedirects = m_followRedirects;
    transfer.redirectBodyLimit = m_maxRedirectBodyBytes;
    transfer.pauseAfterEachPiece =
        static_cast<bool>(request.GetResponseStreamFactory()) || static_cast<bool>(request.GetDataReceivedEventHandler());
    // curl starts its stall guard's window again whenever a paused transfer resumes: a transfer
    // that pauses keeps the window itself, and curl's guard is off for it.
    transfer.keepsStallWindow = transfer.pauseAfterEachPiece && m_requestTimeoutMs > 0 && m_minTransferRate > 0;
    if (transfer.keepsStallWindow != pooled.lowSpeedOff) {
        pooled.lowSpeedOff = transfer.keepsStallWindow;
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, pooled.lowSpeedOff ? 0L : static_cast<long>(m_minTransferRate));
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, pooled.lowSpeedOff ? 0L : WholeSecondsAtLeastOne(m_requestTimeoutMs));
    }
    // The hops share what the deadline leaves (see LimitHop); a limit too long for the clock is
    // curl's for the whole transfer.
    if (attempt.deadline == Attempt::Clock::time_point::max() && m_httpRequestTimeoutMs > 0)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(m_httpRequestTimeoutMs));
    // curl keeps a copy of the URL: without it the transfer would fail as one with no URL.
    if (const CURLcode urlSet = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()); urlSet != CURLE_OK) return urlSet;
    if (!SetRequestTarget(handle, url)) return CURLE_OUT_OF_MEMORY;
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.List());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    if (transfer.bodyLimit > 0) {
        // A declared length over the limit ends the transfer before any of the body is read.
        pooled.maxSizeSet = true;
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.bodyLimit));
    }
    // Progress calls only serve a handler that may stop the transfer (the deadlines are curl's).
    if (request.GetContinueRequestHandler()) {
        pooled.progressOn = true;
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    }
    if (!pooled.configured || !ApplyUserAgent(pooled, request) ||
        !ApplyMethodAndBody(pooled, request.GetMethod(), transfer, bodySize))
        return CURLE_OUT_OF_MEMORY;
    return CURLE_OK;
}

void CurlTransport::Perform(const HttpClient& client, HttpRequest& request, HttpResponse& response) {
    curl_off_t bodySize = 0;
    if (!MeasureBody(request, response, bodySize)) return;
    HeaderBlock headers;
    if (!headers.Build(request, m_disableExpectHeader)) {
        response.SetClientError(Client::CoreErrors::INTERNAL_FAILURE, OUT_OF_MEMORY_MESSAGE);
        return;
    }
    const std::string url = request.GetUri().GetURIString();
    // curl writes a request's line and headers into a buffer of at most 1 MiB and fails a longer
    // one as if memory had run out. Such a request is refused here for its size, before it waits
    // for a connection; the margin leaves room for the lines curl adds itself.
    if (const std::size_t head = url.size() + headers.Bytes(); head > MAX_REQUEST_HEAD_BYTES - REQUEST_HEAD_MARGIN) {
        response.SetClientError(Client::CoreErrors::INVALID_PARAMETER_VALUE,
                                "The request's URL and headers come to " + std::to_string(head) +
                                    " bytes, more than the " + std::to_string(MAX_REQUEST_HEAD_BYTES - REQUEST_HEAD_MARGIN) +
                                    " bytes a request's head is sent with: the request was not sent");
        return;
    }

    LocalPool& local = Local();
    Attempt attempt = Begin(request, url, local);
    std::optional<HandleLease> lease;
    std::optional<Transfer> transfer;
    if (attempt.deadline == Attempt::Clock::time_point::max() || Attempt::Clock::now() < attempt.deadline) {
        attempt.stage = Attempt::Stage::WAITED;
        lease.emplace(local, *this, client, request, attempt.deadline, attempt.ticket, attempt.kind, attempt.decided);
        attempt.grant = lease->Grant();
        if (lease->Granted() && lease->Get().curl != nullptr) {
            attempt.stage = Attempt::Stage::GRANTED;
            transfer.emplace(client, lease->Get().curl, request, response, request.GetContentBody().get(),
                             lease->Deferral());
            attempt.code = SetUp(lease->Get(), *transfer, headers, url, bodySize, attempt);
            if (attempt.code == CURLE_OK) Send(lease->Get(), *transfer, attempt, url);
        }
    }
    if (attempt.stage != Attempt::Stage::GRANTED) NoteNotSent(request);
    if (auto ending = EndingOf(attempt, transfer ? &*transfer : nullptr, request, response))
        response.SetClientError(ending->type, std::move(ending->message));
}

}  // namespace CurlHttpClientDetail

class CurlHttpClient::Impl : public CurlHttpClientDetail::CurlTransport {
public:
    using CurlTransport::CurlTransport;
};

void CurlHttpClient::WakeTransfersInFlight() { m_impl->WakeRunningTransfers(); }

CurlHttpClient::CurlHttpClient(const Client::ClientConfiguration& clientConfiguration) {
    CurlHttpClientDetail::InitCurlOnce();
    m_impl = std::make_unique<Impl>(clientConfiguration);
}

CurlHttpClient::~CurlHttpClient() = default;

std::shared_ptr<HttpResponse> CurlHttpClient::MakeRequest(const std::shared_ptr<HttpRequest>& request) const {
    auto response = std::make_shared<HttpResponse>(request);
    if (!request) {
        response->SetClientError(Client::CoreErrors::INVALID_PARAMETER_VALUE, "Unexpected nullptr: request");
        return response;
    }
    if (!IsRequestProcessingEnabled()) {
        response->SetClientError(Client::CoreErrors::USER_CANCELLED, TransportShared::DISABLED_MESSAGE);
        return response;
    }
    if (request->IsCancelled()) {
        const auto notSent = CurlHttpClientDetail::NotSentFor(*request);
        CurlHttpClientDetail::NoteNotSent(*request);
        response->SetClientError(notSent.first, notSent.second);
        return response;
    }
    const std::string rejection = request->GetRejectionReason();
    if (!rejection.empty()) {
        Utils::Logging::LogText(Utils::Logging::LogLevel::Debug, CurlHttpClientDetail::LOG_TAG,
                                "Request refused: " + rejection);
        response->SetClientError(Client::CoreErrors::INVALID_PARAMETER_VALUE, rejection);
        return response;
    }
    // The caller's body stream may throw where the transport measures or rewinds it.
    switch (Utils::HostPartGuard::RunDuty([&] { m_impl->Perform(*this, *request, *response); })) {
        case Utils::HostPartGuard::Ending::RAN: break;
        case Utils::HostPartGuard::Ending::OUT_OF_MEMORY:
            response->SetClientError(Client::CoreErrors::INTERNAL_FAILURE, TransportShared::OUT_OF_MEMORY_MESSAGE);
            break;
        case Utils::HostPartGuard::Ending::FAILED:
            response->SetClientError(Client::CoreErrors::INTERNAL_FAILURE, TransportShared::HANDLER_THREW_MESSAGE);
            break;
    }
    return response;
}

}  // namespace Http
}  // namespace Vexa
