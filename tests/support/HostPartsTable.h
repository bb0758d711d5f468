#pragma once
// The table of the parts a host plugs into the SDK, written the way a host writes them: against
// the public headers only, so that the same rows run in-tree (tests/hardening/HostPartsTest.cpp)
// and against the installed package (cmake/host-check/host_parts.cpp).
//
// A row is one shape of one part and a check that answers "" when the SDK kept its promises, else
// what went wrong. Most rows make one call through the core JSON client over a host's transport
// (ScriptedTransport), which stands in for the network and keeps what each request carried.

#include <ProbeRequest.h>

#include <vexa/core/auth/VexaAuthSigner.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/client/VexaJsonClient.h>
#include <vexa/core/client/StreliaWebServiceRequest.h>
#include <vexa/core/http/HttpClient.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>
#include <vexa/core/http/HttpTypes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace VexaTest {
namespace HostParts {

// One shape of one part: the check answers "" when it passes, else what it saw.
struct Row {
    std::string name;
    std::function<std::string()> check;
};

struct Section {
    std::string title;
    std::vector<Row> rows;
};

// What a call ended with.
struct Ending {
    bool success = false;
    Vexa::Client::CoreErrors code = Vexa::Client::CoreErrors::NOT_SET;
    std::string message;
    bool retryable = false;
};

template <typename Outcome>
Ending EndingOf(const Outcome& outcome) {
    if (outcome.IsSuccess()) return {true, Vexa::Client::CoreErrors::NOT_SET, "", false};
    const auto& error = outcome.GetError();
    return {false, static_cast<Vexa::Client::CoreErrors>(error.GetErrorType()), error.GetMessage(),
            error.ShouldRetry()};
}

inline std::string Describe(const Ending& ending) {
    std::ostringstream text;
    if (ending.success) {
        text << "success";
    } else {
        text << "error " << static_cast<int>(ending.code) << " \"" << ending.message << "\""
             << (ending.retryable ? " (retryable)" : "");
    }
    return text.str();
}

// "" when the call ended with this error, not retryable; else what it ended with.
inline std::string ExpectError(const Ending& ending, Vexa::Client::CoreErrors code, const std::string& message) {
    if (!ending.success && ending.code == code && ending.message == message && !ending.retryable) return "";
    return "expected error \"" + message + "\", got " + Describe(ending);
}

inline std::string ExpectSuccess(const Ending& ending) {
    return ending.success ? "" : "expected success, got " + Describe(ending);
}

// Joins the failures of several checks ("" when each passed).
inline std::string AllOf(const std::vector<std::string>& failures) {
    std::string joined;
    for (const std::string& failure : failures) {
        if (failure.empty()) continue;
        if (!joined.empty()) joined += "; ";
        joined += failure;
    }
    return joined;
}

inline std::string Expect(bool holds, const std::string& what) { return holds ? "" : what; }

// Stands in a host part for the rows of a cancelled thread: its first call waits at a cancellation
// point until its thread is cancelled, or until the row lets it go (where the SDK holds the
// cancellation back, the part returns then and the thread unwinds later); later calls pass.
class Gate {
public:
    void Pass() {
        if (!m_armed.exchange(false)) return;
        // A forced unwind skips the frame epilogues that give the address sanitizer's stack marks
        // back: the first thing it runs here clears the marks of every frame it will leave, so
        // that the sanitizer does not report its own later use of that stack.
        struct ClearStackMarks {
            ~ClearStackMarks() {
#if defined(__SANITIZE_ADDRESS__)
                __asan_handle_no_return();
#endif
            }
        } clear;
        m_entered.store(true);
        while (!m_released.load()) ::usleep(2000);
    }
    // Marks the point reached without waiting (the SDK's own wait follows).
    void Enter() { m_entered.store(true); }
    bool WaitForEntry() const {
        for (int i = 0; i < 2000 && !m_entered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return m_entered.load();
    }
    void Release() { m_released.store(true); }

private:
    std::atomic<bool> m_armed{true};
    std::atomic<bool> m_entered{false};
    std::atomic<bool> m_released{false};
};

// A transport as a host writes it: answers its script of statuses (the last one again once the
// script is used up) with the body given, written into the response's in-memory stream, and keeps
// the headers of every request it is handed. It looks at none of the client's flags. `misbehave`,
// asked first on every call with the call's number (from 1), may answer in the script's place
// (null included) or throw.
class ScriptedTransport : public Vexa::Http::HttpClient {
public:
    using Misbehaviour = std::function<bool(int call, const std::shared_ptr<Vexa::Http::HttpRequest>& request,
                                            std::shared_ptr<Vexa::Http::HttpResponse>& answer)>;

    explicit ScriptedTransport(std::vector<int> statuses, std::string body = "{}", Misbehaviour misbehave = {})
        : m_statuses(std::move(statuses)), m_body(std::move(body)), m_misbehave(std::move(misbehave)) {}

