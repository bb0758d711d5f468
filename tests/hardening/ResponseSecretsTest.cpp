// A secret a service returns in a result (a session token, for example) leaves no copy in memory
// the SDK frees: not in the received body, nor in the buffers it was parsed with. Through the
// protocol clients, libcurl and a local server.
#include "FreedMemoryScanner.h"

#include <LocalHttpServer.h>

#include <vexa/core/auth/VexaAuthSignerProvider.h>
#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/client/RpcV2ErrorMarshaller.h>
#include <vexa/core/client/VexaJsonClient.h>
#include <vexa/core/client/VexaRpcV2CborClient.h>
#include <vexa/core/http/HttpTypes.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/kivo/cbor/Cbor.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using VexaTest::LocalHttpServer;
using VexaTest::Response;

constexpr char kReturnedToken[] = "RETURNED-SESSION-TOKEN-5e8b1d3f7a9c2046-wipe-me";

class GetRequest : public Vexa::StreliaSerializableWebServiceRequest {
public:
    const char* GetServiceRequestName() const override { return "GetRoleCredentials"; }
    std::string SerializePayload() const override { return {}; }
    Vexa::HeaderValueCollection GetHeaders() const override { return {}; }
};

template <typename CLIENT, typename MARSHALLER>
std::unique_ptr<CLIENT> MakeClient() {
    Vexa::Client::ClientConfiguration configuration;
    configuration.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
    auto credentials = std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(
        Vexa::Auth::VexaCredentials("AKIDSECRETS", "secrets-secret-key"));
    return std::make_unique<CLIENT>(configuration,
                                    std::make_shared<Vexa::Client::VexaAuthV4Signer>(credentials, "probe", "north-1"),
                                    std::make_shared<MARSHALLER>());
}

// Filler after the token, so the body grows through several buffers as it arrives.
const std::string& Filler() {
    static const std::string filler(200 * 1024, 'f');
    return filler;
}

std::string JsonBody() {
    return std::string(R"({"roleCredentials":{"sessionToken":")") + kReturnedToken + R"(","pad":")" + Filler() +
           "\"}}";
}

std::string CborBody() {
    Vexa::Kivo::Cbor::CborEncoder encoder(nullptr);
    const auto text = [&encoder](const std::string& value) {
        encoder.WriteText(Vexa::Kivo::ByteCursorFromArray(value.data(), value.size()));
    };
    encoder.WriteMapStart(2);
    text("sessionToken");
    text(kReturnedToken);
    text("pad");
    text(Filler());
    const Vexa::Kivo::ByteCursor encoded = encoder.GetEncodedData();
    return std::string(reinterpret_cast<const char*>(encoded.ptr), encoded.len);
}

// Runs `call` a few times, each result dropped inside the scanner's scope, and answers how many
// freed blocks still held the token.
template <typename CALL>
std::size_t CopiesLeftBehind(CALL call) {
    VexaTest::FreedMemoryScanner scanner(kReturnedToken);
    for (int i = 0; i < 5; ++i) call();
    return scanner.Copies();
}

// Serves `answer` with a length, then chunked, and expects no copy of the token left behind by
// `call` either way.
template <typename CALL>
void ExpectNoCopyEitherWay(LocalHttpServer& server, const std::string& protocol, const Response& answer, CALL call) {
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(protocol + (chunked ? ", chunked" : ", with a length"));
        server.SetDefaultResponse(chunked ? Response(answer).Chunked() : answer);
        EXPECT_EQ(CopiesLeftBehind(call), 0u);
    }
}

}  // namespace

TEST(ResponseSecrets, ParsedJsonAndCborBodiesLeaveNoCopyOfAReturnedToken) {
    LocalHttpServer server;
    server.SetRecording(false);
    const Vexa::Http::URI uri(server.BaseUrl() + "/credentials");

    const auto json = MakeClient<Vexa::Client::VexaJsonClient, Vexa::Client::JsonErrorMarshaller>();
    ExpectNoCopyEitherWay(server, "JSON", Response::Json(200, JsonBody()), [&] {
        const auto outcome =
            json->MakeRequest(uri, GetRequest(), Vexa::Http::HttpMethod::HTTP_GET, Vexa::Auth::YENDRAL_SIGNER);
        ASSERT_TRUE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetResult().GetPayload().View().GetObject("roleCredentials").GetObject("sessionToken").AsStringView(),
                  kReturnedToken);
    });

    const auto cbor = MakeClient<Vexa::Client::VexaRpcV2CborClient, Vexa::Client::RpcV2ErrorMarshaller>();
    ExpectNoCopyEitherWay(server, "CBOR", Response::Cbor(200, CborBody()), [&] {
        const auto outcome =
            cbor->MakeRequest(uri, GetRequest(), Vexa::Http::HttpMethod::HTTP_POST, Vexa::Auth::YENDRAL_SIGNER);
        ASSERT_TRUE(outcome.IsSuccess());
        auto& decoder = *outcome.GetResult().GetPayload().GetDecoder();
        EXPECT_EQ(decoder.PopNextMapStart().value_or(0), 2u);
    });
}
