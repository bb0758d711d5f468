// Credentials from the local credentials endpoint, asked with libcurl directly: one GET, bounded in
// time and size, no redirect followed, at most one retry.

#include <vexa/core/auth/VexaCredentialsSources.h>

#include <vexa/core/auth/CredentialsCache.h>
#include <vexa/core/client/CallControl.h>
#include <vexa/core/utils/StringUtils.h>
#include <vexa/core/utils/memory/Memory.h>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

namespace Vexa {
namespace Auth {

namespace EndpointProviderDetail {

constexpr char kUrlVariable[] = "VEXA_CREDENTIALS_ENDPOINT";
constexpr char kTokenVariable[] = "VEXA_CREDENTIALS_ENDPOINT_TOKEN";
constexpr char kTokenFileVariable[] = "VEXA_CREDENTIALS_ENDPOINT_TOKEN_FILE";

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool LowerStartsWith(const std::string& text, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    if (text.size() < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// http is allowed only to the loopback host, so that the token and the answer never cross a network
// in the clear.
bool LoopbackHttp(const std::string& url) {
    static const char* const hosts[] = {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:",
                                        "http://localhost/", "http://[::1]:",    "http://[::1]/"};
    for (const char* host : hosts) {
        if (LowerStartsWith(url, host)) return true;
    }
    return false;
}

// The token of VEXA_CREDENTIALS_ENDPOINT_TOKEN, else of the file VEXA_CREDENTIALS_ENDPOINT_TOKEN_FILE
// names, else none; `named` names the endpoint.
void ReadToken(const std::string& named, SecretText& token) {
    token.text = Variable(kTokenVariable);
    const std::string path = Variable(kTokenFileVariable);
    if (!token.text.empty() || path.empty()) return;
    const VexaBearerToken read = ReadTokenFile(path, named + ": its token file (" + kTokenFileVariable + ")");
    token.text = read.GetToken();
}

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
// The list holds the authorization token: its lines are wiped before curl frees them.
struct CurlListDeleter {
    void operator()(curl_slist* list) const {
        for (curl_slist* node = list; node != nullptr; node = node->next) {
            Security::SecureMemClear(reinterpret_cast<unsigned char*>(node->data), std::strlen(node->data));
        }
        curl_slist_free_all(list);
    }
};

struct Answer {
    SecretText body;
    std::size_t limit = CredentialsSourceLimits::MAX_DOCUMENT_BYTES;
    bool tooLarge = false;
    bool outOfMemory = false;
};

// curl's write callback: nothing may unwind through curl's frames, so what fails here (running out
// of memory as the answer grows) ends the transfer with curl's abort value and is thrown again once
// curl has returned (see Perform's caller).
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* answer = static_cast<Answer*>(user);
    const std::size_t bytes = size * count;
    if (answer->body.text.size() + bytes > answer->limit) {
        answer->tooLarge = true;
        return 0;  // ends the transfer
    }
    try {
        answer->body.text.append(data, bytes);
    } catch (...) {
        answer->outOfMemory = true;
        return 0;
    }
    return bytes;
}

struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// One exchange on the calling thread, as curl_easy_perform makes it. Inside a call of its own
// bounds (CallScope), the wait for the endpoint is woken by the call's cancellation and by its
// deadline; curl keeps the lookup's own bound.
CURLcode Perform(CURL* handle) {
    const Client::CallControl* control = Client::CallScopeAccess::CurrentControl();
    if (control == nullptr) return curl_easy_perform(handle);
    const auto cut = [] {
        Client::CallScopeAccess::NoteCut(Client::CallStage::LOOKUP_CUT);
        return LookupEnded();
    };
    if (control->Ended()) throw cut();
    std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), handle) != CURLM_OK) throw std::bad_alloc();
    struct Removal {
        CURLM* multi;
        CURL* handle;
        ~Removal() { curl_multi_remove_handle(multi, handle); }
    } removal{multi.get(), handle};
    CURLM* const waiting = multi.get();
    const auto wake = [waiting] { curl_multi_wakeup(waiting); };
    const Client::CallWake woken(control, wake);
    for (;;) {
        if (control->IsOver(Client::CallControl::Clock::now())) throw cut();
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return CURLE_FAILED_INIT;
        if (running == 0) {
            CURLcode result = CURLE_GOT_NOTHING;
            int queued = 0;
            while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == handle) result = message->data.result;
            }
            if (result != CURLE_OK && control->IsOver(Client::CallControl::Clock::now())) throw cut();
            return result;
        }
        // curl shortens the wait to its own next timeout; the call's deadline bounds it too.
        const auto untilDeadline = std::chrono::ceil<std::chrono::milliseconds>(
            Client::CallControl::WaitBound(control, Client::CallControl::Clock::time_point::max()) -
            Client::CallControl::Clock::now());
        curl_multi_poll(multi.get(), nullptr, 0,
                        static_cast<int>(std::clamp<std::int64_t>(untilDeadline.count(), 0, 1000)), nullptr);
    }
}

}  // namespace EndpointProviderDetail

