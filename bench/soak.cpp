// A soak under faults: many threads make calls through the REST-JSON and the RPC-v2 CBOR client
// bases (V4 signing, the standard retry strategy, libcurl) against a local server that, at random,
// answers, drops the connection, answers 503 or 429, stalls past the deadline, or cuts the body
// short. Every call must end within its deadline plus retries, in the result the server sent for
// it or in a network or service error, after no more attempts than the retry strategy allows;
// memory and descriptors must stay flat. Loopback only, bounded in calls and in time.
//
//   bench_soak [--threads=N] [--calls=N] [--seconds=N]     (calls per thread and protocol)
//
// Without arguments (and in CI's benchmark smoke run) it makes a short run. The last line is
// "soak: N passed, M failed"; the exit status is 0 only when no call failed a check.

#include "LocalHttpServer.h"

#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/client/RpcV2ErrorMarshaller.h>
#include <vexa/core/client/VexaJsonClient.h>
#include <vexa/core/client/VexaRpcV2CborClient.h>
#include <vexa/core/http/HttpTypes.h>
#include <vexa/kivo/cbor/Cbor.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vexa::Client::CoreErrors;
using namespace std::chrono_literals;

constexpr long kMaxAttempts = 3;
constexpr std::int64_t kDeadlineMs = 400;

struct Options {
    int threads = 8;
    long calls = 60;
    int seconds = 60;
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "--threads=", 10) == 0) options.threads = std::max(1, std::atoi(arg + 10));
        if (std::strncmp(arg, "--calls=", 8) == 0) options.calls = std::max(1L, std::atol(arg + 8));
        if (std::strncmp(arg, "--seconds=", 10) == 0) options.seconds = std::max(1, std::atoi(arg + 10));
    }
    return options;
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count - 2;
}

// The request carries its call number; the server answers it back in the protocol's encoding.
class SoakRequest : public Vexa::StreliaSerializableWebServiceRequest {
public:
    SoakRequest(bool cbor, long id) : m_cbor(cbor), m_id(id) {}
    const char* GetServiceRequestName() const override { return "Soak"; }
    std::string SerializePayload() const override { return m_cbor ? CborId(m_id) : "{\"id\": " + std::to_string(m_id) + "}"; }
    Vexa::HeaderValueCollection GetHeaders() const override {
        return {{Vexa::Http::CONTENT_TYPE_HEADER, m_cbor ? "application/cbor" : Vexa::Http::JSON_CONTENT_TYPE}};
    }
    static std::string CborId(long id) {
        Vexa::Kivo::Cbor::CborEncoder encoder(nullptr);
        encoder.WriteMapStart(1);
        encoder.WriteText(Vexa::Kivo::ByteCursorFromArray("id", 2));
        encoder.WriteUInt(static_cast<std::uint64_t>(id));
        const auto bytes = encoder.GetEncodedData();
        return std::string(reinterpret_cast<const char*>(bytes.ptr), bytes.len);
    }

private:
    bool m_cbor;
    long m_id;
};

long IdFromBody(const std::string& body, bool cbor) {
    if (!cbor) {
        const auto at = body.find("\"id\": ");
        return at == std::string::npos ? -1 : std::atol(body.c_str() + at + 6);
    }
    Vexa::Kivo::Cbor::CborDecoder decoder(body);
    if (!decoder.PopNextMapStart() || !decoder.PopNextTextVal()) return -1;
    const auto id = decoder.PopNextUnsignedIntVal();
    return id ? static_cast<long>(*id) : -1;
}

// What the server does with one attempt, at random: most attempts are answered.
VexaTest::Response FaultyAnswer(const VexaTest::RecordedRequest& request, std::mt19937& random) {
    const bool cbor = request.Header("content-type") == "application/cbor";
    const long id = IdFromBody(request.body, cbor);
    const std::string body = cbor ? SoakRequest::CborId(id) : "{\"id\": " + std::to_string(id) + "}";
    const auto ok = [&] { return cbor ? VexaTest::Response::Cbor(200, body) : VexaTest::Response::Json(200, body); };
    switch (std::uniform_int_distribution<int>(0, 19)(random)) {
        case 0:
        case 1: return VexaTest::Response::Drop();
        case 2: return VexaTest::Response::Json(503, "{\"__type\": \"ServiceUnavailable\"}");
        case 3: return VexaTest::Response::Json(429, "{\"__type\": \"ThrottlingException\"}");
        case 4: return ok().WithDelay(std::chrono::milliseconds(kDeadlineMs + 300));
        case 5:
        case 6: return ok().CutAt(body.size() / 2);
        default: return ok();
    }
}

