// The parts a host plugs into the installed SDK, written as a host writes them against the installed
// headers only: its own signers (overriding either SignRequest overload, both, calling a base from
// an override, signing through another signer, and misbehaving) and its own HTTP client (answering
// null, throwing, ignoring the client's flags). Each row is one call through the core JSON client
// with the host's transport in place of the network; the program prints a line a row and
// "N passed, N failed", and exits non-zero when a row fails.
#include <vexa/core/auth/VexaAuthSigner.h>
#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/client/VexaJsonClient.h>
#include <vexa/core/endpoint/VexaEndpoint.h>
#include <vexa/core/http/HttpClient.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>
#include <vexa/core/http/HttpTypes.h>

// The smallest JSON request (public headers only), shared with the tests.
#include "../../tests/support/ProbeRequest.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Vexa::Auth::VexaCredentials;
using Vexa::Client::SigningRefusal;
using Vexa::Client::VexaAuthSigner;
using Vexa::Client::VexaAuthV4Signer;
using Vexa::Http::HttpRequest;
using Vexa::Http::HttpResponse;
using VexaTest::ProbeRequest;

// --- the host's transport --------------------------------------------------------------------

// Answers its script of statuses (the last one again once used up) with a "{}" body written into
// the response's in-memory stream, and keeps the headers of every request it is handed. It looks
// at none of the client's flags. `misbehave` may answer in the script's place, or throw.
class HostTransport : public Vexa::Http::HttpClient {
public:
    using Misbehaviour = std::function<bool(std::shared_ptr<HttpResponse>& answer)>;

    explicit HostTransport(std::vector<int> statuses, Misbehaviour misbehave = {})
        : m_statuses(std::move(statuses)), m_misbehave(std::move(misbehave)) {}

    std::shared_ptr<HttpResponse> MakeRequest(const std::shared_ptr<HttpRequest>& request) const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        sent.push_back(request->GetHeaders());
        if (m_misbehave) {
            std::shared_ptr<HttpResponse> answer;
            if (m_misbehave(answer)) return answer;
        }
        auto response = std::make_shared<HttpResponse>(request);
        response->SetResponseCode(m_statuses[std::min(sent.size() - 1, m_statuses.size() - 1)]);
        response->AddHeader("content-type", "application/json");
        response->GetResponseBody() << "{}";
        return response;
    }

    mutable std::vector<Vexa::HeaderValueCollection> sent;

private:
    const std::vector<int> m_statuses;
    const Misbehaviour m_misbehave;
    mutable std::mutex m_mutex;
};

struct Ending {
    bool success = false;
    std::string message;
    bool retryable = false;
};

Vexa::Client::ClientConfiguration Configuration(const std::shared_ptr<HostTransport>& transport) {
    Vexa::Client::ClientConfiguration configuration;
    Vexa::Client::StandardRetryOptions retries;
    retries.baseDelayMs = 1;
    configuration.retryStrategy = std::make_shared<Vexa::Client::StandardRetryStrategy>(retries);
    configuration.httpClient = transport;
    return configuration;
}

const char kUrl[] = "http://127.0.0.1:9/probe";

// One call; `beforeSending` runs once the request is signed (it may disable or cancel the client).
Ending Call(const std::shared_ptr<VexaAuthSigner>& signer, const std::shared_ptr<HostTransport>& transport,
            const std::function<void(Vexa::Client::VexaJsonClient&)>& beforeSending = {}) {
    Vexa::Client::VexaJsonClient client(Configuration(transport), signer,
                                        std::make_shared<Vexa::Client::JsonErrorMarshaller>());
    ProbeRequest request;
    if (beforeSending) request.SetRequestSignedHandler([&](const HttpRequest&) { beforeSending(client); });
    const auto outcome =
        client.MakeRequest(Vexa::Http::URI(kUrl), request, Vexa::Http::HttpMethod::HTTP_GET, Vexa::Auth::YENDRAL_SIGNER);
    if (outcome.IsSuccess()) return {true, "", false};
    return {false, outcome.GetError().GetMessage(), outcome.GetError().ShouldRetry()};
}

std::shared_ptr<Vexa::Auth::VexaCredentialsProvider> Fixed(const char* id, const char* secret) {
    return std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(VexaCredentials(id, secret));
}

// --- the host's signers ----------------------------------------------------------------------

// What each host signer counts: its runs (one stamp a run on the request).
struct Runs {
    std::atomic<int> count{0};
    void Stamp(HttpRequest& request) { request.SetHeaderValue("x-host-stamp", std::to_string(++count)); }
};

class HostV4 : public VexaAuthV4Signer {
public:
    HostV4(const char* id, Runs& runs) : VexaAuthV4Signer(Fixed(id, "host-secret"), "probe", "north-1"), m_runs(runs) {}

protected:
    Runs& m_runs;
};

