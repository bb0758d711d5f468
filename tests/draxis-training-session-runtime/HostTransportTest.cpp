// A host's own transport, written as a host writes it against the public headers, under the
// generated client's streamed operation and under the core client's unparsed call: a transport
// that answers null or throws, and a caller's stream that refuses the body the transport left in
// memory, end that call with an error naming the party at fault (not retried), and the next call
// on the client works. What no transport may send, the client never hands it.

#include "DraxisFixture.h"
#include "HostTransport.h"

#include <BufferStream.h>
#include <ProbeRequest.h>

#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/client/VexaJsonClient.h>
#include <vexa/core/endpoint/VexaEndpoint.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>
#include <vexa/core/http/HttpTypes.h>
#include <vexa/draxistrainingsessionruntime/model/SampleTrainingSessionWithResponseStreamRequest.h>

#include <functional>
#include <ios>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using Vexa::Client::CoreErrors;
using Vexa::Http::HttpResponse;
using VexaTest::HostTransport;
using VexaTest::ProbeRequest;
using VexaTest::Response;

// A buffer that takes no byte.
class RefusingBuffer : public std::streambuf {
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
};

// A caller's stream that refuses every write, with its exceptions on or off.
class RefusingStream : public VexaTest::BufferStream<RefusingBuffer> {
public:
    explicit RefusingStream(bool throws) {
        if (throws) exceptions(std::ios::badbit);
    }
};

Vexa::Client::ClientConfiguration Retrying(std::shared_ptr<HostTransport> transport) {
    Vexa::Client::ClientConfiguration config;
    config.region = "north-1";
    config.endpointOverride = "http://127.0.0.1:9";
    Vexa::Client::StandardRetryOptions retries;
    retries.baseDelayMs = 1;
    config.retryStrategy = std::make_shared<Vexa::Client::StandardRetryStrategy>(retries);
    config.httpClient = std::move(transport);
    return config;
}

// What a call through either client ended with: "" for success, else the error's message, with
// its type and whether it would be retried.
struct Ending {
    std::string message;
    CoreErrors type = CoreErrors::NOT_SET;
    bool retryable = false;
};

template <typename Outcome>
Ending EndingOf(const Outcome& outcome) {
    if (outcome.IsSuccess()) return {};
    return {outcome.GetError().GetMessage(), static_cast<CoreErrors>(outcome.GetError().GetErrorType()),
            outcome.GetError().ShouldRetry()};
}

// The two roads a host's transport serves: a generated streamed operation and the core client's
// unparsed call. Each makes one call with the given response-stream factory (none when empty).
using Road = std::function<Ending(const std::shared_ptr<HostTransport>&, const Vexa::IOStreamFactory&)>;

Ending ThroughGeneratedClient(const std::shared_ptr<HostTransport>& transport, const Vexa::IOStreamFactory& factory) {
    const Vexa::DraxisTrainingSessionRuntime::DraxisTrainingSessionRuntimeClient client(DraxisTest::Credentials(),
                                                                                        nullptr, Retrying(transport));
    Vexa::DraxisTrainingSessionRuntime::Model::SampleTrainingSessionWithResponseStreamRequest request;
    request.SetTrainingSessionName("s");
    request.SetBody(DraxisTest::TextBody("prompt"));
    if (factory) request.SetResponseStreamFactory(factory);
    return EndingOf(client.SampleTrainingSessionWithResponseStream(request));
}

std::shared_ptr<Vexa::Client::VexaAuthV4Signer> Signer() {
    return std::make_shared<Vexa::Client::VexaAuthV4Signer>(
        std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(DraxisTest::Credentials()), "probe", "north-1");
}

Ending ThroughCoreClient(const std::shared_ptr<HostTransport>& transport, const Vexa::IOStreamFactory& factory) {
    const Vexa::Client::VexaJsonClient client(Retrying(transport), Signer(),
                                              std::make_shared<Vexa::Client::JsonErrorMarshaller>());
    ProbeRequest request;
    if (factory) request.SetResponseStreamFactory(factory);
    return EndingOf(client.MakeRequestWithUnparsedResponse(
        request, Vexa::Endpoint::VexaEndpoint(Vexa::Http::URI("http://127.0.0.1:9/probe")),
        Vexa::Http::HttpMethod::HTTP_POST, Vexa::Auth::YENDRAL_SIGNER));
}

}  // namespace