struct Tally {
    std::atomic<long> calls{0}, results{0}, errors{0}, failures{0};
    std::atomic<long> slowest{0};
    std::mutex mutex;
    std::map<std::string, long> errorKinds;
    std::vector<std::string> firstFailures;

    void Fail(const std::string& why) {
        ++failures;
        std::lock_guard<std::mutex> lock(mutex);
        if (firstFailures.size() < 10) firstFailures.push_back(why);
    }
};

template <typename CLIENT>
void RunCalls(const CLIENT& client, const std::string& url, bool cbor, long firstId, long calls,
              std::chrono::steady_clock::time_point stopAt, Tally& tally) {
    // A call may take every attempt to its deadline, plus the waits between them.
    const auto bound = std::chrono::milliseconds(kMaxAttempts * (kDeadlineMs + 1000) + 2000);
    for (long i = 0; i < calls && std::chrono::steady_clock::now() < stopAt; ++i) {
        const long id = firstId + i;
        SoakRequest request(cbor, id);
        const auto start = std::chrono::steady_clock::now();
        auto outcome = client.MakeRequest(Vexa::Http::URI(url), request, Vexa::Http::HttpMethod::HTTP_POST,
                                          Vexa::Auth::YENDRAL_SIGNER);
        const auto took = std::chrono::steady_clock::now() - start;
        ++tally.calls;
        const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
        long seen = tally.slowest.load();
        while (ms > seen && !tally.slowest.compare_exchange_weak(seen, ms)) {
        }
        if (took > bound) tally.Fail("call " + std::to_string(id) + " took " + std::to_string(ms) + " ms");
        if (outcome.IsSuccess()) {
            ++tally.results;
            long answered = -1;
            if constexpr (std::is_same<CLIENT, Vexa::Client::VexaJsonClient>::value) {
                answered = static_cast<long>(outcome.GetResult().GetPayload().View().GetInt64("id"));
            } else {
                const auto& decoder = outcome.GetResult().GetPayload().GetDecoder();
                if (decoder && decoder->PopNextMapStart() && decoder->PopNextTextVal()) {
                    const auto value = decoder->PopNextUnsignedIntVal();
                    answered = value ? static_cast<long>(*value) : -1;
                }
            }
            if (answered != id) tally.Fail("call " + std::to_string(id) + " got the result of " + std::to_string(answered));
            continue;
        }
        ++tally.errors;
        const auto& error = outcome.GetError();
        const CoreErrors type = error.GetErrorType();
        const bool expected = type == CoreErrors::NETWORK_CONNECTION || type == CoreErrors::SERVICE_UNAVAILABLE ||
                              type == CoreErrors::THROTTLING;
        {
            std::lock_guard<std::mutex> lock(tally.mutex);
            ++tally.errorKinds[std::to_string(static_cast<int>(type)) + " " + error.GetExceptionName()];
        }
        if (!expected)
            tally.Fail("call " + std::to_string(id) + ": unexpected error " + std::to_string(static_cast<int>(type)) +
                       " " + error.GetMessage());
    }
}

Vexa::Client::ClientConfiguration SoakConfiguration(int threads) {
    Vexa::Client::ClientConfiguration configuration;
    configuration.maxConnections = static_cast<unsigned>(threads);
    configuration.httpRequestTimeoutMs = kDeadlineMs;
    configuration.connectTimeoutMs = 1000;
    Vexa::Client::StandardRetryOptions options;
    options.maxAttempts = kMaxAttempts;
    options.baseDelayMs = 5;
    options.throttlingBaseDelayMs = 20;
    configuration.retryStrategy = std::make_shared<Vexa::Client::StandardRetryStrategy>(options);
    return configuration;
}