// Overrides the four-argument overload only, calling its base.
class FourOnly : public HostV4 {
public:
    using HostV4::HostV4;
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        m_runs.Stamp(request);
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
};

// Overrides the four-argument overload, calling the base overload with a refusal to learn why.
class FourCallingFive : public HostV4 {
public:
    using HostV4::HostV4;
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        m_runs.Stamp(request);
        SigningRefusal why;
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody, why);
    }
};

// Overrides the overload with a refusal only, calling its base.
class FiveOnly : public HostV4 {
public:
    using HostV4::HostV4;
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody,
                     SigningRefusal& refusal) const override {
        m_runs.Stamp(request);
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody, refusal);
    }
};

// Overrides both, each calling its own base.
class Both : public HostV4 {
public:
    using HostV4::HostV4;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        m_runs.Stamp(request);
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody,
                     SigningRefusal& refusal) const override {
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody, refusal);
    }
};

// Overrides the overload with a refusal and ignores the refusal it was given.
class IgnoresTheRefusal : public HostV4 {
public:
    using HostV4::HostV4;
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody,
                     SigningRefusal&) const override {
        m_runs.Stamp(request);
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
};

// Signs through a signer of its own from inside its override.
class ThroughAnother : public HostV4 {
public:
    ThroughAnother(const char* id, Runs& runs) : HostV4("", runs), m_other(Fixed(id, "host-secret"), "probe", "north-1") {}
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        m_runs.Stamp(request);
        return m_other.SignRequest(request, region, service, signBody);
    }

private:
    const VexaAuthV4Signer m_other;
};

// Throws from its override.
class Throws : public HostV4 {
public:
    using HostV4::HostV4;
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(HttpRequest& request, const char*, const char*, bool) const override {
        m_runs.Stamp(request);
        throw std::runtime_error("host signer");
    }
};

// A signer on the bare interface, as hosts wrote them before: stamps the request and signs
// nothing, or refuses with a reason of its own ("id" empty), or calls its own base back.
class Bare : public VexaAuthSigner {
public:
    enum class Mode { SIGN, REFUSE, CALL_BASE };
    Bare(Mode mode, Runs& runs) : m_mode(mode), m_runs(runs) {}
    const char* GetName() const override { return Vexa::Auth::YENDRAL_SIGNER; }
    using VexaAuthSigner::SignRequest;
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        m_runs.Stamp(request);
        if (m_mode == Mode::REFUSE) {
            request.SetSigningRefusal(Vexa::Client::CoreErrors::CLIENT_SIGNING_FAILURE, "The host has no key today");
            return false;
        }
        if (m_mode == Mode::CALL_BASE) {
            SigningRefusal why;
            return VexaAuthSigner::SignRequest(request, region, service, signBody, why);
        }
        return true;
    }

private:
    const Mode m_mode;
    Runs& m_runs;
};

// --- the table -------------------------------------------------------------------------------

int g_passed = 0;
int g_failed = 0;

void Check(const std::string& row, bool ok, const std::string& detail) {
    (ok ? g_passed : g_failed)++;
    std::cout << (ok ? "  ok    " : "  FAIL  ") << row << (ok ? "" : ": " + detail) << "\n";
}

std::string Describe(const Ending& ending, std::size_t sent, int runs) {
    std::ostringstream text;
    text << (ending.success ? "success" : "error \"" + ending.message + "\"") << ", " << sent << " sent, " << runs
         << " runs";
    return text.str();
}

const char kEmptyId[] = "The access key id is empty";

// A V4-based shape: with a whole pair, a 500 then a 200 sign and send twice, the override running
// once per attempt; with half a pair, one run, nothing sent, and the V4 signer's own reason.
template <typename Shape>
void SignerRow(const char* name) {
    {
        Runs runs;
        auto transport = std::make_shared<HostTransport>(std::vector<int>{500, 200});
        const Ending ending = Call(std::make_shared<Shape>("AKIDHOST", runs), transport);
        const bool signedEach = transport->sent.size() == 2 &&
                                transport->sent[1].count("authorization") > 0 &&
                                transport->sent[1].at("authorization").find("Credential=AKIDHOST/") != std::string::npos &&
                                transport->sent[1].count("x-host-stamp") > 0 && transport->sent[1].at("x-host-stamp") == "2";
        Check(std::string(name) + ", whole pair", ending.success && runs.count == 2 && signedEach,
              Describe(ending, transport->sent.size(), runs.count));
    }
    {
        Runs runs;
        auto transport = std::make_shared<HostTransport>(std::vector<int>{200});
        const Ending ending = Call(std::make_shared<Shape>("", runs), transport);
        Check(std::string(name) + ", half a pair",
              !ending.success && ending.message == kEmptyId && !ending.retryable && runs.count == 1 &&
                  transport->sent.empty(),
              Describe(ending, transport->sent.size(), runs.count));
    }
}