using namespace EndpointProviderDetail;

EndpointVexaCredentialsProvider::EndpointVexaCredentialsProvider(std::int64_t retrieveTimeoutMs)
    : CachingVexaCredentialsProvider(SourceKey(), "The credentials endpoint"), m_retrieveTimeoutMs(retrieveTimeoutMs) {}

EndpointVexaCredentialsProvider::~EndpointVexaCredentialsProvider() = default;

VexaCredentials EndpointVexaCredentialsProvider::FetchCredentials() {
    const std::string url = Variable(kUrlVariable);
    if (url.empty()) return VexaCredentials();
    const std::string named = "The credentials endpoint " + url;
    if (!LoopbackHttp(url) && !LowerStartsWith(url, "https://")) {
        throw CredentialsSourceError(named + " (" + kUrlVariable +
                                     ") is neither https nor http on a loopback address (127.0.0.1, localhost, [::1])");
    }
    SecretText token;
    ReadToken(named, token);
    if (token.text.find_first_of("\r\n") != std::string::npos) {
        throw CredentialsSourceError(named + ": its authorization token holds CR or LF");
    }
    std::unique_ptr<curl_slist, CurlListDeleter> headers;
    SecretText header;
    if (!token.text.empty()) {
        header.text = "Authorization: " + token.text;
        headers.reset(curl_slist_append(nullptr, header.text.c_str()));
        if (!headers) throw std::bad_alloc();
    }
    const long timeoutMs = m_retrieveTimeoutMs > 0 ? static_cast<long>(m_retrieveTimeoutMs) : 1;
    const std::size_t limit = CredentialsSourceLimits::MaxDocumentBytes();
    std::string failure;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
        if (!easy) throw std::bad_alloc();
        Answer answer;
        answer.limit = limit;
        // Whole, so that the answer never moves and leaves a copy behind.
        answer.body.text.reserve(limit);
        char errorText[CURL_ERROR_SIZE] = {};
        CURL* handle = easy.get();
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(limit));
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
        if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
        const CURLcode code = Perform(handle);
        if (answer.outOfMemory) throw std::bad_alloc();
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (answer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            throw CredentialsSourceError(named + " answered more than the limit of " +
                                         std::to_string(limit) + " bytes");
        }
        if (code != CURLE_OK) {
            failure = named + " could not be reached: " +
                      Utils::StringUtils::EscapeControlCharacters(errorText[0] != '\0' ? errorText : curl_easy_strerror(code));
            if (code == CURLE_OPERATION_TIMEDOUT) failure += " (retrieveTimeoutMs)";
            continue;  // retried once
        }
        if (status >= 300 && status < 400) {
            throw CredentialsSourceError(named + " answered a redirect (status " + std::to_string(status) +
                                         "), which is not followed");
        }
        if (status >= 500) {
            failure = named + " answered status " + std::to_string(status);
            continue;  // retried once
        }
        if (status != 200) throw CredentialsSourceError(named + " answered status " + std::to_string(status));
        return ParseCredentialsDocument(answer.body.text.data(), answer.body.text.size(), named);
    }
    throw CredentialsSourceError(failure + " (after one retry)");
}

}  // namespace Auth
}  // namespace Vexa