    std::shared_ptr<Vexa::Http::HttpResponse> MakeRequest(
        const std::shared_ptr<Vexa::Http::HttpRequest>& request) const override {
        std::size_t call = 0;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.push_back(request->GetHeaders());
            call = m_seen.size();
        }
        if (m_misbehave) {
            std::shared_ptr<Vexa::Http::HttpResponse> answer;
            if (m_misbehave(static_cast<int>(call), request, answer)) return answer;
        }
        auto response = std::make_shared<Vexa::Http::HttpResponse>(request);
        response->SetResponseCode(m_statuses[std::min(call - 1, m_statuses.size() - 1)]);
        response->AddHeader("content-type", "application/json");
        response->GetResponseBody() << m_body;
        return response;
    }

    // The headers of each request handed over, in order.
    std::vector<Vexa::Http::HeaderValueCollection> Seen() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    const std::vector<int> m_statuses;
    const std::string m_body;
    const Misbehaviour m_misbehave;
    mutable std::mutex m_mutex;
    mutable std::vector<Vexa::Http::HeaderValueCollection> m_seen;
};

// Where a row's calls go: a transport, the URL to call, and the headers of each request that
// reached the other side. The host-check program uses a ScriptedTransport; the in-tree test also
// runs the same rows through the SDK's own transport and a local server.
struct Wire {
    std::shared_ptr<Vexa::Http::HttpClient> transport;
    std::string url;
    std::function<std::vector<Vexa::Http::HeaderValueCollection>()> seen;
    std::shared_ptr<void> keepAlive;  // whatever the wire needs while it is used
};
// Makes a wire answering the given statuses (the last one again once they are used up).
using WireMaker = std::function<Wire(const std::vector<int>& statuses)>;

inline Wire ScriptedWire(const std::vector<int>& statuses) {
    auto transport = std::make_shared<ScriptedTransport>(statuses);
    return {transport, "http://127.0.0.1:9/probe", [transport] { return transport->Seen(); }, nullptr};
}

// Retries after 1 ms, so that a row's retried attempt does not wait.
inline Vexa::Client::ClientConfiguration QuickRetries(const std::shared_ptr<Vexa::Http::HttpClient>& transport) {
    Vexa::Client::ClientConfiguration configuration;
    Vexa::Client::StandardRetryOptions retries;
    retries.baseDelayMs = 1;
    configuration.retryStrategy = std::make_shared<Vexa::Client::StandardRetryStrategy>(retries);
    configuration.httpClient = transport;
    return configuration;
}

// One GET of `url` through a core client, signed by the signer named `signerName`.
inline Ending CallOn(const Vexa::Client::VexaJsonClient& client, const std::string& url,
                     const ProbeRequest& request = ProbeRequest(), const char* signerName = Vexa::Auth::YENDRAL_SIGNER) {
    return EndingOf(client.MakeRequest(Vexa::Http::URI(url), request, Vexa::Http::HttpMethod::HTTP_GET, signerName));
}

// A header's value as the other side saw it, "" when absent.
inline std::string HeaderSeen(const Vexa::Http::HeaderValueCollection& headers, const std::string& name) {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

// Runs a row in a child process, so that a row that takes the process down fails alone and says
// how it died.
inline std::string CheckInChild(const Row& row) {
    int channel[2];
    if (::pipe(channel) != 0) return "no pipe to a child process";
    const pid_t child = ::fork();
    if (child < 0) return "no child process";
    if (child == 0) {
        ::close(channel[0]);
        const std::string failure = row.check();
        std::size_t written = 0;
        while (written < failure.size()) {
            const ssize_t n = ::write(channel[1], failure.data() + written, failure.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string failure;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return "the process died (signal " + std::to_string(WTERMSIG(status)) + ")";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "the process ended with status " + std::to_string(WEXITSTATUS(status)) +
               (failure.empty() ? "" : ": " + failure);
    }
    return failure;
}

// A row whose check runs in a child process of its own, killed by an alarm after `seconds`: a
// hang or an abort fails the row alone.
inline Row InChildWithAlarm(std::string name, std::function<std::string()> check, unsigned seconds) {
    return {std::move(name), [check, seconds] {
                return CheckInChild({"", [check, seconds] {
                                         ::alarm(seconds);
                                         return check();
                                     }});
            }};
}

// Runs every row of every section, each in a child process when `isolate`, writing a line a row;
// answers how many failed.
inline int RunSections(const std::vector<Section>& sections, std::ostream& out, int& passed, bool isolate = false) {
    int failed = 0;
    for (const Section& section : sections) {
        out << section.title << ":\n";
        for (const Row& row : section.rows) {
            out.flush();
            const std::string failure = isolate ? CheckInChild(row) : row.check();
            if (failure.empty()) {
                ++passed;
                out << "  ok    " << row.name << "\n";
            } else {
                ++failed;
                out << "  FAIL  " << row.name << ": " << failure << "\n";
            }
        }
    }
    return failed;
}

}  // namespace HostParts
}  // namespace VexaTest