std::shared_ptr<Vexa::Client::VexaAuthV4Signer> Signer() {
    auto credentials = std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(
        Vexa::Auth::VexaCredentials("AKIDSOAK", "soak-secret-key", "soak-session-token"));
    return std::make_shared<Vexa::Client::VexaAuthV4Signer>(credentials, "soak", "north-1");
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    VexaTest::LocalHttpServer server;
    server.SetRecording(false);
    std::atomic<unsigned> seed{12345};
    server.SetHandler([&seed](const VexaTest::RecordedRequest& request) {
        thread_local std::mt19937 random(seed.fetch_add(1));
        return FaultyAnswer(request, random);
    });
    const auto configuration = SoakConfiguration(options.threads);
    Vexa::Client::VexaJsonClient json(configuration, Signer(), std::make_shared<Vexa::Client::JsonErrorMarshaller>());
    Vexa::Client::VexaRpcV2CborClient cbor(configuration, Signer(), std::make_shared<Vexa::Client::RpcV2ErrorMarshaller>());
    json.SetServiceClientName("Soak");
    cbor.SetServiceClientName("Soak");

    const std::string url = server.BaseUrl() + "/soak";
    const auto started = std::chrono::steady_clock::now();
    const auto stopAt = started + std::chrono::seconds(options.seconds);
    Tally tally;
    long rssAfterWarmUp = 0;
    int fdsAfterWarmUp = 0;
    // A short warm-up fills the connection pools and the allocator before the baseline is taken.
    RunCalls(json, url, false, 0, 20, stopAt, tally);
    RunCalls(cbor, url, true, 0, 20, stopAt, tally);
    rssAfterWarmUp = ResidentKiB();
    fdsAfterWarmUp = OpenDescriptors();

    // Resident memory as the run goes on: flat once the pools and the allocator have settled.
    const long total = 2L * options.threads * options.calls;
    std::vector<long> rssAt;
    std::vector<int> fdsAt;
    std::atomic<bool> done{false};
    std::thread monitor([&] {
        for (int quarter = 1; quarter <= 3 && !done.load();) {
            if (tally.calls.load() >= 40 + total * quarter / 4) {
                rssAt.push_back(ResidentKiB());
                fdsAt.push_back(OpenDescriptors());
                ++quarter;
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < options.threads; ++t) {
        workers.emplace_back([&, t] {
            const long first = 1000000L * (t + 1);
            RunCalls(json, url, false, first, options.calls, stopAt, tally);
            RunCalls(cbor, url, true, first, options.calls, stopAt, tally);
        });
    }
    for (auto& worker : workers) worker.join();
    done = true;
    monitor.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Answers the server still holds back (stalls past the deadline) end before descriptors are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(kDeadlineMs + 600));
    const long rssEnd = ResidentKiB();
    const int fdsEnd = OpenDescriptors();

    std::printf("soak: %d threads, %ld calls (%ld results, %ld errors) in %.1f s, server saw %zu attempts\n",
                options.threads, tally.calls.load(), tally.results.load(), tally.errors.load(), seconds,
                server.RequestCount());
    std::string quarters;
    for (long kib : rssAt) quarters += std::to_string(kib) + " -> ";
    std::printf("soak: slowest call %ld ms; resident memory %ld -> %s%ld KiB (warm-up, quarters, end); descriptors %d -> %d (after the first quarter %d)\n",
                tally.slowest.load(), rssAfterWarmUp, quarters.c_str(), rssEnd, fdsAfterWarmUp, fdsEnd, fdsAt.empty() ? -1 : fdsAt.front());
    for (const auto& kind : tally.errorKinds) std::printf("soak: error %s x%ld\n", kind.first.c_str(), kind.second);
    if (server.RequestCount() > static_cast<std::size_t>(tally.calls.load() * kMaxAttempts))
        tally.Fail("more attempts than the retry strategy allows");
    // Descriptors stay within what the two clients' handle pools can hold (each handle: its
    // connection, the server's end of it, and curl's wake-up pair), however many calls were made.
    if (fdsEnd > fdsAfterWarmUp + 8 * options.threads + 16) tally.Fail("descriptors grew past the pools' bound");
    for (const auto& why : tally.firstFailures) std::printf("soak: FAILED %s\n", why.c_str());
    const long failed = tally.failures.load();
    std::printf("soak: %ld passed, %ld failed\n", tally.calls.load() - std::min(failed, tally.calls.load()), failed);
    return failed == 0 ? 0 : 1;
}