void ExpectEnding(const std::string& row, const Ending& ending, const char* message, std::size_t sent,
                  std::size_t expectedSent) {
    Check(row, !ending.success && ending.message == message && !ending.retryable && sent == expectedSent,
          Describe(ending, sent, 0));
}

}  // namespace

int main() {
    std::cout << "host signers:\n";
    SignerRow<FourOnly>("four-argument overload overridden, calling its base");
    SignerRow<FourCallingFive>("four-argument overload overridden, calling the base with a refusal");
    SignerRow<FiveOnly>("overload with a refusal overridden, calling its base");
    SignerRow<Both>("both overridden, each calling its base");
    SignerRow<IgnoresTheRefusal>("overload with a refusal overridden, ignoring the refusal");
    SignerRow<ThroughAnother>("signing through another signer");
    {
        Runs runs;
        auto transport = std::make_shared<HostTransport>(std::vector<int>{200});
        const Ending ending = Call(std::make_shared<Throws>("AKIDHOST", runs), transport);
        ExpectEnding("an override that throws", ending, "The signer Yendral-V4 threw an exception",
                     transport->sent.size(), 0);
    }
    {
        Runs runs;
        auto transport = std::make_shared<HostTransport>(std::vector<int>{500, 200});
        const Ending ending = Call(std::make_shared<Bare>(Bare::Mode::SIGN, runs), transport);
        Check("a bare signer of its own (the older shape)", ending.success && runs.count == 2 && transport->sent.size() == 2,
              Describe(ending, transport->sent.size(), runs.count));
    }
    {
        Runs runs;
        auto transport = std::make_shared<HostTransport>(std::vector<int>{200});
        const Ending ending = Call(std::make_shared<Bare>(Bare::Mode::REFUSE, runs), transport);
        ExpectEnding("a bare signer refusing with a reason of its own", ending, "The host has no key today",
                     transport->sent.size(), 0);
    }
    {
        Runs runs;
        auto transport = std::make_shared<HostTransport>(std::vector<int>{200});
        const Ending ending = Call(std::make_shared<Bare>(Bare::Mode::CALL_BASE, runs), transport);
        ExpectEnding("a bare signer calling its base back", ending,
                     "The signer Yendral-V4 called its own SignRequest again while it signed the request",
                     transport->sent.size(), 0);
    }

    std::cout << "host HTTP clients:\n";
    const auto signer = std::make_shared<VexaAuthV4Signer>(Fixed("AKIDHOST", "host-secret"), "probe", "north-1");
    {
        auto transport = std::make_shared<HostTransport>(std::vector<int>{200}, [](std::shared_ptr<HttpResponse>& answer) {
            answer = nullptr;
            return true;
        });
        const Ending ending = Call(signer, transport);
        ExpectEnding("answers null", ending, "The HTTP client answered no response", transport->sent.size(), 1);
    }
    {
        auto transport = std::make_shared<HostTransport>(std::vector<int>{200}, [](std::shared_ptr<HttpResponse>&) -> bool {
            throw std::runtime_error("host transport");
        });
        const Ending ending = Call(signer, transport);
        ExpectEnding("throws", ending, "The HTTP client threw an exception", transport->sent.size(), 1);
    }
    {
        auto transport = std::make_shared<HostTransport>(std::vector<int>{200});
        const Ending ending = Call(signer, transport, [](Vexa::Client::VexaJsonClient& c) { c.DisableRequestProcessing(); });
        Check("ignores the disabled flag: never called while disabled",
              !ending.success && ending.message == "Request processing is disabled" && transport->sent.empty(),
              Describe(ending, transport->sent.size(), 0));
    }
    {
        auto transport = std::make_shared<HostTransport>(std::vector<int>{200});
        const Ending ending = Call(signer, transport, [](Vexa::Client::VexaJsonClient& c) { c.CancelTransfersInFlight(); });
        Check("ignores the cancellation flag: never called once cancelled",
              !ending.success && ending.message == "Request cancelled: the client is shutting down" &&
                  transport->sent.empty(),
              Describe(ending, transport->sent.size(), 0));
    }
    {
        auto transport = std::make_shared<HostTransport>(std::vector<int>{200});
        const Ending ending = Call(signer, transport);
        Check("well behaved", ending.success && transport->sent.size() == 1, Describe(ending, transport->sent.size(), 0));
    }

    std::cout << g_passed << " passed, " << g_failed << " failed\n";
    return g_failed == 0 ? 0 : 1;
}