TEST(HostTransports, AMisbehavingTransportOrStreamEndsOnlyItsCallWithAnErrorNamingIt) {
    struct Row {
        const char* name;
        HostTransport::Misbehaviour misbehave;  // on the first call only
        Vexa::IOStreamFactory factory;          // of the first call only
        const char* message;
    };
    const auto firstCall = [](std::function<void(std::shared_ptr<HttpResponse>&)> act) {
        return [act](int call, std::shared_ptr<HttpResponse>& answer) {
            if (call != 1) return false;
            act(answer);
            return true;
        };
    };
    const Row rows[] = {
        {"answers null", firstCall([](std::shared_ptr<HttpResponse>& answer) { answer = nullptr; }), {},
         "The HTTP client answered no response"},
        {"throws", firstCall([](std::shared_ptr<HttpResponse>&) { throw std::runtime_error("host transport"); }), {},
         "The HTTP client threw an exception"},
        {"in-memory body into a stream that throws", {}, [] { return new RefusingStream(true); },
         "The response stream failed while the body was written to it"},
        {"in-memory body into a stream that fails", {}, [] { return new RefusingStream(false); },
         "The response stream failed while the body was written to it"},
    };
    const std::pair<const char*, Road> roads[] = {{"generated client", ThroughGeneratedClient},
                                                  {"core client", ThroughCoreClient}};
    for (const auto& road : roads) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(road.first) + ": " + row.name);
            const auto transport =
                std::make_shared<HostTransport>(std::vector<Response>{Response::Text(200, "body")}, row.misbehave);

            const Ending ending = road.second(transport, row.factory);

            EXPECT_EQ(ending.message, row.message);
            EXPECT_EQ(ending.type, CoreErrors::INTERNAL_FAILURE);
            EXPECT_FALSE(ending.retryable);
            EXPECT_EQ(transport->calls.load(), 1);  // not retried
            // The next call on the same transport works.
            const Ending next = road.second(transport, {});
            EXPECT_EQ(next.message, "");
            EXPECT_EQ(transport->calls.load(), 2);
        }
    }
}

// Whatever the transport does with them, the client itself never hands it a request while its
// processing is disabled, once its calls are cancelled, or when a signer made the request
// unsendable.
TEST(HostTransports, TheClientRefusesWhatNoTransportMaySend) {
    // A host's signer that sets a header no transport may send (its value holds CR LF).
    class HeaderSettingSigner : public Vexa::Client::VexaAuthV4Signer {
    public:
        using VexaAuthV4Signer::VexaAuthV4Signer;
        using VexaAuthV4Signer::SignRequest;
        bool SignRequest(Vexa::Http::HttpRequest& request, const char* region, const char* service,
                         bool signBody) const override {
            const bool isSigned = VexaAuthV4Signer::SignRequest(request, region, service, signBody);
            request.SetHeaderValue("x-host", "a\r\nx-injected: b");
            return isSigned;
        }
    };
    struct Row {
        const char* name;
        std::function<void(Vexa::Client::VexaJsonClient&)> whenSigned;
        bool unsendableHeader;
        CoreErrors type;
        const char* message;
    };
    const Row rows[] = {
        {"disabled", [](Vexa::Client::VexaJsonClient& c) { c.DisableRequestProcessing(); }, false,
         CoreErrors::USER_CANCELLED, "Request processing is disabled"},
        {"cancelled", [](Vexa::Client::VexaJsonClient& c) { c.CancelTransfersInFlight(); }, false,
         CoreErrors::USER_CANCELLED, "Request cancelled: the client is shutting down"},
        {"a header a signer set that was refused", {}, true, CoreErrors::INVALID_PARAMETER_VALUE,
         "Refused header \"x-host\": its value holds a control character"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto transport = std::make_shared<HostTransport>(std::vector<Response>{Response::Json(200, "{}")});
        std::shared_ptr<Vexa::Client::VexaAuthSigner> signer = Signer();
        if (row.unsendableHeader) {
            signer = std::make_shared<HeaderSettingSigner>(
                std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(DraxisTest::Credentials()), "probe",
                "north-1");
        }
        Vexa::Client::VexaJsonClient client(Retrying(transport), signer,
                                            std::make_shared<Vexa::Client::JsonErrorMarshaller>());
        ProbeRequest request;
        if (row.whenSigned) request.SetRequestSignedHandler([&](const Vexa::Http::HttpRequest&) { row.whenSigned(client); });

        const auto outcome = client.MakeRequest(Vexa::Http::URI("http://127.0.0.1:9/probe"), request,
                                                Vexa::Http::HttpMethod::HTTP_GET, Vexa::Auth::YENDRAL_SIGNER);

        const Ending ending = EndingOf(outcome);
        EXPECT_EQ(ending.type, row.type);
        EXPECT_EQ(ending.message, row.message);
        EXPECT_FALSE(ending.retryable);
        EXPECT_EQ(transport->calls.load(), 0);
    }
}
